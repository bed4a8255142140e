#include "agent/ui/DisplayLossExit.h"

#include <unistd.h>
#include <QGuiApplication>
#include <QString>
#include <atomic>
#include <cstdio>

#include "core/util/LineText.h"
#include "platform/x11/DisplayLoss.h"

namespace vantrel {
namespace {

QtMessageHandler gPreviousHandler = nullptr;

[[noreturn]] void endForLostDisplay(const char* displayName) {
  // The first thread that met the loss ends the process; the others wait for it.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set()) {
    for (;;) ::pause();
  }
  std::fprintf(stderr, "vantrel: the X display %s went away; stopping without it\n",
               escapedLineText(displayName ? displayName : "").c_str());
  std::printf("VANTREL_STOP reason=display-lost\n");
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(1);
}

xcb_connection_t* toolkitConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The toolkit reports its broken connection, then ends the process itself:
// the report is the last moment to end it first.
void onToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (gPreviousHandler) {
    gPreviousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
  if (type != QtDebugMsg && type != QtInfoMsg && xcbConnectionBroken(toolkitConnection())) {
    endForLostDisplay(qgetenv("DISPLAY").constData());
  }
}

}  // namespace

void endProcessWhenDisplayGoes() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11) return;
  setDisplayLossHandler(endForLostDisplay, x11->display());
  gPreviousHandler = qInstallMessageHandler(onToolkitMessage);
}

}  // namespace vantrel
