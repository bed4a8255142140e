#pragma once
// A native video session on the real agent's local API for a controller key
// the owner approved beforehand (the ledger written straight into the
// agent's token folder, as the owner's approval would).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/api/LocalPairingRequestProof.h"
#include "core/approval/ControllerApproval.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"
#include "core/model/Sessions.h"
#include "core/storage/FileTokenStore.h"
#include "tests/integration/LocalAgentProcess.h"

namespace vantrel::test {

struct LocalNativeSession {
  RemoteSession session;
  std::string token;    // the controller's bearer token
  std::string hostKey;  // the host's public key, as its device record names it
};

inline LocalNativeSession openApprovedLocalNativeSession(HttpTransport& transport, const std::string& base,
                                                         const std::filesystem::path& tokens,
                                                         const DeviceIdentity& controller,
                                                         const std::string& codecTransport = "native_videotoolbox") {
  LocalNativeSession out;
  auto store = FileTokenStore::open(tokens);
  EXPECT_TRUE(store.ok());
  auto code = store->read(VantrelTokenKey::localPairingCode);
  EXPECT_TRUE(code.ok() && code->has_value());
  VantrelControllerApproval ledger(*store);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, **code);
  EXPECT_TRUE(bucket.ok());
  const std::string key = controller.publicKeyBase64URL();
  EXPECT_TRUE(ledger.admit(*bucket, key, "127.0.0.1").ok());
  EXPECT_TRUE(ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), "owner").ok());
  out.token = "local.v1." + **code + "." + key;
  const std::vector<HttpHeader> auth{{"Authorization", "Bearer " + out.token}};

  LocalAgentReply probe =
      sendToLocalAgent(transport, "", "GET", base + "/v1/local/device?challenge=" + randomBase64URLNonce(), {});
  EXPECT_EQ(probe.status, 200) << probe.body;
  auto device = json::decode<DeviceResponse>(probe.body);
  EXPECT_TRUE(device.ok());
  out.hostKey = device->device.publicKey.value_or("");
  CreateSessionPayload create{
      device->device.id, "direct-local", {{"requestedVideoTransport", JSONValue::string(codecTransport)}}};
  LocalAgentReply created =
      sendToLocalAgent(transport, "", "POST", base + "/v1/controllers/sessions", auth, json::encode(create).value());
  EXPECT_EQ(created.status, 201) << created.body;
  out.session = json::decode<SessionResponse>(created.body).value().session;
  return out;
}

}  // namespace vantrel::test
