#pragma once
// The "keyboard_mouse" gamepad backend: each "gamepad_state" snapshot becomes
// key, mouse-button and relative pointer input, sending only what changed
// since the last snapshot of the stream that owns the held input. Every key
// and button is booked in the hold registry under the command's session, so
// the registry's timeout lifts them even when snapshots stop.
// Main actor only; each event takes the registry lock by itself.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/InputHoldRegistry.h"
#include "core/services/CommandExecution.h"

namespace vantrel {

class AccessibilityPermission;

inline constexpr std::string_view kGamepadBackend = "keyboard_mouse";
inline constexpr std::string_view kAccessibilityNotGrantedReason = "accessibility_not_granted";
inline constexpr std::string_view kStaleGamepadSequenceReason = "stale_sequence";
inline constexpr std::string_view kGamepadStreamLimitReason = "gamepad_stream_limit_reached";

struct GamepadStreamKey {
  std::optional<std::string> sessionId;
  std::string sourceId;
  friend auto operator<=>(const GamepadStreamKey&, const GamepadStreamKey&) = default;
};

// The key a gamepad button presses, or absent (triggers act as mouse buttons).
std::optional<std::string_view> gamepadButtonKey(std::string_view button);

class HostGamepadHandlers {
 public:
  // More than this many streams of one session are refused.
  static constexpr std::size_t kStreamsPerSession = 64;

  // `movePointer` runs a pointer move by a delta; its answer is ignored.
  using PointerMove = std::function<void(const PointerMoveCommand& command)>;

  HostGamepadHandlers(InputHoldRegistry& inputHolds, const AccessibilityPermission& accessibility,
                      PointerMove movePointer);

  CommandOutcome gamepadCapabilities() const;
  CommandOutcome applyGamepadState(const GamepadStateCommand& command, const CommandSessionId& sessionId);

  enum class Admission { accepted, stale, limit };
  Admission admitGamepadSequence(const GamepadStreamKey& key, std::int64_t sequence);

  // Upkeep: lift and forget streams of sessions no longer live / of one session / all.
  void pruneGamepadStreams(const std::set<std::string>& liveSessionIds);
  void forgetGamepadStreams(const std::string& sessionId);
  void resetGamepadState();

  const std::set<std::string>& keysDown() const { return keysDown_; }
  const std::set<std::string>& mouseButtonsDown() const { return mouseButtonsDown_; }
  const std::optional<GamepadStreamKey>& activeStream() const { return activeStream_; }

 private:
  void applyGamepadKeys(const std::set<std::string>& wanted, const CommandSessionId& sessionId);
  void applyGamepadMouseButtons(const std::set<std::string>& wanted, const CommandSessionId& sessionId);
  void liftActiveStream();
  void forgetWhere(const std::function<bool(const GamepadStreamKey&)>& matches);

  InputHoldRegistry& inputHolds_;
  const AccessibilityPermission& accessibility_;
  PointerMove movePointer_;
  std::set<std::string> keysDown_;
  std::set<std::string> mouseButtonsDown_;
  std::map<GamepadStreamKey, std::int64_t> lastSequence_;
  std::optional<GamepadStreamKey> activeStream_;
};

}  // namespace vantrel
