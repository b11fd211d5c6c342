// The caller-log index: the same entries, in the same order and with the same numbers, as
// LoadCallerLog gives for logs of every shape the reader takes; pages newest first through
// a filter down to the oldest entry; a growing log indexed by what was appended; a log
// rewritten in place or replaced indexed anew.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "records/caller_log.h"
#include "records/caller_log_index.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

// Truncates by default; passing std::ios::app appends instead, which the growth test uses to add
// to a log the index has already read.
void Write(const std::string& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | mode);
  out << text;
}

// One comma-separated entry ending in CRLF, with i in the name so that every line differs; the
// recordings are always quoted and the keys come last.
std::string Line(int i, const std::string& number, const std::string& recordings = "", const std::string& keys = "") {
  char date[16];
  // Month and day cycle with i so the dates vary: i = 30 gives month 1 + 30 / 28 % 12 = 2 and day
  // 1 + 30 % 28 = 3.
  std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + i / 28 % 12, 1 + i % 28);
  return "1," + std::string(date) + ",10:00:00,COM1," + number + ",NAME " + std::to_string(i) + ",\"" + recordings +
         "\"," + keys + "\r\n";
}

// Compares every parsed field, so an index that finds the right line but parses it differently
// still fails.
bool Same(const CallerLogEntry& a, const CallerLogEntry& b) {
  return a.incoming == b.incoming && a.date == b.date && a.time == b.time && a.device == b.device &&
         a.number == b.number && a.name == b.name && a.recordings == b.recordings && a.keys == b.keys;
}

TEST(CallerLogIndex, EveryEntryByItsNumberAsTheWholeReaderGivesIt) {
  testing::TempHome home;
  const std::string path = home.File("caller.log");
  struct Case {
    const char* what;
    std::string text;
  };
  // Each case is one shape the whole-file reader accepts; the index must agree with LoadCallerLog
  // on the count and on each entry by position, including skipped lines, quoted line breaks and a
  // last line without CRLF.
  const Case cases[] = {
      {"plain lines", Line(0, "5551234", "3|/r/a.wav") + Line(1, "5559876") + Line(2, "P", "", "blocked")},
      {"a line of another shape and empty lines between", Line(0, "1") + "not an entry\r\n\r\n\n" + Line(1, "2")},
      {"a quoted field with a separator and a line break", Line(0, "1") +
                                                               "1,2026-02-02,11:00:00,COM1,555,\"Smith, J\r\nr\",\"\",\r\n" +
                                                               Line(2, "3")},
      {"escaped separators", Line(0, "1") + "1,2026-02-02,11:00:00,COM1,555,Smith\\, J\\;x,\"\",12\r\n"},
      {"semicolons", "1;2026-01-01;10:00:00;COM1;555;A, B;\"\";\r\n0;2026-01-02;10:00:00;COM2;556;C;\"\";9\r\n"},
      {"a last line without its line break", Line(0, "1") + "1,2026-03-03,12:00:00,COM1,777,TAIL,\"\",5"},
      {"LF only", "1,2026-01-01,10:00:00,COM1,1,A,\"\",\n1,2026-01-02,10:00:00,COM1,2,B,\"\",\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(path, c.text);
    const std::vector<CallerLogEntry> all = LoadCallerLog(path, {});
    // A fresh index per case, so nothing indexed from an earlier text carries over.
    CallerLogIndex index(path);
    index.Refresh();
    ASSERT_EQ(index.Size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      CallerLogEntry entry;
      ASSERT_TRUE(index.Read(i, &entry)) << i;
      EXPECT_TRUE(Same(entry, all[i])) << i << ": " << entry.name << " / " << all[i].name;
    }
    size_t next = 0;
    // With no filter, no starting point and room for 100, a single page holds the whole log, so
    // next comes back as kNone.
    const auto page = index.Page({}, CallerLogIndex::kNone, 100, &next);
    ASSERT_EQ(page.size(), all.size());
    EXPECT_EQ(next, CallerLogIndex::kNone);
    // Pages run newest first: the first pair is the last entry, and the ids count down to 0.
    for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].first, all.size() - 1 - i);
  }
}

