#pragma once
// Every mouse button and key that remote input holds down, per session, so a
// controller that vanishes, idles or is stopped never leaves input stuck.
// Released sessions are remembered, so a late press from one is refused
// instead of holding input again.
//
// One recursive lock guards all state; callers that book a press take it
// around "post the event, then book it" (lock()), so a release and a press of
// the same session never interleave. It is recursive because release() and
// the booking protocol both nest record() inside their locked section.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/util/Environment.h"
#include "core/util/Geometry.h"

namespace vantrel {

// 0 left, 1 right ("right", "secondary"), 2 other ("middle", "center",
// "other"); case-insensitive, anything else is the left button.
int pointerButtonIndex(std::string_view name);

// What the registry needs of the input-injection layer.
class InputHoldEventSender {
 public:
  virtual ~InputHoldEventSender() = default;
  // Absent when the pointer position cannot be read.
  virtual std::optional<ScreenPoint> currentPointerLocation() = 0;
  // False when the event could not be created or posted.
  virtual bool postMouseButton(int buttonIndex, bool pressed, ScreenPoint at) = 0;
  virtual bool postMouseDrag(int buttonIndex, ScreenPoint at) = 0;
  // False when the name has no key code or the event could not be posted.
  virtual bool postKey(std::string_view keyName, bool pressed) = 0;
};

// The record of one release.
struct InputHoldRelease {
  std::string reason;
  std::vector<std::string> buttons;  // in release order
  std::vector<std::string> keys;
  std::vector<std::string> errors;  // "mouse_up_failed:<name>", "key_up_failed:<name>"

  bool releasedAny() const { return !buttons.empty() || !keys.empty(); }
  // "buttons=2 keys=1 errors=0"
  std::string logSummary() const;
  friend bool operator==(const InputHoldRelease&, const InputHoldRelease&) = default;
};

inline constexpr std::string_view kInputHoldTimeoutVariable = "VANTREL_INPUT_HOLD_TIMEOUT_SECONDS";

// 20 when unset, blank, unparsable or not finite; 0 disables the sweep; any
// other value is clamped to 5 ... 300 (fractions kept).
double inputHoldTimeoutSeconds(const EnvironmentLookup& environment);

// A monotonic reading in seconds, the registry's notion of "now".
double uptimeSeconds(const Clock& clock);

class InputHoldRegistry {
 public:
  using SessionKey = std::optional<std::string>;  // absent: commands that carried no session
  using HoldMap = std::map<SessionKey, std::vector<std::string>>;

  static constexpr std::size_t kReleasedSessionLimit = 64;

  InputHoldRegistry(InputHoldEventSender& sender, const Clock& clock, double timeoutSeconds);

  std::recursive_mutex& lock() const { return lock_; }
  double timeoutSeconds() const { return timeoutSeconds_; }
  double now() const { return uptimeSeconds(clock_); }

  // The activity mark: refreshes the session's last-activity time while it
  // holds something, forgets it otherwise. Books nothing.
  void record(const SessionKey& sessionId);

  // Pressed appends the name unless listed; released removes it; an emptied
  // list drops the session.
  static HoldMap updatedHolds(std::string_view name, bool pressed, HoldMap holds, const SessionKey& sessionId);

  // Posts a key event and books it; false (nothing posted) for a released
  // session or a key that cannot be posted.
  bool postKey(std::string_view name, bool pressed, const SessionKey& sessionId);

  // The booking protocol for pointer buttons: refuses a released session's
  // press without posting, posts, and books only what was posted.
  bool bookMouseButton(std::string_view name, bool pressed, ScreenPoint at, bool useCurrentLocation,
                       const SessionKey& sessionId);

  // Post without booking.
  bool postMouseButtonEvent(std::string_view name, bool pressed, ScreenPoint at, bool useCurrentLocation);
  bool postMouseDragEvent(std::string_view name, ScreenPoint at);

  // Lifts each session's buttons then keys, newest press first. A failed
  // event stays booked and is listed under errors; a later release retries.
  InputHoldRelease release(const std::vector<SessionKey>& sessionIds, std::string reason, bool markReleased);
  // Mouse-ups of left, right, center and key-ups of the five modifiers,
  // whatever is booked; the books are left as they are.
  InputHoldRelease blindReleaseAll(std::string reason);

  // Sessions idle for at least the timeout at `nowSeconds`.
  std::vector<SessionKey> staleHoldSessionIds(double nowSeconds) const;
  // Sessions holding a button or a key.
  std::vector<SessionKey> holdingSessionIds() const;
  bool isReleased(const SessionKey& sessionId) const;

  // Snapshots, for the status interface and tests.
  HoldMap heldButtons() const;
  HoldMap heldKeys() const;
  std::map<SessionKey, double> lastActivity() const;
  std::vector<std::string> releasedSessions() const;

 private:
  void noteReleasedSession(const std::string& sessionId);

  mutable std::recursive_mutex lock_;
  InputHoldEventSender& sender_;
  const Clock& clock_;
  double timeoutSeconds_;
  HoldMap heldButtons_;
  HoldMap heldKeys_;
  std::map<SessionKey, double> lastActivity_;
  std::vector<std::string> releasedSessions_;
};

}  // namespace vantrel
