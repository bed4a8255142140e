#include "controller/model/RemoteInputPart.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "controller/model/ClipboardPart.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"

namespace vantrel {
namespace {

constexpr std::int64_t kMaximumKeyRepeat = 50;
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
std::optional<std::pair<std::int64_t, std::int64_t>> scaledMove(double translationX, double translationY) {
  const auto dx = scaledDelta(translationX);
  const auto dy = scaledDelta(translationY);
  if (!dx || !dy || (*dx == 0 && *dy == 0)) return std::nullopt;
  return std::pair{*dx, *dy};
}

JSONValue number(double value) { return JSONValue::number(value); }
JSONValue integer(std::int64_t value) { return JSONValue::number(static_cast<double>(value)); }

JSONObject buttonPayload(std::optional<double> x, std::optional<double> y, std::string button) {
  JSONObject payload{{"button", JSONValue::string(std::move(button))}};
  if (x && y) {
    payload["normalizedX"] = number(*x);
    payload["normalizedY"] = number(*y);
  }
  return payload;
}

}  // namespace

asio::awaitable<void> RemoteInputPart::routeInputAction(std::string_view type, JSONObject payload,
                                                        std::string_view status, bool awaitsResult) {
  const auto kind = VantrelInputCommandKind::fromRawValue(type);
  if (kind && kind->isPointerOrScroll() && nativeInput_ &&
      nativeInput_(MacNativeControllerInputCommand{*kind, payload})) {
    co_return;
  }
  (void)co_await channel_.sendCommand(std::string(type), std::move(payload), std::string(status), awaitsResult,
                                      kActionResultPolls, std::nullopt);
}

asio::awaitable<void> RemoteInputPart::sendKeyboardText(std::string text, bool awaitsResult) {
  if (text.empty()) co_return;
  JSONObject payload{{"text", JSONValue::string(std::move(text))}};
  co_await routeInputAction("keyboard_text", std::move(payload), "Text command sent", awaitsResult);
}

void RemoteInputPart::toggleModifier(std::vector<std::string>& modifiers, const std::string& name) {
  if (std::erase(modifiers, name) == 0) modifiers.push_back(name);
}

asio::awaitable<void> RemoteInputPart::sendPointerClick(std::string button, std::int64_t clickCount, double normalizedX,
                                                        double normalizedY, std::vector<std::string> modifiers) {
  JSONObject payload{{"normalizedX", number(normalizedX)},
                     {"normalizedY", number(normalizedY)},
                     {"button", JSONValue::string(std::move(button))},
                     {"clickCount", integer(clickCount)}};
  if (!modifiers.empty()) payload["modifiers"] = JSONValue::stringArray(modifiers);
  co_await routeInputAction("pointer_click", std::move(payload), "Click sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerClickInPlace(std::string button, std::int64_t clickCount) {
  std::string status = button == "right" ? "Right click sent" : "Click sent";
  JSONObject payload{{"button", JSONValue::string(std::move(button))}, {"clickCount", integer(clickCount)}};
  co_await routeInputAction("pointer_click", std::move(payload), status, false);
}

asio::awaitable<void> RemoteInputPart::clickAtPoint(ClickMode mode, double normalizedX, double normalizedY,
                                                    std::vector<std::string> modifiers) {
  co_await sendPointerClick(std::string(buttonName(mode)), clickCount(mode), normalizedX, normalizedY, modifiers);
}

asio::awaitable<void> RemoteInputPart::clickInPlace(ClickMode mode) {
  co_await sendPointerClickInPlace(std::string(buttonName(mode)), clickCount(mode));
}

asio::awaitable<void> RemoteInputPart::sendPointerDragBetween(double fromX, double fromY, double toX, double toY) {
  JSONObject payload{{"fromNormalizedX", number(fromX)},
                     {"fromNormalizedY", number(fromY)},
                     {"toNormalizedX", number(toX)},
                     {"toNormalizedY", number(toY)},
                     {"button", JSONValue::string("left")}};
  co_await routeInputAction("pointer_drag", std::move(payload), "Drag sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerDragDelta(double translationX, double translationY) {
  const auto move = scaledMove(translationX, translationY);
  if (!move) co_return;
  JSONObject payload{
      {"deltaX", integer(move->first)}, {"deltaY", integer(move->second)}, {"button", JSONValue::string("left")}};
  co_await routeInputAction("pointer_drag", std::move(payload), "Drag sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerButtonDown(std::optional<double> normalizedX,
                                                             std::optional<double> normalizedY, std::string button) {
  co_await routeInputAction("pointer_button_down", buttonPayload(normalizedX, normalizedY, std::move(button)),
                            "Mouse down sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerButtonUp(std::optional<double> normalizedX,
                                                           std::optional<double> normalizedY, std::string button) {
  co_await routeInputAction("pointer_button_up", buttonPayload(normalizedX, normalizedY, std::move(button)),
                            "Mouse up sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerDragMove(std::optional<double> normalizedX,
                                                           std::optional<double> normalizedY,
                                                           std::optional<double> translationX,
                                                           std::optional<double> translationY, std::string button) {
  JSONObject payload{{"button", JSONValue::string(std::move(button))}};
  if (normalizedX && normalizedY) {
    payload["normalizedX"] = number(*normalizedX);
    payload["normalizedY"] = number(*normalizedY);
  } else if (translationX && translationY) {
    const auto move = scaledMove(*translationX, *translationY);
    if (!move) co_return;
    payload["deltaX"] = integer(move->first);
    payload["deltaY"] = integer(move->second);
  } else {
    co_return;
  }
  co_await routeInputAction("pointer_drag_move", std::move(payload), "Mouse drag sent", false);
}

asio::awaitable<void> RemoteInputPart::sendPointerMove(double translationX, double translationY) {
  const auto move = scaledMove(translationX, translationY);
  if (!move) co_return;
  JSONObject payload{{"deltaX", integer(move->first)}, {"deltaY", integer(move->second)}};
  co_await routeInputAction("pointer_move", std::move(payload), "Pointer moved", false);
}

asio::awaitable<void> RemoteInputPart::sendScroll(std::int64_t deltaX, std::int64_t deltaY) {
  JSONObject payload{{"deltaX", integer(deltaX)}, {"deltaY", integer(deltaY)}};
  co_await routeInputAction("scroll", std::move(payload), "Scroll sent", false);
}

asio::awaitable<void> RemoteInputPart::sendGamepadState(VantrelGamepadState state) {
  std::string status = state.isReleased() ? "Game controls released" : "Game controls sent";
  co_await routeInputAction("gamepad_state", state.payload(), status, false);
}

asio::awaitable<void> RemoteInputPart::sendNativeInput(MacNativeControllerInputCommand command, std::string sessionId) {
  (void)co_await channel_.sendCommand(std::string(command.kind.rawValue()), std::move(command.payload),
                                      "Mac native input sent", false, kActionResultPolls, std::move(sessionId));
}

asio::awaitable<void> RemoteInputPart::sendKeyRepeated(std::string key, std::vector<std::string> modifiers,
                                                       std::int64_t repeatCount, bool awaitResult) {
  JSONObject payload{{"key", JSONValue::string(std::move(key))}, {"modifiers", JSONValue::stringArray(modifiers)}};
  if (repeatCount > 1) {
    payload["repeatCount"] = JSONValue::number(static_cast<double>(std::min(repeatCount, kMaximumKeyRepeat)));
  }
  co_await routeInputAction("keyboard_shortcut", std::move(payload), "Shortcut command sent", awaitResult);
}

asio::awaitable<std::optional<RemoteCommand>> RemoteInputPart::copyHostSelection() {
  co_return co_await channel_.sendCommand(std::string(ClipboardPart::kCopySelectionCommand), JSONObject{}, "Copy sent",
                                          true, kActionResultPolls, std::nullopt);
}

asio::awaitable<void> RemoteInputPart::setMacClipboard(std::string text, std::string status) {
  JSONObject payload{{"text", JSONValue::string(std::move(text))}};
  co_await routeInputAction("clipboard_set", std::move(payload), status, false);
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
