#include "tests/support/LocalStreamingSession.h"

#include "core/approval/ControllerApproval.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/model/Devices.h"
#include "core/storage/FileTokenStore.h"
#include "tests/support/ControllerTestPeer.h"
#include "tests/support/LocalAgentRequest.h"

namespace vantrel::test {

Result<LocalNativeSession, std::string> openLocalSession(HttpTransport& transport, const std::string& base,
                                                         const std::filesystem::path& tokens,
                                                         const DeviceIdentity& controller,
                                                         const std::string& codecTransport) {
  using Failed = Unexpected<std::string>;
  LocalNativeSession out;
  auto store = FileTokenStore::open(tokens);
  if (!store.ok()) return Failed{"token folder " + tokens.string() + " cannot be opened"};
  auto code = store->read(VantrelTokenKey::localPairingCode);
  if (!code.ok() || !code->has_value()) return Failed{"no local pairing code in " + tokens.string()};
  VantrelControllerApproval ledger(*store);
  auto bucket = ledger.credentialIdentity(VantrelControllerApproval::CredentialKind::localPairingCode, **code);
  if (!bucket.ok()) return Failed{"the pairing code has no approval bucket"};
  const std::string key = controller.publicKeyBase64URL();
  if (!ledger.admit(*bucket, key, "127.0.0.1").ok() ||
      !ledger.approve(*bucket, VantrelControllerApproval::fingerprint(key), "owner").ok())
    return Failed{"the controller key could not be approved"};
  out.token = "local.v1." + **code + "." + key;
  const std::vector<HttpHeader> auth{{"Authorization", "Bearer " + out.token}};

  const LocalAgentReply probe =
      sendToLocalAgent(transport, base, "GET", "/v1/local/device?challenge=" + randomBase64URLNonce());
  auto device = json::decode<DeviceResponse>(probe.body);
  if (probe.status != 200 || !device.ok())
    return Failed{"device probe: " + std::to_string(probe.status) + " " + probe.body};
  out.hostKey = device->device.publicKey.value_or("");
  const CreateSessionPayload create{
      device->device.id, "direct-local", {{"requestedVideoTransport", JSONValue::string(codecTransport)}}};
  const LocalAgentReply created =
      sendToLocalAgent(transport, base, "POST", "/v1/controllers/sessions", auth, json::encode(create).value());
  auto session = json::decode<SessionResponse>(created.body);
  if (created.status != 201 || !session.ok())
    return Failed{"session creation: " + std::to_string(created.status) + " " + created.body};
  out.session = std::move(session->session);
  return out;
}

std::optional<std::string> streamLocalSession(IoContextMainExecutor& main, HttpTransport& transport,
                                              const std::string& base, const std::filesystem::path& tokens,
                                              const DeviceIdentity& controller, const std::string& codecTransport,
                                              std::chrono::milliseconds firstVideo) {
  auto opened = openLocalSession(transport, base, tokens, controller, codecTransport);
  if (!opened.ok()) return opened.error();
  const std::string& id = opened->session.id;
  std::string whyNot;
  auto peer =
      ControllerTestPeer::start(main, {base, opened->token, controller, opened->hostKey, id, {}, 0, 0, false}, whyNot);
  if (!peer) return "controller peer: " + whyNot;
  // Frames before the first key frame count: the stream has reached us.
  const auto streaming = [&] {
    return peer->decodedFrames().size() + peer->undecodableFrames() + peer->trackUnitsBeforeFirstKeyFrame() > 0;
  };
  if (!peer->waitFor("the session to stream", streaming, firstVideo))
    return codecTransport + " session " + id + " streamed nothing";
  const std::vector<HttpHeader> auth{{"Authorization", "Bearer " + opened->token}};
  const LocalAgentReply ended =
      sendToLocalAgent(transport, base, "POST", "/v1/controllers/sessions/" + id + "/end", auth, "{}");
  if (ended.status != 200) return "ending " + id + ": " + std::to_string(ended.status) + " " + ended.body;
  return std::nullopt;
}

}  // namespace vantrel::test
