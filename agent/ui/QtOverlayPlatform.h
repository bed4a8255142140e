#pragma once
// The overlay's panels and key monitors on Qt and X11: one frameless,
// click-through, non-focusing pill window per screen; the local monitor is
// an application event filter, the global one XInput2 raw key events on a
// second X connection (it only observes). Shown pills are kept out of the
// screen grabs.

#include <QObject>
#include <map>
#include <memory>

#include "agent/status/ControlledSessionOverlayController.h"

class QSocketNotifier;

namespace vantrel {

class RawKeyMonitor;
class OverlayCaptureExclusion;

class QtOverlayPlatform final : public QObject, public OverlayPlatform {
 public:
  explicit QtOverlayPlatform(QObject* parent = nullptr);
  ~QtOverlayPlatform() override;

  std::vector<PixelRect> screens() override;
  std::unique_ptr<OverlayPanel> makePanel(const PixelRect& screenFrame) override;
  std::optional<MonitorToken> addLocalMonitor(LocalHandler handler) override;
  std::optional<MonitorToken> addGlobalMonitor(GlobalHandler handler) override;
  void removeMonitor(MonitorToken token) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void drainGlobal();

  MonitorToken next_ = 1;
  std::map<MonitorToken, LocalHandler> local_;
  std::map<MonitorToken, GlobalHandler> global_;
  bool filterInstalled_ = false;
  std::unique_ptr<RawKeyMonitor> raw_;
  QSocketNotifier* rawNotifier_ = nullptr;
  std::shared_ptr<OverlayCaptureExclusion> exclusion_;
};

}  // namespace vantrel
