#include "agent/commands/BenchmarkSurfaces.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "agent/commands/CommandPayloadAccess.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

std::optional<std::int64_t> integerMember(const JSONObject& payload, std::string_view key, std::int64_t hi) {
  const JSONValue* value = payloadMember(payload, key);
  if (!value) return std::nullopt;
  return exactIntFromJSONNumber(*value, 0, hi);
}

// "show" unless "action" is a string naming another action exactly.
std::string actionOf(const JSONObject& payload) {
  const JSONValue* value = payloadMember(payload, "action");
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string("show");
}

std::optional<BenchmarkColor> markedColor(const BenchmarkMarks& marks) {
  if (!marks.red || !marks.green || !marks.blue) return std::nullopt;
  return BenchmarkColor{*marks.red, *marks.green, *marks.blue};
}

std::optional<std::pair<double, double>> markedPosition(const BenchmarkMarks& marks) {
  if (!marks.normalizedX || !marks.normalizedY) return std::nullopt;
  return std::pair{std::clamp(*marks.normalizedX, 0.05, 0.95), std::clamp(*marks.normalizedY, 0.05, 0.95)};
}

JSONValue number(double value) { return JSONValue::number(value); }

JSONObject target(const JSONObject& extra) {
  JSONObject result{{"targetNormalizedX", number(0.5)}, {"targetNormalizedY", number(0.5)}};
  for (const auto& [key, value] : extra) result[key] = value;
  return result;
}

// Unicode scalars that end a line, as UTF-8.
bool isLineBreakAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte >= 0x0A && byte <= 0x0D) {
    length = 1;
    return true;
  }
  if (text.substr(at, 2) == "\xC2\x85") {
    length = 2;
    return true;
  }
  if (text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9") {
    length = 3;
    return true;
  }
  return false;
}

}  // namespace

double benchmarkFlashSide(double width, double height) {
  return std::min(std::max(0.12 * std::min(width, height), 150.0), 240.0);
}

std::string benchmarkMotionSize(const JSONValue* value) {
  const std::string* text = value ? value->asString() : nullptr;
  if (!text) return "small";
  std::string word = asciiLowercased(trimmedWhitespaceAndNewlines(*text));
  if (word == "tiny" || word == "small" || word == "medium" || word == "large") return word;
  return "small";
}

std::int64_t benchmarkTypedCharacterCount(std::string_view text) {
  // Characters are counted as Unicode scalars without their line breaks
  // (a CR LF pair counts as one break).
  std::int64_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    if (isLineBreakAt(text, i, length)) {
      i += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    i += length;
    ++count;
  }
  return count;
}

std::optional<std::filesystem::path> BenchmarkRealKeyboardArm::defaultFile(const EnvironmentLookup& environment) {
  auto home = environment("HOME");
  if (!home || home->empty()) return std::nullopt;
  return VantrelOwnerCredentialPaths::dataHomeDirectory(*home, environment("XDG_DATA_HOME")) / "Vantrel" /
         "benchmark-real-keyboard-arm.json";
}

bool BenchmarkRealKeyboardArm::isArmedByFile(const std::filesystem::path& file, Clock::WallTime now) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text;
  // The file is a few dozen bytes; anything large is not ours.
  text.resize(64 * 1024);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  try {
    json::Document document = json::Document::parse(text);
    json::ObjectReader top = document.root().object();
    auto armedAt = top.find("armedAt");
    auto expires = top.find("expiresSeconds");
    if (!armedAt || !expires || !armedAt->isString() || !expires->isNumber()) return false;
    auto at = VantrelISO8601::parse(armedAt->string());
    const double expiresSeconds = expires->number();
    if (!at || !(expiresSeconds > 0)) return false;
    const double elapsed = std::chrono::duration<double>(now - *at).count();
    return elapsed >= -30 && elapsed <= std::min(expiresSeconds, 900.0);
  } catch (const std::exception&) {
    return false;
  }
}

