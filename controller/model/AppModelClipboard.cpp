// The clipboard field that mirrors the host's clipboard: debounced pushes of
// its edits, this controller's clipboard sent or pasted to the host, and the
// host's selection copied back with a bounded wait for its update.
#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"

namespace vantrel {
namespace {

constexpr auto kClipboardAutoPushDelay = std::chrono::milliseconds(450);
constexpr auto kCopyWait = std::chrono::seconds(2);
constexpr auto kCopyCheckInterval = std::chrono::milliseconds(25);

}  // namespace

bool VantrelAppModel::clipboardAutoPushPending() const {
  return clipboardAutoPushTask_ && !clipboardAutoPushTask_->isFinished() && !clipboardAutoPushTask_->isCancelled();
}

void VantrelAppModel::updateClipboardCommand(std::string text) {
  clipboardCommand.set(text);
  if (clipboardAutoPushTask_) clipboardAutoPushTask_->cancel();
  std::weak_ptr<VantrelAppModel> weak = weak_from_this();
  clipboardAutoPushTask_ = spawnTask([weak, text = std::move(text)](std::shared_ptr<ModelTask> task) {
    return [](std::weak_ptr<VantrelAppModel> weak, std::string text,
              std::shared_ptr<ModelTask> task) -> asio::awaitable<void> {
      {
        auto model = weak.lock();
        if (!model) co_return;
        (void)co_await model->wait(kClipboardAutoPushDelay);
      }
      auto model = weak.lock();
      if (!model || task->isCancelled()) co_return;
      co_await model->setMacClipboard(std::move(text), "Mac clipboard synced");
    }(weak, text, std::move(task));
  });
}

asio::awaitable<void> VantrelAppModel::sendControllerClipboardToTarget() {
  auto self = shared_from_this();
  auto text = controllerClipboard ? controllerClipboard->readText() : std::nullopt;
  if (!text || text->empty()) {
    lastMessage.set("Controller clipboard has no text to send.");
    co_return;
  }
  clipboardCommand.set(*text);
  if (clipboardAutoPushTask_) clipboardAutoPushTask_->cancel();
  clipboardAutoPushTask_.reset();
  co_await setMacClipboard(std::move(*text), "Controller clipboard sent to target");
}

asio::awaitable<void> VantrelAppModel::pasteControllerClipboardIntoTarget() {
  auto self = shared_from_this();
  auto text = controllerClipboard ? controllerClipboard->readText() : std::nullopt;
  if (!text || text->empty()) {
    lastMessage.set("Controller clipboard has no text to paste.");
    co_return;
  }
  clipboardCommand.set(*text);
  if (clipboardAutoPushTask_) clipboardAutoPushTask_->cancel();
  clipboardAutoPushTask_.reset();
  // Named first: GCC 12 cannot keep a braced list's array in a coroutine frame.
  JSONObject payload{{"text", JSONValue::string(std::move(*text))}};
  co_await routeInputAction("clipboard_paste", std::move(payload), "Controller clipboard pasted into target", false);
}

asio::awaitable<void> VantrelAppModel::copyMacSelection() {
  auto self = shared_from_this();
  const auto before = macClipboardLastChangeCount.peek();
  // Named first: GCC 12 cannot keep a braced list's array in a coroutine frame.
  std::vector<std::string> copy{"command"};
  co_await sendKeyRepeated("c", std::move(copy), 1, false);
  // The host's update arrives through receiveMacClipboard between checks.
  const auto deadline = deps_.clock->now() + kCopyWait;
  while (macClipboardLastChangeCount.peek() == before && deps_.clock->now() < deadline) {
    if (!co_await wait(kCopyCheckInterval)) break;
  }
  const auto& device = selectedDevice.peek();
  const std::string name = device ? targetPlatformName(*device) : "Target";
  if (macClipboardLastChangeCount.peek() == before) {
    lastMessage.set("Copy sent. " + name + " clipboard will sync when the target updates it.");
  } else if (!clipboardCommand.peek().empty()) {
    if (controllerClipboard) (void)controllerClipboard->writeText(clipboardCommand.peek());
    lastMessage.set(name + " clipboard copied to controller");
  } else {
    lastMessage.set(name + " clipboard has no text to copy yet.");
  }
}

void VantrelAppModel::receiveMacClipboard(std::string text, std::int64_t changeCount) {
  macClipboardLastChangeCount.set(changeCount);
  macClipboardLastUpdatedAt.set(deps_.clock->wallNow());
  if (clipboardAutoPushTask_) clipboardAutoPushTask_->cancel();
  clipboardAutoPushTask_.reset();
  if (text != clipboardCommand.peek()) clipboardCommand.set(std::move(text));
}

}  // namespace vantrel
