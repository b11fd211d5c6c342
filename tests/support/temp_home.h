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

// Tests run side by side, each with a program of its own: unless the test chose the web view's
// port, its program takes a free one, so that none finds the usual port held by another test's
// (which the program would tell the owner as an alert, a mail or a hook run the test does not
// expect). Called by the harnesses as they start the program.
void UseAFreeWebPortUnlessChosen();

// Writes a file (creating its folder); fails the test on error.
void WriteTestFile(const std::string& path, const std::string& text);

}  // namespace tarvolin::testing
