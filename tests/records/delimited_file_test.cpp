/*
 * Checks the delimited-text reader and the field escaper together. ReadDelimitedText splits text
 * into records of fields and hands each record, with its index, to a callback. ChooseSeparator
 * picks comma or semicolon once for the whole text, and EscapeDelimitedField prepares any text to
 * survive that reading. The cases pin down quoting, backslash escapes, line breaks, the field cap,
 * an early stop by the callback and the file wrapper's result on missing or empty files. A
 * randomized round trip ties escaping to reading.
 */
#include "records/delimited_file.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_home.h"

namespace tarvolin {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Collects every record the reader hands over and checks that indices start at 0 and rise by one;
// returning 1 keeps the reader going.
Records ReadAll(std::string_view text) {
  Records records;
  int expected_index = 0;
  ReadDelimitedText(text, [&](int index, const std::vector<std::string>& fields) {
    EXPECT_EQ(index, expected_index++);
    records.push_back(fields);
    return 1;
  });
  return records;
}

struct ReadCase {
  const char* what;
  std::string text;
  Records expected;
};

TEST(ReadDelimitedText, ReadsRecordsAndFields) {
  // A quote opens a field only at its start. After a quoted field, spaces up to and after the
  // separator are dropped, so " b" loses its space while " c", after a plain field, keeps it. An
  // empty text after the last separator is no field, but a quoted empty one is, and a line of just
  // "," gives one empty field.
  const ReadCase cases[] = {
      {"empty text", "", {}},
      {"only line breaks", "\r\n\n\r\r\n", {}},
      {"plain fields, CR LF", "a,b,c\r\nd,e\r\n", {{"a", "b", "c"}, {"d", "e"}}},
      {"last line without a break", "a,b\r\nc", {{"a", "b"}, {"c"}}},
      {"LF or CR alone, empty lines skipped", "a\n\n\nb\rc\r\n\r\n", {{"a"}, {"b"}, {"c"}}},
      {"empty fields inside count", "a,,b,\r\n", {{"a", "", "b"}}},
      {"a trailing empty text is no field", "a,b,\r\n,\r\n", {{"a", "b"}, {""}}},
      {"double-quoted field keeps separators and breaks", "\"x,y\r\nz\",w\r\n", {{"x,y\r\nz", "w"}}},
      {"single quote and backtick", "'a,b',`c;d`\r\n", {{"a,b", "c;d"}}},
      {"quoted field: spaces around the separator skipped", "\"a\"  ,  b, c\r\n", {{"a", "b", " c"}}},
      {"empty quoted field, then an empty text", "1,\"\",\r\n", {{"1", ""}}},
      {"quote missing its end runs to the end", "'abc,d\r\ne\r\n", {{"abc,d\r\ne\r\n"}}},
      {"text straight after a closing quote starts the next field", "\"a\"b,c\r\n", {{"a", "b", "c"}}},
      {"a quote inside a plain field is plain", "O'Brien,a\"b\r\n", {{"O'Brien", "a\"b"}}},
      {"backslash escapes", "a\\,b,c\\\\,\\\"q\r\n", {{"a,b", "c\\", "\"q"}}},
      {"backslash before other characters stays", "C:\\rec\\a.wav,x\\y\r\n", {{"C:\\rec\\a.wav", "x\\y"}}},
      {"escaped line breaks stay in the field", "a\\\r\\\nb,c\r\n", {{"a\r\nb", "c"}}},
      {"backslash at the very end", "a,b\\", {{"a", "b\\"}}},
      {"backslashes inside quotes are plain", "\"C:\\x\\\",y\r\n", {{"C:\\x\\", "y"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.text), c.expected) << c.what;
}

TEST(ReadDelimitedText, ChoosesTheSeparatorOverTheWholeText) {
  EXPECT_EQ(ChooseSeparator("a,b;c"), ';');   // total 0 is below 1
  // Comma wins only when commas outnumber semicolons: two against one here, while the one-to-one
  // tie above and the empty text fall to the semicolon.
  EXPECT_EQ(ChooseSeparator("a,b,c;d"), ',');
  EXPECT_EQ(ChooseSeparator(""), ';');
  // Escaped separators are field text and do not count.
  EXPECT_EQ(ChooseSeparator("a,b\\;\\;\\;\\;"), ',');
  // Two plain semicolons against no counted commas, so the four escaped commas stay field text.
  EXPECT_EQ(ChooseSeparator("a;b;c\\,\\,\\,\\,"), ';');
  // An escaped backslash leaves the separator after it counting.
  EXPECT_EQ(ChooseSeparator("a\\\\,b"), ',');

  // More semicolons than commas: the semicolon separates, commas are field text.
  EXPECT_EQ(ReadAll("Smith, John;5551234;;\r\nDoe;123\r\n"),
            (Records{{"Smith, John", "5551234", ""}, {"Doe", "123"}}));
  // The two plain semicolons choose the separator, and the escaped one stays inside the first
  // field.
  EXPECT_EQ(ReadAll("a\\;b;c;d\r\n"), (Records{{"a;b", "c", "d"}}));
}

TEST(ReadDelimitedText, KeepsAtMost127FieldsAndReadsOverTheRest) {
  std::string line;
  // Two hundred fields, each followed by a comma, far beyond the cap.
  for (int i = 0; i < 200; ++i) line += std::to_string(i) + ",";
  line += "\r\nnext\r\n";
  Records records = ReadAll(line);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].size(), kMaxDelimitedFields);
  // Fields 0 to 126 are kept, 127 in all; the rest of the line is read over, so "next" still
  // starts the second record.
  EXPECT_EQ(records[0].back(), "126");
  EXPECT_EQ(records[1], std::vector<std::string>{"next"});
}

TEST(ReadDelimitedText, ACallbackResultBelowOneStopsReading) {
  int calls = 0;
  int handed = ReadDelimitedText("a\r\nb\r\nc\r\n", [&](int index, const std::vector<std::string>&) {
    ++calls;
    // Returning 0 for the second record stops the reader; its result counts the records handed
    // over, including the one that stopped it.
    return index == 1 ? 0 : 1;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(handed, 2);
}

TEST(ReadDelimitedFile, MissingOrEmptyFileGivesNoRecords) {
  testing::TempHome home(false);
  auto never = [](int, const std::vector<std::string>&) {
    ADD_FAILURE() << "no record expected";
    return 1;
  };
  // A missing file reads like an empty one: no callback and a result of 0.
  EXPECT_EQ(ReadDelimitedFile(home.File("missing.csv"), never), 0);
  testing::WriteTestFile(home.File("empty.csv"), "");
  EXPECT_EQ(ReadDelimitedFile(home.File("empty.csv"), never), 0);
  testing::WriteTestFile(home.File("one.csv"), "x,y\r\n");
  EXPECT_EQ(ReadDelimitedFile(home.File("one.csv"), [](int, const std::vector<std::string>& f) {
              EXPECT_EQ(f, (std::vector<std::string>{"x", "y"}));
              return 1;
            }),
            1);
}

// Any text, escaped, comes back unchanged as one field between two others, whichever
// separator the rest of the text makes the reader choose.
TEST(EscapeDelimitedField, EveryTextComesBackUnchanged) {
  const std::string alphabet = "ab ,;\"'`\\\r\n|?\t";
  // The fixed seed keeps the 2000 random samples, each up to 39 characters long, the same on every
  // run.
  std::mt19937 random(12345);
  std::vector<std::string> samples = {"", ",", ";", "\\", "\"", "'", "`", "\r\n", "\\\\,", "\"quoted\"",
                                      "a\\", "'Tis", " lead", "trail\\"};
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    size_t n = random() % 40;
    for (size_t k = 0; k < n; ++k) s.push_back(alphabet[random() % alphabet.size()]);
    samples.push_back(s);
  }
  for (const std::string& s : samples) {
    for (const char* sep : {",", ";"}) {
      // The sample is escaped and set between two plain fields, once for each separator.
      std::string line = std::string("x") + sep + EscapeDelimitedField(s) + sep + "y\r\n";
      // Three more separators than the sample can sway: the line's separator wins.
      std::string text = line + "z" + sep + sep + sep + "\r\n";
      Records records = ReadAll(text);
      ASSERT_EQ(records.size(), 2u) << "sample [" << s << "] sep " << sep;
      EXPECT_EQ(records[0], (std::vector<std::string>{"x", s, "y"})) << "sample [" << s << "] sep " << sep;
    }
  }
}

TEST(EscapeDelimitedField, EscapesOnlyWhatWouldBreakTheField) {
  EXPECT_EQ(EscapeDelimitedField("Smith, John"), "Smith\\, John");
  EXPECT_EQ(EscapeDelimitedField("O'Brien \"Bob\""), "O'Brien \"Bob\"");
  // A quote is escaped only at the start of a field, where it would open quoting; inside text it
  // stays as it is.
  EXPECT_EQ(EscapeDelimitedField("'Tis"), "\\'Tis");
  // Backslash, both separators and both line-break characters each get a backslash put in front.
  EXPECT_EQ(EscapeDelimitedField("a\\b;c\r\n"), "a\\\\b\\;c\\\r\\\n");
  EXPECT_EQ(EscapeDelimitedField("5551234"), "5551234");
}

}  // namespace
}  // namespace tarvolin
