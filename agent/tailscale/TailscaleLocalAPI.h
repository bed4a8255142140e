#pragma once
// The Tailscale daemon's LocalAPI: on Linux tailscaled's Unix socket, and
// on the loopback interface where the Tailscale application leaves its port
// and a token in credential files whose names begin with "sameuserproof-".
// This finds them, builds the two GET requests the agent ever sends and runs
// one under a strict policy: the socket or loopback only, a 2 s idle limit,
// no redirect, status 200 and at most 1 MiB of body. Nothing
// here reports an error: every operation gives its result or nothing. Tokens
// are read at run time and never logged or written anywhere.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/services/HttpTransport.h"

namespace vantrel::TailscaleLocalAPI {

// tailscaled's own socket on Linux; it knows its peer by the socket's
// credentials, so no token is sent.
inline constexpr std::string_view kDaemonSocketPath = "/var/run/tailscale/tailscaled.sock";
// The host name the Tailscale clients give the daemon over its socket.
inline constexpr std::string_view kDaemonSocketHost = "local-tailscaled.sock";
inline constexpr std::string_view kFixedCredentialDirectory = "/Library/Tailscale";
inline constexpr std::string_view kGroupContainerSuffix = ".io.tailscale.ipn.macos";
inline constexpr std::string_view kCredentialPrefix = "sameuserproof-";
inline constexpr std::size_t kCredentialReadLimit = 4096;
inline constexpr std::size_t kMaxTokenLength = 256;
inline constexpr std::string_view kStatusPath = "/localapi/v0/status";
inline constexpr std::string_view kServeConfigPath = "/localapi/v0/serve-config";
inline constexpr std::size_t kMaxResponseBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kRequestTimeout{2000};

struct Credential {
  int port = 0;
  std::string token;
  friend bool operator==(const Credential&, const Credential&) = default;
};

enum class CredentialProblem { unreadable, invalidPort, noPresentableToken };
// "could not be read", "does not name a valid port", "carries no token this
// agent can present".
std::string_view text(CredentialProblem problem);

// The fixed directory first, then the home folder's Tailscale group
// containers in name order. `fixedDirectory` is injectable for tests.
std::vector<std::filesystem::path> candidateDirectories(
    const std::filesystem::path& home,
    const std::filesystem::path& fixedDirectory = std::filesystem::path(kFixedCredentialDirectory));

// Paths of every credential file in `directories`, sorted; only names are
// listed, no file is opened.
std::vector<std::string> credentialFilePaths(const std::vector<std::filesystem::path>& directories);

// Every usable credential in discovery order, without duplicates; each
// skipped file is reported once ("<path> <problem text>"), never with its token.
std::vector<Credential> credentials(const std::vector<std::filesystem::path>& directories,
                                    const std::function<void(const std::string&)>& reporter);

std::variant<Credential, CredentialProblem> parseCredential(std::string_view fileName, std::string_view contents);

// A request for one of the two allowed paths on 127.0.0.1:<port> with the
// token as Basic credentials (empty user name); nothing for any other path.
std::optional<HttpRequest> makeRequest(std::string_view path, int port, std::string_view token);

// The same request over the daemon's Unix socket at `socketPath`: no
// credentials, the same limits; nothing for any other path.
std::optional<HttpRequest> makeSocketRequest(std::string_view path, const std::filesystem::path& socketPath);

// Whether a Unix socket exists at `socketPath` (nothing is connected).
bool isSocket(const std::filesystem::path& socketPath);

// The body of a 200 reply within the size limit; nothing for a transport
// error, cancellation, a redirect or any other status, or a larger body.
asio::awaitable<std::optional<std::string>> fetch(HttpRequest request, HttpTransport& transport);

}  // namespace vantrel::TailscaleLocalAPI
