// The incremental caller-log reader: the same records as the whole-text reader whatever the
// block size, only the appended lines on a later read, a fresh read of a log that shrank,
// was replaced or rewritten, and fields bounded without holding a long field in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "records/caller_log.h"
#include "records/delimited_file.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using Records = std::vector<std::vector<std::string>>;

struct Read {
  Records records;
  CallerLogReader::Result result;
  bool last_is_tail = false;
};

Read ReadOnce(CallerLogReader& reader) {
  Read read;
  read.result = reader.ReadMore([&](const std::vector<std::string>& fields, bool tail) {
    read.records.push_back(fields);
    read.last_is_tail = tail;
  });
  return read;
}

void Write(const std::string& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | mode);
  out << text;
}

void Append(const std::string& path, const std::string& text) { Write(path, text, std::ios::app); }

Records WholeText(const std::string& text) {
  Records records;
  ReadDelimitedText(text, [&](int, const std::vector<std::string>& fields) {
    records.push_back(fields);
    return 1;
  });
  return records;
}

// Texts of every shape the whole-text reader knows, read with blocks that cut them anywhere.
TEST(CallerLogReader, GivesTheRecordsOfTheWholeTextReaderForAnyBlockSize) {
  std::string many_fields;
  for (int i = 0; i < 140; ++i) many_fields += "f" + std::to_string(i) + ",";
  const std::string texts[] = {
      "",
      "\r\n\n\r\r\n",
      "a,b,c\r\nd,e\r\n",
      "a,b\r\nc",
      "a\n\n\nb\rc\r\n\r\n",
      "a,,b,\r\n",
      "a,b,\r\n,\r\n",
      "\"x,y\r\nz\",w\r\n",
      "'a,b',`c;d`,e\r\n",
      "\"a\"  ,  b, c\r\n",
      "1,\"\",\r\n",
      "'abc,d\r\ne\r\n",
      "\"a\"b,c\r\n",
      "O'Brien,a\"b,c\r\n",
      "a\\,b,c\\\\,\\\"q\r\n",
      "C:\\rec\\a.wav,x\\y\r\n",
      "a\\\r\\\nb,c\r\n",
      "a,b\\",
      "\"C:\\x\\\",y\r\n",
      "a;b;c\r\nd;e,f\r\n",
      "\"a\", \r\n\"b\" x\r\n",
      many_fields + "\r\n",
      "1,2007-01-12,10:20:30,COM3,5551234,,\"31|/rec/a.wav\",12#\r\n1,2007-02-24,08:00:00,COM1,4441111,Al,\"\",\r\n",
  };
  TempHome home;
  const std::string path = home.File("caller.log");
  for (const std::string& text : texts) {
    Write(path, text);
    for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, CallerLogReader::kReadBlock}) {
      CallerLogReader reader(path, kMaxCallerLogField, block);
      EXPECT_EQ(ReadOnce(reader).records, WholeText(text)) << "text \"" << text << "\", block " << block;
    }
  }
}