bool BenchmarkRealKeyboardArm::isArmed(const EnvironmentLookup& environment, Clock::WallTime now) {
  static std::mutex lock;
  static std::optional<Clock::WallTime> checkedAt;
  static bool result = false;
  {
    std::lock_guard guard(lock);
    if (checkedAt && std::abs(std::chrono::duration<double>(now - *checkedAt).count()) < 1.0) return result;
  }
  auto file = defaultFile(environment);
  const bool armed = file && isArmedByFile(*file, now);
  std::lock_guard guard(lock);
  checkedAt = now;
  result = armed;
  return armed;
}

BenchmarkCommands::BenchmarkCommands(BenchmarkSurfaceDisplay& display, const Clock& clock)
    : display_(display), clock_(clock) {
  display_.onTypedText = [this, alive = std::weak_ptr<bool>(alive_)](const std::string& text) {
    if (alive.lock()) applyTyping(text, std::nullopt, std::nullopt, std::nullopt);
  };
}

BenchmarkCommands::~BenchmarkCommands() {
  *alive_ = false;
  display_.onTypedText = nullptr;
  for (auto& cancel : pendingHides_) {
    if (cancel) cancel();
  }
}

std::string BenchmarkCommands::now() const { return VantrelISO8601::format(clock_.wallNow()); }

void BenchmarkCommands::cancelHide(Surface surface) {
  if (pendingHides_[surface]) pendingHides_[surface]();
  pendingHides_[surface] = nullptr;
}

void BenchmarkCommands::scheduleHide(Surface surface, std::chrono::milliseconds delay, std::function<void()> hide) {
  cancelHide(surface);
  pendingHides_[surface] =
      display_.after(delay, [this, surface, hide = std::move(hide), alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        pendingHides_[surface] = nullptr;
        hide();
      });
}

void BenchmarkCommands::resetTyping() {
  lastAppliedSequence_ = -1;
  typing_ = BenchmarkTypingState{};
  display_.drawTyping(typing_);
}

void BenchmarkCommands::applyTyping(std::string_view text, std::optional<std::int64_t> count,
                                    std::optional<BenchmarkColor> color,
                                    std::optional<std::pair<double, double>> marker) {
  const std::int64_t characters = benchmarkTypedCharacterCount(text);
  if (characters == 0) return;
  if (count && typing_.typedCharacters < *count) {
    typing_.typedCharacters = *count;
  } else {
    typing_.typedCharacters += characters;
  }
  typing_.color =
      color ? *color
            : (std::max<std::int64_t>(typing_.typedCharacters - 1, 0) % 2 == 0 ? kBenchmarkGreen : kBenchmarkMagenta);
  typing_.markerX = marker ? marker->first : 0.5;
  typing_.markerY = marker ? marker->second : 0.5;
  display_.drawTyping(typing_);
}

