// The clipboard field's debounced pushes, the controller's clipboard sent or
// pasted, and the host's selection copied back.
#include "controller/model/ClipboardPart.h"

#include <utility>

#include "controller/model/SupportRoutines.h"
#include "core/concurrency/SettleOnce.h"

namespace vantrel {

bool ClipboardPart::clipboardAutoPushPending() const {
  return clipboardAutoPushTask_ && !clipboardAutoPushTask_->isFinished() && !clipboardAutoPushTask_->isCancelled();
}

void ClipboardPart::cancelAutoPush() {
  if (clipboardAutoPushTask_) clipboardAutoPushTask_->cancel();
  clipboardAutoPushTask_.reset();
}

void ClipboardPart::updateClipboardCommand(std::string text) {
  clipboardCommand.set(text);
  if (clipboardAutoPushTask_) clipboardAutoPushTask_->cancel();
  clipboardAutoPushTask_ = tasks_.start(
      [this, text = std::move(text)](std::shared_ptr<ModelTask> task) { return runAutoPush(std::move(task), text); });
}

asio::awaitable<void> ClipboardPart::runAutoPush(std::shared_ptr<ModelTask> task, std::string text) {
  // Cancelled at the model's end, before anything of the part is touched.
  if (task->isCancelled()) co_return;
  auto owner = tasks_.holdOwner();
  if (!owner) co_return;
  (void)co_await pauseFor(sleeper_, kAutoPushDelay);
  if (task->isCancelled()) co_return;
  co_await input_.setMacClipboard(std::move(text), "Mac clipboard synced");
}

std::optional<std::string> ClipboardPart::takeControllerClipboard(std::string_view verb) {
  auto text = controllerClipboard ? controllerClipboard->readText() : std::nullopt;
  if (!text || text->empty()) {
    lastMessage_.set("Controller clipboard has no text to " + std::string(verb) + ".");
    return std::nullopt;
  }
  clipboardCommand.set(*text);
  cancelAutoPush();
  return text;
}

asio::awaitable<void> ClipboardPart::sendControllerClipboardToTarget() {
  auto text = takeControllerClipboard("send");
  if (!text) co_return;
  co_await input_.setMacClipboard(std::move(*text), "Controller clipboard sent to target");
}

asio::awaitable<void> ClipboardPart::pasteControllerClipboardIntoTarget() {
  auto text = takeControllerClipboard("paste");
  if (!text) co_return;
  co_await input_.routeInputAction(ClipboardPasteCommand{std::move(*text)}, "Controller clipboard pasted into target",
                                   false);
}

asio::awaitable<void> ClipboardPart::copyMacSelection() {
  const auto before = macClipboardLastChangeCount.peek();
  // The host reads its selection itself: a copy keystroke would interrupt
  // a terminal and copy nothing there.
  const std::optional<RemoteCommand> answer = co_await input_.copyHostSelection();
  const auto device = selectedDevice_.peek();
  const std::string name = device ? targetPlatformName(*device) : "Target";
  if (answer && answer->status == "failed") {
    // Said as it is; nothing will reach this controller's clipboard.
    const auto reason = answer->result ? answer->result->find("reason") : JSONObject::const_iterator{};
    if (answer->result && reason != answer->result->end() && reason->second.asString() &&
        *reason->second.asString() == kNoSelectionReason) {
      lastMessage_.set(name + " has no selected text to copy.");
    }
    co_return;
  }
  // The host's update (receiveMacClipboard) or the deadline ends the wait.
  if (macClipboardLastChangeCount.peek() == before) {
    if (!macClipboardUpdate_) macClipboardUpdate_ = std::make_shared<SettleOnce<std::int64_t>>();
    co_await drainWait(macClipboardUpdate_, sleeper_, kCopyWait);
  }
  if (macClipboardLastChangeCount.peek() == before) {
    lastMessage_.set("Copy sent. " + name + " clipboard will sync when the target updates it.");
  } else if (!clipboardCommand.peek().empty()) {
    if (controllerClipboard) (void)controllerClipboard->writeText(clipboardCommand.peek());
    lastMessage_.set(name + " clipboard copied to controller");
  } else {
    lastMessage_.set(name + " clipboard has no text to copy yet.");
  }
}

void ClipboardPart::receiveMacClipboard(std::string text, std::int64_t changeCount) {
  macClipboardLastChangeCount.set(changeCount);
  macClipboardLastUpdatedAt.set(clock_.wallNow());
  if (auto update = std::exchange(macClipboardUpdate_, nullptr)) update->settle(changeCount);
  cancelAutoPush();
  if (text != clipboardCommand.peek()) clipboardCommand.set(std::move(text));
}

}  // namespace vantrel
