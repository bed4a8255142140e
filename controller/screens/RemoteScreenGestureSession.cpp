#include "controller/screens/RemoteScreenGestureSession.h"

#include <chrono>
#include <exception>

#include "controller/model/VantrelAppModel.h"

namespace vantrel {

struct RemoteScreenGestureSession::Queue {
  std::weak_ptr<VantrelAppModel> model;
  std::deque<PointerOperation> operations;
  bool draining = false;
};

namespace {

using PointerKind = PointerOperation::Kind;

asio::awaitable<void> performPointerOperation(VantrelAppModel& model, const PointerOperation& op) {
  const auto x = op.point ? std::optional<double>(op.point->x) : std::nullopt;
  const auto y = op.point ? std::optional<double>(op.point->y) : std::nullopt;
  switch (op.kind) {
    case PointerKind::move: co_await model.sendPointerMove(op.delta.x, op.delta.y); break;
    case PointerKind::buttonDown: co_await model.sendPointerButtonDown(x, y, op.button); break;
    case PointerKind::buttonUp: co_await model.sendPointerButtonUp(x, y, op.button); break;
    case PointerKind::dragMove:
      if (op.point) {
        co_await model.sendPointerDragMove(x, y, std::nullopt, std::nullopt, op.button);
      } else {
        co_await model.sendPointerDragMove(std::nullopt, std::nullopt, op.delta.x, op.delta.y, op.button);
      }
      break;
    case PointerKind::click:
      if (op.point) {
        co_await model.sendPointerClick(op.button, 1, op.point->x, op.point->y);
      } else {
        co_await model.sendPointerClickInPlace(op.button, 1);
      }
      break;
    case PointerKind::clickAtPoint:
      if (op.point) co_await model.clickAtPoint(op.point->x, op.point->y);
      break;
    case PointerKind::clickInPlace: co_await model.clickInPlace(); break;
    case PointerKind::dragBetween:
      if (op.point && op.to) co_await model.sendPointerDragBetween(op.point->x, op.point->y, op.to->x, op.to->y);
      break;
    case PointerKind::dragDelta: co_await model.sendPointerDragDelta(op.delta.x, op.delta.y); break;
    case PointerKind::pause:
      // A pause cut short still lets the click after it go.
      (void)co_await model.sleep(
          std::chrono::milliseconds(RemoteScreenGestureDispatcher::kSelectionMenuPauseMilliseconds));
      break;
  }
}

// One operation at a time until the queue is empty; a failed send is the
// model's to report and does not stop the ones after it.
asio::awaitable<void> drainQueue(std::shared_ptr<RemoteScreenGestureSession::Queue> queue,
                                 std::shared_ptr<ModelTask> task) {
  struct Drained {
    RemoteScreenGestureSession::Queue& queue;
    ~Drained() { queue.draining = false; }
  } drained{*queue};
  while (!queue->operations.empty() && !task->isCancelled()) {
    const PointerOperation op = std::move(queue->operations.front());
    queue->operations.pop_front();
    const auto model = queue->model.lock();
    if (!model) co_return;
    try {
      co_await performPointerOperation(*model, op);
    } catch (const std::exception&) {
    }
  }
}

asio::awaitable<void> runHoldTimer(VantrelAppModel& model, RemoteScreenGestureDispatcher& dispatcher, std::uint64_t id,
                                   std::shared_ptr<ModelTask> task) {
  if (!co_await model.sleep(std::chrono::milliseconds(RemoteScreenGestureDispatcher::kHoldDelayMilliseconds)) ||
      task->isCancelled()) {
    co_return;
  }
  dispatcher.holdTimerFired(id);
}

// The entry takes the focus once it is shown, on the next turn.
asio::awaitable<void> focusKeyboardEntry(RemoteScreenKeyboardEntry& entry, std::shared_ptr<ModelTask> task) {
  if (!task->isCancelled()) entry.focusAfterOpening();
  co_return;
}

}  // namespace

RemoteScreenGestureSession::RemoteScreenGestureSession(VantrelAppModel& model, RemoteScreenGestureScreen& screen)
    : model_(model.weak_from_this()), screen_(screen), queue_(std::make_shared<Queue>()) {
  queue_->model = model_;
}

RemoteScreenGestureSession::~RemoteScreenGestureSession() {
  cancelHoldTimer();
  if (keyboardFocusTask_) keyboardFocusTask_->cancel();
}

std::size_t RemoteScreenGestureSession::queuedOperations() const { return queue_->operations.size(); }

PointerMode RemoteScreenGestureSession::pointerMode() const {
  const auto model = model_.lock();
  return model ? model->pointerMode.peek() : PointerMode::screen;
}

ClickMode RemoteScreenGestureSession::clickMode() const {
  const auto model = model_.lock();
  return model ? model->clickMode.peek() : ClickMode::click;
}

bool RemoteScreenGestureSession::keyboardAutoOpenEnabled() const {
  const auto model = model_.lock();
  return model && model->standardDefaults().getBool(RemoteScreenKeyboardEntry::kAutoOpenKey).value_or(false);
}

void RemoteScreenGestureSession::send(PointerOperation operation) {
  const auto model = model_.lock();
  if (!model) return;
  // Bounded: a full queue drops movement, never a press, release or click.
  if (queue_->operations.size() >= kMaxQueuedOperations && operation.isMotion()) return;
  queue_->operations.push_back(std::move(operation));
  if (queue_->draining) return;
  queue_->draining = true;
  auto queue = queue_;
  const auto task =
      model->startScreenTask([queue](std::shared_ptr<ModelTask> task) { return drainQueue(queue, std::move(task)); });
  // A model at its end runs nothing more.
  if (task->isCancelled()) queue_->draining = false;
}

void RemoteScreenGestureSession::startHoldTimer(std::uint64_t id) {
  cancelHoldTimer();
  const auto model = model_.lock();
  if (!model) return;
  VantrelAppModel& owner = *model;
  holdTimer_ = model->startScreenTask([&owner, this, id](std::shared_ptr<ModelTask> task) {
    return runHoldTimer(owner, dispatcher_, id, std::move(task));
  });
}

void RemoteScreenGestureSession::cancelHoldTimer() {
  if (holdTimer_) holdTimer_->cancel();
  holdTimer_.reset();
}

void RemoteScreenGestureSession::dismissGameControls(bool sendRelease) {
  const auto model = model_.lock();
  if (!model) return;
  auto report = gamepad_.dismissGameControls(sendRelease, GamepadSettings::read(model->standardDefaults()));
  if (report) model->spawn(model->sendGamepadState(std::move(*report)));
}

void RemoteScreenGestureSession::openKeyboardEntry() {
  keyboardEntry_.suppressKeyboardForwarding = true;
  if (gamepad_.gameControlsVisible) dismissGameControls(true);
  keyboardEntry_.open(screen_.controlsMode());
  screen_.keyboardEntryOpened();
  if (keyboardFocusTask_) keyboardFocusTask_->cancel();
  const auto model = model_.lock();
  if (!model) return;
  keyboardFocusTask_ = model->startScreenTask(
      [this](std::shared_ptr<ModelTask> task) { return focusKeyboardEntry(keyboardEntry_, std::move(task)); });
}

}  // namespace vantrel
