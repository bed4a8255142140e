#pragma once
// An in-process stand-in for the hosted control plane: an HTTP/1.1 server on
// 127.0.0.1 (ephemeral port) with its own thread.
//
// Two layers answer a request:
//  1. Scripted replies: a test queues canned replies for a method and path
//     (status, headers, body, a delay, a dropped connection, or a chunked
//     event stream with pauses); each is used once, in order.
//  2. A stateful default: enrollment requests (create, claim, approve),
//     sessions (create, get, end, pending and active lists, accept,
//     transport), signals with a sequence per session (paged reads and an
//     event stream), the command queue and the latest screen frame.
// Every request is recorded (method, path, query, headers, body).
//
// Routes under /v1/controllers/, /v1/owner/ (but its status) and /v1/agent/ want a bearer token
// (any value); without one they answer 401 {"error":"unauthorized"}.
//
// The native account sign-in: GET /account/sign-in stands for the web page
// with a user who signs in at once; it answers a 302 to the installation's
// callback URL with a fresh code and the attempt's state. The redeem route
// checks the code's binding and the PKCE S256 challenge against the
// verifier, once per code; the native-session routes activate and revoke
// the redeemed tokens for the installation that redeemed them; the account
// reads (me, owner identity) answer for those sessions and for plain tokens
// a test registers.
//
// Local authorization assertions: POST .../v2/assertions issues a one-time
// assertion for the request's host, ceremony and controller key (201);
// POST .../v2/assertions/redeem answers authorized for the owner kOwnerId
// once, when the claims match what was issued; a second redemption is 409,
// an expired one 410, an unknown one 404. Both want a bearer token.
//
// Same-account local access: POST /v1/account/local-direct-access/proofs
// issues a proof for a device and controller key (201); the device redeems
// it once at .../proofs/redeem, authorized for kOwnerId when the device and
// key match; a second redemption is 409, an unknown proof 404.
//
// Include only from async test code (pulls in asio's coroutine types).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/services/HttpTransport.h"

namespace vantrel::test {

struct RecordedRequest {
  std::string method;
  std::string path;   // raw, as sent (percent-encoding kept)
  std::string query;  // raw, without "?"
  std::vector<HttpHeader> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
  std::optional<std::string> queryItem(std::string_view name) const;  // percent-decoded
};

struct CannedReply {
  struct Chunk {
    std::chrono::milliseconds pauseBefore{0};
    std::string data;
  };

  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool dropConnection = false;         // after the delay, close without a reply
  // A chunked body instead of `body`: each chunk after its pause; then the
  // stream stays open for `holdOpen` (or until the client leaves) and ends.
  bool streamed = false;
  std::vector<Chunk> chunks;
  std::chrono::milliseconds holdOpen{0};

  static CannedReply json(int status, std::string body);
  static CannedReply dropped(std::chrono::milliseconds delay = {});
  static CannedReply eventStream(std::vector<Chunk> chunks, std::chrono::milliseconds holdOpen = {});
};

class FakeControlPlane {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: ephemeral
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    // Heartbeat events on the signal event stream.
    std::chrono::milliseconds heartbeatInterval{15'000};
    // Serve over TLS (https://127.0.0.1) with a certificate from a CA made
    // at start; clients trust it through caFile().
    bool tls = false;
    // How long an issued assertion stays redeemable; negative issues one
    // that has already expired.
    std::chrono::seconds assertionLifetime{300};
  };

  // Identities the stateful default writes into its records.
  static constexpr const char* kOwnerId = "owner_1";
  static constexpr const char* kControllerId = "controller_1";
  static constexpr const char* kDeviceId = "device_1";
  static constexpr const char* kAccountUserId = "user_1";

  FakeControlPlane();
  explicit FakeControlPlane(Options options);
  FakeControlPlane(const FakeControlPlane&) = delete;
  FakeControlPlane& operator=(const FakeControlPlane&) = delete;
  ~FakeControlPlane();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", or "https://127.0.0.1:<tls port>" with tls.
  std::string baseURL() const;
  // The PEM file of the test CA; empty without tls.
  std::string caFile() const;

  // ---- scripting ----
  // Queues a reply for `method` and raw `path` (no query); used before the
  // stateful default, once each, in order.
  void enqueue(std::string method, std::string path, CannedReply reply);
  std::size_t pendingReplies() const;

  // ---- recorded traffic ----
  std::vector<RecordedRequest> requests() const;
  // Those with this method and raw path.
  std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view path) const;
  void clearRequests();
  // Waits (real time) until at least `count` requests were recorded.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Signal event streams open right now.
  std::size_t openEventStreams() const;
  bool waitForOpenEventStreams(std::size_t count, std::chrono::milliseconds timeout) const;

  // ---- state, for seeding and assertions ----
  // A session of kDeviceId waiting for the agent's accept.
  RemoteSession addPendingSession(JSONObject metadata = {});
  std::optional<RemoteSession> session(const std::string& id) const;
  // Appends a signal as the given sender would post it; returns it stored.
  VantrelSignal addSignal(const std::string& sessionId, std::string sender, std::string type, JSONObject payload);
  std::vector<VantrelSignal> signals(const std::string& sessionId) const;
  std::vector<RemoteCommand> commands() const;
  std::optional<ScreenFrame> latestFrame(const std::string& sessionId) const;
  // A session the agent already accepted, dated as given (ISO 8601 texts).
  RemoteSession addActiveSession(JSONObject metadata, std::string createdAt,
                                 std::optional<std::string> acceptedAt = std::nullopt);
  // Queues a command for the agent as a controller would post it.
  RemoteCommand addCommand(const std::string& sessionId, std::string type, JSONObject payload);
  // Approves a pending enrollment as a controller would; false for an unknown code.
  bool approveEnrollment(const std::string& code);
  // Closes a pending enrollment with "denied" or "expired"; false for an unknown code.
  bool closeEnrollment(const std::string& code, const std::string& status);
  // Native account sessions the fake has handed out and not revoked.
  bool isNativeSession(const std::string& token) const;
  // Who an account token belongs to, for GET /v1/account/me and
  // /v1/account/owner-identity. Bound native sessions belong to kAccountUserId
  // (owner kOwnerId); plain tokens are registered here.
  struct AccountHolder {
    std::string userId;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::string ownerId;
  };
  void addPlainAccountSession(const std::string& token, AccountHolder holder);
  // The account's owner: GET /v1/account/me carries it once POST
  // /v1/account/owner created it for that user.
  // The owner's bootstrap (x-bootstrap-token kBootstrapToken) and devices:
  // GET /v1/owner/status, POST /v1/bootstrap/owner, /v1/bootstrap/controllers
  // and /v1/owner/controllers, GET /v1/controllers/devices.
  static constexpr const char* kBootstrapToken = "bootstrap-secret";
  void addOwnerDevice(Device device);
  void setOwnerExists(bool exists);
  // Ends every open signal event stream with a "close" event.
  void closeEventStreams(std::string reason);

  struct State;
  struct Runtime;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vantrel::test
