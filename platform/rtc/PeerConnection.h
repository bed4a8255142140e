#pragma once
// The project's one WebRTC interface: a peer connection with in-band data
// channels, an optional receive-only audio transceiver and an optional sent
// video track, as offerer (the host's publishers) or answerer (a viewer).
// Implemented over GStreamer's webrtcbin and libnice; no GStreamer header
// leaves platform/rtc/*.cpp.
//
// Threads. webrtcbin calls out from its own threads; nothing here is run
// inside those calls. Each connection has a serial signalling strand of its
// own (on one "vantrel-rtc" thread for the process): data-channel messages are delivered there (so a receiver can act
// on them without waiting for the main actor), and every other observer call and every completion hops on to the
// MainExecutor given at creation. Methods may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {
class MainExecutor;
class Runtimes;
}  // namespace vantrel

namespace vantrel::rtc {

enum class SdpType { offer, pranswer, answer, rollback };
// "offer", "pranswer", "answer", "rollback".
std::string_view rawValue(SdpType type);

struct SessionDescription {
  SdpType type = SdpType::offer;
  std::string sdp;
};

struct IceCandidate {
  std::string candidate;  // the SDP attribute, "candidate:..."
  std::optional<std::string> sdpMid;
  std::uint32_t sdpMLineIndex = 0;
};

enum class IceConnectionState { newState, checking, connected, completed, failed, disconnected, closed };
enum class PeerConnectionState { newState, connecting, connected, disconnected, failed, closed };
enum class DataChannelState { connecting, open, closing, closed };

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
};

struct Configuration {
  // STUN servers only: relay URLs are never used.
  std::vector<IceServer> iceServers;
  // When not empty, the only local addresses ICE gathers on (for example
  // "127.0.0.1"); otherwise every interface.
  std::vector<std::string> localAddresses;
  // Gather and accept link-local (169.254/16, fe80::/10) candidates.
  bool allowLinkLocal = false;
  // A connected transport that receives nothing for this long counts as
  // disconnected (ICE alone notices a vanished peer only after tens of
  // seconds), and as connected again when packets return.
  std::chrono::milliseconds silenceTimeout{5'000};
  // The receive jitter buffer's latency; webrtcbin's own (200 ms) when
  // absent. Zero hands packets on as they come and gives up on a lost one
  // at once instead of waiting for it.
  std::optional<std::chrono::milliseconds> jitterBufferLatency;
};

struct DataChannelOptions {
  bool ordered = true;
  // Absent: reliable. 0: no retransmission (partially reliable).
  std::optional<std::uint16_t> maxRetransmits;
  std::optional<std::string> protocol;
};

// Sends beyond this buffered amount are refused; a sender should pause well
// before it.
inline constexpr std::uint64_t kMaxBufferedAmount = 16'000'000;
// The buffered-amount-low threshold of every channel.
inline constexpr std::uint64_t kBufferedAmountLowThreshold = 768'000;

class DataChannel {
 public:
  // Message and buffered-amount calls run on the connection's signalling
  // thread (messages may ask for the transport's, below); state calls on
  // the main executor.
  struct Observer {
    std::function<void(DataChannelState state)> onStateChange;
    std::function<void(std::span<const std::uint8_t> bytes, bool isBinary)> onMessage;
    // The buffered amount fell to the low threshold.
    std::function<void(std::uint64_t bufferedAmount)> onBufferedAmountLow;
    // onMessage on the transport's own thread, as each message arrives, and
    // without a copy: one thread hop less. The connection's other work
    // waits while it runs, so it must not wait on anything, and must call
    // nothing of the connection: it hands the bytes on. Messages that came
    // before the first observer was set still arrive on the signalling
    // thread, first and in order.
    bool messagesOnTransportThread = false;
  };

