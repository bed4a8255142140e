#pragma once
// The host's input as the model's feature parts send it: an input action
// (pointer and scroll kinds first offered to the controller window's own
// input channel), the host's clipboard, a repeated key, a copy of the host's
// selection, and the selected host's apps and windows read again. Main actor
// only; its operations run inside a model operation, which keeps the model
// alive.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/CommandChannel.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/SelectedHostKeys.h"
#include "controller/model/SessionTypes.h"
#include "core/model/CommandRecords.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Snapshot.h"
#include "core/realtime/Gamepad.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// What the launcher and the clipboard send to the host; the remote input
// part implements it.
class RemoteInput {
 public:
  virtual ~RemoteInput() = default;
  // Pointer and scroll kinds are first offered to the controller window's
  // own input channel.
  virtual asio::awaitable<void> routeInputAction(HostCommand command, std::string_view status, bool awaitsResult) = 0;
  virtual asio::awaitable<void> setMacClipboard(std::string text, std::string status) = 0;
  virtual asio::awaitable<void> sendKeyRepeated(std::string key, std::vector<std::string> modifiers,
                                                std::int64_t repeatCount, bool awaitResult) = 0;
  // Has the host put what is selected on it into its clipboard, and waits
  // for its answer; absent when there was none (not sent, or not in time).
  virtual asio::awaitable<std::optional<RemoteCommand>> copyHostSelection() = 0;
  // The selected host's apps and windows read again.
  virtual asio::awaitable<void> refreshSwitcher(bool announce) = 0;
};

class RemoteInputPart final : public RemoteInput {
 public:
  using NativeInputHandler = std::function<bool(const HostCommand&)>;
  // How many reads an action's result is awaited for.
  static constexpr int kActionResultPolls = 20;
  // The selected host and its snapshot, as the switcher refresh updates them.
  struct Selection {
    Observable<std::optional<Device>>& device;
    Observable<std::optional<DeviceSnapshot>>& snapshot;
  };

  RemoteInputPart(ModelCommandChannel& channel, SessionRoute& route, SelectedHostKeys& keys, Selection selection,
                  const NativeInputHandler& nativeInput, Observable<std::optional<std::string>>& lastMessage)
      : channel_(channel),
        route_(route),
        keys_(keys),
        selection_(selection),
        nativeInput_(nativeInput),
        lastMessage_(lastMessage) {}
  RemoteInputPart(const RemoteInputPart&) = delete;
  RemoteInputPart& operator=(const RemoteInputPart&) = delete;

  asio::awaitable<void> routeInputAction(HostCommand command, std::string_view status, bool awaitsResult) override;

  // The screens' remote actions. Clicks carry the held modifiers; gesture
  // translations are scaled to host pixels and nothing is sent below one.
  asio::awaitable<void> sendKeyboardText(std::string text, bool awaitsResult);
  static void toggleModifier(std::vector<std::string>& modifiers, const std::string& name);
  asio::awaitable<void> sendPointerClick(std::string button, std::int64_t clickCount, double normalizedX,
                                         double normalizedY, std::vector<std::string> modifiers);
  asio::awaitable<void> sendPointerClickInPlace(std::string button, std::int64_t clickCount);
  asio::awaitable<void> clickAtPoint(ClickMode mode, double normalizedX, double normalizedY,
                                     std::vector<std::string> modifiers);
  asio::awaitable<void> clickInPlace(ClickMode mode);
  asio::awaitable<void> sendPointerDragBetween(double fromX, double fromY, double toX, double toY);
  asio::awaitable<void> sendPointerDragDelta(double translationX, double translationY);
  // Pressed or let go, at a point when both halves are given.
  asio::awaitable<void> sendPointerButton(bool pressed, std::optional<double> normalizedX,
                                          std::optional<double> normalizedY, std::string button);
  // To the point when both halves are given, else by the translation.
  asio::awaitable<void> sendPointerDragMove(std::optional<double> normalizedX, std::optional<double> normalizedY,
                                            std::optional<double> translationX, std::optional<double> translationY,
                                            std::string button);
  asio::awaitable<void> sendPointerMove(double translationX, double translationY);
  asio::awaitable<void> sendScroll(std::int64_t deltaX, std::int64_t deltaY);
  asio::awaitable<void> sendGamepadState(VantrelGamepadState state);
  // What the controller window could not send itself, for that session only.
  asio::awaitable<void> sendNativeInput(HostCommand command, std::string sessionId);

  asio::awaitable<void> setMacClipboard(std::string text, std::string status) override;
  asio::awaitable<void> sendKeyRepeated(std::string key, std::vector<std::string> modifiers, std::int64_t repeatCount,
                                        bool awaitResult) override;
  asio::awaitable<std::optional<RemoteCommand>> copyHostSelection() override;
  asio::awaitable<void> refreshSwitcher(bool announce) override;

 private:
  ModelCommandChannel& channel_;
  SessionRoute& route_;
  SelectedHostKeys& keys_;
  Selection selection_;
  const NativeInputHandler& nativeInput_;
  Observable<std::optional<std::string>>& lastMessage_;
};

}  // namespace vantrel
