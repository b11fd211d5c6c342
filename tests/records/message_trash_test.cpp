// Deleted messages: moved to the trash folder and back to their path, never over another
// file, dropped from the new messages, and purged after their time in the trash.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings_store.h"
#include "records/message_trash.h"
#include "records/new_messages.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

// Reads the file's bytes as they are; a missing file gives an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MessageTrash, ARecordingGoesToTheTrashAndComesBack) {
  testing::TempHome home;
  const std::string recording = GetDataDirectory("records/message1.wav");
  testing::WriteTestFile(recording, "RIFF one");
  std::string error;
  // The recording is registered as new so the test can check that trashing also drops it from the
  // new messages.
  ASSERT_TRUE(NewMessages::ForDataDirectory().Add({recording}, &error)) << error;

  ASSERT_TRUE(MoveToTrash(recording, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(recording));
  // The trash path keeps only the file name, placed under the data directory's trash folder.
  EXPECT_EQ(TrashPathOf(recording), GetDataDirectory("trash/message1.wav"));
  EXPECT_EQ(Read(TrashPathOf(recording)), "RIFF one");
  EXPECT_TRUE(IsInTrash(recording));
  EXPECT_FALSE(NewMessages::ForDataDirectory().IsNew(recording)) << "a deleted message is not new";
  // The recording is no longer at its path, so a second move fails.
  EXPECT_FALSE(MoveToTrash(recording, &error)) << "already gone";

  ASSERT_TRUE(RestoreFromTrash(recording, &error)) << error;
  EXPECT_EQ(Read(recording), "RIFF one");
  EXPECT_FALSE(IsInTrash(recording));
  // The restore already moved the file back, leaving nothing to restore.
  EXPECT_FALSE(RestoreFromTrash(recording, &error)) << "nothing left in the trash";
}

TEST(MessageTrash, NeverOverAnotherFile) {
  testing::TempHome home;
  const std::string recording = GetDataDirectory("records/m.wav");
  const std::string other = GetDataDirectory("other/m.wav");
  testing::WriteTestFile(recording, "first");
  testing::WriteTestFile(other, "second");
  std::string error;
  ASSERT_TRUE(MoveToTrash(recording, &error)) << error;
  // Both paths end in m.wav, so they share one trash path; this move is refused and the other file
  // stays where it is.
  EXPECT_FALSE(MoveToTrash(other, &error)) << "a file of that name is in the trash";
  EXPECT_EQ(Read(other), "second");
  // A new recording at the old path: restoring keeps it.
  testing::WriteTestFile(recording, "new one");
  // Restoring is refused while a file sits at the original path, so both the new recording and the
  // trashed one stay.
  EXPECT_FALSE(RestoreFromTrash(recording, &error));
  EXPECT_EQ(Read(recording), "new one");
  EXPECT_EQ(Read(TrashPathOf(recording)), "first");
}

TEST(MessageTrash, PurgedAfterItsTimeInTheTrash) {
  testing::TempHome home;
  const std::string old_one = GetDataDirectory("records/old.wav");
  const std::string recent = GetDataDirectory("records/recent.wav");
  testing::WriteTestFile(old_one, "old");
  testing::WriteTestFile(recent, "recent");
  std::string error;
  ASSERT_TRUE(MoveToTrash(old_one, &error)) << error;
  ASSERT_TRUE(MoveToTrash(recent, &error)) << error;
  // Deleted 31 days ago.
  std::filesystem::last_write_time(TrashPathOf(old_one),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  // Returns the trash paths it removed; the file trashed just now stays.
  const std::vector<std::string> purged = PurgeTrash();
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0], TrashPathOf(old_one));
  EXPECT_FALSE(std::filesystem::exists(TrashPathOf(old_one)));
  EXPECT_TRUE(std::filesystem::exists(TrashPathOf(recent)));
}

}  // namespace
}  // namespace tarvolin
