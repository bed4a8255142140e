// Writes the seed corpus of the fuzz targets from our own writers:
//   fuzz_seeds <corpus dir>   (fuzz/corpus in the source tree)
// Each target gets a few valid inputs under <corpus dir>/<target>/.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/encoding/Base64.h"
#include "core/realtime/AudioPacket.h"
#include "core/realtime/NativeTile.h"
#include "core/realtime/NativeVideoPacket.h"
#include "fuzz/LocalAuthorizationChecks.h"
#include "fuzz/RecordChecks.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

fs::path root;
int failures = 0;

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
    ++failures;
  }
}

VantrelNativeVideoPacketHeader videoHeader(bool crop) {
  VantrelNativeVideoPacketHeader h;
  h.type = std::string(VantrelNativeVideoPacketType::hevcHvccFrame);
  h.sessionId = "4C0FFEE0-1111-2222-3333-444455556666";
  h.frameId = 1042;
  h.fragmentIndex = 0;
  h.fragmentCount = 2;
  h.timestampNs = 1'700'000'000'123'000'000;
  h.captureUptimeNs = 987'654'321'000;
  h.capturedAt = "2025-03-14T09:26:53.589Z";
  h.width = 1920;
  h.height = 1080;
  h.codec = "hevc";
  h.format = "hvcc";
  h.isKeyFrame = true;
  h.quality = "1080p";
  h.parameterSetsBase64 = {base64EncodedString({0x40, 0x01, 0x0C}), base64EncodedString({0x42, 0x01})};
  h.payloadBytes = 9;
  h.encodedAt = "2025-03-14T09:26:53.601Z";
  h.encodedUptimeNs = 987'666'000'000;
  h.encodeDurationMilliseconds = 12;
  h.sendStartedAt = "2025-03-14T09:26:53.603Z";
  h.sendStartedUptimeNs = 987'668'000'000;
  h.sendQueueMilliseconds = 2;
  h.nativeFramesSent = 1041;
  h.nativeFramesDropped = 3;
  h.nativeBackpressureDrops = 1;
  h.targetFramesPerSecond = 60;
  if (crop) {
    h.captureCropX = 0;
    h.captureCropY = 25;
    h.captureScreenWidth = 1920;
    h.captureScreenHeight = 1105;
  }
  return h;
}

void videoSeeds() {
  const Bytes payload = {0, 0, 0, 5, 0x26, 0x01, 0xAF, 0x12, 0x34};
  const std::vector<Bytes> sets = {{0x40, 0x01, 0x0C}, {0x42, 0x01}};
  write("fuzz_video_packet", "vnv2-v1",
        VantrelNativeVideoWire::encodeBinaryHeaderPacket(videoHeader(false), sets, payload));
  write("fuzz_video_packet", "vnv2-v2-crop",
        VantrelNativeVideoWire::encodeBinaryHeaderPacket(videoHeader(true), sets, payload));
  write("fuzz_video_packet", "vnv2-empty", VantrelNativeVideoWire::encodeBinaryHeaderPacket({}, {}, {}));
  write("fuzz_video_packet", "vnvt-full", *VantrelNativeVideoWire::encodeJSONHeaderPacket(videoHeader(true), payload));
  auto minimal = videoHeader(false);
  minimal.encodedAt = minimal.sendStartedAt = std::nullopt;
  minimal.parameterSetsBase64.clear();
  write("fuzz_video_packet", "vnvt-minimal", *VantrelNativeVideoWire::encodeJSONHeaderPacket(minimal, {}));
}

void tileSeeds() {
  VantrelNativeVideoTileHeader h{.frameId = 77,
                                 .tileIndex = 1,
                                 .tileCount = 3,
                                 .timestampNs = 1'700'000'000'000'000'000,
                                 .captureUptimeNs = 5'000'000'000,
                                 .frameWidth = 1920,
                                 .frameHeight = 1080,
                                 .rectX = 640,
                                 .rectY = 320,
                                 .rectWidth = 128,
                                 .rectHeight = 64,
                                 .captureCropX = 0,
                                 .captureCropY = 0,
                                 .format = VantrelNativeTileFormat::jpeg,
                                 .encodeDurationMicroseconds = 900,
                                 .payloadBytes = 0};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0xFF, 0xD9};
  write("fuzz_tile", "vnt1-v1", VantrelNativeTileWire::encode(h, jpeg));
  h.captureCropX = 100;
  h.captureCropY = 40;
  write("fuzz_tile", "vnt1-v2-crop", VantrelNativeTileWire::encode(h, jpeg));
  write("fuzz_tile", "vnt1-empty", VantrelNativeTileWire::encode({}, {}));
}

