#include "crash/core_mail.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// A core of 4 MB of mostly repeated memory, as real cores are.
std::string MakeCore(const std::string& path) {
  std::string memory;
  for (int i = 0; memory.size() < 4u * 1024 * 1024; ++i) memory += "page " + std::to_string(i % 97) + " ";
  WriteTestFile(path, memory);
  return path;
}

TEST(CrashMail, TheCoreGoesOnlyWhenAskedAndThenCompressed) {
  TempHome home;
  const std::string folder = home.path() + "/";
  WriteTestFile(folder + "qolvix.txt", "report");

  // Not asked: the report alone, and the core is gone.
  std::vector<std::string> files =
      PrepareCrashMail(folder, folder + "qolvix.txt", MakeCore(folder + "qolvix.core"), false, 1000);
  EXPECT_EQ(files, std::vector<std::string>{folder + "qolvix.txt"});
  EXPECT_FALSE(FileExists(folder + "qolvix.core"));

  // Asked: a compressed core, much smaller than the core, and the report.
  files = PrepareCrashMail(folder, folder + "qolvix.txt", MakeCore(folder + "qolvix.core"), true, 1001);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], folder + "qolvix.txt");
  EXPECT_TRUE(files[0] == folder + "qolvix-1001.core.zst" || files[0] == folder + "qolvix-1001.core.xz") << files[0];
  EXPECT_GT(FileSize(files[0]), 0);
  EXPECT_LT(FileSize(files[0]), 4ll * 1024 * 1024 / 20);
  EXPECT_FALSE(FileExists(folder + "qolvix.core"));
}

TEST(CrashMail, KeptCoresAreBoundedOldestFirst) {
  TempHome home;
  const std::string folder = home.path() + "/";
  for (int t : {5, 1, 3, 4, 2}) WriteTestFile(folder + "qolvix-" + std::to_string(t) + ".core.zst", std::string(100, 'x'));
  WriteTestFile(folder + "other.zst", "not a core");
  PruneMailedCores(folder, 3, 1000);
  for (int t : {1, 2}) EXPECT_FALSE(FileExists(folder + "qolvix-" + std::to_string(t) + ".core.zst")) << t;
  for (int t : {3, 4, 5}) EXPECT_TRUE(FileExists(folder + "qolvix-" + std::to_string(t) + ".core.zst")) << t;
  EXPECT_TRUE(FileExists(folder + "other.zst"));
  PruneMailedCores(folder, 3, 250);  // room for two by size
  EXPECT_FALSE(FileExists(folder + "qolvix-3.core.zst"));
  EXPECT_TRUE(FileExists(folder + "qolvix-5.core.zst"));
}

}  // namespace
}  // namespace tarvolin
