#include "agent/tailscale/TailscaleLocalAPI.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/encoding/Base64.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"

namespace vantrel::TailscaleLocalAPI {
namespace fs = std::filesystem;

namespace {

// Entry names of a directory, sorted; none when it cannot be listed.
std::vector<std::string> sortedEntryNames(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// At most the read limit of the file's bytes, as UTF-8 text; nothing when it
// cannot be opened or read or is not UTF-8.
std::optional<std::string> readCredentialText(const fs::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  std::string bytes(kCredentialReadLimit, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  bytes.resize(total);
  if (!isValidUTF8(bytes)) return std::nullopt;
  return bytes;
}

bool isPresentableToken(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E && byte != ':';
  });
}

std::optional<int> parsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Leading zeros are digits like any other; only the value must fit.
    if (value > 0x7fffffff) return std::nullopt;
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::string_view text(CredentialProblem problem) {
  switch (problem) {
    case CredentialProblem::unreadable: return "could not be read";
    case CredentialProblem::invalidPort: return "does not name a valid port";
    case CredentialProblem::noPresentableToken: return "carries no token this agent can present";
  }
  return "could not be read";
}

std::vector<fs::path> candidateDirectories(const fs::path& home, const fs::path& fixedDirectory) {
  std::vector<fs::path> directories{fixedDirectory};
  const fs::path containers = home / "Library" / "Group Containers";
  for (const std::string& name : sortedEntryNames(containers)) {
    if (name.ends_with(kGroupContainerSuffix)) directories.push_back(containers / name);
  }
  return directories;
}

std::vector<std::string> credentialFilePaths(const std::vector<fs::path>& directories) {
  std::vector<std::string> paths;
  for (const fs::path& directory : directories) {
    for (const std::string& name : sortedEntryNames(directory)) {
      if (name.starts_with(kCredentialPrefix)) paths.push_back(directory.string() + "/" + name);
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<Credential> credentials(const std::vector<fs::path>& directories,
                                    const std::function<void(const std::string&)>& reporter) {
  std::vector<Credential> found;
  for (const fs::path& directory : directories) {
    for (const std::string& name : sortedEntryNames(directory)) {
      if (!name.starts_with(kCredentialPrefix)) continue;
      auto report = [&](CredentialProblem problem) {
        if (reporter) reporter(directory.string() + "/" + name + " " + std::string(text(problem)));
      };
      auto contents = readCredentialText(directory / name);
      if (!contents) {
        report(CredentialProblem::unreadable);
        continue;
      }
      auto parsed = parseCredential(name, *contents);
      if (auto* problem = std::get_if<CredentialProblem>(&parsed)) {
        report(*problem);
        continue;
      }
      Credential credential = std::get<Credential>(std::move(parsed));
      if (std::find(found.begin(), found.end(), credential) == found.end()) found.push_back(std::move(credential));
    }
  }
  return found;
}

std::variant<Credential, CredentialProblem> parseCredential(std::string_view fileName, std::string_view contents) {
  if (!fileName.starts_with(kCredentialPrefix)) return CredentialProblem::invalidPort;
  std::string_view rest = fileName.substr(kCredentialPrefix.size());
  std::string_view portPart = rest;
  std::optional<std::string_view> tokenPart;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    portPart = rest.substr(0, dash);
    tokenPart = rest.substr(dash + 1);
  }
  auto port = parsePort(portPart);
  if (!port) return CredentialProblem::invalidPort;
  const std::string_view trimmed = trimmedWhitespaceAndNewlines(contents);
  std::string_view token = trimmed;
  if (tokenPart) {
    if (!trimmed.empty()) return CredentialProblem::noPresentableToken;
    token = *tokenPart;
  }
  if (!isPresentableToken(token)) return CredentialProblem::noPresentableToken;
  return Credential{*port, std::string(token)};
}

std::optional<HttpRequest> makeRequest(std::string_view path, int port, std::string_view token) {
  if (path != kStatusPath && path != kServeConfigPath) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  request.headers.push_back(
      {"Authorization", "Basic " + base64EncodedString(bytesFromString(":" + std::string(token)))});
  request.idleTimeout = kRequestTimeout;
  request.maxBodyBytes = kMaxResponseBytes;
  return request;
}

std::optional<HttpRequest> makeSocketRequest(std::string_view path, const fs::path& socketPath) {
  if (path != kStatusPath && path != kServeConfigPath) return std::nullopt;
  if (socketPath.empty() || !socketPath.is_absolute()) return std::nullopt;
  HttpRequest request;
  request.method = "GET";
  request.url = "http://" + std::string(kDaemonSocketHost) + std::string(path);
  request.unixSocketPath = socketPath.string();
  request.idleTimeout = kRequestTimeout;
  request.maxBodyBytes = kMaxResponseBytes;
  return request;
}

bool isSocket(const fs::path& socketPath) {
  std::error_code error;
  return fs::is_socket(socketPath, error);
}

asio::awaitable<std::optional<std::string>> fetch(HttpRequest request, HttpTransport& transport) {
  // The transport follows no redirect (a 3xx is the final answer) and
  // refuses an announced or actual body beyond maxBodyBytes.
  request.maxBodyBytes = kMaxResponseBytes;
  auto response = co_await transport.send(std::move(request));
  if (!response || response->status != 200) co_return std::nullopt;
  co_return std::move(response->body);
}

}  // namespace vantrel::TailscaleLocalAPI
