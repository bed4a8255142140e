#pragma once
// Finding and naming the Tailscale command-line tool, for the MagicDNS
// lookups, the private-mesh set-up and the readiness report.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Where the Tailscale command-line tool may be, in lookup order: the other
// platform's app bundle and package managers, then the Linux packages.
inline constexpr std::array<std::string_view, 4> kTailscaleCommandCandidates{
    "/Applications/Tailscale.app/Contents/MacOS/Tailscale",
    "/usr/local/bin/tailscale",
    "/opt/homebrew/bin/tailscale",
    "/usr/bin/tailscale",
};

// The tool's path (or "tailscale" when none was found) and
// " serve --bg http://127.0.0.1:<port>". The path is not quoted.
std::string tailscaleServeCommand(std::int64_t port, const std::optional<std::string>& commandPath);

// A regular file this process may execute.
bool isExecutableFile(const std::string& path);

// The first candidate that `isExecutable` accepts (by default
// `isExecutableFile`), or none when the tool is not installed.
std::optional<std::string> findTailscaleCommand(
    const std::function<bool(const std::string&)>& isExecutable = isExecutableFile);

}  // namespace vantrel
