/*
 * Tests the shared list of new messages kept in one file. Each NewMessages object works on that
 * file, so a change made through one object shows in another, in another process and after a
 * restart. FormatNewMessages and ParseNewMessages store paths byte for byte. RecordingPaths pulls
 * the paths out of a call's recordings text, and logging a call marks its recordings as new.
 * Writers in threads and in a forked process running at once must lose no entry.
 */
#include "records/new_messages.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "platform/paths.h"
#include "records/caller_log.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;

TEST(NewMessages, AddHeardUnheardAndCountSurviveANewReader) {
  TempHome home;
  const std::string path = home.File("messages.new");
  NewMessages state(path);
  EXPECT_EQ(state.Count(), 0u);
  std::string error;
  // The repeated path is added once, and the list keeps the order in which paths were first added.
  ASSERT_TRUE(state.Add({"/rec/a.wav", "/rec/b.wav", "/rec/a.wav"}, &error)) << error;
  EXPECT_EQ(state.List(), (std::vector<std::string>{"/rec/a.wav", "/rec/b.wav"}));

  NewMessages other(path);  // another front end, or the same one after a restart
  EXPECT_EQ(other.Count(), 2u);
  EXPECT_TRUE(other.IsNew("/rec/b.wav"));
  ASSERT_TRUE(other.MarkHeard("/rec/a.wav", &error)) << error;
  // Marking a path that was never new still succeeds.
  ASSERT_TRUE(other.MarkHeard("/rec/never.wav", &error)) << error;
  // The first object sees the second object's change, so List reads the file rather than a kept
  // copy.
  EXPECT_EQ(state.List(), (std::vector<std::string>{"/rec/b.wav"}));
  ASSERT_TRUE(state.MarkUnheard("/rec/a.wav", &error)) << error;
  // A path marked unheard again goes to the end of the list.
  EXPECT_EQ(other.List(), (std::vector<std::string>{"/rec/b.wav", "/rec/a.wav"}));
}

// Paths are bytes: text that is not UTF-8, line breaks and backslashes come back unchanged.
TEST(NewMessages, PathsKeepTheirBytes) {
  const std::vector<std::string> paths = {
      "/rec/K\xC3\xA4the B\xC3", "/rec/latin1-\xE4\xF6.wav", "/rec/two\nlines\r.wav", "C:\\rec\\a.wav", "/rec/#x"};
  EXPECT_EQ(ParseNewMessages(FormatNewMessages(paths)), paths);
  TempHome home;
  NewMessages state(home.File("messages.new"));
  std::string error;
  ASSERT_TRUE(state.Add(paths, &error)) << error;
  EXPECT_EQ(state.List(), paths);
}

TEST(NewMessages, RecordingPathsOfACallsList) {
  // Entries are split at ?, and each entry gives what follows its |; an empty path after | gives
  // no entry.
  EXPECT_EQ(RecordingPaths("31|/rec/a.wav?45|/rec/b.wav"), (std::vector<std::string>{"/rec/a.wav", "/rec/b.wav"}));
  EXPECT_EQ(RecordingPaths(""), std::vector<std::string>{});
  EXPECT_EQ(RecordingPaths("7|"), std::vector<std::string>{});
}

TEST(NewMessages, ChangedNoticesEveryWriteOnce) {
  TempHome home;
  NewMessages watcher(home.File("messages.new"));
  NewMessages writer(home.File("messages.new"));
  EXPECT_FALSE(watcher.Changed());
  std::string error;
  ASSERT_TRUE(writer.Add({"/rec/a.wav"}, &error));
  EXPECT_TRUE(watcher.Changed());
  // Each write is reported once; with no write since, Changed is false again.
  EXPECT_FALSE(watcher.Changed());
  ASSERT_TRUE(writer.MarkHeard("/rec/a.wav", &error));
  EXPECT_TRUE(watcher.Changed());
  ASSERT_TRUE(RemoveFile(home.File("messages.new")));
  // Removing the file also counts as a change.
  EXPECT_TRUE(watcher.Changed());
}

// Two processes and two threads each add their own messages at the same time: with the lock
// and the rename none is lost (a read-modify-write without them drops some).
TEST(NewMessages, ConcurrentWritersLoseNothing) {
  TempHome home;
  const std::string path = home.File("messages.new");
  constexpr int kEach = 60;
  auto add_all = [&](const std::string& tag) {
    NewMessages state(path);
    for (int i = 0; i < kEach; ++i) {
      std::string error;
      if (!state.Add({"/rec/" + tag + std::to_string(i) + ".wav"}, &error)) return false;
    }
    return true;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit, so the exit handlers and stream buffers it copied from the parent
  // are not run or flushed.
  if (child == 0) _exit(add_all("child") ? 0 : 1);
  std::thread second([&] { EXPECT_TRUE(add_all("thread")); });
  EXPECT_TRUE(add_all("parent"));
  second.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Sixty paths from each of the three writers make 180 in all.
  EXPECT_EQ(NewMessages(path).Count(), 3u * kEach);
}

TEST(NewMessages, ALoggedCallsRecordingsAreNew) {
  TempHome home;
  CallRecord call;
  call.time.year = 2007;
  call.time.month = 1;
  call.time.day = 12;
  call.device_name = "COM3";
  call.caller_number = "5551234";
  call.recordings = "31|/rec/a.wav?4|/rec/b.wav";
  CallerLogWriter().AppendCallerLogEntry(call);
  call.recordings.clear();
  // Logging a call also adds its recording paths to the data directory's new messages.
  CallerLogWriter().AppendCallerLogEntry(call);  // no recording: nothing new
  EXPECT_EQ(NewMessages::ForDataDirectory().List(), (std::vector<std::string>{"/rec/a.wav", "/rec/b.wav"}));
}

}  // namespace
}  // namespace tarvolin
