#pragma once
// The status menu's controller window: the process's one controller window,
// built through the same assembly as --show-controller-window on its first
// showing and kept until the agent ends. Every request to show it (the menu,
// the launch presentation, vantrel://controller links, re-opening) brings
// that one window to the front.

#include <memory>
#include <string>

#include "agent/status/StatusServices.h"
#include "core/util/Environment.h"

namespace vantrel {

class MainExecutor;
class Runtimes;
class SharedControllerWindow;
class Sleeper;
class TokenStore;
class UpdateBannersObject;

class QtControllerWindow final : public StatusControllerWindow {
 public:
  // The window's controller keeps its identity in `tokenStore`, the agent's.
  QtControllerWindow(Runtimes& runtimes, Sleeper& sleeper, EnvironmentLookup environment,
                     std::shared_ptr<TokenStore> tokenStore);
  ~QtControllerWindow() override;

  void showWindowAndActivate() override;
  // Shows the window and opens `url` there as a link the controller was
  // asked to open (a setup link is imported, and the window says how that
  // went).
  void openLink(const std::string& url);
  bool isVisible() const override;
  // Until the window is first shown there is no model to tell.
  void reloadAccountSession() override;
  void recordAccountRefreshFailure(const std::string& message) override;
  asio::awaitable<void> refreshAccount() override;
  void accountSessionChanged() override;
  void hostSignInStarted() override;
  // The window's model started the sign-in an account callback answers.
  bool awaitsAccountCallback() const;

  // The update banners above the window's content; given before the window
  // is first shown. Dropping them takes the window down too, as its content
  // shows them.
  void setUpdateBanners(std::unique_ptr<UpdateBannersObject> banners);
  void dropUpdateBanners();
  UpdateBannersObject* updateBanners() const { return banners_.get(); }

  bool built() const { return window_ != nullptr; }
  // The window's named items, one line each (empty before it is built).
  std::string describe() const;

 private:
  Runtimes& runtimes_;
  MainExecutor& main_;
  Sleeper& sleeper_;
  EnvironmentLookup environment_;
  std::shared_ptr<TokenStore> tokenStore_;
  // Before the window, which shows them: it goes first.
  std::unique_ptr<UpdateBannersObject> banners_;
  std::unique_ptr<SharedControllerWindow> window_;
};

}  // namespace vantrel
