#pragma once
// The connected host's sections of the detail screen: the "Connection"
// readiness button, the "Screen" and "Controls" sections' enablement and
// texts, the fixed key tables, the two system shortcuts and the inline
// preview's height.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "controller/model/ModelTypes.h"
#include "core/model/Devices.h"

namespace vantrel {

// "Mac", "Windows PC", "Linux PC" or "Computer" by the platform text.
std::string deviceKindLabel(const std::optional<Device>& device);

struct SessionControlsInput {
  bool sessionLive = false;
  std::string textCommand;
  bool isPhoneMediaUploading = false;
  std::string kindLabel;
};

struct SessionControlsPresentation {
  bool openFullScreenEnabled = false;
  bool openSwitcherEnabled = false;
  bool typeTextEnabled = false;
  bool uploadEnabled = false;
  bool audioEnabled = false;
  bool showsUploadProgress = false;
  std::string uploadTitle;
  std::string clipboardPlaceholder;
  std::string sendClipboardTitle;
  friend bool operator==(const SessionControlsPresentation&, const SessionControlsPresentation&) = default;
};
SessionControlsPresentation sessionControls(const SessionControlsInput& input);

struct ReadinessButtonPresentation {
  std::string title;
  std::string symbol;
  bool enabled = true;
  friend bool operator==(const ReadinessButtonPresentation&, const ReadinessButtonPresentation&) = default;
};
ReadinessButtonPresentation readinessButton(bool isTravelReadinessRunning);

// The app workspace laid over the screen: a Codex profile opens at once, a
// general one only once a live session is ensured.
bool appProfileOpensAtOnce(AppProfile::Template profileTemplate);
enum class AppWorkspaceContent { loading, generic, codex };
AppWorkspaceContent appWorkspaceContent(const std::optional<AppProfile>& selectedProfile);
std::string_view workspaceViewFile(AppWorkspaceContent content);

// Points: 300 without a frame, else 430 * height / width within 240..430.
double screenPreviewHeight(std::optional<std::int64_t> frameWidth, std::optional<std::int64_t> frameHeight);

// Key name sent, symbol shown.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModifierKeys{
    {{"command", "command"}, {"option", "option"}, {"control", "control"}, {"shift", "shift"}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSpecialKeys{{{"escape", "esc"},
                                                                                            {"return", "return"},
                                                                                            {"tab", "tab"},
                                                                                            {"left", "arrow.left"},
                                                                                            {"up", "arrow.up"},
                                                                                            {"down", "arrow.down"},
                                                                                            {"right", "arrow.right"}}};

// A system shortcut sent as a "keyboard_shortcut" command with the one
// modifier "command".
struct ShortcutCommand {
  std::string_view title;
  std::string_view symbol;
  std::string_view key;
};
inline constexpr std::array<ShortcutCommand, 2> kShortcutCommands{
    {{"Spotlight", "magnifyingglass", "space"}, {"Command-Tab", "rectangle.2.swap", "tab"}}};

}  // namespace vantrel
