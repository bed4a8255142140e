#include "controller/model/RemoteInputPart.h"

#include <algorithm>
#include <utility>

#include "controller/model/ClipboardPart.h"
#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"

namespace vantrel {
namespace {

constexpr std::int64_t kMaximumKeyRepeat = 50;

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
