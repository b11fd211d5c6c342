/*
 * Runs the registered Qt Test classes on the offscreen platform in a temporary home, either all of
 * them or the single one named on the command line. The other arguments go to each QTest::qExec
 * call, and any failure gives exit status 1.
 */
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "support/temp_home.h"
#include "ui/desktop.h"
#include "ui_test.h"

namespace tarvolin::testing {

namespace {

// A function-local static exists before its first use, so registrations made from static
// initializers in other files work whatever order those files are initialized in.
std::map<std::string, UiTestFactory>& Registry() {
  static std::map<std::string, UiTestFactory> registry;
  return registry;
}

std::string g_home;

}  // namespace

int RegisterUiTest(const char* name, UiTestFactory factory) {
  Registry()[name] = std::move(factory);
  return 1;
}

const std::string& UiTestHome() { return g_home; }

void StartUiServices() { ui::StartDesktopServices(); }
void StopUiServices() { ui::StopDesktopServices(); }

}  // namespace tarvolin::testing

int main(int argc, char** argv) {
  using namespace tarvolin::testing;
  // Any platform the caller set is kept; the variable must be set before QApplication is
  // constructed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TempHome home;
  g_home = home.path();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  std::string only;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    // Only the first argument that is not an option and names a registered class selects a class;
    // every other argument is passed on to Qt Test.
    if (only.empty() && argv[i][0] != '-' && Registry().count(argv[i])) {
      only = argv[i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  int failures = 0;
  for (auto& [name, factory] : Registry()) {
    if (!only.empty() && name != only) continue;
    std::unique_ptr<QObject> test = factory();
    failures += QTest::qExec(test.get(), static_cast<int>(rest.size()), rest.data());
  }
  // qExec returns the number of failed test functions; their sum is reduced to 0 or 1.
  return failures == 0 ? 0 : 1;
}
