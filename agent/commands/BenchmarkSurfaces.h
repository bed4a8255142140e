#pragma once
// The benchmark surfaces a controller times itself against: a square that
// flips colour with a sequence number, a surface that flips colour on every
// scroll event, a rotating dial, a typing surface that counts characters and
// moves a marker, and an orbiting spinner. This decides payloads, states and
// results; the toolkit side (`BenchmarkSurfaceDisplay`) draws them and has
// each change on screen before it returns. Main actor.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/commands/CommandHandlers.h"
#include "core/concurrency/Clock.h"
#include "core/util/Environment.h"

namespace vantrel {

struct BenchmarkColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const BenchmarkColor&, const BenchmarkColor&) = default;
};
inline constexpr BenchmarkColor kBenchmarkGreen{13, 255, 13};
inline constexpr BenchmarkColor kBenchmarkMagenta{255, 13, 255};

// What the typing surface shows.
struct BenchmarkTypingState {
  std::int64_t typedCharacters = 0;
  BenchmarkColor color;
  double markerX = 0.5;  // normalized, y measured down from the top
  double markerY = 0.5;
};

// Draws the surfaces. Every call is on the main actor; a `show…` answers
// false when there is no screen to show it on.
class BenchmarkSurfaceDisplay {
 public:
  virtual ~BenchmarkSurfaceDisplay() = default;
  // The square of `side` points centred on the main screen, in `color`.
  virtual bool showFlash(BenchmarkColor color) = 0;
  virtual void hideFlash() = 0;
  virtual bool showScroll() = 0;  // starts magenta; flips per wheel event itself
  virtual void hideScroll() = 0;
  virtual bool showMotion(const std::string& size) = 0;
  virtual void hideMotion() = 0;
  virtual bool showTyping() = 0;
  virtual bool typingExists() const = 0;
  virtual bool typingVisible() const = 0;
  virtual void drawTyping(const BenchmarkTypingState& state) = 0;
  virtual void hideTyping() = 0;
  virtual bool showSpinner() = 0;
  virtual void hideSpinner() = 0;
  // Text typed into the typing surface by a real keyboard.
  std::function<void(const std::string& text)> onTypedText;
  // Runs `work` on the main actor after `delay` unless cancelled by the
  // returned function.
  virtual std::function<void()> after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// The flash square's side for a screen: 0.12 of its shorter side, within 150…240.
double benchmarkFlashSide(double width, double height);
// The motion surface's size word: trimmed, lower-cased, one of the four, else "small".
std::string benchmarkMotionSize(const JSONValue* value);
// Characters of `text` without line and paragraph separators.
std::int64_t benchmarkTypedCharacterCount(std::string_view text);

// The owner's arm file for real-keyboard benchmarks:
// "benchmark-real-keyboard-arm.json" in the agent's data folder
// ($XDG_DATA_HOME/Vantrel, by default ~/.local/share/Vantrel).
class BenchmarkRealKeyboardArm {
 public:
  // Armed when armedAt parses and now − armedAt lies in −30 … min(expiresSeconds, 900) s.
  static bool isArmedByFile(const std::filesystem::path& file, Clock::WallTime now);
  // The default file, cached for a second process-wide.
  static bool isArmed(const EnvironmentLookup& environment, Clock::WallTime now);
  // Absent without a home folder.
  static std::optional<std::filesystem::path> defaultFile(const EnvironmentLookup& environment);
};

class BenchmarkCommands final : public CommandFamily {
 public:
  BenchmarkCommands(BenchmarkSurfaceDisplay& display, const Clock& clock);
  ~BenchmarkCommands() override;

  std::optional<CommandOutcome> handle(std::string_view type, const JSONObject& payload,
                                       const CommandSessionId& sessionId) override;
  // A keyboard_text payload aimed at the typing surface; absent when it is
  // not for a visible typing surface or repeats a recent sequence.
  std::optional<CommandOutcome> applyBenchmarkTyping(const KeyboardTextCommand& command);
  // Any thread: whether the typing surface was shown and not hidden since.
  // A hint for input arriving off the main actor; applyBenchmarkTyping decides.
  bool typingSurfaceShown() const { return typingShown_.load(std::memory_order_relaxed); }

  static constexpr std::chrono::milliseconds kFlashHideDelay{1750};
  static constexpr std::chrono::milliseconds kScrollHideDelay{20000};
  static constexpr std::chrono::milliseconds kMotionHideDelay{30000};
  static constexpr std::chrono::milliseconds kTypingHideDelay{20000};
  static constexpr std::chrono::milliseconds kSpinnerHideDelay{20000};

 private:
  enum Surface { flash, scroll, motion, typing, spinner, surfaceCount };
  void scheduleHide(Surface surface, std::chrono::milliseconds delay, std::function<void()> hide);
  void cancelHide(Surface surface);
  void resetTyping();
  void applyTyping(std::string_view text, std::optional<std::int64_t> count, std::optional<BenchmarkColor> color,
                   std::optional<std::pair<double, double>> marker);
  std::string now() const;

  BenchmarkSurfaceDisplay& display_;
  const Clock& clock_;
  std::function<void()> pendingHides_[surfaceCount];
  BenchmarkTypingState typing_;
  std::int64_t lastAppliedSequence_ = -1;
  std::atomic<bool> typingShown_{false};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
