#pragma once
// The commands a host performs, one record each, with the one encoder
// (record → payload) and the one checked decoder (payload → record, or the
// reason code the host answers with) of each.
//
// Decoding keeps the host's rules: a number that is present and wrong refuses
// the command with its reason; a member that is missing, or not of the kind
// its field takes, reads as absent and the handler decides. Encoding writes
// only present members, so a decoded record encodes back to the members it
// read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/CodexAction.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Result.h"

namespace vantrel {

class VantrelGamepadState;

// Why a payload is refused before any handler runs.
namespace validation_reason {
inline constexpr std::string_view invalidBrowserTabSelector = "invalid_browser_tab_selector";
inline constexpr std::string_view invalidCodexAction = "invalid_codex_action";
inline constexpr std::string_view invalidRepeatCount = "invalid_repeat_count";
inline constexpr std::string_view invalidClickCount = "invalid_click_count";
inline constexpr std::string_view invalidPointerCoordinates = "invalid_pointer_coordinates";
inline constexpr std::string_view invalidPointerDelta = "invalid_pointer_delta";
inline constexpr std::string_view invalidScrollDelta = "invalid_scroll_delta";
inline constexpr std::string_view invalidSequence = "invalid_sequence";
inline constexpr std::string_view invalidGamepadNumericPayload = "invalid_gamepad_numeric_payload";
inline constexpr std::string_view invalidBenchmarkNumericPayload = "invalid_benchmark_numeric_payload";
inline constexpr std::string_view invalidUploadByteLength = "invalid_upload_byte_length";
inline constexpr std::string_view invalidUploadChunkCount = "invalid_upload_chunk_count";
inline constexpr std::string_view invalidUploadChunkIndex = "invalid_upload_chunk_index";
inline constexpr std::string_view invalidUploadChunkByteLength = "invalid_upload_chunk_byte_length";
}  // namespace validation_reason

// Readers of a payload's members, shared by the decoders here and by the
// families whose payloads have no record yet.

// The value under `key`, or null when absent.
const JSONValue* payloadMember(const JSONObject& payload, std::string_view key);
// The string under `key`, or null when absent or not a string.
const std::string* payloadString(const JSONObject& payload, std::string_view key);
// The number under `key` when present and finite.
std::optional<double> payloadFiniteNumber(const JSONObject& payload, std::string_view key);
// The string elements of the array under `key`, other elements skipped;
// absent when the key is missing or holds no array.
std::optional<std::vector<std::string>> payloadStringArray(const JSONObject& payload, std::string_view key);

struct NumberBounds {
  double lo;
  double hi;
};
// True when the pair is invalid: exactly one key present, or both present
// and either not a finite number inside the bounds.
bool validateNumberPair(NumberBounds bounds, std::string_view keyA, std::string_view keyB, const JSONObject& payload);
// The number under `key` when it is present, finite and inside the bounds.
std::optional<double> validateNumberRange(std::string_view key, const JSONObject& payload, NumberBounds bounds);
// The integer under `key` when it is present, exact and inside [lo, hi].
std::optional<std::int64_t> validateIntegerRange(std::string_view key, std::int64_t lo, std::int64_t hi,
                                                 const JSONObject& payload);

// A decoder's refusal: one of the reason codes above.
using CommandDecodeReason = std::string_view;
template <class T>
using CommandDecoded = Result<T, CommandDecodeReason>;

// How a decoder meets a number that is present and wrong: the host refuses
// the command; unchecked, a handler handed a payload directly (as tests do)
// gets what it would have read: absent, or for a number it clamps, the
// number.
enum class CommandChecking { refuse, none };

struct CommandCoordinates {
  double x = 0;
  double y = 0;
  friend bool operator==(const CommandCoordinates&, const CommandCoordinates&) = default;
};

// Where a pointer command aims: screen coordinates win over a point on the
// main display given in 0...1 of its width and height.
struct PointerTarget {
  std::optional<CommandCoordinates> screen;      // each within ±1e6
  std::optional<CommandCoordinates> normalized;  // each within 0...1
  bool empty() const { return !screen && !normalized; }
  friend bool operator==(const PointerTarget&, const PointerTarget&) = default;
};

struct FocusAppCommand {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> appName;
  friend bool operator==(const FocusAppCommand&, const FocusAppCommand&) = default;
};

struct OpenAppCommand {
  std::optional<std::vector<std::string>> bundleIdentifiers;  // the text elements of the list
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> appName;
  friend bool operator==(const OpenAppCommand&, const OpenAppCommand&) = default;
};

struct FocusWindowCommand {
  std::optional<std::string> kind;  // "browserTab" aims at a browser's tab
  std::optional<std::string> windowId;
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> appName;
  std::optional<std::string> bundleIdentifier;
  std::optional<int> browserWindowIndex;  // 1...10000
  std::optional<int> browserTabIndex;     // 1...10000
  std::optional<std::string> url;         // the tab's address, as the controller saw it
  bool isBrowserTab() const { return kind == "browserTab"; }
  friend bool operator==(const FocusWindowCommand&, const FocusWindowCommand&) = default;
};

// The marks a benchmark puts on any command; the typing surface reads them
// off keyboard text.
struct BenchmarkMarks {
  std::optional<std::int64_t> sequence;             // 0...2^31-1
  std::optional<std::int64_t> typedCharacterCount;  // 0...10^7
  std::optional<int> red, green, blue;              // 0...255
  std::optional<double> normalizedX, normalizedY;   // 0...1 once checked
  friend bool operator==(const BenchmarkMarks&, const BenchmarkMarks&) = default;
};

struct KeyboardTextCommand {
  std::optional<std::string> text;
  BenchmarkMarks benchmark;
  friend bool operator==(const KeyboardTextCommand&, const KeyboardTextCommand&) = default;
};

// A key press: the key's wire name, the held modifiers' wire names, and how
// many times it is pressed.
struct KeyboardShortcutCommand {
  std::optional<std::string> key;
  std::optional<std::vector<std::string>> modifiers;
  std::optional<int> repeatCount;  // 1...50
  friend bool operator==(const KeyboardShortcutCommand&, const KeyboardShortcutCommand&) = default;
};

struct PointerClickCommand {
  PointerTarget at;
  std::optional<std::string> button;
  std::optional<int> clickCount;  // 1...3
  std::optional<std::vector<std::string>> modifiers;
  friend bool operator==(const PointerClickCommand&, const PointerClickCommand&) = default;
};

// "pointer_button_down" when pressed, "pointer_button_up" when not.
struct PointerButtonCommand {
  bool pressed = true;
  PointerTarget at;
  std::optional<std::string> button;
  friend bool operator==(const PointerButtonCommand&, const PointerButtonCommand&) = default;
};

struct PointerDragCommand {
  PointerTarget from;
  PointerTarget to;
  std::optional<CommandCoordinates> delta;  // each within ±100000
  std::optional<std::string> button;
  friend bool operator==(const PointerDragCommand&, const PointerDragCommand&) = default;
};

struct PointerDragMoveCommand {
  PointerTarget at;
  PointerTarget to;
  std::optional<CommandCoordinates> delta;  // each within ±100000
  std::optional<std::string> button;
  friend bool operator==(const PointerDragMoveCommand&, const PointerDragMoveCommand&) = default;
};

struct PointerMoveCommand {
  std::optional<CommandCoordinates> delta;  // each within ±100000
  friend bool operator==(const PointerMoveCommand&, const PointerMoveCommand&) = default;
};

struct ScrollCommand {
  std::optional<std::int32_t> deltaX;  // whole steps within ±100000
  std::optional<std::int32_t> deltaY;
  PointerTarget at;  // read leniently: a pair out of range aims nowhere
  friend bool operator==(const ScrollCommand&, const ScrollCommand&) = default;
};

struct GamepadCapabilitiesCommand {
  friend bool operator==(const GamepadCapabilitiesCommand&, const GamepadCapabilitiesCommand&) = default;
};

struct GamepadAxes {
  // Within these once checked; unchecked, any finite number.
  std::optional<double> leftX, leftY, rightX, rightY;  // -1...1
  std::optional<double> leftTrigger, rightTrigger;     // 0...1
  friend bool operator==(const GamepadAxes&, const GamepadAxes&) = default;
};

struct GamepadStateCommand {
  std::optional<std::int64_t> version;  // the sender's snapshot format; the host reads none of it
  std::optional<std::string> sourceId;
  std::optional<std::int64_t> sequence;  // 0...2^31-1
  std::optional<std::string> profile;
  std::optional<double> deadZone;          // 0.03...0.45 once checked
  std::optional<double> mouseSensitivity;  // 0.35...2.5 once checked
  std::optional<std::vector<std::string>> pressedButtons;
  std::optional<GamepadAxes> axes;
  // A flag, or the text "false" for off; anything else is on.
  std::optional<bool> isActive;
  std::optional<std::string> sentAt;  // as the sender wrote it
  friend bool operator==(const GamepadStateCommand&, const GamepadStateCommand&) = default;
};

// The command that carries one gamepad report: all ten members present.
GamepadStateCommand gamepadStateCommand(const VantrelGamepadState& state);

struct ClipboardSetCommand {
  std::optional<std::string> text;
  friend bool operator==(const ClipboardSetCommand&, const ClipboardSetCommand&) = default;
};

struct ClipboardPasteCommand {
  std::optional<std::string> text;
  friend bool operator==(const ClipboardPasteCommand&, const ClipboardPasteCommand&) = default;
};

struct ClipboardCopySelectionCommand {
  friend bool operator==(const ClipboardCopySelectionCommand&, const ClipboardCopySelectionCommand&) = default;
};

// Phone media uploads, in pieces. Bounds shared with the upload handlers.
inline constexpr std::int64_t kPhoneMediaUploadMaxBytes = 2'000'000'000;
inline constexpr std::int64_t kPhoneMediaUploadMaxChunkBytes = 786'432;

struct PhoneMediaUploadBeginCommand {
  std::optional<std::string> uploadId;
  std::optional<std::string> fileName;
  std::optional<std::string> contentType;
  std::optional<std::int64_t> byteLength;   // 0...kPhoneMediaUploadMaxBytes
  std::optional<std::int64_t> totalChunks;  // 0...100000
  friend bool operator==(const PhoneMediaUploadBeginCommand&, const PhoneMediaUploadBeginCommand&) = default;
};

struct PhoneMediaUploadChunkCommand {
  std::optional<std::string> uploadId;
  std::optional<std::int64_t> chunkIndex;  // 0...100000
  std::optional<std::int64_t> byteOffset;
  std::optional<std::int64_t> byteLength;  // 0...kPhoneMediaUploadMaxChunkBytes
  std::optional<std::string> dataBase64;
  friend bool operator==(const PhoneMediaUploadChunkCommand&, const PhoneMediaUploadChunkCommand&) = default;
};

struct PhoneMediaUploadFinishCommand {
  std::optional<std::string> uploadId;
  friend bool operator==(const PhoneMediaUploadFinishCommand&, const PhoneMediaUploadFinishCommand&) = default;
};

struct PhoneMediaUploadCancelCommand {
  std::optional<std::string> uploadId;
  friend bool operator==(const PhoneMediaUploadCancelCommand&, const PhoneMediaUploadCancelCommand&) = default;
};

CommandDecoded<PhoneMediaUploadBeginCommand> decodePhoneMediaUploadBegin(
    const JSONObject& payload, CommandChecking checking = CommandChecking::refuse);
CommandDecoded<PhoneMediaUploadChunkCommand> decodePhoneMediaUploadChunk(
    const JSONObject& payload, CommandChecking checking = CommandChecking::refuse);
PhoneMediaUploadFinishCommand decodePhoneMediaUploadFinish(const JSONObject& payload);
PhoneMediaUploadCancelCommand decodePhoneMediaUploadCancel(const JSONObject& payload);
JSONObject encodeCommand(const PhoneMediaUploadBeginCommand& command);
JSONObject encodeCommand(const PhoneMediaUploadChunkCommand& command);
JSONObject encodeCommand(const PhoneMediaUploadFinishCommand& command);
JSONObject encodeCommand(const PhoneMediaUploadCancelCommand& command);

// The Codex reads: each is read again past the bridge's cache when forced.
struct CodexSnapshotCommand {
  std::optional<bool> force;
  friend bool operator==(const CodexSnapshotCommand&, const CodexSnapshotCommand&) = default;
};

struct CodexArchivesCommand {
  std::optional<bool> force;
  friend bool operator==(const CodexArchivesCommand&, const CodexArchivesCommand&) = default;
};

struct CodexSessionCommand {
  std::optional<std::string> sessionId;
  std::optional<std::string> sourcePath;
  friend bool operator==(const CodexSessionCommand&, const CodexSessionCommand&) = default;
};

CodexSnapshotCommand decodeCodexSnapshot(const JSONObject& payload);
CodexArchivesCommand decodeCodexArchives(const JSONObject& payload);
CodexSessionCommand decodeCodexSession(const JSONObject& payload);
JSONObject encodeCommand(const CodexSnapshotCommand& command);
JSONObject encodeCommand(const CodexArchivesCommand& command);
// "codex_action": the action's own record, decoded by CodexAction::fromJSONObject.
JSONObject encodeCommand(const CodexAction& command);
// The reason when the action's window is an object that does not read as a
// "focus_window" selector (the host judges it as one).
std::optional<CommandDecodeReason> checkCodexAction(const JSONObject& payload);
JSONObject encodeCommand(const CodexSessionCommand& command);

using HostCommand =
    std::variant<FocusAppCommand, OpenAppCommand, FocusWindowCommand, KeyboardTextCommand, KeyboardShortcutCommand,
                 PointerClickCommand, PointerButtonCommand, PointerDragCommand, PointerDragMoveCommand,
                 PointerMoveCommand, ScrollCommand, GamepadCapabilitiesCommand, GamepadStateCommand,
                 ClipboardSetCommand, ClipboardPasteCommand, ClipboardCopySelectionCommand>;

// The checked decoders.
CommandDecoded<FocusAppCommand> decodeFocusApp(const JSONObject& payload,
                                               CommandChecking checking = CommandChecking::refuse);
CommandDecoded<OpenAppCommand> decodeOpenApp(const JSONObject& payload,
                                             CommandChecking checking = CommandChecking::refuse);
CommandDecoded<FocusWindowCommand> decodeFocusWindow(const JSONObject& payload,
                                                     CommandChecking checking = CommandChecking::refuse);
CommandDecoded<KeyboardTextCommand> decodeKeyboardText(const JSONObject& payload,
                                                       CommandChecking checking = CommandChecking::refuse);
CommandDecoded<KeyboardShortcutCommand> decodeKeyboardShortcut(const JSONObject& payload,
                                                               CommandChecking checking = CommandChecking::refuse);
CommandDecoded<PointerClickCommand> decodePointerClick(const JSONObject& payload,
                                                       CommandChecking checking = CommandChecking::refuse);
CommandDecoded<PointerButtonCommand> decodePointerButton(const JSONObject& payload, bool pressed,
                                                         CommandChecking checking = CommandChecking::refuse);
CommandDecoded<PointerDragCommand> decodePointerDrag(const JSONObject& payload,
                                                     CommandChecking checking = CommandChecking::refuse);
CommandDecoded<PointerDragMoveCommand> decodePointerDragMove(const JSONObject& payload,
                                                             CommandChecking checking = CommandChecking::refuse);
CommandDecoded<PointerMoveCommand> decodePointerMove(const JSONObject& payload,
                                                     CommandChecking checking = CommandChecking::refuse);
CommandDecoded<ScrollCommand> decodeScroll(const JSONObject& payload,
                                           CommandChecking checking = CommandChecking::refuse);
CommandDecoded<GamepadStateCommand> decodeGamepadState(const JSONObject& payload,
                                                       CommandChecking checking = CommandChecking::refuse);
CommandDecoded<ClipboardSetCommand> decodeClipboardSet(const JSONObject& payload,
                                                       CommandChecking checking = CommandChecking::refuse);
CommandDecoded<ClipboardPasteCommand> decodeClipboardPaste(const JSONObject& payload,
                                                           CommandChecking checking = CommandChecking::refuse);
// The marks alone, read off any payload (the typing surface's own command
// carries them too). Unchecked: the host refuses bad marks on every command
// before decoding it.
BenchmarkMarks readBenchmarkMarks(const JSONObject& payload);
// The reason when a mark is present and wrong on a command of `type`.
std::optional<CommandDecodeReason> checkBenchmarkMarks(std::string_view type, const JSONObject& payload);

// The record of a host command of `type`; absent when the type is not one of
// these (another family's, or unknown).
std::optional<CommandDecoded<HostCommand>> decodeHostCommand(std::string_view type, const JSONObject& payload,
                                                             CommandChecking checking = CommandChecking::refuse);

// The encoders.
JSONObject encodeCommand(const FocusAppCommand& command);
JSONObject encodeCommand(const OpenAppCommand& command);
JSONObject encodeCommand(const FocusWindowCommand& command);
JSONObject encodeCommand(const KeyboardTextCommand& command);
JSONObject encodeCommand(const KeyboardShortcutCommand& command);
JSONObject encodeCommand(const PointerClickCommand& command);
JSONObject encodeCommand(const PointerButtonCommand& command);
JSONObject encodeCommand(const PointerDragCommand& command);
JSONObject encodeCommand(const PointerDragMoveCommand& command);
JSONObject encodeCommand(const PointerMoveCommand& command);
JSONObject encodeCommand(const ScrollCommand& command);
JSONObject encodeCommand(const GamepadCapabilitiesCommand& command);
JSONObject encodeCommand(const GamepadStateCommand& command);
JSONObject encodeCommand(const ClipboardSetCommand& command);
JSONObject encodeCommand(const ClipboardPasteCommand& command);
JSONObject encodeCommand(const ClipboardCopySelectionCommand& command);
JSONObject encodeCommand(const HostCommand& command);

// The wire type of a record: "pointer_click", "keyboard_shortcut", ...
std::string_view commandType(const HostCommand& command);

// Every command a controller sends: one the host's command execution
// performs, or one of the families handled beside it (phone media uploads,
// Codex).
using ControllerCommand = std::variant<HostCommand, PhoneMediaUploadBeginCommand, PhoneMediaUploadChunkCommand,
                                       PhoneMediaUploadFinishCommand, PhoneMediaUploadCancelCommand,
                                       CodexSnapshotCommand, CodexArchivesCommand, CodexSessionCommand, CodexAction>;

JSONObject encodeCommand(const ControllerCommand& command);
std::string_view commandType(const ControllerCommand& command);

}  // namespace vantrel
