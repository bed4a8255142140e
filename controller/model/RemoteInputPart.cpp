#include "controller/model/RemoteInputPart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "controller/model/ClipboardPart.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"

namespace vantrel {
namespace {

constexpr int kMaximumKeyRepeat = 50;
constexpr double kPointerDeltaScale = 3.2;

// Gesture units to host pixels, halves away from zero; absent when the value
// does not fit (the screens never pass such a translation).
std::optional<std::int64_t> scaledDelta(double translation) {
  const double scaled = std::round(translation * kPointerDeltaScale);
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(scaled);
}

// Both translations in host pixels; absent when either does not fit or the
// move is below one pixel.
std::optional<CommandCoordinates> scaledMove(double translationX, double translationY) {
  const auto dx = scaledDelta(translationX);
  const auto dy = scaledDelta(translationY);
  if (!dx || !dy || (*dx == 0 && *dy == 0)) return std::nullopt;
  return CommandCoordinates{static_cast<double>(*dx), static_cast<double>(*dy)};
}

// A point in 0...1 of the screen, when both halves are there.
PointerTarget pointAt(std::optional<double> x, std::optional<double> y) {
  PointerTarget target;
  if (x && y) target.normalized = CommandCoordinates{*x, *y};
  return target;
}

// A count the host range-checks, kept out of range when it is (1...3 clicks
// and ±100000 scroll steps both fit).
template <class Int>
Int clamped(std::int64_t value) {
  return static_cast<Int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
}

std::optional<std::vector<std::string>> heldModifiers(std::vector<std::string> modifiers) {
  if (modifiers.empty()) return std::nullopt;
  return modifiers;
}

}  // namespace

asio::awaitable<void> RemoteInputPart::routeInputAction(HostCommand command, std::string_view status,
                                                        bool awaitsResult) {
  const auto kind = VantrelInputCommandKind::fromRawValue(commandType(command));
  if (kind && kind->isPointerOrScroll() && nativeInput_ && nativeInput_(command)) co_return;
  (void)co_await channel_.sendCommand(std::move(command), std::string(status), awaitsResult, kActionResultPolls,
                                      std::nullopt);
}

asio::awaitable<void> RemoteInputPart::sendKeyboardText(std::string text, bool awaitsResult) {
  if (text.empty()) co_return;
  co_await routeInputAction(KeyboardTextCommand{std::move(text), {}}, "Text command sent", awaitsResult);
}

void RemoteInputPart::toggleModifier(std::vector<std::string>& modifiers, const std::string& name) {
  if (std::erase(modifiers, name) == 0) modifiers.push_back(name);
}

asio::awaitable<void> RemoteInputPart::sendPointerClick(std::string button, std::int64_t clickCount, double normalizedX,
                                                        double normalizedY, std::vector<std::string> modifiers) {
  PointerClickCommand click{pointAt(normalizedX, normalizedY), std::move(button), clamped<int>(clickCount),
                            heldModifiers(std::move(modifiers))};
  co_await routeInputAction(std::move(click), "Click sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerClickInPlace(std::string button, std::int64_t clickCount) {
  std::string status = button == "right" ? "Right click sent" : "Click sent";
  co_await routeInputAction(PointerClickCommand{{}, std::move(button), clamped<int>(clickCount), std::nullopt}, status,
                            false);
}

asio::awaitable<void> RemoteInputPart::clickAtPoint(ClickMode mode, double normalizedX, double normalizedY,
                                                    std::vector<std::string> modifiers) {
  co_await sendPointerClick(std::string(buttonName(mode)), clickCount(mode), normalizedX, normalizedY,
                            std::move(modifiers));
}

asio::awaitable<void> RemoteInputPart::clickInPlace(ClickMode mode) {
  co_await sendPointerClickInPlace(std::string(buttonName(mode)), clickCount(mode));
}

asio::awaitable<void> RemoteInputPart::sendPointerDragBetween(double fromX, double fromY, double toX, double toY) {
  PointerDragCommand drag{pointAt(fromX, fromY), pointAt(toX, toY), std::nullopt, "left"};
  co_await routeInputAction(std::move(drag), "Drag sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerDragDelta(double translationX, double translationY) {
  const auto move = scaledMove(translationX, translationY);
  if (!move) co_return;
  co_await routeInputAction(PointerDragCommand{{}, {}, move, "left"}, "Drag sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerButton(bool pressed, std::optional<double> normalizedX,
                                                         std::optional<double> normalizedY, std::string button) {
  co_await routeInputAction(PointerButtonCommand{pressed, pointAt(normalizedX, normalizedY), std::move(button)},
                            pressed ? "Mouse down sent" : "Mouse up sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerDragMove(std::optional<double> normalizedX,
                                                           std::optional<double> normalizedY,
                                                           std::optional<double> translationX,
                                                           std::optional<double> translationY, std::string button) {
  PointerDragMoveCommand drag{pointAt(normalizedX, normalizedY), {}, std::nullopt, std::move(button)};
  if (drag.at.empty()) {
    if (!translationX || !translationY) co_return;
    drag.delta = scaledMove(*translationX, *translationY);
    if (!drag.delta) co_return;
  }
  co_await routeInputAction(std::move(drag), "Mouse drag sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerMove(double translationX, double translationY) {
  const auto move = scaledMove(translationX, translationY);
  if (!move) co_return;
  co_await routeInputAction(PointerMoveCommand{move}, "Pointer moved", false);
}

asio::awaitable<void> RemoteInputPart::sendScroll(std::int64_t deltaX, std::int64_t deltaY) {
  co_await routeInputAction(ScrollCommand{clamped<std::int32_t>(deltaX), clamped<std::int32_t>(deltaY), {}},
                            "Scroll sent", false);
}

asio::awaitable<void> RemoteInputPart::sendGamepadState(VantrelGamepadState state) {
  std::string status = state.isReleased() ? "Game controls released" : "Game controls sent";
  co_await routeInputAction(gamepadStateCommand(state), status, false);
}

asio::awaitable<void> RemoteInputPart::sendNativeInput(HostCommand command, std::string sessionId) {
  (void)co_await channel_.sendCommand(std::move(command), "Mac native input sent", false, kActionResultPolls,
                                      std::move(sessionId));
}

asio::awaitable<void> RemoteInputPart::sendKeyRepeated(std::string key, std::vector<std::string> modifiers,
                                                       std::int64_t repeatCount, bool awaitResult) {
  KeyboardShortcutCommand shortcut{std::move(key), std::move(modifiers), std::nullopt};
  if (repeatCount > 1) shortcut.repeatCount = static_cast<int>(std::min<std::int64_t>(repeatCount, kMaximumKeyRepeat));
  co_await routeInputAction(std::move(shortcut), "Shortcut command sent", awaitResult);
}

asio::awaitable<std::optional<RemoteCommand>> RemoteInputPart::copyHostSelection() {
  co_return co_await channel_.sendCommand(ClipboardCopySelectionCommand{}, "Copy sent", true, kActionResultPolls,
                                          std::nullopt);
}

asio::awaitable<void> RemoteInputPart::setMacClipboard(std::string text, std::string status) {
  co_await routeInputAction(ClipboardSetCommand{std::move(text)}, status, false);
}

asio::awaitable<void> RemoteInputPart::refreshSwitcher(bool announce) {
  const auto device = selection_.device.peek();
  if (!device) {
    lastMessage_.set("Select a Mac first.");
    co_return;
  }
  auto report = [&](const ModelError& error) {
    if (isCancellationError(error)) return;
    if (error.as<VantrelRouteError>()) {
      lastMessage_.set(error.localizedDescription());
    } else {
      lastMessage_.set("Could not refresh switcher: " + error.localizedDescription());
    }
  };
  auto route = route_.controlRoute();
  if (!route) co_return report(route.error());
  auto detail = co_await route->api.deviceDetail(route->controllerToken, device->id);
  if (!detail) co_return report(ModelError(detail.error()));
  if (auto trusted = keys_.checkTrustedDeviceKey(detail->device); !trusted) co_return report(trusted.error());
  selection_.device.set(detail->device);
  selection_.snapshot.set(detail->snapshot);
  if (announce) lastMessage_.set("Switcher refreshed");
}

}  // namespace vantrel