  virtual ~DataChannel() = default;
  virtual const std::string& label() const = 0;
  virtual const std::optional<std::string>& protocol() const = 0;
  virtual bool ordered() const = 0;
  virtual std::optional<std::uint16_t> maxRetransmits() const = 0;
  // The SCTP stream: channels are numbered in the order they were created.
  virtual std::optional<std::uint16_t> id() const = 0;
  virtual DataChannelState readyState() const = 0;
  // Bytes handed to send() and not yet taken by the transport.
  virtual std::uint64_t bufferedAmount() const = 0;
  // The largest message the peer takes (its SDP max-message-size, else the
  // default 65,536); 0 until negotiated.
  virtual std::uint64_t maxMessageSize() const = 0;
  // False, with nothing sent, when the channel is not open, the message is
  // larger than maxMessageSize(), or too much is buffered already.
  virtual bool send(std::span<const std::uint8_t> bytes, bool isBinary) = 0;
  bool sendText(std::string_view text) {
    return send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false);
  }
  // Replaces the observer; an empty one stops the calls (calls already
  // under way finish). The calls also stop when the last handle to the
  // channel goes: whoever observes a channel keeps it.
  virtual void setObserver(Observer observer) = 0;
  virtual void close() = 0;
};

// Encoded H.264 or H.265 into a sent video track (the WebRTC transport's
// screen, encoded by platform/media); the connection packetizes it as RTP.
class VideoTrackSource {
 public:
  virtual ~VideoTrackSource() = default;
  // One Annex-B access unit (parameter sets before each IDR); timestamps in
  // nanoseconds of any monotonic clock. False when the track is not running.
  virtual bool pushAccessUnit(std::span<const std::uint8_t> annexB, std::uint64_t timestampNs) = 0;
  // Called, on a streaming thread, each time the peer asks for a key frame
  // (an RTCP picture-loss indication or full intra request); as many as the
  // peer sends, so the receiver limits them. Replaces the earlier handler.
  virtual void setKeyFrameRequestHandler(std::function<void()> handler) = 0;
};

// s16le PCM into a sent Opus audio track (a controller's microphone); the
// connection encodes and packetizes it.
class AudioTrackSource {
 public:
  virtual ~AudioTrackSource() = default;
  // Interleaved s16le at the track's rate and channel count; timestamps as
  // for video. False when the track is not running.
  virtual bool pushSamples(std::span<const std::uint8_t> pcm, std::uint64_t timestampNs) = 0;
};

struct AudioTrackOptions {
  int sampleRate = 48'000;
  int channels = 1;
};

enum class VideoTrackCodec { h264, h265 };

// One way a video track can be sent.
struct VideoTrackFormat {
  VideoTrackCodec codec = VideoTrackCodec::h264;
  // H.264 only: the profile-level-id the offer names ("42e01f" constrained
  // baseline, "64001f" high).
  std::string h264ProfileLevelId = "42e01f";
  friend bool operator==(const VideoTrackFormat&, const VideoTrackFormat&) = default;
};

struct VideoTrackOptions {
  int framesPerSecond = 30;
  // The first stream and the track id are the offer's a=msid for the
  // track's video section (empty `trackId`: the framework's own).
  std::vector<std::string> streamIds;
  std::string trackId;
  // What the offer lists, best first (empty: H.264 constrained baseline;
  // at most four). With one format the track sends it from the start. With
  // more, the answer picks one: nothing is sent before it, then only that.
  std::vector<VideoTrackFormat> formats;
  // On the main executor, once an answer is set: the format it picked.
  std::function<void(const VideoTrackFormat& chosen)> onFormatChosen;
};

