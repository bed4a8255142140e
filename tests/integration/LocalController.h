#pragma once
// A controller of the real agent over its local API, whose key the owner
// approved before the agent started: the pairing code and the approval are
// written into the agent's token folder. It reads the host's key, opens
// sessions and sends sealed commands as a controller on the network would.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "platform/http/CurlTransport.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel::test {

class LocalController {
 public:
  static constexpr const char* kPairingCode = "31415926";

  // Stores the pairing code and approves this controller's key under it.
  explicit LocalController(const std::filesystem::path& tokens) {
    auto store = FileTokenStore::open(tokens);
    EXPECT_TRUE(store.ok());
    if (!store.ok()) return;
    EXPECT_TRUE(store->write(kPairingCode, VantrelTokenKey::localPairingCode));
    VantrelControllerApproval ledger(*store);
    auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, kPairingCode);
    EXPECT_TRUE(bucket.ok());
    if (!bucket.ok()) return;
    const std::string key = identity_.publicKeyBase64URL();
    EXPECT_TRUE(ledger.admit(*bucket, key, "127.0.0.1").ok());
    EXPECT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), "owner").ok());
  }

  // Reads the host's record from the running agent.
  void connect(const std::string& base) {
    base_ = base;
    LocalAgentReply probe = send("GET", "/v1/local/device?challenge=" + randomBase64URLNonce(), {}, false);
    ASSERT_EQ(probe.status, 200) << probe.body;
    auto device = json::decode<DeviceResponse>(probe.body);
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(device->device.publicKey.has_value());
    hostKey_ = *device->device.publicKey;
    deviceId_ = device->device.id;
    device_ = device->device;
  }

  LocalAgentReply send(const std::string& method, const std::string& target, std::optional<std::string> body = {},
                       bool authorized = true) {
    std::vector<HttpHeader> headers;
    if (authorized) {
      headers.push_back(
          {"Authorization", std::string("Bearer local.v1.") + kPairingCode + "." + identity_.publicKeyBase64URL()});
    }
    return sendToLocalAgent(*transport_, base_, method, target, std::move(headers), std::move(body));
  }

  RemoteSession createSession() {
    CreateSessionPayload create{deviceId_, "direct-local", {{"webConsole", JSONValue::boolean(true)}}};
    LocalAgentReply created = send("POST", "/v1/controllers/sessions", json::encode(create).value());
    EXPECT_EQ(created.status, 201) << created.body;
    auto session = json::decode<SessionResponse>(created.body);
    return session.ok() ? session->session : RemoteSession{};
  }

  // A command sealed for `sessionId` as the host answered it; a command that
  // got no record back has status "http <status>" and the body as "reason".
  RemoteCommand command(const std::string& sessionId, const std::string& type, JSONObject payload) {
    const std::string replayId = "cmd-" + std::to_string(++sent_) + "-" + randomBase64URLNonce();
    EnqueueCommandPayload enqueue{
        std::string(kEncryptedCommandType),
        testing::sealedEnvelope(
            testing::plainCommand(type, std::move(payload), sessionId, replayId, std::chrono::system_clock::now()),
            identity_, hostKey_, sessionId),
        std::nullopt};
    LocalAgentReply reply =
        send("POST", "/v1/controllers/sessions/" + sessionId + "/commands", json::encode(enqueue).value());
    if (reply.status == 201) {
      if (auto decoded = json::decode<CommandResponse>(reply.body); decoded.ok()) return decoded->command;
    }
    RemoteCommand failed;
    failed.status = "http " + std::to_string(reply.status);
    failed.result = JSONObject{{"reason", JSONValue::string(reply.body)}};
    return failed;
  }

  const DeviceIdentity& identity() const { return identity_; }
  const std::string& hostKey() const { return hostKey_; }
  const std::string& base() const { return base_; }
  // The host's own record, as connect() read it.
  const Device& device() const { return device_; }

 private:
  DeviceIdentity identity_ = DeviceIdentity::generate();
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(test::httpRuntime());
  std::string base_;
  std::string hostKey_;
  std::string deviceId_;
  Device device_;
  int sent_ = 0;
};

// The text of a result key, or "".
inline std::string resultText(const RemoteCommand& command, const std::string& key) {
  if (!command.result) return {};
  auto found = command.result->find(key);
  return found != command.result->end() && found->second.asString() ? *found->second.asString() : std::string();
}

}  // namespace vantrel::test
