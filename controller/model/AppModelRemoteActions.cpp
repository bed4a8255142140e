// The remote actions: each builds one host command's payload and hands it
// to the command sender (pointer kinds are first offered to the Mac
// controller window's own input channel).
#include <algorithm>
#include <cmath>

#include "controller/model/VantrelAppModel.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr double kPointerDeltaScale = 3.2;

// Gesture units to host pixels, halves away from zero; absent when the value
// does not fit (the screens never pass such a translation).
std::optional<std::int64_t> scaledDelta(double translation) {
  const double scaled = std::round(translation * kPointerDeltaScale);
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(scaled);
}

JSONValue number(double value) { return JSONValue::number(value); }
JSONValue integer(std::int64_t value) { return JSONValue::number(static_cast<double>(value)); }

}  // namespace

asio::awaitable<void> VantrelAppModel::routeInputAction(std::string_view type, JSONObject payload,
                                                        std::string_view status, bool awaitsResult) {
  auto self = shared_from_this();
  co_await remoteInput_.routeInputAction(type, std::move(payload), status, awaitsResult);
}

asio::awaitable<void> VantrelAppModel::sendTextCommand() { co_await sendKeyboardText(textCommand.peek(), true); }

asio::awaitable<void> VantrelAppModel::sendKeyboardText(std::string text, bool awaitsResult) {
  if (text.empty()) co_return;
  JSONObject payload{{"text", JSONValue::string(std::move(text))}};
  co_await routeInputAction("keyboard_text", std::move(payload), "Text command sent", awaitsResult);
}

asio::awaitable<void> VantrelAppModel::sendKeyWithActiveModifiers(std::string key) {
  JSONObject payload{{"key", JSONValue::string(std::move(key))},
                     {"modifiers", JSONValue::stringArray(activeModifiers.peek())}};
  co_await routeInputAction("keyboard_shortcut", std::move(payload), "Shortcut command sent", true);
}

void VantrelAppModel::toggleModifier(const std::string& name) {
  activeModifiers.mutate([&](std::vector<std::string>& list) {
    if (std::erase(list, name) == 0) list.push_back(name);
  });
}

asio::awaitable<void> VantrelAppModel::sendPointerClick(std::string button, std::int64_t clickCount, double normalizedX,
                                                        double normalizedY) {
  JSONObject payload{{"normalizedX", number(normalizedX)},
                     {"normalizedY", number(normalizedY)},
                     {"button", JSONValue::string(std::move(button))},
                     {"clickCount", integer(clickCount)}};
  if (!activeModifiers.peek().empty()) payload["modifiers"] = JSONValue::stringArray(activeModifiers.peek());
  co_await routeInputAction("pointer_click", std::move(payload), "Click sent", false);
}

asio::awaitable<void> VantrelAppModel::sendPointerClickInPlace(std::string button, std::int64_t clickCount) {
  std::string status = button == "right" ? "Right click sent" : "Click sent";
  JSONObject payload{{"button", JSONValue::string(std::move(button))}, {"clickCount", integer(clickCount)}};
  co_await routeInputAction("pointer_click", std::move(payload), status, false);
}

asio::awaitable<void> VantrelAppModel::clickAtPoint(double normalizedX, double normalizedY) {
  const ClickMode mode = clickMode.peek();
  co_await sendPointerClick(mode == ClickMode::rightClick ? "right" : "left", mode == ClickMode::doubleClick ? 2 : 1,
                            normalizedX, normalizedY);
}

asio::awaitable<void> VantrelAppModel::clickInPlace() {
  const ClickMode mode = clickMode.peek();
  co_await sendPointerClickInPlace(mode == ClickMode::rightClick ? "right" : "left",
                                   mode == ClickMode::doubleClick ? 2 : 1);
}

asio::awaitable<void> VantrelAppModel::sendPointerDragBetween(double fromX, double fromY, double toX, double toY) {
  JSONObject payload{{"fromNormalizedX", number(fromX)},
                     {"fromNormalizedY", number(fromY)},
                     {"toNormalizedX", number(toX)},
                     {"toNormalizedY", number(toY)},
                     {"button", JSONValue::string("left")}};
  co_await routeInputAction("pointer_drag", std::move(payload), "Drag sent", false);
}

