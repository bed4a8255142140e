#include "app/QtControllerWindow.h"

#include <QQuickView>
#include <cstdio>

#include "agent/ui/UpdateBannersObject.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/ui/SceneDump.h"
#include "controller/ui/SharedControllerWindow.h"
#include "core/concurrency/Runtimes.h"

namespace vantrel {

QtControllerWindow::QtControllerWindow(Runtimes& runtimes, Sleeper& sleeper, EnvironmentLookup environment,
                                       std::shared_ptr<TokenStore> tokenStore)
    : runtimes_(runtimes),
      main_(runtimes.main()),
      sleeper_(sleeper),
      environment_(std::move(environment)),
      tokenStore_(std::move(tokenStore)) {}

QtControllerWindow::~QtControllerWindow() { window_.reset(); }

void QtControllerWindow::setUpdateBanners(std::unique_ptr<UpdateBannersObject> banners) {
  banners_ = std::move(banners);
}

void QtControllerWindow::dropUpdateBanners() {
  window_.reset();
  banners_.reset();
}

void QtControllerWindow::showWindowAndActivate() {
  // Built on first use: its model browses for hosts and reads the account,
  // which an agent nobody opens the window of has no use for.
  if (!window_) {
    ControllerWindow::Options options;
    options.updateBanners = banners_.get();
    options.runtimes = &runtimes_;
    window_ =
        std::make_unique<SharedControllerWindow>(runtimes_, sleeper_, environment_, tokenStore_, std::move(options));
    window_->model()->bootstrap();
  }
  window_->showWindowAndActivate();
  std::printf("VANTREL_CONTROLLER_WINDOW_SHOWN\n");
  std::fflush(stdout);
}

void QtControllerWindow::openLink(const std::string& url) {
  showWindowAndActivate();
  if (window_) window_->window().openLink(url);
}

bool QtControllerWindow::isVisible() const { return window_ && window_->window().view().isVisible(); }

std::string QtControllerWindow::describe() const {
  if (!window_) return {};
  return sceneText(dumpScene(window_->window().view().contentItem()));
}

void QtControllerWindow::reloadAccountSession() {
  if (!window_) return;
  auto model = window_->model();
  model->spawn(model->refreshAccount());
}

void QtControllerWindow::recordAccountRefreshFailure(const std::string& message) {
  if (window_) window_->model()->recordAccountRefreshFailure(message);
}

asio::awaitable<void> QtControllerWindow::refreshAccount() {
  if (!window_) co_return;
  // The model outlives the wait even if the window went meanwhile.
  std::shared_ptr<VantrelAppModel> model = window_->model();
  co_await model->refreshAccount();
}

void QtControllerWindow::accountSessionChanged() { reloadAccountSession(); }

void QtControllerWindow::hostSignInStarted() {
  if (window_) window_->model()->account().signInStartedElsewhere();
}

bool QtControllerWindow::awaitsAccountCallback() const {
  return window_ && window_->model()->account().awaitsSignInCallback();
}

}  // namespace vantrel
