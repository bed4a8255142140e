#include "agent/ui/UpdateBannersObject.h"

#include "agent/ui/QtText.h"
#include "core/concurrency/AwaitCallback.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/OwnedTask.h"

namespace vantrel {
namespace {

// Alerts queue behind the one shown; a flood past this many is let through
// unshown rather than kept.
constexpr std::size_t kMaxAlerts = 8;

}  // namespace

UpdateBannersObject::UpdateBannersObject(MainExecutor& main, Dependencies dependencies, QObject* parent)
    : QObject(parent), main_(main), checks_(std::make_unique<TaskGroup>()) {
  banners_ = std::make_shared<MacAgentControllerUpdateBanners>(MacAgentControllerUpdateBanners::Dependencies{
      dependencies.coordinator, dependencies.recoveryState, std::move(dependencies.openExternalURL),
      [this](std::string message, std::string informativeText) {
        return awaitCallback([this, message = std::move(message),
                              informativeText = std::move(informativeText)](std::function<void()> dismissed) {
          if (alerts_.size() >= kMaxAlerts) return dismissed();
          alerts_.push_back({message, informativeText, std::move(dismissed)});
          if (alerts_.size() == 1) Q_EMIT alertChanged();
        });
      },
      std::move(dependencies.texts), std::move(dependencies.homeDirectory)});
  banners_->setChanged([this] { refresh(); });
  view_ = banners_->view();
}

UpdateBannersObject::~UpdateBannersObject() {
  checks_->cancelAll();
  actions_.cancelAll();
  // The banners' work still queued or suspended holds them, finds them
  // stopped and touches nothing of this object.
  banners_->stop();
  banners_.reset();
}

QString UpdateBannersObject::kind() const {
  switch (view_.kind) {
    case UpdateBannerView::Kind::recovery: return QStringLiteral("recovery");
    case UpdateBannerView::Kind::update: return QStringLiteral("update");
    case UpdateBannerView::Kind::none: break;
  }
  return QStringLiteral("none");
}

QString UpdateBannersObject::identifier() const { return qtText(view_.identifier); }
QString UpdateBannersObject::buttonIcon() const { return qtText(view_.buttonIcon); }
QString UpdateBannersObject::buttonText() const { return qtText(view_.buttonText); }
QString UpdateBannersObject::buttonHelp() const { return qtText(view_.buttonHelp); }
QString UpdateBannersObject::buttonIdentifier() const { return qtText(view_.buttonIdentifier); }
QString UpdateBannersObject::text() const { return qtText(view_.text.value_or("")); }

QColor UpdateBannersObject::buttonFill() const {
  return QColor::fromRgbF(float(view_.fillRed), float(view_.fillGreen), float(view_.fillBlue));
}

QString UpdateBannersObject::alertMessage() const {
  return alerts_.empty() ? QString() : qtText(alerts_.front().message);
}

QString UpdateBannersObject::alertInformativeText() const {
  return alerts_.empty() ? QString() : qtText(alerts_.front().informativeText);
}

void UpdateBannersObject::pressButton() {
  if (!view_.buttonEnabled) return;
  switch (view_.kind) {
    case UpdateBannerView::Kind::update:
      if (const auto& manifest = banners_->availableUpdate()) {
        spawn(ownedTask(banners_, &MacAgentControllerUpdateBanners::downloadUpdate, *manifest), actions_);
      }
      break;
    case UpdateBannerView::Kind::recovery:
      spawn(ownedTask(banners_, &MacAgentControllerUpdateBanners::openRecoveryLog), actions_);
      break;
    case UpdateBannerView::Kind::none: break;
  }
}

void UpdateBannersObject::contentShown() {
  // A group once cancelled starts every later task cancelled.
  if (checks_->cancelled()) checks_ = std::make_unique<TaskGroup>();
  spawn(ownedTask(banners_, &MacAgentControllerUpdateBanners::checkForUpdate), *checks_);
}

void UpdateBannersObject::contentHidden() { checks_->cancelAll(); }

void UpdateBannersObject::dismissAlert() {
  if (alerts_.empty()) return;
  auto dismissed = std::move(alerts_.front().dismissed);
  alerts_.pop_front();
  Q_EMIT alertChanged();
  dismissed();
}

void UpdateBannersObject::refresh() {
  UpdateBannerView view = banners_->view();
  if (view == view_) return;
  view_ = std::move(view);
  Q_EMIT changed();
}

void UpdateBannersObject::spawn(asio::awaitable<void> task, TaskGroup& group) {
  group.spawn(main_.asioExecutor(), std::move(task));
}

}  // namespace vantrel