asio::awaitable<void> VantrelAppModel::sendPointerDragDelta(double translationX, double translationY) {
  const auto dx = scaledDelta(translationX);
  const auto dy = scaledDelta(translationY);
  if (!dx || !dy || (*dx == 0 && *dy == 0)) co_return;
  JSONObject payload{{"deltaX", integer(*dx)}, {"deltaY", integer(*dy)}, {"button", JSONValue::string("left")}};
  co_await routeInputAction("pointer_drag", std::move(payload), "Drag sent", false);
}

namespace {

JSONObject buttonPayload(std::optional<double> x, std::optional<double> y, std::string button) {
  JSONObject payload{{"button", JSONValue::string(std::move(button))}};
  if (x && y) {
    payload["normalizedX"] = JSONValue::number(*x);
    payload["normalizedY"] = JSONValue::number(*y);
  }
  return payload;
}

}  // namespace

asio::awaitable<void> VantrelAppModel::sendPointerButtonDown(std::optional<double> normalizedX,
                                                             std::optional<double> normalizedY, std::string button) {
  co_await routeInputAction("pointer_button_down", buttonPayload(normalizedX, normalizedY, std::move(button)),
                            "Mouse down sent", false);
}

asio::awaitable<void> VantrelAppModel::sendPointerButtonUp(std::optional<double> normalizedX,
                                                           std::optional<double> normalizedY, std::string button) {
  co_await routeInputAction("pointer_button_up", buttonPayload(normalizedX, normalizedY, std::move(button)),
                            "Mouse up sent", false);
}

asio::awaitable<void> VantrelAppModel::sendPointerDragMove(std::optional<double> normalizedX,
                                                           std::optional<double> normalizedY,
                                                           std::optional<double> translationX,
                                                           std::optional<double> translationY, std::string button) {
  JSONObject payload{{"button", JSONValue::string(std::move(button))}};
  if (normalizedX && normalizedY) {
    payload["normalizedX"] = number(*normalizedX);
    payload["normalizedY"] = number(*normalizedY);
  } else if (translationX && translationY) {
    const auto dx = scaledDelta(*translationX);
    const auto dy = scaledDelta(*translationY);
    if (!dx || !dy || (*dx == 0 && *dy == 0)) co_return;
    payload["deltaX"] = integer(*dx);
    payload["deltaY"] = integer(*dy);
  } else {
    co_return;
  }
  co_await routeInputAction("pointer_drag_move", std::move(payload), "Mouse drag sent", false);
}

asio::awaitable<void> VantrelAppModel::sendPointerMove(double translationX, double translationY) {
  const auto dx = scaledDelta(translationX);
  const auto dy = scaledDelta(translationY);
  if (!dx || !dy || (*dx == 0 && *dy == 0)) co_return;
  JSONObject payload{{"deltaX", integer(*dx)}, {"deltaY", integer(*dy)}};
  co_await routeInputAction("pointer_move", std::move(payload), "Pointer moved", false);
}

asio::awaitable<void> VantrelAppModel::sendScroll(std::int64_t deltaX, std::int64_t deltaY) {
  JSONObject payload{{"deltaX", integer(deltaX)}, {"deltaY", integer(deltaY)}};
  co_await routeInputAction("scroll", std::move(payload), "Scroll sent", false);
}

asio::awaitable<void> VantrelAppModel::sendMacNativeInput(MacNativeControllerInputCommand command,
                                                          std::string sessionId) {
  auto self = shared_from_this();
  (void)co_await sendCommand(std::string(command.kind.rawValue()), std::move(command.payload), "Mac native input sent",
                             false, RemoteInputPart::kActionResultPolls, std::move(sessionId));
}

asio::awaitable<void> VantrelAppModel::sendGamepadState(VantrelGamepadState state) {
  std::string status = state.isReleased() ? "Game controls released" : "Game controls sent";
  co_await routeInputAction("gamepad_state", state.payload(), status, false);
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
