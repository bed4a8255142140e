// What the open status window costs per refresh: CPU time on the main thread
// (the one that also serves the local API) and in the whole process, for a
// refresh whose model is unchanged and for one where a single label changed,
// counted until that change's frame is on screen. Plain timing; run pinned
// on an X display (Xvfb), RelWithDebInfo or Release build:
//   DISPLAY=:N taskset -c 6,7 build/relwithdebinfo/benchmarks/status_window_update_benchmark [refreshes]
#include <time.h>

#include <QGuiApplication>
#include <QQuickView>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/status/StatusWindowModel.h"
#include "agent/ui/QtStatusViews.h"

namespace {

using namespace vantrel;

double cpuMilliseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Cost {
  double mainThread = 0;
  double process = 0;
};

// `refresh(i)` shows the i-th model; with `frames` each waits for its frame.
template <typename Refresh>
Cost measure(int count, QQuickView& window, bool frames, Refresh refresh) {
  int swapped = 0;
  // Swapped on the render thread: counted on this one, which it also wakes.
  auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; });
  const double thread = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
  const double process = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < count; ++i) {
    const int before = swapped;
    refresh(i);
    QCoreApplication::processEvents();
    while (frames && swapped == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  Cost cost{(cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - thread) / count,
            (cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - process) / count};
  QObject::disconnect(connection);
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  QGuiApplication app(argc, argv);
  QtStatusWindowView view;
  StatusWindowModel model = initialStatusWindowModel(true, "Version 1.0");
  view.show(model);
  view.present();
  QQuickView& window = *view.quickView();
  // Until the first frames are out and the window is idle.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  measure(5, window, true, [&](int i) {
    model.labels["pairingCodeValue"].text = "warm " + std::to_string(i);
    view.show(model);
  });

  const Cost unchanged = measure(count, window, false, [&](int) { view.show(model); });
  const Cost changed = measure(count, window, true, [&](int i) {
    // A label in view, as a new pairing code shows.
    model.labels["pairingCodeValue"].text = std::to_string(48217700 + i % 100);
    view.show(model);
  });
  std::printf("refreshes: %d, platform %s\n", count, qPrintable(QGuiApplication::platformName()));
  std::printf("unchanged model: %.3f ms main thread, %.3f ms process per refresh\n", unchanged.mainThread,
              unchanged.process);
  std::printf("one label changed, to its frame: %.3f ms main thread, %.3f ms process per refresh\n", changed.mainThread,
              changed.process);
  return 0;
}