class PeerConnection {
 public:
  // All on the main executor.
  struct Observer {
    std::function<void(const IceCandidate& candidate)> onIceCandidate;
    std::function<void(IceConnectionState state)> onIceConnectionStateChange;
    std::function<void(PeerConnectionState state)> onConnectionStateChange;
    // A channel the peer created (answerer side); it arrives open.
    std::function<void(std::shared_ptr<DataChannel> channel)> onDataChannel;
    // A remote audio track arrived on a receive-only transceiver.
    std::function<void(const std::string& trackId)> onRemoteAudioTrack;
    // One depayloaded access unit of a remote video track, as Annex-B, with
    // its presentation time (nanoseconds from the track's start). On the
    // connection's streaming thread, not the main executor.
    std::function<void(VideoTrackCodec codec, std::span<const std::uint8_t> annexB, std::uint64_t ptsNs)>
        onRemoteVideoAccessUnit;
    // Decoded samples of a remote Opus audio track: interleaved s16le at
    // 48 kHz. On the connection's streaming thread.
    std::function<void(std::span<const std::uint8_t> samples, int channels)> onRemoteAudioSamples;
  };

  // Completions run on the main executor; an empty error means success.
  using DescriptionCompletion = std::function<void(std::optional<SessionDescription> description, std::string error)>;
  using Completion = std::function<void(std::string error)>;

  virtual ~PeerConnection() = default;

  virtual void createOffer(DescriptionCompletion completion) = 0;
  virtual void createAnswer(DescriptionCompletion completion) = 0;
  virtual void setLocalDescription(const SessionDescription& description, Completion completion) = 0;
  virtual void setRemoteDescription(const SessionDescription& description, Completion completion) = 0;
  virtual void addIceCandidate(const IceCandidate& candidate, Completion completion) = 0;
  virtual std::optional<SessionDescription> localDescription() const = 0;
  virtual std::optional<SessionDescription> remoteDescription() const = 0;

  // Before the offer: channels are negotiated in band. Null when the
  // connection refuses (closed, or a label webrtcbin will not take).
  virtual std::shared_ptr<DataChannel> createDataChannel(const std::string& label,
                                                         const DataChannelOptions& options) = 0;
  virtual bool addReceiveOnlyAudioTransceiver(const std::vector<std::string>& streamIds) = 0;
  // Before the offer. Null when the RTP payloader is not available.
  virtual std::shared_ptr<VideoTrackSource> addVideoTrack(const VideoTrackOptions& options) = 0;
  // Answering only, between the remote description and the answer: sends
  // Opus on the offer's audio line. Null when there is none to take or an
  // encoder is missing.
  virtual std::shared_ptr<AudioTrackSource> addAudioTrack(const AudioTrackOptions& options) {
    (void)options;
    return nullptr;
  }

  // Asks the senders of the remote video tracks for a key frame (RTCP
  // picture loss); false when no video track has arrived yet.
  virtual bool requestRemoteVideoKeyFrame() { return false; }

  virtual IceConnectionState iceConnectionState() const = 0;
  virtual PeerConnectionState connectionState() const = 0;

  // Stops every observer call, closes the channels and the transport. Safe
  // to call more than once.
  virtual void close() = 0;
};

class PeerConnectionFactory {
 public:
  virtual ~PeerConnectionFactory() = default;
  // Null when the WebRTC stack is not available here.
  virtual std::shared_ptr<PeerConnection> create(const Configuration& configuration,
                                                 PeerConnection::Observer observer) = 0;
};

// GStreamer's webrtcbin; null when GStreamer or its WebRTC elements cannot
// be loaded (`whyNot` then says why). Observer calls go to the runtimes' main
// actor; each connection's signalling runs on their "vantrel-rtc" runtime.
std::unique_ptr<PeerConnectionFactory> makeWebRTCBinPeerConnectionFactory(Runtimes& runtimes, std::string* whyNot);

// Leaves OpenSSL's process-wide state in place at exit, so that threads
// still leaving then (GStreamer's streaming threads) free their own OpenSSL
// state. Takes effect only before anything else in the process has used
// OpenSSL: call it first thing in main(). The factory above calls it too.
void keepOpenSSLThreadStateUntilExit();

}  // namespace vantrel::rtc
