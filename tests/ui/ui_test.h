// The desktop's tests: Qt Test classes run on the offscreen platform, each in a throwaway
// installation (TARVOLIN_HOME with a settings store). Every class registers itself with
// TARVOLIN_UI_TEST(Class); `test_ui Class [Qt Test options]` runs one, `test_ui` all.
#pragma once

#include <QObject>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

namespace tarvolin::testing {

using UiTestFactory = std::function<std::unique_ptr<QObject>()>;
int RegisterUiTest(const char* name, UiTestFactory factory);

// The throwaway installation of this test program.
const std::string& UiTestHome();
// The window kinds and the GUI posting the program sets up, for tests that open windows;
// undone (every window closed) by StopUiServices.
void StartUiServices();
void StopUiServices();

}  // namespace tarvolin::testing

#define TARVOLIN_UI_TEST(Class)                                                   \
  static const int Class##_registration = ::tarvolin::testing::RegisterUiTest(    \
      #Class, [] { return std::unique_ptr<QObject>(new Class); });
