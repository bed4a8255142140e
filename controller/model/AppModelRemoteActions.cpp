// The remote actions: one-line forwards to the remote input part, which
// builds each host command (pointer kinds are first offered to the
// controller window's own input channel).
#include "controller/model/VantrelAppModel.h"

namespace vantrel {

asio::awaitable<void> VantrelAppModel::sendTextCommand() {
  auto self = shared_from_this();
  co_await remoteInput_.sendKeyboardText(textCommand.peek(), true);
}

asio::awaitable<void> VantrelAppModel::sendKeyboardText(std::string text, bool awaitsResult) {
  auto self = shared_from_this();
  co_await remoteInput_.sendKeyboardText(std::move(text), awaitsResult);
}

asio::awaitable<void> VantrelAppModel::sendKeyWithActiveModifiers(std::string key) {
  auto self = shared_from_this();
  co_await remoteInput_.sendKeyRepeated(std::move(key), activeModifiers.peek(), 1, true);
}

void VantrelAppModel::toggleModifier(const std::string& name) {
  activeModifiers.mutate([&](std::vector<std::string>& list) { RemoteInputPart::toggleModifier(list, name); });
}

asio::awaitable<void> VantrelAppModel::sendPointerClick(std::string button, std::int64_t clickCount, double normalizedX,
                                                        double normalizedY) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerClick(std::move(button), clickCount, normalizedX, normalizedY,
                                         activeModifiers.peek());
}

asio::awaitable<void> VantrelAppModel::sendPointerClickInPlace(std::string button, std::int64_t clickCount) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerClickInPlace(std::move(button), clickCount);
}

asio::awaitable<void> VantrelAppModel::clickAtPoint(double normalizedX, double normalizedY) {
  auto self = shared_from_this();
  co_await remoteInput_.clickAtPoint(clickMode.peek(), normalizedX, normalizedY, activeModifiers.peek());
}

asio::awaitable<void> VantrelAppModel::clickInPlace() {
  auto self = shared_from_this();
  co_await remoteInput_.clickInPlace(clickMode.peek());
}

asio::awaitable<void> VantrelAppModel::sendPointerDragBetween(double fromX, double fromY, double toX, double toY) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerDragBetween(fromX, fromY, toX, toY);
}

asio::awaitable<void> VantrelAppModel::sendPointerDragDelta(double translationX, double translationY) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerDragDelta(translationX, translationY);
}

asio::awaitable<void> VantrelAppModel::sendPointerButtonDown(std::optional<double> normalizedX,
                                                             std::optional<double> normalizedY, std::string button) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerButton(true, normalizedX, normalizedY, std::move(button));
}

asio::awaitable<void> VantrelAppModel::sendPointerButtonUp(std::optional<double> normalizedX,
                                                           std::optional<double> normalizedY, std::string button) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerButton(false, normalizedX, normalizedY, std::move(button));
}

asio::awaitable<void> VantrelAppModel::sendPointerDragMove(std::optional<double> normalizedX,
                                                           std::optional<double> normalizedY,
                                                           std::optional<double> translationX,
                                                           std::optional<double> translationY, std::string button) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerDragMove(normalizedX, normalizedY, translationX, translationY, std::move(button));
}

asio::awaitable<void> VantrelAppModel::sendPointerMove(double translationX, double translationY) {
  auto self = shared_from_this();
  co_await remoteInput_.sendPointerMove(translationX, translationY);
}

asio::awaitable<void> VantrelAppModel::sendScroll(std::int64_t deltaX, std::int64_t deltaY) {
  auto self = shared_from_this();
  co_await remoteInput_.sendScroll(deltaX, deltaY);
}

asio::awaitable<void> VantrelAppModel::sendMacNativeInput(HostCommand command, std::string sessionId) {
  auto self = shared_from_this();
  co_await remoteInput_.sendNativeInput(std::move(command), std::move(sessionId));
}

asio::awaitable<void> VantrelAppModel::sendGamepadState(VantrelGamepadState state) {
  auto self = shared_from_this();
  co_await remoteInput_.sendGamepadState(std::move(state));
}

asio::awaitable<void> VantrelAppModel::sendKeyRepeated(std::string key, std::vector<std::string> modifiers,
                                                       std::int64_t repeatCount, bool awaitResult) {
  auto self = shared_from_this();
  co_await remoteInput_.sendKeyRepeated(std::move(key), std::move(modifiers), repeatCount, awaitResult);
}

asio::awaitable<std::optional<RemoteCommand>> VantrelAppModel::copyHostSelection() {
  auto self = shared_from_this();
  co_return co_await remoteInput_.copyHostSelection();
}

asio::awaitable<void> VantrelAppModel::setMacClipboard(std::string text, std::string status) {
  auto self = shared_from_this();
  co_await remoteInput_.setMacClipboard(std::move(text), std::move(status));
}

}  // namespace vantrel
