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

}  // namespace vantrel