TEST(CallerLogReader, ALaterReadGivesOnlyTheAppendedLines) {
  TempHome home;
  const std::string path = home.File("caller.log");
  Write(path, "a,1\r\nb,2\r\n");
  CallerLogReader reader(path, kMaxCallerLogField, 5);
  Read first = ReadOnce(reader);
  EXPECT_EQ(first.records, (Records{{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(first.result.restarted);
  // A record ends at its first line break; the LF after the CR is skipped by the next read.
  EXPECT_EQ(reader.Offset(), 9u);

  Read nothing = ReadOnce(reader);
  EXPECT_TRUE(nothing.records.empty());
  EXPECT_FALSE(nothing.result.restarted);

  Append(path, "c,3\r\nd,4\r\n");
  Read more = ReadOnce(reader);
  EXPECT_EQ(more.records, (Records{{"c", "3"}, {"d", "4"}}));
  EXPECT_FALSE(more.result.restarted);
  EXPECT_FALSE(more.result.replaces_tail);
  EXPECT_EQ(reader.Offset(), 19u);
}

// A line caught half written is handed over as the tail and again, whole, once it is done.
TEST(CallerLogReader, AnUnfinishedLastLineIsReadAgainWhenItGrows) {
  TempHome home;
  const std::string path = home.File("caller.log");
  Write(path, "a,1\r\nb,");
  CallerLogReader reader(path);
  Read first = ReadOnce(reader);
  EXPECT_EQ(first.records, (Records{{"a", "1"}, {"b"}}));
  EXPECT_TRUE(first.last_is_tail);
  EXPECT_EQ(reader.Offset(), 4u);
  EXPECT_TRUE(ReadOnce(reader).records.empty());  // nothing new: the tail is not repeated

  Append(path, "2\r\nc,3\r\n");
  Read second = ReadOnce(reader);
  EXPECT_TRUE(second.result.replaces_tail);
  EXPECT_FALSE(second.result.restarted);
  EXPECT_EQ(second.records, (Records{{"b", "2"}, {"c", "3"}}));
  EXPECT_FALSE(second.last_is_tail);
}

TEST(CallerLogReader, ALogThatShrankWasReplacedOrRewrittenIsReadAnew) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    Records after;
  };
  const Case cases[] = {
      {"shrank", [](const std::string& p) { Write(p, "x,9\r\n"); }, {{"x", "9"}}},
      {"replaced by a longer file",
       [](const std::string& p) {
         Write(p + ".new", "a,1\r\nb,2\r\nz,7\r\n");
         std::rename((p + ".new").c_str(), p.c_str());
       },
       {{"a", "1"}, {"b", "2"}, {"z", "7"}}},
      {"rewritten in place, longer", [](const std::string& p) { Write(p, "q,1\r\nr,2\r\ns,3\r\n"); },
       {{"q", "1"}, {"r", "2"}, {"s", "3"}}},
      {"removed", [](const std::string& p) { std::remove(p.c_str()); }, {}},
  };
  for (const Case& c : cases) {
    TempHome home;
    const std::string path = home.File("caller.log");
    Write(path, "a,1\r\nb,2\r\n");
    CallerLogReader reader(path);
    ASSERT_EQ(ReadOnce(reader).records.size(), 2u) << c.what;
    c.change(path);
    Read again = ReadOnce(reader);
    EXPECT_TRUE(again.result.restarted) << c.what;
    EXPECT_EQ(again.records, c.after) << c.what;
  }
}

// Appended lines that swing the choice of separator make the whole text be read again with it.
TEST(CallerLogReader, AChangedSeparatorChoiceReadsEverythingAgain) {
  TempHome home;
  const std::string path = home.File("caller.log");
  Write(path, "a,b\r\n");
  CallerLogReader reader(path);
  EXPECT_EQ(ReadOnce(reader).records, (Records{{"a", "b"}}));
  Append(path, "c;d;e\r\n");
  Read again = ReadOnce(reader);
  EXPECT_TRUE(again.result.restarted);
  EXPECT_EQ(again.records, WholeText("a,b\r\nc;d;e\r\n"));
  EXPECT_EQ(again.records, (Records{{"a,b"}, {"c", "d", "e"}}));
}

bool IsWholeUtf8(const std::string& text) { return PrintableText(text) == text; }

// A name of several megabytes is cut to the bound at a character boundary (never inside a
// two- or three-byte character), and the lines after it are read as usual.
TEST(CallerLogReader, LongFieldsAreCutAtACharacterBoundary) {
  TempHome home;
  const std::string path = home.File("caller.log");
  for (const std::string unit : {"\xC3\xA9", "\xE2\x82\xAC", "x"}) {
    std::string name = "a";  // one byte first, so that the bound falls inside a character
    while (name.size() < 3 * 1024 * 1024) name += unit;
    Write(path, "1,2007-01-12,10:20:30,COM3,5551234," + name + ",\"31|/rec/a.wav\",12#\r\n" +
                    "1,2007-01-13,10:20:30,COM3,5551235,Bob,\"\",\r\n");
    const std::vector<CallerLogEntry> entries = LoadCallerLog(path, {});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_LE(entries[0].name.size(), kMaxCallerLogField);
    EXPECT_GT(entries[0].name.size(), kMaxCallerLogField - unit.size());
    EXPECT_TRUE(IsWholeUtf8(entries[0].name));
    EXPECT_EQ(entries[0].name.substr(0, 1 + unit.size()), "a" + unit);
    EXPECT_EQ(entries[0].recordings, "31|/rec/a.wav");
    EXPECT_EQ(entries[0].keys, "12#");
    EXPECT_EQ(entries[1].name, "Bob");
  }
}

}  // namespace
}  // namespace tarvolin
