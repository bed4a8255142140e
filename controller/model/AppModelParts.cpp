// The facade's operations that a feature part holds: each keeps the model
// alive while the part's operation runs.
#include "controller/model/VantrelAppModel.h"

namespace vantrel {

// ---- Codex ----

asio::awaitable<void> VantrelAppModel::prepareCodexControl() {
  auto self = shared_from_this();
  co_await codex_.prepareCodexControl();
}

asio::awaitable<void> VantrelAppModel::refreshCodexSnapshot(bool force) {
  auto self = shared_from_this();
  co_await codex_.refreshCodexSnapshot(force);
}

asio::awaitable<void> VantrelAppModel::performCodexAction(CodexAction action, bool refreshAfter) {
  auto self = shared_from_this();
  co_await codex_.performCodexAction(std::move(action), refreshAfter);
}

asio::awaitable<void> VantrelAppModel::loadCodexArchives(bool force) {
  auto self = shared_from_this();
  co_await codex_.loadCodexArchives(force);
}

asio::awaitable<void> VantrelAppModel::openCodexConversation(CodexSessionSummary session) {
  auto self = shared_from_this();
  co_await codex_.openCodexConversation(std::move(session));
}

asio::awaitable<void> VantrelAppModel::sendCodexPrompt(std::string text, bool submit) {
  auto self = shared_from_this();
  co_await codex_.sendCodexPrompt(std::move(text), submit);
}

// ---- phone media upload ----

asio::awaitable<std::vector<PhoneMediaUploadResult>> VantrelAppModel::uploadPhoneMedia(
    std::vector<PhoneMediaUploadRequest> requests, bool copyPathsToMacClipboard) {
  auto self = shared_from_this();
  co_return co_await phoneMedia_.uploadPhoneMedia(std::move(requests), copyPathsToMacClipboard);
}

// ---- security monitor ----

std::optional<SecurityAuditResponse> VantrelAppModel::selectedDeviceSecurityAudit() const {
  return security_.selectedDeviceSecurityAudit();
}

asio::awaitable<void> VantrelAppModel::refreshSecurityMonitor() {
  auto self = shared_from_this();
  co_await security_.refreshSecurityMonitor();
}

asio::awaitable<void> VantrelAppModel::blockSecurityPeer(std::string ipAddress,
                                                         std::optional<std::int64_t> durationSeconds) {
  auto self = shared_from_this();
  co_await security_.blockSecurityPeer(std::move(ipAddress), durationSeconds);
}

asio::awaitable<void> VantrelAppModel::unblockSecurityPeer(std::string ipAddress) {
  auto self = shared_from_this();
  co_await security_.unblockSecurityPeer(std::move(ipAddress));
}

asio::awaitable<void> VantrelAppModel::updateSecurityRetention(std::optional<std::int64_t> maxEvents,
                                                               std::optional<std::int64_t> retentionDays,
                                                               std::optional<RetentionControlAxis> axis) {
  auto self = shared_from_this();
  co_await security_.updateSecurityRetention(maxEvents, retentionDays, axis);
}

asio::awaitable<void> VantrelAppModel::increaseSecurityRetention(RetentionControlAxis axis) {
  auto self = shared_from_this();
  co_await security_.increaseSecurityRetention(axis);
}

asio::awaitable<void> VantrelAppModel::lockDownDirectAccess() {
  auto self = shared_from_this();
  co_await security_.lockDownDirectAccess();
}

std::optional<std::string> VantrelAppModel::selectedRouteHostId() const {
  if (const auto& local = selectedLocalMac.peek()) return local->device.id;
  if (const auto& saved = selectedDirectMac.peek()) return saved->device.id;
  return std::nullopt;
}

}  // namespace vantrel
