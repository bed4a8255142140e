#include "agent/status/UpdateBanner.h"

#include "agent/update/TransactionRecords.h"
#include "core/util/URLEncoding.h"

namespace vantrel {

using GateKind = MacAgentManualDeliveryGate::Kind;
using DiscoveryKind = MacAgentManualDeliveryDiscovery::Kind;

namespace {
constexpr const char* kUnavailable = "The manual update download is unavailable.";
}

MacAgentControllerUpdateBanners::MacAgentControllerUpdateBanners(Dependencies dependencies)
    : d_(std::move(dependencies)) {
  subscription_ = d_.recoveryState.addObserver([this] { notify(); });
}

MacAgentControllerUpdateBanners::~MacAgentControllerUpdateBanners() { stop(); }

void MacAgentControllerUpdateBanners::stop() {
  if (!*alive_) return;
  *alive_ = false;
  d_.recoveryState.removeObserver(subscription_);
  changed_ = nullptr;
}

UpdateBannerView MacAgentControllerUpdateBanners::view() const {
  UpdateBannerView view;
  if (const auto& gate = d_.recoveryState.blockedRecoveryGate()) {
    view.kind = UpdateBannerView::Kind::recovery;
    view.identifier = "mac-agent-update-recovery-banner";
    view.buttonIcon = "doc.text.magnifyingglass";
    view.buttonText = "Open Update Recovery Log";
    view.buttonHelp = "Open the durable Mac Agent update recovery log";
    view.buttonIdentifier = "mac-agent-update-recovery-log-button";
    view.text = gateMessage(*gate, d_.texts);
    view.fillRed = 0.58, view.fillGreen = 0.27, view.fillBlue = 0.04;
    return view;
  }
  if (!availableUpdate_ || !manualDownloadURL_) return view;
  view.kind = UpdateBannerView::Kind::update;
  view.identifier = "mac-agent-update-banner";
  view.buttonIcon = "arrow.down.circle.fill";
  view.buttonText = "Download " + availableUpdate_->version;
  view.buttonHelp = "Download Vantrel Mac Agent " + availableUpdate_->version + " (" + availableUpdate_->build +
                    ") and install it manually";
  view.buttonEnabled = !isCheckingForUpdate_;
  view.text = updateMessage_;
  view.fillRed = 0.05, view.fillGreen = 0.46, view.fillBlue = 0.26;
  view.textOpacity = 0.74;
  view.textLines = 2;
  return view;
}

void MacAgentControllerUpdateBanners::clearOffer() {
  availableUpdate_.reset();
  manualDownloadURL_.reset();
}

asio::awaitable<void> MacAgentControllerUpdateBanners::checkForUpdate() {
  if (!*alive_) co_return;
  if (d_.recoveryState.blockedRecoveryGate() || isCheckingForUpdate_) co_return;
  isCheckingForUpdate_ = true;
  notify();
  const std::uint64_t revision = d_.recoveryState.revision();
  auto alive = alive_;
  std::optional<MacAgentManualDeliveryDiscovery> answered;
  try {
    auto discovering = d_.coordinator.discover();
    answered = co_await std::move(discovering);
  } catch (...) {
    // A check cancelled as the content went must not leave the next one out.
    if (*alive) {
      isCheckingForUpdate_ = false;
      notify();
    }
    throw;
  }
  if (!*alive) co_return;
  isCheckingForUpdate_ = false;
  const MacAgentManualDeliveryDiscovery& discovery = *answered;

  std::optional<MacAgentManualDeliveryGate> gate;
  if (discovery.kind == DiscoveryKind::blocked) gate = discovery.gate;
  if (!d_.recoveryState.publishBlockedRecoveryGate(gate, revision)) {
    // Someone published meanwhile: theirs is newer than this answer.
    updateMessage_.reset();
    notify();
    co_return;
  }
  switch (discovery.kind) {
    case DiscoveryKind::available:
      manualDownloadURL_ = discovery.url;
      availableUpdate_ = discovery.manifest;
      updateMessage_ = "Build " + discovery.manifest.build + " is available for manual installation";
      break;
    case DiscoveryKind::upToDate:
      clearOffer();
      updateMessage_.reset();
      break;
    case DiscoveryKind::failed: clearOffer(); break;
    case DiscoveryKind::blocked: {
      auto applying = applyBlockedGate(discovery.gate, true);
      co_await std::move(applying);
      co_return;
    }
    case DiscoveryKind::rejected:
      clearOffer();
      updateMessage_ = kUnavailable;
      break;
  }
  notify();
}

asio::awaitable<void> MacAgentControllerUpdateBanners::downloadUpdate(MacAgentUpdateManifest manifest) {
  if (!*alive_) co_return;
  const std::uint64_t revision = d_.recoveryState.revision();
  auto alive = alive_;
  auto reading = d_.coordinator.currentGate();
  const MacAgentManualDeliveryGate gate = co_await std::move(reading);
  if (!*alive) co_return;

  // Asked on every press: an earlier discovery's answer is not reused.
  std::optional<Result<std::string, std::string>> prepared;
  if (gate.kind == GateKind::allowed) prepared = d_.coordinator.manualDownloadURL(manifest);
  if (d_.recoveryState.revision() != revision) {
    clearOffer();
    updateMessage_.reset();
    notify();
    co_return;
  }
  if (!prepared) {
    auto applying = applyBlockedGate(gate, false);
    co_await std::move(applying);
    co_return;
  }
  if (!prepared->ok()) {
    d_.recoveryState.publishBlockedRecoveryGate(std::nullopt);
    clearOffer();
    updateMessage_ = kUnavailable;
    notify();
    co_return;
  }
  if (!d_.recoveryState.publishBlockedRecoveryGate(std::nullopt, revision)) {
    clearOffer();
    updateMessage_.reset();
    notify();
    co_return;
  }
  if (!d_.openExternalURL(prepared->value())) {
    updateMessage_ = "Could not open the Mac Agent download.";
    notify();
    co_return;
  }
  auto alerting = d_.presentUpdateAlert("Finish the manual update.", d_.texts.downloadInstructions);
  co_await std::move(alerting);
}

asio::awaitable<void> MacAgentControllerUpdateBanners::applyBlockedGate(MacAgentManualDeliveryGate gate, bool quiet) {
  if (!quiet) {
    auto alive = alive_;
    auto alerting = d_.presentUpdateAlert("Finish update recovery before downloading.", gateMessage(gate, d_.texts));
    co_await std::move(alerting);
    if (!*alive) co_return;
  }
  d_.recoveryState.publishBlockedRecoveryGate(std::move(gate));
  clearOffer();
  if (quiet) {
    updateMessage_.reset();
  } else {
    updateMessage_ = "Manual update delivery is blocked by update recovery.";
  }
  notify();
}

asio::awaitable<void> MacAgentControllerUpdateBanners::openRecoveryLog() {
  if (!*alive_) co_return;
  auto alive = alive_;
  const auto url = updateLogURL(d_.texts.updateLogPath, d_.homeDirectory);
  if (!url) {
    auto alerting = d_.presentUpdateAlert("Could not locate the update recovery log.", d_.texts.recoveryLogHint);
    co_await std::move(alerting);
    co_return;
  }
  if (d_.openExternalURL(*url)) co_return;
  auto alerting = d_.presentUpdateAlert("Could not open the update recovery log.", d_.texts.recoveryLogHint);
  co_await std::move(alerting);
}

std::optional<std::string> updateLogURL(const std::string& logPath, const std::string& homeDirectory) {
  std::string path;
  if (logPath.rfind("~/", 0) == 0) {
    if (homeDirectory.empty() || homeDirectory.front() != '/') return std::nullopt;
    std::string home = homeDirectory;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home == "/") home.clear();
    path = home + "/" + logPath.substr(2);
  } else if (!logPath.empty() && logPath.front() == '/') {
    // The state folder may live outside the home folder.
    path = logPath;
  } else {
    return std::nullopt;
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // A home with a space, "#" or "%" is still one path, not a fragment or an escape.
  std::string url = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (isURLUnreserved(byte) || c == '/') {
      url += c;
    } else {
      appendPercentEscape(url, byte);
    }
  }
  return url;
}

MacAgentUpdateOutcomeObservation observeUpdateOutcomeForController(
    const MacAgentUpdateInstaller::Configuration& configuration) {
  return MacAgentUpdateOutcome::observeShared(configuration);
}

}  // namespace vantrel
