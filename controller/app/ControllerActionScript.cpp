#include "controller/app/ControllerActionScript.h"

#include <charconv>
#include <sstream>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/PhoneAudioControls.h"

namespace vantrel {
namespace {

std::optional<double> number(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

asio::awaitable<bool> runScriptedAction(VantrelAppModel& model, PhoneAudioRecorderPanel& audioPanel, std::string line) {
  auto self = model.shared_from_this();
  auto panel = audioPanel.shared_from_this();
  const auto space = line.find(' ');
  const std::string action = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  if (action == "keyboard_text") {
    co_await model.sendKeyboardText(argument, true);
  } else if (action == "keyboard_shortcut") {
    co_await model.sendKeyRepeated(argument, {}, 1, true);
  } else if (action == "clipboard_set") {
    co_await model.setMacClipboard(argument, "Mac clipboard synced");
  } else if (action == "focus_window") {
    WindowInfo window;
    window.id = argument;
    co_await model.focusWindowAndRefreshSwitcher(std::move(window));
  } else if (action == "focus_app") {
    co_await model.focusAppAndRefreshSwitcher(argument, std::nullopt);
  } else if (action == "upload_audio") {
    // Named first: GCC 12 cannot keep a braced list's array in a coroutine frame.
    AudioImporterOutcome outcome;
    outcome.files.push_back(std::filesystem::path(argument));
    co_await panel->runImport(std::move(outcome));
  } else if (action == "transport") {
    auto mode = VantrelVideoTransportMode::fromRawValue(argument);
    if (!mode) co_return false;
    co_await model.selectVideoTransportMode(*mode);
  } else if (action == "zoom") {
    std::istringstream parts(argument);
    std::string x, y, width, height;
    parts >> x >> y >> width >> height;
    auto nx = number(x), ny = number(y), nw = number(width), nh = number(height);
    if (!nx || !ny || !nw || !nh) co_return false;
    model.updateZoomViewport(ScreenRect{*nx, *ny, *nw, *nh}, true);
  } else {
    co_return false;
  }
  co_return true;
}

}  // namespace vantrel
