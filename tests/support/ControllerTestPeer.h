#pragma once
// A controller for a native video or WebRTC session, as a phone or another
// desktop would be one: a second webrtcbin that answers the host's offer
// through the controller signal routes (the host's local API or the hosted
// control plane), with loopback-only ICE; it reassembles "VNVT"/"VNV2"
// packets (or takes the WebRTC screen track), decodes them with libavcodec
// (and writes native video's Annex-B stream to a file), keeps "VNT1" tiles,
// collects the text channels' messages, sends commands sealed with the
// controller's key and, when asked, a microphone as an Opus track.
//
// Everything it does runs on the main executor the test drives (and the
// connection's own threads); waitFor() runs that executor.
//
// Include only from async test code.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "core/identity/DeviceIdentity.h"
#include "core/realtime/AudioPacket.h"
#include "core/realtime/JSONValue.h"
#include "core/realtime/NativeTile.h"
#include "core/realtime/NativeVideoPacket.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/VideoCodecs.h"
#include "platform/rtc/PeerConnection.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {

class UdpStallRelay;

class ControllerTestPeer {
 public:
  struct Options {
    std::string baseURL;
    std::string token;
    DeviceIdentity controller;
    std::string hostPublicKey;
    std::string sessionId;
    // The decoded stream as Annex-B, for ffprobe; empty: not written.
    std::filesystem::path dumpFile;
    // Pixel to read the colour of in every decoded frame.
    int probeX = 0;
    int probeY = 0;
    // Answers the host's audio line with a sent Opus track (mono, 48 kHz).
    bool microphoneTrack = false;
    // Sees every decoded picture as it comes, on the connection's thread.
    std::function<void(const VideoFrameBuffer&)> onPicture;
    // Native video frames thrown away whole before the decoder, as if lost
    // on the way (the stream's first key frame among them).
    int loseFirstFrames = 0;
    // Answers as a peer that decodes no H.265 (a browser): the offer's
    // H.265 formats are struck out before it is answered.
    bool declineHEVC = false;
    // Reaches the host only through this relay: the host's candidates are
    // rewritten to it and this peer's own are never told, so the host sees
    // the relay's address alone.
    UdpStallRelay* relay = nullptr;
    // A slow controller: every native-video message holds the transport's
    // receiving thread this long before it is read, so the peer's reads
    // (and its acknowledgements) fall behind what the host sends.
    std::chrono::microseconds readDelay{0};
  };

  struct Channel {
    std::string label;
    std::optional<std::string> protocol;
    bool ordered = true;
    std::optional<std::uint16_t> maxRetransmits;
    std::optional<std::uint16_t> id;
  };

  struct DecodedFrame {
    std::int64_t frameId = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool isKeyFrame = false;
    std::string codec;
    std::string type;
    std::int64_t payloadBytes = 0;
    std::optional<std::int64_t> captureCropX;
    std::optional<std::int64_t> captureCropY;
    std::optional<std::int64_t> captureScreenWidth;
    std::int64_t framesDropped = 0;      // the host's count when it sent this
    std::int64_t backpressureDrops = 0;  // likewise
    std::uint32_t probeColour = 0;       // 0xRRGGBB
    std::chrono::steady_clock::time_point at;
  };

  // Null (with the reason) when webrtcbin is not available.
  static std::unique_ptr<ControllerTestPeer> start(IoContextMainExecutor& main, Options options, std::string& whyNot);
  ~ControllerTestPeer();

  // Runs the main executor until `condition` holds or `timeout` passes.
  ::testing::AssertionResult waitFor(std::string_view what, const std::function<bool()>& condition,
                                     std::chrono::milliseconds timeout);

  // ---- what arrived ----
  std::optional<JSONObject> offerPayload() const;
  std::vector<std::string> hostSignalTypes() const;
  std::vector<JSONObject> hostSignalPayloads() const;  // beside the types
  std::vector<Channel> channels() const;               // in the host's order (by stream)
  bool channelOpen(const std::string& label) const;
  std::vector<DecodedFrame> decodedFrames() const;
  std::vector<VantrelNativeTilePacket> tiles() const;
  std::vector<std::string> commandMessages() const;
  std::vector<std::string> clipboardMessages() const;
  std::size_t telemetryMessages() const;
  // Frame packets on the video channel (tiles aside), whole frames or not.
  std::size_t videoPackets() const;
  std::size_t undecodableFrames() const;
  // Units of a video track that came before its first key frame: a viewer
  // skips them, so they are not decoded or counted as undecodable.
  std::size_t trackUnitsBeforeFirstKeyFrame() const;
  // When each "native_keyframe_request" left, and the frames lost on purpose.
  std::vector<std::chrono::steady_clock::time_point> keyFrameRequestsSent() const;
  int framesLost() const;
  // "VNAD" packets of the host's system audio, decoded, in arrival order.
  std::vector<VantrelMacAudioPacket::Decoded> systemAudioPackets() const;

  // ---- sending ----
  bool sendText(const std::string& label, const std::string& text);
  bool sendBinary(const std::string& label, std::span<const std::uint8_t> bytes);
  // Mono s16le at 48 kHz into the microphone track; false without one.
  bool sendMicrophoneTrack(std::span<const std::uint8_t> pcm, std::uint64_t timestampNs);
  // A "command" message around `type` and `payload` sealed for the host.
  bool sendSealedCommand(const std::string& label, const std::string& type, const JSONObject& payload,
                         const std::string& replayId, bool expectsResult);
  bool sendPlaintextCommand(const std::string& type, const JSONObject& payload, const std::string& commandId);
  void postSignal(const std::string& type, JSONObject payload);

  // Closes the connection; the host sees the peer go.
  void close();

 private:
  ControllerTestPeer(IoContextMainExecutor& main, Options options);
  struct State;
  // The peer connection's signalling runs here; it goes after the state.
  std::unique_ptr<Runtimes> runtimes_;
  std::shared_ptr<State> state_;
  IoContextMainExecutor& main_;
};

// The colour at (x, y) of a decoded frame, as 0xRRGGBB.
std::uint32_t frameColourAt(FrameScaler& scaler, const VideoFrameBuffer& frame, int x, int y);
// Each channel within `tolerance` of the other's.
bool coloursNear(std::uint32_t a, std::uint32_t b, int tolerance = 40);

}  // namespace vantrel::test
