#include "records/delimited_file.h"

#include "platform/paths.h"

namespace tarvolin {

namespace {

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The characters a backslash stands in front of in an unquoted field.
bool IsEscapable(char c) { return c == '\\' || IsQuote(c) || c == ',' || c == ';' || IsLineBreak(c); }

class RecordScanner {
 public:
  RecordScanner(std::string_view text, char separator) : text_(text), sep_(separator) {}

  // Reads the next record into fields; false at the end of the text.
  bool Next(std::vector<std::string>* fields) {
    fields->clear();
    while (pos_ < text_.size() && IsLineBreak(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return false;
    for (;;) {
      std::string field;
      // A plain field stops after its separator or at the record's end; a quoted field
      // followed by other text than a separator goes straight on to that text.
      if (IsQuote(text_[pos_])) {
        ReadQuoted(&field);
      } else {
        ReadPlain(&field);
      }
      if (fields->size() < kMaxDelimitedFields) fields->push_back(std::move(field));
      if (AtRecordEnd()) break;
    }
    return true;
  }

 private:
  bool AtRecordEnd() const { return pos_ >= text_.size() || IsLineBreak(text_[pos_]); }

  void SkipSpaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  void ReadQuoted(std::string* field) {
    const char quote = text_[pos_];
    size_t end = text_.find(quote, pos_ + 1);
    if (end == std::string_view::npos) end = text_.size();
    field->assign(text_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = end < text_.size() ? end + 1 : end;
    SkipSpaces();
    if (pos_ < text_.size() && text_[pos_] == sep_) {
      ++pos_;
      SkipSpaces();
    }
  }

  void ReadPlain(std::string* field) {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == sep_ || IsLineBreak(c)) break;
      if (c == '\\' && pos_ + 1 < text_.size() && IsEscapable(text_[pos_ + 1])) {
        field->push_back(text_[pos_ + 1]);
        pos_ += 2;
        continue;
      }
      field->push_back(c);
      ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == sep_) ++pos_;
  }

  std::string_view text_;
  const char sep_;
  size_t pos_ = 0;
};

}  // namespace

char ChooseSeparator(std::string_view text) {
  long total = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && IsEscapable(text[i + 1])) {
      ++i;  // an escaped character is field text, not a separator
    } else if (c == ',') {
      ++total;
    } else if (c == ';') {
      --total;
    }
  }
  return total < 1 ? ';' : ',';
}

int ReadDelimitedText(std::string_view text, const DelimitedRecordCallback& callback) {
  RecordScanner scanner(text, ChooseSeparator(text));
  std::vector<std::string> fields;
  int index = 0;
  while (scanner.Next(&fields)) {
    int result = callback(index++, fields);
    if (result < 1) break;
  }
  return index;
}

int ReadDelimitedFile(const std::string& path, const DelimitedRecordCallback& callback) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return 0;
  return ReadDelimitedText(text, callback);
}

std::string EscapeDelimitedField(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == ',' || c == ';' || IsLineBreak(c) || (i == 0 && IsQuote(c))) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace tarvolin
