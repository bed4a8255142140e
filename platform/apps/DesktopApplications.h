#pragma once
// Installed applications as the desktop sees them: .desktop entries under
// the XDG application folders. A remote "open this app" names an entry by
// its desktop-file id (the Linux twin of a bundle identifier) or by its name;
// only real application entries are ever launched, and never through a shell.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/Environment.h"
#include "platform/apps/ApplicationLauncher.h"

namespace asio {
class io_context;
}

namespace vantrel {

// A name a caller may look up: not empty, no "/" and no "..".
bool isPlainApplicationName(std::string_view name);

// "$XDG_DATA_HOME/applications" (default ~/.local/share/applications), then
// each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share) + "/applications".
std::vector<std::string> applicationFolders(const EnvironmentLookup& environment);

// The program and arguments of an Exec= line: quoting as the desktop-entry
// format has it, field codes (%f, %U, ...) dropped, "%%" kept as "%".
// Absent when the line is malformed (open quote) or names no program.
std::optional<std::vector<std::string>> execArguments(std::string_view exec);

struct DesktopEntry {
  std::string name;          // Name=
  std::string exec;          // Exec=
  bool application = false;  // Type=Application
  bool hidden = false;       // Hidden=true: the entry counts as deleted
};
// Reads the [Desktop Entry] group of an entry file; absent when unreadable.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);

// Started applications are reaped on `childExits` when they end; it must
// outlive the launcher.
std::unique_ptr<ApplicationLauncher> makeDesktopApplicationLauncher(asio::io_context& childExits,
                                                                    std::vector<std::string> folders);
// Over the process environment's application folders.
std::unique_ptr<ApplicationLauncher> makeDesktopApplicationLauncher(asio::io_context& childExits);

}  // namespace vantrel
