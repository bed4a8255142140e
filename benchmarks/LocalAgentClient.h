#pragma once
// What the local-API benchmarks share: one request per connection with the
// time of each phase, percentiles, and a controller key paired with the
// pairing code and approved through the agent's token folder as the owner
// would, with a session opened for it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/Result.h"
#include "tests/agent/commands/CommandSealing.h"

namespace vantrel::bench {

struct Reply {
  int status = 0;
  std::string body;
};

using Instant = std::chrono::steady_clock::time_point;

// When each phase of one exchange ended.
struct Marks {
  Instant connected;
  Instant written;
  Instant firstByte;
  Instant closed;
};

// One request on its own connection, read until the agent closes it.
inline std::optional<Reply> exchange(std::uint16_t port, const std::string& method, const std::string& target,
                                     const std::string& authorization, const std::string& body = {},
                                     Marks* marks = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  Marks local;
  local.connected = std::chrono::steady_clock::now();
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  std::string_view rest = request;
  while (!rest.empty()) {
    const auto n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  local.written = std::chrono::steady_clock::now();
  std::string wire;
  char buffer[16 * 1024];
  while (true) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (wire.empty()) local.firstByte = std::chrono::steady_clock::now();
    wire.append(buffer, static_cast<std::size_t>(n));
  }
  local.closed = std::chrono::steady_clock::now();
  ::close(fd);
  if (marks) *marks = local;
  if (!wire.starts_with("HTTP/1.1 ") || wire.size() < 12) return std::nullopt;
  const auto headEnd = wire.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  return Reply{std::stoi(wire.substr(9, 3)), wire.substr(headEnd + 4)};
}

inline double percentile(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

inline double millisBetween(Instant from, Instant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A controller key the owner approved, and the host it talks to.
struct ApprovedController {
  std::uint16_t port = 0;
  DeviceIdentity identity = DeviceIdentity::generate();
  std::string authorization;
  std::string hostKey;
  std::string deviceId;

  // Pairs with the stored pairing code and approves every waiting key.
  static Result<ApprovedController, std::string> pair(std::uint16_t port, const std::string& tokenDir) {
    auto store = FileTokenStore::open(tokenDir);
    if (!store) return Unexpected{"token store: " + store.error().description()};
    auto code = store->read(VantrelTokenKey::localPairingCode);
    if (!code || !*code) return Unexpected{std::string("no pairing code stored")};

    auto probe = exchange(port, "GET", "/v1/local/device?challenge=" + randomBase64URLNonce(), "");
    if (!probe || probe->status != 200) return Unexpected{std::string("device probe failed")};
    auto device = json::decode<DeviceResponse>(probe->body);
    if (!device || !device->device.publicKey) return Unexpected{std::string("device probe unreadable")};

    ApprovedController controller;
    controller.port = port;
    controller.hostKey = *device->device.publicKey;
    controller.deviceId = device->device.id;
    controller.authorization = "Bearer local.v1." + **code + "." + controller.identity.publicKeyBase64URL();
    exchange(port, "GET", "/v1/controllers/devices", controller.authorization);
    VantrelControllerApproval ledger(*store);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, **code);
    if (!bucket) return Unexpected{"ledger: " + bucket.error().description()};
    for (const auto& pending : ledger.pendingControllers(*bucket))
      (void)ledger.approve(*bucket, pending.fingerprint, "owner");
    auto devices = exchange(port, "GET", "/v1/controllers/devices", controller.authorization);
    if (!devices || devices->status != 200) return Unexpected{std::string("the controller key was not approved")};
    return controller;
  }

  Result<RemoteSession, std::string> createSession(JSONObject metadata) const {
    CreateSessionPayload create{deviceId, "direct-local", std::move(metadata)};
    auto created = exchange(port, "POST", "/v1/controllers/sessions", authorization, json::encode(create).value());
    if (!created || created->status != 201)
      return Unexpected{"no session: " + (created ? created->body : std::string())};
    return json::decode<SessionResponse>(created->body).value().session;
  }

  // `type` with `payload`, sealed for the session, as a command body.
  std::string sealedCommand(const std::string& sessionId, const std::string& type, JSONObject payload,
                            const std::string& replayId) const {
    EnqueueCommandPayload command{
        std::string(kEncryptedCommandType),
        testing::sealedEnvelope(
            testing::plainCommand(type, std::move(payload), sessionId, replayId, std::chrono::system_clock::now()),
            identity, hostKey, sessionId),
        std::nullopt};
    return json::encode(command).value();
  }

  std::optional<Reply> send(const std::string& method, const std::string& target, const std::string& body = {},
                            Marks* marks = nullptr) const {
    return exchange(port, method, target, authorization, body, marks);
  }
};

}  // namespace vantrel::bench
