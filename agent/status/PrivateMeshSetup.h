#pragma once
// The status menu's side of a Tailscale private mesh: which private-mesh URL
// this host has (configuration first, then what the Tailscale tool reports),
// whether Tailscale Serve publishes it, the serve command the owner runs,
// and the route code a phone scans. The tool runs with a deadline, its output
// bounded (the Tailscale command-line runner); resolving blocks its thread,
// so the menu resolves off the main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/status/StatusServices.h"
#include "agent/status/StatusTexts.h"
#include "core/util/Environment.h"

namespace vantrel {

// The tailnet domain of MagicDNS names.
inline constexpr std::string_view kMagicDNSSuffix = "ts.net";
inline constexpr std::string_view kRouteCodePrefix = "vantrel://route?kind=private-mesh&url=";
inline constexpr std::string_view kTailscaleAppExecutable = "/Applications/Tailscale.app/Contents/MacOS/Tailscale";
inline constexpr std::chrono::seconds kPrivateMeshToolDeadline{5};

// "https://" + the host of a configured URL under the MagicDNS domain;
// nothing for anything else.
std::optional<std::string> normalizedPrivateMeshURL(std::optional<std::string_view> text);
// The text from the first "{" through the last "}".
std::optional<std::string> jsonObjectText(std::string_view text);
// "vantrel://route?kind=private-mesh&url=" + the URL with "&", "=" and "+"
// (and every character outside a query) percent-encoded.
std::string privateMeshRouteCode(std::string_view url);

// The set-up window's line on Tailscale Serve: its text and colour.
struct PrivateMeshServeStatusLine {
  std::string_view text;
  StatusColor color;
  friend bool operator==(const PrivateMeshServeStatusLine&, const PrivateMeshServeStatusLine&) = default;
};
PrivateMeshServeStatusLine privateMeshServeStatusLine(PrivateMeshSetupPresentation::ServeStatus status);

// The set-up window's buttons, left to right: their titles and the
// selectors of their actions.
struct PrivateMeshSetupButton {
  std::string_view title;
  std::string_view action;
};
inline constexpr PrivateMeshSetupButton kPrivateMeshSetupButtons[] = {
    {"Open", "openURL"},
    {"Copy URL", "copyURL"},
    {"Copy QR Payload", "copyRouteCode"},
    {"Copy Command", "copyServeCommand"},
};

class PrivateMeshSetup {
 public:
  struct Options {
    EnvironmentLookup environment;
    // The folder of "private-mesh-url.txt" ($XDG_DATA_HOME/Vantrel).
    std::filesystem::path dataDirectory;
    // Runs the tool with these arguments: its combined output, or nothing
    // when it could not run. Blocking. Unset: the bounded runner.
    std::function<std::optional<std::string>(const std::vector<std::string>&)> runTool;
    std::function<bool(const std::string&)> isExecutable;  // unset: a regular executable file
  };

  explicit PrivateMeshSetup(Options options);

  std::optional<std::string> privateMeshURL() const;
  std::optional<std::string> privateMeshURLFromServeStatus() const;
  std::optional<std::string> resolvePrivateMeshURL() const;
  PrivateMeshSetupPresentation::ServeStatus privateMeshServeStatus(std::string_view url) const;
  // The tool as the owner types it, then " serve --bg http://127.0.0.1:<port>".
  std::string privateMeshServeCommand(std::uint16_t port) const;
  std::string tailscaleCommandPath() const;
  // Whether any of the tool's known places holds it.
  bool toolInstalled() const;
  // The executable and arguments that run the tool with `arguments`.
  std::vector<std::string> toolCommandLine(const std::vector<std::string>& arguments) const;

 private:
  std::optional<std::string> runTool(const std::vector<std::string>& arguments) const;

  Options options_;
};

}  // namespace vantrel
