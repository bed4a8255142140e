#include "core/model/CommandRecords.h"

#include <cmath>
#include <type_traits>

#include "core/realtime/Gamepad.h"

namespace vantrel {

const JSONValue* payloadMember(const JSONObject& payload, std::string_view key) {
  auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &it->second;
}

const std::string* payloadString(const JSONObject& payload, std::string_view key) {
  const JSONValue* value = payloadMember(payload, key);
  return value ? value->asString() : nullptr;
}

std::optional<double> payloadFiniteNumber(const JSONObject& payload, std::string_view key) {
  const JSONValue* value = payloadMember(payload, key);
  auto number = value ? value->asNumber() : std::nullopt;
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<std::vector<std::string>> payloadStringArray(const JSONObject& payload, std::string_view key) {
  const JSONValue* value = payloadMember(payload, key);
  const JSONArray* array = value ? value->asArray() : nullptr;
  if (!array) return std::nullopt;
  std::vector<std::string> texts;
  for (const JSONValue& element : *array) {
    if (const std::string* text = element.asString()) texts.push_back(*text);
  }
  return texts;
}

std::optional<double> validateNumberRange(std::string_view key, const JSONObject& payload, NumberBounds bounds) {
  const JSONValue* value = payloadMember(payload, key);
  if (!value) return std::nullopt;
  auto number = value->asNumber();
  if (!number || !std::isfinite(*number) || *number < bounds.lo || *number > bounds.hi) return std::nullopt;
  return number;
}

bool validateNumberPair(NumberBounds bounds, std::string_view keyA, std::string_view keyB, const JSONObject& payload) {
  bool hasA = payloadMember(payload, keyA) != nullptr;
  bool hasB = payloadMember(payload, keyB) != nullptr;
  if (!hasA && !hasB) return false;
  if (hasA != hasB) return true;
  return !validateNumberRange(keyA, payload, bounds) || !validateNumberRange(keyB, payload, bounds);
}

std::optional<std::int64_t> validateIntegerRange(std::string_view key, std::int64_t lo, std::int64_t hi,
                                                 const JSONObject& payload) {
  const JSONValue* value = payloadMember(payload, key);
  if (!value) return std::nullopt;
  return exactIntFromJSONNumber(*value, lo, hi);
}

namespace {

using namespace validation_reason;

constexpr NumberBounds kScreen{-1'000'000, 1'000'000};
constexpr NumberBounds kUnit{0, 1};
constexpr NumberBounds kSignedUnit{-1, 1};
constexpr NumberBounds kPointerDelta{-100'000, 100'000};
constexpr std::int64_t kMaxInt32 = 2'147'483'647;

// The checked reads of one payload: the first refusal is kept, and every
// read after it goes on (the record is dropped anyway).
struct Checks {
  CommandChecking checking;
  std::optional<CommandDecodeReason> refused;
  void refuse(CommandDecodeReason reason) {
    if (!refused && checking == CommandChecking::refuse) refused = reason;
  }
  template <class T>
  CommandDecoded<T> result(T record) const {
    if (refused) return Unexpected<CommandDecodeReason>{*refused};
    return record;
  }
};

std::optional<std::string> text(const JSONObject& p, std::string_view key) {
  if (const std::string* t = payloadString(p, key)) return *t;
  return std::nullopt;
}

template <class Int>
std::optional<Int> integer(const JSONObject& p, std::string_view key, Int lo, Int hi) {
  const JSONValue* value = payloadMember(p, key);
  return value ? integerValue<Int>(*value, lo, hi) : std::nullopt;
}

// A present integer outside [lo, hi] refuses the command.
template <class Int>
std::optional<Int> checkedInteger(Checks& checks, const JSONObject& p, std::string_view key, Int lo, Int hi,
                                  CommandDecodeReason reason) {
  if (!payloadMember(p, key)) return std::nullopt;
  auto value = integer<Int>(p, key, lo, hi);
  if (!value) checks.refuse(reason);
  return value;
}

std::optional<double> checkedNumber(Checks& checks, const JSONObject& p, std::string_view key, NumberBounds bounds,
                                    CommandDecodeReason reason) {
  if (!payloadMember(p, key)) return std::nullopt;
  if (!validateNumberRange(key, p, bounds)) checks.refuse(reason);
  // Unchecked, any finite number reads: its handler clamps it.
  return payloadFiniteNumber(p, key);
}

// Both members finite and inside the bounds, else absent.
std::optional<CommandCoordinates> pair(const JSONObject& p, std::string_view xKey, std::string_view yKey,
                                       NumberBounds bounds) {
  auto x = validateNumberRange(xKey, p, bounds);
  auto y = validateNumberRange(yKey, p, bounds);
  if (!x || !y) return std::nullopt;
  return CommandCoordinates{*x, *y};
}

std::optional<CommandCoordinates> checkedPair(Checks& checks, const JSONObject& p, std::string_view xKey,
                                              std::string_view yKey, NumberBounds bounds, CommandDecodeReason reason) {
  if (validateNumberPair(bounds, xKey, yKey, p)) checks.refuse(reason);
  return pair(p, xKey, yKey, bounds);
}

struct TargetKeys {
  std::string_view x, y, normalizedX, normalizedY;
};
constexpr TargetKeys kAtKeys{"x", "y", "normalizedX", "normalizedY"};
constexpr TargetKeys kFromKeys{"fromX", "fromY", "fromNormalizedX", "fromNormalizedY"};
constexpr TargetKeys kToKeys{"toX", "toY", "toNormalizedX", "toNormalizedY"};

PointerTarget target(const JSONObject& p, TargetKeys keys) {
  return {pair(p, keys.x, keys.y, kScreen), pair(p, keys.normalizedX, keys.normalizedY, kUnit)};
}

PointerTarget checkedTarget(Checks& checks, const JSONObject& p, TargetKeys keys) {
  auto screen = checkedPair(checks, p, keys.x, keys.y, kScreen, invalidPointerCoordinates);
  auto normalized = checkedPair(checks, p, keys.normalizedX, keys.normalizedY, kUnit, invalidPointerCoordinates);
  return {screen, normalized};
}

// ---- writing ----

struct Writer {
  JSONObject out;
  void put(std::string_view key, const std::optional<std::string>& value) {
    if (value) out.emplace(std::string(key), JSONValue::string(*value));
  }
  template <class Number>
  requires std::is_arithmetic_v<Number>
  void put(std::string_view key, const std::optional<Number>& value) {
    if (value) out.emplace(std::string(key), JSONValue::number(static_cast<double>(*value)));
  }
  void put(std::string_view key, const std::optional<std::vector<std::string>>& value) {
    if (value) out.emplace(std::string(key), JSONValue::stringArray(*value));
  }
  void put(std::string_view xKey, std::string_view yKey, const std::optional<CommandCoordinates>& value) {
    if (!value) return;
    out.emplace(std::string(xKey), JSONValue::number(value->x));
    out.emplace(std::string(yKey), JSONValue::number(value->y));
  }
  void put(TargetKeys keys, const PointerTarget& target) {
    put(keys.x, keys.y, target.screen);
    put(keys.normalizedX, keys.normalizedY, target.normalized);
  }
};

}  // namespace

BenchmarkMarks readBenchmarkMarks(const JSONObject& p) {
  return {integer<std::int64_t>(p, "benchmarkSequence", 0, kMaxInt32),
          integer<std::int64_t>(p, "benchmarkTypedCharacterCount", 0, 10'000'000),
          integer<int>(p, "benchmarkRed", 0, 255),
          integer<int>(p, "benchmarkGreen", 0, 255),
          integer<int>(p, "benchmarkBlue", 0, 255),
          payloadFiniteNumber(p, "benchmarkNormalizedX"),
          payloadFiniteNumber(p, "benchmarkNormalizedY")};
}

std::optional<CommandDecodeReason> checkBenchmarkMarks(std::string_view type, const JSONObject& p) {
  auto bad = [&](std::string_view key, std::int64_t hi) {
    return payloadMember(p, key) && !integer<std::int64_t>(p, key, 0, hi);
  };
  bool refused = (type.starts_with("benchmark_") && bad("sequence", kMaxInt32)) || bad("benchmarkSequence", kMaxInt32);
  for (std::string_view key : {"typedCharacterCount", "benchmarkTypedCharacterCount"})
    refused = refused || bad(key, 10'000'000);
  for (std::string_view key : {"benchmarkRed", "benchmarkGreen", "benchmarkBlue"}) refused = refused || bad(key, 255);
  for (std::string_view key : {"benchmarkNormalizedX", "benchmarkNormalizedY"}) {
    refused = refused || (payloadMember(p, key) && !validateNumberRange(key, p, kUnit));
  }
  if (refused) return invalidBenchmarkNumericPayload;
  return std::nullopt;
}

CommandDecoded<FocusAppCommand> decodeFocusApp(const JSONObject& p, CommandChecking checking) {
  return FocusAppCommand{text(p, "bundleIdentifier"), text(p, "appName")};
}

CommandDecoded<OpenAppCommand> decodeOpenApp(const JSONObject& p, CommandChecking checking) {
  return OpenAppCommand{payloadStringArray(p, "bundleIdentifiers"), text(p, "bundleIdentifier"), text(p, "appName")};
}

CommandDecoded<FocusWindowCommand> decodeFocusWindow(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  FocusWindowCommand c{text(p, "kind"),  text(p, "windowId"), text(p, "id"),
                       text(p, "title"), text(p, "appName"),  text(p, "bundleIdentifier")};
  // Only a tab selector's indices are judged; elsewhere they mean nothing.
  for (auto [key, field] :
       {std::pair{"browserWindowIndex", &c.browserWindowIndex}, std::pair{"browserTabIndex", &c.browserTabIndex}}) {
    *field = c.isBrowserTab() ? checkedInteger<int>(checks, p, key, 1, 10'000, invalidBrowserTabSelector)
                              : integer<int>(p, key, 1, 10'000);
  }
  c.url = text(p, "url");
  return checks.result(std::move(c));
}

CommandDecoded<KeyboardTextCommand> decodeKeyboardText(const JSONObject& p, CommandChecking checking) {
  return KeyboardTextCommand{text(p, "text"), readBenchmarkMarks(p)};
}

CommandDecoded<KeyboardShortcutCommand> decodeKeyboardShortcut(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  auto repeatCount = checkedInteger<int>(checks, p, "repeatCount", 1, 50, invalidRepeatCount);
  return checks.result(KeyboardShortcutCommand{text(p, "key"), payloadStringArray(p, "modifiers"), repeatCount});
}

CommandDecoded<PointerClickCommand> decodePointerClick(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  auto clickCount = checkedInteger<int>(checks, p, "clickCount", 1, 3, invalidClickCount);
  auto at = checkedTarget(checks, p, kAtKeys);
  return checks.result(PointerClickCommand{at, text(p, "button"), clickCount, payloadStringArray(p, "modifiers")});
}

CommandDecoded<PointerButtonCommand> decodePointerButton(const JSONObject& p, bool pressed, CommandChecking checking) {
  Checks checks{checking};
  auto at = checkedTarget(checks, p, kAtKeys);
  return checks.result(PointerButtonCommand{pressed, at, text(p, "button")});
}

CommandDecoded<PointerDragCommand> decodePointerDrag(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  // Screen pairs are judged before unit ones.
  auto fromScreen = checkedPair(checks, p, kFromKeys.x, kFromKeys.y, kScreen, invalidPointerCoordinates);
  auto toScreen = checkedPair(checks, p, kToKeys.x, kToKeys.y, kScreen, invalidPointerCoordinates);
  auto fromUnit =
      checkedPair(checks, p, kFromKeys.normalizedX, kFromKeys.normalizedY, kUnit, invalidPointerCoordinates);
  auto toUnit = checkedPair(checks, p, kToKeys.normalizedX, kToKeys.normalizedY, kUnit, invalidPointerCoordinates);
  auto delta = checkedPair(checks, p, "deltaX", "deltaY", kPointerDelta, invalidPointerDelta);
  return checks.result(PointerDragCommand{{fromScreen, fromUnit}, {toScreen, toUnit}, delta, text(p, "button")});
}

CommandDecoded<PointerDragMoveCommand> decodePointerDragMove(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  auto at = checkedTarget(checks, p, kAtKeys);
  auto to = checkedTarget(checks, p, kToKeys);
  auto delta = checkedPair(checks, p, "deltaX", "deltaY", kPointerDelta, invalidPointerDelta);
  return checks.result(PointerDragMoveCommand{at, to, delta, text(p, "button")});
}

CommandDecoded<PointerMoveCommand> decodePointerMove(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  auto delta = checkedPair(checks, p, "deltaX", "deltaY", kPointerDelta, invalidPointerDelta);
  return checks.result(PointerMoveCommand{delta});
}

CommandDecoded<ScrollCommand> decodeScroll(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  auto dx = checkedInteger<std::int32_t>(checks, p, "deltaX", -100'000, 100'000, invalidScrollDelta);
  auto dy = checkedInteger<std::int32_t>(checks, p, "deltaY", -100'000, 100'000, invalidScrollDelta);
  return checks.result(ScrollCommand{dx, dy, target(p, kAtKeys)});
}

CommandDecoded<GamepadStateCommand> decodeGamepadState(const JSONObject& p, CommandChecking checking) {
  Checks checks{checking};
  GamepadStateCommand c;
  c.sequence = checkedInteger<std::int64_t>(checks, p, "sequence", 0, kMaxInt32, invalidSequence);
  c.deadZone = checkedNumber(checks, p, "deadZone", {0.03, 0.45}, invalidGamepadNumericPayload);
  c.mouseSensitivity = checkedNumber(checks, p, "mouseSensitivity", {0.35, 2.5}, invalidGamepadNumericPayload);
  if (const JSONValue* value = payloadMember(p, "axes")) {
    if (const JSONObject* axes = value->asObject()) {
      auto axis = [&](std::string_view key, NumberBounds bounds) {
        return checkedNumber(checks, *axes, key, bounds, invalidGamepadNumericPayload);
      };
      c.axes = GamepadAxes{axis("leftX", kSignedUnit),  axis("leftY", kSignedUnit), axis("rightX", kSignedUnit),
                           axis("rightY", kSignedUnit), axis("leftTrigger", kUnit), axis("rightTrigger", kUnit)};
    } else {
      checks.refuse(invalidGamepadNumericPayload);
    }
  }
  c.version = integer<std::int64_t>(p, "version", 0, kMaxInt32);
  c.sourceId = text(p, "sourceId");
  c.profile = text(p, "profile");
  c.sentAt = text(p, "sentAt");
  c.pressedButtons = payloadStringArray(p, "pressedButtons");
  if (const JSONValue* value = payloadMember(p, "isActive")) {
    if (auto flag = value->asBool()) {
      c.isActive = *flag;
    } else if (const std::string* word = value->asString()) {
      c.isActive = *word != "false";
    }
  }
  return checks.result(std::move(c));
}

CommandDecoded<ClipboardSetCommand> decodeClipboardSet(const JSONObject& p, CommandChecking checking) {
  return ClipboardSetCommand{text(p, "text")};
}

CommandDecoded<ClipboardPasteCommand> decodeClipboardPaste(const JSONObject& p, CommandChecking checking) {
  return ClipboardPasteCommand{text(p, "text")};
}

CommandDecoded<PhoneMediaUploadBeginCommand> decodePhoneMediaUploadBegin(const JSONObject& p,
                                                                         CommandChecking checking) {
  Checks checks{checking};
  auto byteLength =
      checkedInteger<std::int64_t>(checks, p, "byteLength", 0, kPhoneMediaUploadMaxBytes, invalidUploadByteLength);
  auto totalChunks = checkedInteger<std::int64_t>(checks, p, "totalChunks", 0, 100'000, invalidUploadChunkCount);
  return checks.result(PhoneMediaUploadBeginCommand{text(p, "uploadId"), text(p, "fileName"), text(p, "contentType"),
                                                    byteLength, totalChunks});
}

CommandDecoded<PhoneMediaUploadChunkCommand> decodePhoneMediaUploadChunk(const JSONObject& p,
                                                                         CommandChecking checking) {
  Checks checks{checking};
  auto chunkIndex = checkedInteger<std::int64_t>(checks, p, "chunkIndex", 0, 100'000, invalidUploadChunkIndex);
  auto byteLength = checkedInteger<std::int64_t>(checks, p, "byteLength", 0, kPhoneMediaUploadMaxChunkBytes,
                                                 invalidUploadChunkByteLength);
  return checks.result(PhoneMediaUploadChunkCommand{text(p, "uploadId"), chunkIndex,
                                                    integer<std::int64_t>(p, "byteOffset", 0, kMaxSafeInteger),
                                                    byteLength, text(p, "dataBase64")});
}

namespace {
// Finish and cancel name the upload alone.
JSONObject uploadIdPayload(const std::optional<std::string>& uploadId) {
  Writer w;
  w.put("uploadId", uploadId);
  return std::move(w.out);
}
}  // namespace

PhoneMediaUploadFinishCommand decodePhoneMediaUploadFinish(const JSONObject& p) { return {text(p, "uploadId")}; }
PhoneMediaUploadCancelCommand decodePhoneMediaUploadCancel(const JSONObject& p) { return {text(p, "uploadId")}; }

JSONObject encodeCommand(const PhoneMediaUploadBeginCommand& c) {
  Writer w;
  w.put("uploadId", c.uploadId);
  w.put("fileName", c.fileName);
  w.put("contentType", c.contentType);
  w.put("byteLength", c.byteLength);
  w.put("totalChunks", c.totalChunks);
  return std::move(w.out);
}

JSONObject encodeCommand(const PhoneMediaUploadChunkCommand& c) {
  Writer w;
  w.put("uploadId", c.uploadId);
  w.put("chunkIndex", c.chunkIndex);
  w.put("byteOffset", c.byteOffset);
  w.put("byteLength", c.byteLength);
  w.put("dataBase64", c.dataBase64);
  return std::move(w.out);
}

JSONObject encodeCommand(const PhoneMediaUploadFinishCommand& c) { return uploadIdPayload(c.uploadId); }
JSONObject encodeCommand(const PhoneMediaUploadCancelCommand& c) { return uploadIdPayload(c.uploadId); }

namespace {
// The Codex reads carry the one flag.
std::optional<bool> forceOf(const JSONObject& p) {
  const JSONValue* force = payloadMember(p, "force");
  return force ? force->asBool() : std::nullopt;
}
JSONObject forcePayload(const std::optional<bool>& force) {
  JSONObject out;
  if (force) out.emplace("force", JSONValue::boolean(*force));
  return out;
}
}  // namespace

CodexSnapshotCommand decodeCodexSnapshot(const JSONObject& p) { return {forceOf(p)}; }
CodexArchivesCommand decodeCodexArchives(const JSONObject& p) { return {forceOf(p)}; }

CodexSessionCommand decodeCodexSession(const JSONObject& p) { return {text(p, "sessionId"), text(p, "sourcePath")}; }

JSONObject encodeCommand(const CodexSnapshotCommand& c) { return forcePayload(c.force); }
JSONObject encodeCommand(const CodexArchivesCommand& c) { return forcePayload(c.force); }
JSONObject encodeCommand(const CodexAction& c) { return c.toJSONObject(); }

std::optional<CommandDecodeReason> checkCodexAction(const JSONObject& p) {
  const JSONValue* window = payloadMember(p, "window");
  const JSONObject* object = window ? window->asObject() : nullptr;
  if (object && !decodeFocusWindow(*object)) return invalidCodexAction;
  return std::nullopt;
}

JSONObject encodeCommand(const CodexSessionCommand& c) {
  Writer w;
  w.put("sessionId", c.sessionId);
  w.put("sourcePath", c.sourcePath);
  return std::move(w.out);
}

namespace {

template <class T>
std::optional<CommandDecoded<HostCommand>> widened(CommandDecoded<T> decoded) {
  if (!decoded) return CommandDecoded<HostCommand>(Unexpected<CommandDecodeReason>{decoded.error()});
  return CommandDecoded<HostCommand>(HostCommand(std::move(decoded).value()));
}

}  // namespace

std::optional<CommandDecoded<HostCommand>> decodeHostCommand(std::string_view type, const JSONObject& p,
                                                             CommandChecking checking) {
  if (type == "focus_app") return widened(decodeFocusApp(p, checking));
  if (type == "open_app") return widened(decodeOpenApp(p, checking));
  if (type == "focus_window") return widened(decodeFocusWindow(p, checking));
  if (type == "keyboard_text") return widened(decodeKeyboardText(p, checking));
  if (type == "keyboard_shortcut") return widened(decodeKeyboardShortcut(p, checking));
  if (type == "pointer_click") return widened(decodePointerClick(p, checking));
  if (type == "pointer_button_down") return widened(decodePointerButton(p, true, checking));
  if (type == "pointer_button_up") return widened(decodePointerButton(p, false, checking));
  if (type == "pointer_drag") return widened(decodePointerDrag(p, checking));
  if (type == "pointer_drag_move") return widened(decodePointerDragMove(p, checking));
  if (type == "pointer_move") return widened(decodePointerMove(p, checking));
  if (type == "scroll") return widened(decodeScroll(p, checking));
  if (type == "gamepad_capabilities") return widened(CommandDecoded<GamepadCapabilitiesCommand>({}));
  if (type == "gamepad_state") return widened(decodeGamepadState(p, checking));
  if (type == "clipboard_set") return widened(decodeClipboardSet(p, checking));
  if (type == "clipboard_paste") return widened(decodeClipboardPaste(p, checking));
  if (type == "clipboard_copy_selection") return widened(CommandDecoded<ClipboardCopySelectionCommand>({}));
  return std::nullopt;
}

JSONObject encodeCommand(const FocusAppCommand& c) {
  Writer w;
  w.put("bundleIdentifier", c.bundleIdentifier);
  w.put("appName", c.appName);
  return std::move(w.out);
}

JSONObject encodeCommand(const OpenAppCommand& c) {
  Writer w;
  w.put("bundleIdentifiers", c.bundleIdentifiers);
  w.put("bundleIdentifier", c.bundleIdentifier);
  w.put("appName", c.appName);
  return std::move(w.out);
}

JSONObject encodeCommand(const FocusWindowCommand& c) {
  Writer w;
  w.put("kind", c.kind);
  w.put("windowId", c.windowId);
  w.put("id", c.id);
  w.put("title", c.title);
  w.put("appName", c.appName);
  w.put("bundleIdentifier", c.bundleIdentifier);
  w.put("browserWindowIndex", c.browserWindowIndex);
  w.put("browserTabIndex", c.browserTabIndex);
  w.put("url", c.url);
  return std::move(w.out);
}

namespace {
void putMarks(Writer& w, const BenchmarkMarks& m) {
  w.put("benchmarkSequence", m.sequence);
  w.put("benchmarkTypedCharacterCount", m.typedCharacterCount);
  w.put("benchmarkRed", m.red);
  w.put("benchmarkGreen", m.green);
  w.put("benchmarkBlue", m.blue);
  w.put("benchmarkNormalizedX", m.normalizedX);
  w.put("benchmarkNormalizedY", m.normalizedY);
}
}  // namespace

JSONObject encodeCommand(const KeyboardTextCommand& c) {
  Writer w;
  w.put("text", c.text);
  putMarks(w, c.benchmark);
  return std::move(w.out);
}

JSONObject encodeCommand(const KeyboardShortcutCommand& c) {
  Writer w;
  w.put("key", c.key);
  w.put("modifiers", c.modifiers);
  w.put("repeatCount", c.repeatCount);
  return std::move(w.out);
}

JSONObject encodeCommand(const PointerClickCommand& c) {
  Writer w;
  w.put(kAtKeys, c.at);
  w.put("button", c.button);
  w.put("clickCount", c.clickCount);
  w.put("modifiers", c.modifiers);
  return std::move(w.out);
}

JSONObject encodeCommand(const PointerButtonCommand& c) {
  Writer w;
  w.put(kAtKeys, c.at);
  w.put("button", c.button);
  return std::move(w.out);
}

JSONObject encodeCommand(const PointerDragCommand& c) {
  Writer w;
  w.put(kFromKeys, c.from);
  w.put(kToKeys, c.to);
  w.put("deltaX", "deltaY", c.delta);
  w.put("button", c.button);
  return std::move(w.out);
}

JSONObject encodeCommand(const PointerDragMoveCommand& c) {
  Writer w;
  w.put(kAtKeys, c.at);
  w.put(kToKeys, c.to);
  w.put("deltaX", "deltaY", c.delta);
  w.put("button", c.button);
  return std::move(w.out);
}

JSONObject encodeCommand(const PointerMoveCommand& c) {
  Writer w;
  w.put("deltaX", "deltaY", c.delta);
  return std::move(w.out);
}

JSONObject encodeCommand(const ScrollCommand& c) {
  Writer w;
  w.put("deltaX", c.deltaX);
  w.put("deltaY", c.deltaY);
  w.put(kAtKeys, c.at);
  return std::move(w.out);
}

JSONObject encodeCommand(const GamepadCapabilitiesCommand&) { return {}; }

GamepadStateCommand gamepadStateCommand(const VantrelGamepadState& state) {
  std::vector<std::string> buttons;
  buttons.reserve(state.pressedButtons.size());
  for (VantrelGamepadButton button : state.pressedButtons) buttons.emplace_back(button.rawValue());
  const VantrelGamepadAxes& axes = state.axes;
  return {.version = state.version(),
          .sourceId = state.sourceId(),
          .sequence = state.sequence(),
          .profile = state.profile(),
          .deadZone = state.deadZone,
          .mouseSensitivity = state.mouseSensitivity,
          .pressedButtons = std::move(buttons),
          .axes = GamepadAxes{axes.leftX, axes.leftY, axes.rightX, axes.rightY, axes.leftTrigger, axes.rightTrigger},
          .isActive = state.isActive(),
          .sentAt = state.sentAt()};
}

JSONObject encodeCommand(const GamepadStateCommand& c) {
  Writer w;
  w.put("version", c.version);
  w.put("sourceId", c.sourceId);
  w.put("sequence", c.sequence);
  w.put("profile", c.profile);
  w.put("deadZone", c.deadZone);
  w.put("mouseSensitivity", c.mouseSensitivity);
  w.put("pressedButtons", c.pressedButtons);
  if (c.axes) {
    Writer axes;
    axes.put("leftX", c.axes->leftX);
    axes.put("leftY", c.axes->leftY);
    axes.put("rightX", c.axes->rightX);
    axes.put("rightY", c.axes->rightY);
    axes.put("leftTrigger", c.axes->leftTrigger);
    axes.put("rightTrigger", c.axes->rightTrigger);
    w.out.emplace("axes", JSONValue::object(std::move(axes.out)));
  }
  if (c.isActive) w.out.emplace("isActive", JSONValue::boolean(*c.isActive));
  w.put("sentAt", c.sentAt);
  return std::move(w.out);
}

JSONObject encodeCommand(const ClipboardSetCommand& c) {
  Writer w;
  w.put("text", c.text);
  return std::move(w.out);
}

JSONObject encodeCommand(const ClipboardPasteCommand& c) {
  Writer w;
  w.put("text", c.text);
  return std::move(w.out);
}

JSONObject encodeCommand(const ClipboardCopySelectionCommand&) { return {}; }

JSONObject encodeCommand(const HostCommand& command) {
  return std::visit([](const auto& c) { return encodeCommand(c); }, command);
}

std::string_view commandType(const HostCommand& command) {
  struct Types {
    std::string_view operator()(const FocusAppCommand&) const { return "focus_app"; }
    std::string_view operator()(const OpenAppCommand&) const { return "open_app"; }
    std::string_view operator()(const FocusWindowCommand&) const { return "focus_window"; }
    std::string_view operator()(const KeyboardTextCommand&) const { return "keyboard_text"; }
    std::string_view operator()(const KeyboardShortcutCommand&) const { return "keyboard_shortcut"; }
    std::string_view operator()(const PointerClickCommand&) const { return "pointer_click"; }
    std::string_view operator()(const PointerButtonCommand& c) const {
      return c.pressed ? "pointer_button_down" : "pointer_button_up";
    }
    std::string_view operator()(const PointerDragCommand&) const { return "pointer_drag"; }
    std::string_view operator()(const PointerDragMoveCommand&) const { return "pointer_drag_move"; }
    std::string_view operator()(const PointerMoveCommand&) const { return "pointer_move"; }
    std::string_view operator()(const ScrollCommand&) const { return "scroll"; }
    std::string_view operator()(const GamepadCapabilitiesCommand&) const { return "gamepad_capabilities"; }
    std::string_view operator()(const GamepadStateCommand&) const { return "gamepad_state"; }
    std::string_view operator()(const ClipboardSetCommand&) const { return "clipboard_set"; }
    std::string_view operator()(const ClipboardPasteCommand&) const { return "clipboard_paste"; }
    std::string_view operator()(const ClipboardCopySelectionCommand&) const { return "clipboard_copy_selection"; }
  };
  return std::visit(Types{}, command);
}

JSONObject encodeCommand(const ControllerCommand& command) {
  return std::visit([](const auto& c) { return encodeCommand(c); }, command);
}

std::string_view commandType(const ControllerCommand& command) {
  struct Types {
    std::string_view operator()(const HostCommand& c) const { return commandType(c); }
    std::string_view operator()(const PhoneMediaUploadBeginCommand&) const { return "phone_media_upload_begin"; }
    std::string_view operator()(const PhoneMediaUploadChunkCommand&) const { return "phone_media_upload_chunk"; }
    std::string_view operator()(const PhoneMediaUploadFinishCommand&) const { return "phone_media_upload_finish"; }
    std::string_view operator()(const PhoneMediaUploadCancelCommand&) const { return "phone_media_upload_cancel"; }
    std::string_view operator()(const CodexSnapshotCommand&) const { return "codex_snapshot"; }
    std::string_view operator()(const CodexArchivesCommand&) const { return "codex_archives"; }
    std::string_view operator()(const CodexSessionCommand&) const { return "codex_session"; }
    std::string_view operator()(const CodexAction&) const { return "codex_action"; }
  };
  return std::visit(Types{}, command);
}

}  // namespace vantrel
