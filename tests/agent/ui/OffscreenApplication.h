#pragma once
// The one Qt application of the test executable, offscreen: a widget
// application, so menus can be built beside the Quick windows.

#include <QApplication>
#include <cstdlib>

namespace vantrel::test {

inline QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "test_agent_ui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace vantrel::test
