#pragma once
// The controller window of one process with what it shows: the model built
// through the one assembly, the session window over it and the audio upload
// panel its host detail screen shows. The controller-window mode and the host
// agent's menu each make one and show it again and again. Main thread only.

#include <memory>

#include "controller/app/ControllerAssembly.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerWindow.h"
#include "controller/ui/PhoneAudioPanelObject.h"

namespace vantrel {

class PhoneAudioRecorderPanel;
class Runtimes;

class SharedControllerWindow {
 public:
  // `runtimes` are the process's (picked files are read on their blocking
  // runtime); `tokenStore` keeps the controller's identity (the assembly's
  // default when null). The window's ICE addresses and refused channels come
  // from the environment (VANTREL_RTC_LOCAL_ADDRESSES,
  // VANTREL_CONTROLLER_REFUSED_CHANNELS).
  SharedControllerWindow(Runtimes& runtimes, Sleeper& sleeper, EnvironmentLookup environment,
                         std::shared_ptr<TokenStore> tokenStore, ControllerWindow::Options windowOptions = {});
  ~SharedControllerWindow();
  SharedControllerWindow(const SharedControllerWindow&) = delete;
  SharedControllerWindow& operator=(const SharedControllerWindow&) = delete;

  // Brings the window up, restored and active.
  void showWindowAndActivate() { window_.showWindowAndActivate(); }

  const std::shared_ptr<VantrelAppModel>& model() const { return assembly_.model(); }
  AppModelObject& object() { return object_; }
  ControllerWindow& window() { return window_; }
  const std::shared_ptr<PhoneAudioRecorderPanel>& audioPanel() const { return audioPanel_; }
  // False when the window's engine cannot build the panel's view; the window
  // still shows, without it.
  bool audioPanelLoaded();

 private:
  // Picks the renderer before the first window exists.
  struct Renderer {
    Renderer();
  } renderer_;
  ControllerAssembly assembly_;
  AppModelObject object_;
  std::shared_ptr<PhoneAudioRecorderPanel> audioPanel_;
  PhoneAudioPanelObject audioPanelObject_;
  ControllerWindow window_;
};

}  // namespace vantrel
