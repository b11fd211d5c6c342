/*
 * Points TARVOLIN_HOME at a fresh temporary directory for one test and restores the variable
 * afterwards. Both steps clear the settings and phone-number-format caches, so nothing read under
 * the other home carries over. Also writes fixture files and frees the web port choice.
 */
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/settings_store.h"
#include "devices/phone_number_format.h"

namespace tarvolin::testing {

TempHome::TempHome(bool withStore) {
  if (const char* old = std::getenv("TARVOLIN_HOME")) {
    previous_ = old;
    had_previous_ = true;
  }
  // mkdtemp fills in the XXXXXX of tmpl in place, so path_ takes the name from tmpl itself.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvolin-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  path_ = tmpl;
  setenv("TARVOLIN_HOME", path_.c_str(), 1);
  ResetSettingsCaches();
  ResetPhoneNumberFormats();
  if (withStore) {
    std::string error;
    EXPECT_TRUE(CreateSettingsStore(&error)) << error;
  }
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (had_previous_) {
    setenv("TARVOLIN_HOME", previous_.c_str(), 1);
  } else {
    unsetenv("TARVOLIN_HOME");
  }
  ResetSettingsCaches();
  ResetPhoneNumberFormats();
}

void WriteTestFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

void UseAFreeWebPortUnlessChosen() {
  std::string value;
  // A negative read means the test set no Web_Port, so 0 is stored; per the header, the program
  // then takes a free port.
  if (ReadValueBytes("Web_Port", &value) < 0) SetDword("Web_Port", 0);
}

}  // namespace tarvolin::testing
