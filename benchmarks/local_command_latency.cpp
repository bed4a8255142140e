// Sealed pointer moves through the running agent's local API, one connection
// each, timed from connect to the end of the reply: pairs a new controller
// key with the pairing code, approves it through the agent's token folder as
// the owner would, opens a local session and sends the moves (alternately
// right and left, so the pointer stays put). Prints the percentiles in ms,
// of the whole exchange and of its phases: connect, request written, the
// agent's turn (request written to the first reply byte) and the rest of the
// reply until the agent closes.
// The session is the web console's (frames on request, no stream), the
// route's own client; "stream" opens a native video session instead, whose
// capture and encoder run beside the commands while no peer answers.
//   local_command_latency <port> <token-dir> [count] [web-console|stream]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/api/LocalPairingRequestProof.h"
#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "tests/agent/commands/CommandSealing.h"

using namespace vantrel;

namespace {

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
std::optional<Reply> exchange(std::uint16_t port, const std::string& method, const std::string& target,
                              const std::string& authorization, const std::string& body = {}, Marks* marks = nullptr) {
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

double percentile(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

double millisBetween(Instant from, Instant to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

void printPercentiles(const char* name, std::vector<double> millis) {
  std::sort(millis.begin(), millis.end());
  std::printf("  %-22s p50 %.3f ms, p95 %.3f ms, p99 %.3f ms, max %.3f ms\n", name, percentile(millis, 0.50),
              percentile(millis, 0.95), percentile(millis, 0.99), millis.back());
}

int fail(const std::string& why) {
  std::fprintf(stderr, "local_command_latency: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: local_command_latency <port> <token-dir> [count]\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const std::string tokenDir = argv[2];
  const int count = argc > 3 ? std::stoi(argv[3]) : 300;
  const std::string kind = argc > 4 ? argv[4] : "web-console";
  if (kind != "web-console" && kind != "stream") return fail("session kind is web-console or stream");

  auto store = FileTokenStore::open(tokenDir);
  if (!store) return fail("token store: " + store.error().description());
  auto code = store->read(VantrelTokenKey::localPairingCode);
  if (!code || !*code) return fail("no pairing code stored");

  auto probe = exchange(port, "GET", "/v1/local/device?challenge=" + randomBase64URLNonce(), "");
  if (!probe || probe->status != 200) return fail("device probe failed");
  auto device = json::decode<DeviceResponse>(probe->body);
  if (!device || !device->device.publicKey) return fail("device probe unreadable");
  const std::string hostKey = *device->device.publicKey;

  // Pair, and approve the waiting key as the owner.
  const DeviceIdentity controller = DeviceIdentity::generate();
  const std::string authorization = "Bearer local.v1." + **code + "." + controller.publicKeyBase64URL();
  exchange(port, "GET", "/v1/controllers/devices", authorization);
  VantrelControllerApproval ledger(*store);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, **code);
  if (!bucket) return fail("ledger: " + bucket.error().description());
  for (const auto& pending : ledger.pendingControllers(*bucket))
    (void)ledger.approve(*bucket, pending.fingerprint, "owner");
  auto devices = exchange(port, "GET", "/v1/controllers/devices", authorization);
  if (!devices || devices->status != 200) return fail("the controller key was not approved");

  JSONObject metadata;
  if (kind == "web-console") {
    metadata = JSONObject{{"requestedVideoTransport", JSONValue::string("encrypted_jpeg")},
                          {"videoTransportFallback", JSONValue::string("encrypted_jpeg")},
                          {"webConsole", JSONValue::boolean(true)},
                          {"client", JSONValue::string("web")}};
  }
  CreateSessionPayload create{device->device.id, "direct-local", metadata};
  auto created = exchange(port, "POST", "/v1/controllers/sessions", authorization, json::encode(create).value());
  if (!created || created->status != 201) return fail("no session: " + (created ? created->body : std::string()));
  const RemoteSession session = json::decode<SessionResponse>(created->body).value().session;
  const std::string target = "/v1/controllers/sessions/" + session.id + "/commands";

  std::vector<double> millis, connecting, writing, agentTurn, rest;
  millis.reserve(static_cast<std::size_t>(count));
  int errors = 0;
  for (int i = 0; i < count; ++i) {
    const double step = i % 2 == 0 ? 1 : -1;
    JSONObject move{{"deltaX", JSONValue::number(step)}, {"deltaY", JSONValue::number(0)}};
    EnqueueCommandPayload command{
        std::string(kEncryptedCommandType),
        testing::sealedEnvelope(testing::plainCommand("pointer_move", move, session.id, "move-" + std::to_string(i),
                                                      std::chrono::system_clock::now()),
                                controller, hostKey, session.id),
        std::nullopt};
    const std::string body = json::encode(command).value();
    Marks marks;
    const auto start = std::chrono::steady_clock::now();
    auto reply = exchange(port, "POST", target, authorization, body, &marks);
    const auto elapsed = millisBetween(start, std::chrono::steady_clock::now());
    if (!reply || reply->status != 201 || reply->body.find("\"succeeded\"") == std::string::npos) {
      ++errors;
      continue;
    }
    millis.push_back(elapsed);
    connecting.push_back(millisBetween(start, marks.connected));
    writing.push_back(millisBetween(marks.connected, marks.written));
    agentTurn.push_back(millisBetween(marks.written, marks.firstByte));
    rest.push_back(millisBetween(marks.firstByte, marks.closed));
  }
  exchange(port, "POST", "/v1/controllers/sessions/" + session.id + "/end", authorization, "{}");
  if (millis.empty()) return fail("no command succeeded");
  std::sort(millis.begin(), millis.end());
  std::printf(
      "sealed pointer_move x%d, %s session (one connection each): p50 %.3f ms, p95 %.3f ms, p99 %.3f ms, max %.3f ms, "
      "errors %d\n",
      count, kind.c_str(), percentile(millis, 0.50), percentile(millis, 0.95), percentile(millis, 0.99), millis.back(),
      errors);
  printPercentiles("connect", std::move(connecting));
  printPercentiles("write request", std::move(writing));
  printPercentiles("agent's turn", std::move(agentTurn));
  printPercentiles("rest of reply, close", std::move(rest));
  return errors == 0 ? 0 : 1;
}