std::optional<CommandOutcome> BenchmarkCommands::handle(std::string_view type, const JSONObject& payload,
                                                        const CommandSessionId&) {
  if (type == "benchmark_flash") {
    const std::int64_t sequence = integerMember(payload, "sequence", 2147483647).value_or(0);
    const BenchmarkColor color = sequence % 2 == 1 ? kBenchmarkMagenta : kBenchmarkGreen;
    cancelHide(flash);
    if (!display_.showFlash(color)) return commandFailed("benchmark_flash_screen_unavailable");
    scheduleHide(flash, kFlashHideDelay, [this] { display_.hideFlash(); });
    return commandSucceeded(target({{"sequence", number(static_cast<double>(sequence))},
                                    {"targetRed", number(color.red)},
                                    {"targetGreen", number(color.green)},
                                    {"targetBlue", number(color.blue)},
                                    {"shownAt", JSONValue::string(now())}}));
  }
  if (type == "benchmark_scroll_surface") {
    if (actionOf(payload) == "hide") {
      cancelHide(scroll);
      display_.hideScroll();
      return commandSucceeded({{"hiddenAt", JSONValue::string(now())}});
    }
    cancelHide(scroll);
    if (!display_.showScroll()) return commandFailed("benchmark_scroll_screen_unavailable");
    scheduleHide(scroll, kScrollHideDelay, [this] { display_.hideScroll(); });
    return commandSucceeded(target({{"shownAt", JSONValue::string(now())},
                                    {"initialRed", number(255)},
                                    {"initialGreen", number(13)},
                                    {"initialBlue", number(255)}}));
  }
  if (type == "benchmark_motion_surface") {
    if (actionOf(payload) == "hide") {
      cancelHide(motion);
      display_.hideMotion();
      return commandSucceeded({{"hiddenAt", JSONValue::string(now())}});
    }
    const std::string size = benchmarkMotionSize(payloadMember(payload, "size"));
    cancelHide(motion);
    if (!display_.showMotion(size)) return commandFailed("benchmark_motion_screen_unavailable");
    scheduleHide(motion, kMotionHideDelay, [this] { display_.hideMotion(); });
    return commandSucceeded({{"shownAt", JSONValue::string(now())},
                             {"targetFramesPerSecond", number(60)},
                             {"size", JSONValue::string(size)},
                             {"revolutionMilliseconds", number(3000)}});
  }
  if (type == "benchmark_typing_surface") {
    const std::string action = actionOf(payload);
    if (action == "hide") {
      cancelHide(typing);
      display_.hideTyping();
      typingShown_ = false;
      return commandSucceeded({{"hiddenAt", JSONValue::string(now())}});
    }
    if (action == "type") {
      if (!display_.typingExists()) return commandFailed("benchmark_typing_surface_not_visible");
      const JSONValue* text = payloadMember(payload, "text");
      const std::string* textString = text ? text->asString() : nullptr;
      const BenchmarkMarks marks = readBenchmarkMarks(payload);
      applyTyping(textString ? *textString : std::string(), integerMember(payload, "typedCharacterCount", 10000000),
                  markedColor(marks), markedPosition(marks));
      const JSONValue* sequence = payloadMember(payload, "sequence");
      return commandSucceeded({{"typedAt", JSONValue::string(now())},
                               {"sequence", sequence ? *sequence : number(0)},
                               {"typedCharacterCount", number(static_cast<double>(typing_.typedCharacters))}});
    }
    const bool reset = action == "reset" && display_.typingExists();
    JSONObject initial{{"initialRed", number(0)}, {"initialGreen", number(0)}, {"initialBlue", number(0)}};
    if (reset) {
      resetTyping();
      initial["resetAt"] = JSONValue::string(now());
      return commandSucceeded(target(initial));
    }
    cancelHide(typing);
    if (!display_.showTyping()) return commandFailed("benchmark_typing_screen_unavailable");
    typingShown_ = true;
    resetTyping();
    scheduleHide(typing, kTypingHideDelay, [this] {
      display_.hideTyping();
      typingShown_ = false;
    });
    initial["shownAt"] = JSONValue::string(now());
    return commandSucceeded(target(initial));
  }
  if (type == "benchmark_spinner_surface") {
    if (actionOf(payload) == "hide") {
      cancelHide(spinner);
      display_.hideSpinner();
      return commandSucceeded({{"hiddenAt", JSONValue::string(now())}});
    }
    cancelHide(spinner);
    if (!display_.showSpinner()) return commandFailed("benchmark_spinner_screen_unavailable");
    scheduleHide(spinner, kSpinnerHideDelay, [this] { display_.hideSpinner(); });
    return commandSucceeded({{"shownAt", JSONValue::string(now())}});
  }
  return std::nullopt;
}

std::optional<CommandOutcome> BenchmarkCommands::applyBenchmarkTyping(const KeyboardTextCommand& command) {
  const std::optional<std::string>& textString = command.text;
  if (!textString || textString->empty() || !display_.typingExists() || !display_.typingVisible()) {
    return std::nullopt;
  }
  const BenchmarkMarks& marks = command.benchmark;
  if (auto sequence = marks.sequence) {
    if (lastAppliedSequence_ >= *sequence && lastAppliedSequence_ - *sequence < 50) return std::nullopt;
    lastAppliedSequence_ = *sequence;
  }
  applyTyping(*textString, marks.typedCharacterCount, markedColor(marks), markedPosition(marks));
  const auto scalars = std::count_if(textString->begin(), textString->end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return commandSucceeded({{"characters", number(static_cast<double>(scalars))},
                           {"benchmarkSurface", JSONValue::boolean(true)},
                           {"typedCharacterCount", number(static_cast<double>(typing_.typedCharacters))}});
}

}  // namespace vantrel