void audioSeeds() {
  Bytes stereo(8 * 2 * 2);
  for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<std::uint8_t>(i * 37);
  write("fuzz_audio_packet", "vnad-stereo-48k", *VantrelMacAudioPacket::encode(2, 48'000, 8, 1, 123'456'789, stereo));
  write("fuzz_audio_packet", "vnad-mono-8k",
        *VantrelPhoneAudioPacket::encode(1, 8'000, 1, 42, 1'000'000, Bytes{0x34, 0x12}));
}

void recordSeed(std::string_view type, const std::string& text) {
  for (std::size_t i = 0; i < std::size(fuzz::kRecordChecks); ++i) {
    if (fuzz::kRecordChecks[i].name != type) continue;
    Bytes input{static_cast<std::uint8_t>(i)};
    input.insert(input.end(), text.begin(), text.end());
    write("fuzz_records", std::string(type), input);
    return;
  }
  std::fprintf(stderr, "fuzz_seeds: no record check named %.*s\n", static_cast<int>(type.size()), type.data());
  ++failures;
}

template <class T>
void recordSeed(std::string_view type, const T& value) {
  recordSeed(type, *json::encode(value));
}

// A seed written as text must be a record of its type.
template <class T>
void recordTextSeed(std::string_view type, const std::string& text) {
  if (auto decoded = json::decode<T>(text); !decoded.ok()) {
    std::fprintf(stderr, "fuzz_seeds: %.*s seed does not decode: %s\n", static_cast<int>(type.size()), type.data(),
                 decoded.error().what());
    ++failures;
  }
  recordSeed(type, text);
}

void recordSeeds() {
  recordTextSeed<JSONValue>("JSONValue", std::string(R"({"a":[1,2.5,-3e10,true,null,"x\u00e9"],"b":{"c":{}}})"));
  recordSeed("VantrelFrameTelemetryMessage",
             VantrelFrameTelemetryMessage("s1", 1042, 1'700'000'000'123'000'000, 987'654'321'000, 1920, 1080, "1080p",
                                          "2025-03-14T09:26:53.589Z", "2025-03-14T09:26:53.610Z", "hevc", 150'000, 2,
                                          12, 2, 1041, 3, 1, 65'536));
  recordSeed("VantrelNativeVideoPacketHeader", videoHeader(true));
  recordSeed("VantrelDirectPingMessage", VantrelDirectPingMessage("p1", "s1", "2025-03-14T09:26:53.589Z"));
  recordSeed("VantrelDirectCommandMessage",
             VantrelDirectCommandMessage("c1", "s1", "encrypted_command",
                                         EncryptedCommandEnvelope::make(std::string(86, 'A'), "AAAA", 3).toJSONObject(),
                                         "pointer_move-5E1C", false, "2025-03-14T09:26:53.589Z"));
  recordSeed("lowLatencyInput",
             VantrelDirectCommandMessage("c2", "s1", "encrypted_command",
                                         EncryptedCommandEnvelope::make(std::string(86, 'A'), "AAAA", 3).toJSONObject(),
                                         "scroll-5E1C", false, "2025-03-14T09:26:53.589Z"));
  recordSeed("hostCommands", std::string(R"({"x":10,"y":20,"normalizedX":0.5,"normalizedY":0.25,"deltaX":3,)"
                                         R"("deltaY":-4,"button":"left","clickCount":2,"key":"c","modifiers":)"
                                         R"(["command"],"repeatCount":3,"text":"hi","uploadId":"upload-1",)"
                                         R"("byteLength":3,"totalChunks":1,"chunkIndex":0,"dataBase64":"QUJD"})"));
  recordSeed("VantrelGamepadState",
             VantrelGamepadState("pad-1", 7, true, "wasd_mouse", 1.0, 0.1,
                                 VantrelGamepadAxes(0.5, -0.25, 0, 0, 0.75, 0), {}, "2025-03-14T09:26:53.589Z"));
  recordTextSeed<RemoteSession>("RemoteSession",
                                std::string(R"({"id":"s1","ownerId":"o1","controllerId":"c1","deviceId":"d1",)"
                                            R"("status":"active","transportMode":"hybrid","metadata":{"k":1},)"
                                            R"("createdAt":"2025-03-14T09:26:53.589Z"})"));
  recordTextSeed<VantrelSignal>("VantrelSignal",
                                std::string(R"({"sequence":3,"id":"g1","sessionId":"s1","ownerId":"o1",)"
                                            R"("controllerId":"c1","deviceId":"d1","sender":"agent","type":"offer",)"
                                            R"("payload":{"sdp":"v=0"},"createdAt":"2025-03-14T09:26:53.589Z"})"));
  recordTextSeed<RemoteCommand>("RemoteCommand",
                                std::string(R"({"id":"m1","sessionId":"s1","controllerId":"c1","deviceId":"d1",)"
                                            R"("type":"keyboard_text","payload":{"text":"hi"},"status":"queued",)"
                                            R"("createdAt":"2025-03-14T09:26:53.589Z"})"));
}

void localAuthorizationSeed(std::string_view reader, const std::string& name, const Bytes& body) {
  for (std::size_t i = 0; i < std::size(fuzz::kLocalAuthorizationChecks); ++i) {
    if (fuzz::kLocalAuthorizationChecks[i].name != reader) continue;
    Bytes input{static_cast<std::uint8_t>(i)};
    input.insert(input.end(), body.begin(), body.end());
    write("fuzz_localauth", name, input);
    return;
  }
  std::fprintf(stderr, "fuzz_seeds: no local authorization check named %.*s\n", static_cast<int>(reader.size()),
               reader.data());
  ++failures;
}

void localAuthorizationSeeds() {
  using Op = VantrelAuthorizationOperation;
  const VantrelAuthorizationAttempt sent = fuzz::fuzzSentAttempt();
  localAuthorizationSeed("attempt", "attempt-command", sent.encoded);
  localAuthorizationSeed("attempt", "attempt-end",
                         sealAttempt(fuzz::kFuzzSession, Op::end, 0, {}, fuzz::fuzzControllerToHostKey())->encoded);

  auto opened = openAttempt(sent, fuzz::kFuzzSession, 0, fuzz::fuzzControllerToHostKey());
  auto context = VantrelAuthorizedContext::make(
      *opened, std::make_shared<VantrelAuthorizationReplySealer>(fuzz::fuzzHostToControllerKey()));
  localAuthorizationSeed(
      "reply", "reply-command-result",
      context.sealReply(bytesFromString(R"({"status":"completed","result":{"ok":true}})"), Op::commandResult)->encoded);

  const DeviceIdentity controller = *DeviceIdentity::fromRawPrivateKey(Bytes(32, 0x02));
  const DeviceIdentity host = *DeviceIdentity::fromRawPrivateKey(Bytes(32, 0x03));
  EnrollmentEstablishmentRequest enrollment;
  enrollment.claims.hostId = "host_1";
  enrollment.claims.hostIdentityKey = host.publicKeyBase64URL();
  enrollment.claims.controllerId = "controller_1";
  enrollment.claims.controllerIdentityKey = controller.publicKeyBase64URL();
  enrollment.claims.ceremonyId = "ceremony_x";
  enrollment.claims.challenge = "challenge";
  enrollment.claims.assertionId = "assertion_1";
  enrollment.claims.expiresAt = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  enrollment.assertion = "assertion";
  (void)signEnrollmentRequest(enrollment, controller);
  localAuthorizationSeed("exchange", "exchange-enrollment", encodeEstablishmentMessage(enrollment)->encoded);

  SessionOpenRequest open;
  open.hostId = "host_1";
  open.hostIdentityKey = host.publicKeyBase64URL();
  open.controllerId = "controller_1";
  open.controllerIdentityKey = controller.publicKeyBase64URL();
  open.enrollmentId = "enrollment_1";
  open.ceremonyId = "ceremony_y";
  open.challenge = "challenge";
  open.controllerEphemeralKey = controller.publicKeyBase64URL();
  (void)signSessionOpenRequest(open, controller);
  localAuthorizationSeed("exchange", "exchange-session", encodeEstablishmentMessage(open)->encoded);

  EnrollmentReply enrolled;
  enrolled.hostId = "host_1";
  enrolled.hostIdentityKey = host.publicKeyBase64URL();
  enrolled.approvalGuidance = EnrollmentApprovalGuidance::queueFull;
  enrolled.redemptionWitness = "witness";
  (void)signEnrollmentReply(enrolled, host);
  localAuthorizationSeed("establishmentReply", "reply-enrollment", encodeEstablishmentReply(enrolled)->encoded);

  SessionOpenReply opening;
  opening.hostId = "host_1";
  opening.sessionId = "session_1";
  opening.epoch = 9;
  opening.hostEphemeralKey = host.publicKeyBase64URL();
  (void)signSessionOpenReply(opening, open.controllerEphemeralKey, host);
  localAuthorizationSeed("establishmentReply", "reply-session", encodeEstablishmentReply(opening)->encoded);

  VantrelDiscoveredHost discovered;
  discovered.hostId = "host_1";
  discovered.hostIdentityKey = host.publicKeyBase64URL();
  discovered.authorizationURL = "http://127.0.0.1:57952";
  discovered.ceremonyId = "ceremony_x";
  discovered.challenge = "challenge";
  discovered.expiresAt = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  localAuthorizationSeed("discovery", "discovery", bytesFromString(*json::encode(discovered)));

  const LocalAuthorizationCeremonyIssuer issuer(fuzz::fuzzKey(0x77));
  auto issued = issuer.issue(Bytes(16, 0x5A), std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
  localAuthorizationSeed("ceremony", "ceremony", bytesFromString(issued->ceremonyId + " " + issued->challenge));
}

void localHTTPRequestSeeds() {
  const std::string target = "fuzz_local_http_request";
  write(target, "get-device", bytesFromString("GET /v1/local/device HTTP/1.1\r\nHost: mac.local:57852\r\n\r\n"));
  write(target, "post-session",
        bytesFromString("POST /v1/controllers/sessions HTTP/1.1\r\nContent-Type: application/json\r\n"
                        "Authorization: Bearer abc\r\nX-Forwarded-For: 100.64.0.7, 127.0.0.1\r\n"
                        "Content-Length: 17\r\n\r\n{\"transport\":\"x\"}"));
  write(target, "signals-query",
        bytesFromString("get /v1/agent/sessions/s%201/signals?after=-1&limit=9999&flag HTTP/1.1\r\n\r\n"));
  write(target, "split-head", bytesFromString("OPTIONS   /x   HTTP/1.1\r\nContent-Length: +3\r\n\r\nabcdef"));
  write(target, "peer-v6", bytesFromString("[fe80::1%en0]:8080"));
}

// Requests to the authorization server; the last two bytes are the fuzz
// target's own choices (piece size, then whether the peer finished).
void localAuthorizationRequestSeeds() {
  auto seed = [](const std::string& name, std::string text) {
    text += '\x10';
    text += '\x00';
    write("fuzz_local_authorization_request", name, Bytes(text.begin(), text.end()));
  };
  seed("discovery", "GET /v2/authorization/discovery HTTP/1.1\r\nHost: mac.local:57952\r\n\r\n");
  seed("exchange",
       "POST /v2/authorization/exchange HTTP/1.1\r\nHost: [fe80::1]:57952\r\n"
       "Content-Type: application/octet-stream\r\nContent-Length: 4\r\n\r\nbody");
  seed("attempt",
       "POST /v2/authorization/attempt HTTP/1.1\r\nHost: 192.168.1.20\r\n"
       "Content-Type: application/octet-stream\r\nContent-Length: 2\r\n\r\n{}");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus dir>\n");
    return 2;
  }
  root = argv[1];
  videoSeeds();
  tileSeeds();
  audioSeeds();
  recordSeeds();
  localAuthorizationSeeds();
  localHTTPRequestSeeds();
  localAuthorizationRequestSeeds();
  return failures == 0 ? 0 : 1;
}