TEST(CallerLogIndex, PagesThroughAFilterReachTheOldestEntry) {
  testing::TempHome home;
  const std::string path = home.File("caller.log");
  std::string text;
  // 5,000 entries; every third has a message, longer lines every so often cross the blocks.
  for (int i = 0; i < 5000; ++i)
    text += Line(i, i % 2 ? "5551234" : "5559876", i % 3 == 0 ? "7|/r/m" + std::to_string(i) + ".wav" : "",
                 i % 97 == 0 ? std::string(3000, '1') : "");
  Write(path, text);
  const std::vector<CallerLogEntry> all = LoadCallerLog(path, {});
  CallerLogIndex index(path);
  index.Refresh();
  ASSERT_EQ(index.Size(), 5000u);

  CallerLogFilter filter;
  filter.text = "9876";
  filter.voice_records_only = true;
  std::vector<size_t> expected;
  // The expected ids come from the whole-file reader, filtered and listed from newest to oldest,
  // the order Page must keep across pages.
  for (size_t i = all.size(); i-- > 0;)
    if (MatchesCallerLogFilter(all[i], filter)) expected.push_back(i);
  std::vector<size_t> seen;
  size_t before = CallerLogIndex::kNone;
  int pages = 0;
  // Each page starts below the id the previous page returned in next; kNone on the first call
  // starts from the newest entry.
  do {
    size_t next = 0;
    const auto page = index.Page(filter, before, 50, &next);
    ASSERT_LE(page.size(), 50u);
    for (const auto& [id, entry] : page) {
      seen.push_back(id);
      EXPECT_TRUE(Same(entry, all[id])) << id;
    }
    before = next;
    ++pages;
  } while (before != CallerLogIndex::kNone && pages < 1000);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen.back(), 0u) << "the oldest entry matches the filter";
  // No page comes back short before the last one: ceil(expected / 50) pages, e.g. 120 matches take
  // 3.
  EXPECT_EQ(pages, static_cast<int>((expected.size() + 49) / 50));
}

TEST(CallerLogIndex, FollowsAGrowingLogAndStartsAgainOnARewrite) {
  testing::TempHome home;
  const std::string path = home.File("caller.log");
  Write(path, Line(0, "1") + Line(1, "2"));
  CallerLogIndex index(path);
  // Refresh returns true only when earlier ids are void; a first read and an append both give
  // false.
  EXPECT_FALSE(index.Refresh());
  ASSERT_EQ(index.Size(), 2u);

  // Appended: a half-written line is indexed as it stands and replaced when it is whole.
  Write(path, "1,2026-05-05,10:00:00,COM1,33", std::ios::app);
  EXPECT_FALSE(index.Refresh());
  // The half-written line ended in "33"; this append completes it with "3", making the number 333
  // and the name NEW.
  Write(path, "3,NEW,\"\",\r\n" + Line(3, "4"), std::ios::app);
  EXPECT_FALSE(index.Refresh());
  ASSERT_EQ(index.Size(), 4u);
  CallerLogEntry entry;
  ASSERT_TRUE(index.Read(2, &entry));
  // Entry 2 is the completed line, not the fragment indexed before.
  EXPECT_EQ(entry.number, "333");
  EXPECT_EQ(entry.name, "NEW");
  // From(2) gives the entries from id 2 on, oldest first, the way a caller fetches only what was
  // added.
  const auto fresh = index.From(2);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].first, 2u);
  EXPECT_EQ(fresh[1].second.number, "4");

  // Rewritten with other entries of the same size: the numbers read before are void.
  Write(path, Line(0, "9") + Line(1, "8"));
  // The file now holds other lines, so Refresh reports that earlier ids are void and indexes it
  // anew.
  EXPECT_TRUE(index.Refresh());
  ASSERT_EQ(index.Size(), 2u);
  ASSERT_TRUE(index.Read(0, &entry));
  EXPECT_EQ(entry.number, "9");

  std::remove(path.c_str());
  // A removed file also voids the ids: Refresh returns true and the index is left empty.
  EXPECT_TRUE(index.Refresh());
  EXPECT_EQ(index.Size(), 0u);
  EXPECT_FALSE(index.Read(0, &entry));
}

}  // namespace
}  // namespace tarvolin
