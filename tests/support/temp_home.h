// A temporary self-contained installation (TARVOLIN_HOME) for one test, removed afterwards.
#pragma once

#include <string>

namespace tarvolin::testing {

class TempHome {
 public:
  // withStore: also create the settings store.
  explicit TempHome(bool withStore = true);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// Writes a file (creating its folder); fails the test on error.
void WriteTestFile(const std::string& path, const std::string& text);

}  // namespace tarvolin::testing
