#include "tests/support/ControllerTestPeer.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "core/encoding/Base64.h"
#include "core/model/Sessions.h"
#include "core/realtime/AudioPacket.h"
#include "core/realtime/DataChannel.h"
#include "core/util/ISO8601.h"
#include "platform/http/CurlTransport.h"
#include "platform/media/NalUnits.h"
#include "platform/rtc/PeerConnectionAwaitables.h"
#include "platform/rtc/SignalPayloads.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/support/AccessUnits.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/UdpStallRelay.h"

namespace vantrel::test {

using namespace std::chrono_literals;

namespace {

// The description without its candidate lines (the relay's peer tells the
// host none and learns the host's only as signals).
std::string withoutCandidates(const std::string& sdp) {
  std::string out;
  for (std::size_t at = 0; at < sdp.size();) {
    std::size_t end = sdp.find("\r\n", at);
    if (end == std::string::npos) end = sdp.size();
    const std::string line = sdp.substr(at, end - at);
    if (!line.starts_with("a=candidate:") && line != "a=end-of-candidates") out += line + "\r\n";
    at = end + 2;
  }
  return out;
}

// The host's UDP candidate on loopback with the relay's port in place of
// its own; absent for any other candidate, or another port than the one
// the relay serves.
std::optional<std::string> throughRelay(const std::string& candidate, UdpStallRelay& relay) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= candidate.size();) {
    std::size_t end = candidate.find(' ', at);
    if (end == std::string::npos) end = candidate.size();
    fields.push_back(candidate.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 8 || (fields[2] != "UDP" && fields[2] != "udp") || fields[4] != "127.0.0.1" ||
      fields[7] != "host") {
    return std::nullopt;
  }
  const int port = std::atoi(fields[5].c_str());
  if (port <= 0 || port > 65535 || !relay.serve(static_cast<std::uint16_t>(port))) return std::nullopt;
  fields[5] = std::to_string(relay.port());
  std::string out;
  for (const std::string& field : fields) out += (out.empty() ? "" : " ") + field;
  return out;
}

// The offer with its H.265 payload types struck out of the m-lines and
// their attribute lines, as a peer without an H.265 decoder answers it.
std::string withoutH265(const std::string& sdp) {
  std::vector<std::string> lines;
  std::set<std::string> struck;
  for (std::size_t at = 0; at < sdp.size();) {
    std::size_t end = sdp.find("\r\n", at);
    if (end == std::string::npos) end = sdp.size();
    lines.push_back(sdp.substr(at, end - at));
    const std::string& line = lines.back();
    if (line.rfind("a=rtpmap:", 0) == 0 && line.find(" H265/") != std::string::npos)
      struck.insert(line.substr(9, line.find(' ') - 9));
    at = end + 2;
  }
  std::string out;
  for (const std::string& line : lines) {
    bool drop = false;
    for (const std::string& type : struck) {
      for (const char* attribute : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
        if (line.rfind(attribute + type + " ", 0) == 0) drop = true;
      }
    }
    if (drop) continue;
    if (line.rfind("m=video ", 0) == 0) {
      std::string kept;
      std::size_t field = 0;
      for (std::size_t at = 0; at <= line.size();) {
        std::size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        const std::string token = line.substr(at, end - at);
        // The first three fields are the media, port and protocol.
        if (field++ < 3 || !struck.contains(token)) kept += (kept.empty() ? "" : " ") + token;
        at = end + 1;
      }
      out += kept + "\r\n";
      continue;
    }
    out += line + "\r\n";
  }
  return out;
}

}  // namespace

std::uint32_t frameColourAt(FrameScaler& scaler, const VideoFrameBuffer& frame, int x, int y) {
  auto image = scaler.toRaster(frame, {x, y, 2, 2});
  if (!image) return 0;
  return (std::uint32_t{image->bgrx[2]} << 16) | (std::uint32_t{image->bgrx[1]} << 8) | image->bgrx[0];
}

bool coloursNear(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) {
      return false;
    }
  }
  return true;
}

struct ControllerTestPeer::State : std::enable_shared_from_this<ControllerTestPeer::State> {
  explicit State(IoContextMainExecutor& m, Options o)
      : main(m),
        options(std::move(o)),
        api(options.baseURL, std::make_shared<CurlTransport>(test::httpRuntime()), options.controller) {}

  IoContextMainExecutor& main;
  Options options;
  VantrelAPIClient api;
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<rtc::AudioTrackSource> microphone;
  std::shared_ptr<asio::cancellation_signal> pollCancel = std::make_shared<asio::cancellation_signal>();

  // Main executor only.
  std::int64_t cursor = 0;
  bool answering = false;
  bool remoteSet = false;
  std::vector<rtc::IceCandidate> pendingCandidates;
  std::set<std::string> seenCandidates;
  std::map<std::string, std::shared_ptr<rtc::DataChannel>> channelsByLabel;

  // Shared with the connection's signalling thread.
  mutable std::mutex mutex;
  std::optional<JSONObject> offer;
  std::vector<std::string> signalTypes;
  std::vector<JSONObject> signalPayloads;
  std::vector<Channel> channels;
  std::set<std::string> openChannels;
  struct Assembly {
    VantrelNativeVideoPacketHeader header;
    std::vector<std::optional<Bytes>> fragments;
    std::size_t received = 0;
  };
  std::map<std::int64_t, Assembly> assemblies;
  std::unique_ptr<VideoDecoder> decoder;
  std::string decoderCodec;
  FrameScaler scaler;
  std::ofstream dump;
  std::vector<DecodedFrame> decoded;
  std::vector<VantrelNativeTilePacket> tiles;
  std::vector<std::string> commands;
  std::vector<std::string> clipboard;
  std::size_t telemetry = 0;
  std::size_t videoPackets = 0;
  std::vector<VantrelMacAudioPacket::Decoded> audio;
  std::size_t undecodable = 0;
  bool trackKeyFrameSeen = false;
  std::size_t trackUnitsBeforeKeyFrame = 0;
  // What a viewer does when it cannot show a frame: wait for a key frame and
  // ask for one, at most every 0.9 s.
  bool sawKeyFrame = false;
  std::int64_t hostFramesDropped = 0;
  KeyFrameRequestThrottle keyFrames;
  std::vector<std::chrono::steady_clock::time_point> keyFrameRequestsSent;
  int framesLost = 0;
  std::shared_ptr<rtc::DataChannel> commandsChannel;

  void requestKeyFrame() {
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    if (keyFrames.request(now, options.sessionId, [this](const std::string& text) {
          return commandsChannel && commandsChannel->sendText(text);
        })) {
      keyFrameRequestsSent.push_back(std::chrono::steady_clock::now());
    }
  }

  void post(const std::string& type, JSONObject payload) {
    asio::co_spawn(
        main.asioExecutor(),
        [self = shared_from_this(), type, payload = std::move(payload)]() mutable -> asio::awaitable<void> {
          (void)co_await self->api.sendControllerSignal(self->options.token, self->options.sessionId, type,
                                                        std::move(payload));
        },
        [](std::exception_ptr) {});
  }

  asio::awaitable<void> answer(rtc::SessionDescription offerDescription) {
    const std::shared_ptr<rtc::PeerConnection> peer = pc;
    if (options.declineHEVC) offerDescription.sdp = withoutH265(offerDescription.sdp);
    if (options.relay) offerDescription.sdp = withoutCandidates(offerDescription.sdp);
    std::string error = co_await rtc::setRemoteDescription(peer, offerDescription);
    if (!error.empty()) co_return;
    if (options.microphoneTrack) {
      auto track = pc->addAudioTrack({48'000, 1});
      std::lock_guard lock(mutex);
      microphone = std::move(track);
    }
    const rtc::MadeDescription made = co_await rtc::createAnswer(peer);
    if (!made.description) co_return;
    const rtc::SessionDescription& local = *made.description;
    error = co_await rtc::setLocalDescription(peer, local);
    if (!error.empty()) co_return;
    rtc::SessionDescription told = local;
    if (options.relay) told.sdp = withoutCandidates(told.sdp);
    post("answer", rtc::signalPayloadForSessionDescription(told));
    remoteSet = true;
    for (const auto& candidate : std::exchange(pendingCandidates, {})) pc->addIceCandidate(candidate, {});
  }

  void handleSignal(const VantrelSignal& signal) {
    // The plane hands back what this side posted too.
    if (signal.sender == signalSender::kController) return;
    {
      std::lock_guard lock(mutex);
      signalTypes.push_back(signal.type);
      signalPayloads.push_back(signal.payload);
    }
    if (signal.type == "offer" && !answering) {
      auto role = signal.payload.find("role");
      if (role == signal.payload.end() || !role->second.asString() ||
          (*role->second.asString() != "native-videotoolbox-offer" &&
           *role->second.asString() != "screen-share-offer")) {
        return;
      }
      auto description = rtc::sessionDescriptionFromSignalPayload(signal.payload);
      if (!description) return;
      {
        std::lock_guard lock(mutex);
        offer = signal.payload;
      }
      answering = true;
      asio::co_spawn(main.asioExecutor(), answer(*description), [](std::exception_ptr) {});
    } else if (signal.type == "ice") {
      auto candidate = rtc::iceCandidateFromSignalPayload(signal.payload);
      if (!candidate || !seenCandidates.insert(rtc::iceCandidateKey(*candidate)).second) return;
      if (options.relay) {
        auto relayed = throughRelay(candidate->candidate, *options.relay);
        if (!relayed) return;
        candidate->candidate = *relayed;
      }
      if (remoteSet) {
        pc->addIceCandidate(*candidate, {});
      } else {
        pendingCandidates.push_back(*candidate);
      }
    }
  }

  static asio::awaitable<void> pollLoop(std::weak_ptr<State> weak) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
      {
        auto self = weak.lock();
        if (!self) co_return;
        auto page = co_await self->api.controllerSignals(self->options.token, self->options.sessionId, self->cursor);
        if (page) {
          for (const VantrelSignal& signal : *page) {
            self->cursor = std::max(self->cursor, signal.sequence);
            self->handleSignal(signal);
          }
        }
      }
      timer.expires_after(100ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  // ---- on the signalling thread ----

  void onMessage(const std::string& label, std::span<const std::uint8_t> bytes, bool isBinary) {
    std::lock_guard lock(mutex);
    if (label == VantrelDataChannelLabel::nativeVideo && isBinary) {
      if (VantrelNativeTileWire::isTilePacket(bytes)) {
        if (auto tile = VantrelNativeTileWire::decode(bytes); tile.ok()) tiles.push_back(std::move(tile).value());
        return;
      }
      ++videoPackets;
      auto packet = VantrelNativeVideoWire::decode(bytes);
      if (!packet.ok()) return;
      assemble(std::move(packet).value());
    } else if (label == VantrelDataChannelLabel::commands && !isBinary) {
      commands.emplace_back(bytes.begin(), bytes.end());
    } else if (label == VantrelDataChannelLabel::clipboard && !isBinary) {
      clipboard.emplace_back(bytes.begin(), bytes.end());
    } else if (label == VantrelDataChannelLabel::telemetry) {
      ++telemetry;
    } else if (label == VantrelDataChannelLabel::macAudio && isBinary) {
      if (auto packet = VantrelMacAudioPacket::decode(bytes)) audio.push_back(std::move(*packet));
    }
  }

  void assemble(VantrelNativeVideoPacket packet) {
    const auto& h = packet.header;
    if (h.fragmentCount < 1 || h.fragmentCount > 4096 || h.fragmentIndex < 0 || h.fragmentIndex >= h.fragmentCount) {
      return;
    }
    auto& assembly = assemblies[h.frameId];
    if (assembly.fragments.empty()) {
      assembly.header = h;
      assembly.fragments.resize(static_cast<std::size_t>(h.fragmentCount));
    }
    auto& slot = assembly.fragments[static_cast<std::size_t>(h.fragmentIndex)];
    if (!slot) {
      slot = std::move(packet.payload);
      ++assembly.received;
    }
    if (assembly.received < assembly.fragments.size()) {
      // Frames that never complete (a lost fragment) do not pile up; the
      // ones after them need a key frame.
      while (assemblies.size() > 8) {
        assemblies.erase(assemblies.begin());
        requestKeyFrame();
      }
      return;
    }
    // An older frame still incomplete is lost.
    if (assemblies.begin()->first < h.frameId) requestKeyFrame();
    Assembly done = std::move(assembly);
    assemblies.erase(h.frameId);
    Bytes payload;
    for (auto& fragment : done.fragments) payload.insert(payload.end(), fragment->begin(), fragment->end());
    decodeFrame(done.header, payload);
  }

  // One access unit of the screen track (the WebRTC transport), on the
  // connection's streaming thread.
  void decodeTrackUnit(rtc::VideoTrackCodec codec, std::span<const std::uint8_t> annexB) {
    std::lock_guard lock(mutex);
    const bool hevc = codec == rtc::VideoTrackCodec::h265;
    const std::string name = hevc ? "hevc" : "h264";
    const bool key = holdsRandomAccessPicture(hevc ? VideoCodec::hevc : VideoCodec::h264, annexB);
    trackKeyFrameSeen = trackKeyFrameSeen || key;
    if (!trackKeyFrameSeen) {
      ++trackUnitsBeforeKeyFrame;
      return;
    }
    if (!decoder || decoderCodec != name) {
      decoder = VideoDecoder::open(hevc ? VideoCodec::hevc : VideoCodec::h264);
      decoderCodec = name;
      if (!decoder) return;
    }
    auto pictures = decoder->decode(annexB);
    if (pictures.empty()) ++undecodable;
    for (const auto& picture : pictures) {
      DecodedFrame frame;
      frame.frameId = static_cast<std::int64_t>(decoded.size()) + 1;
      frame.width = picture->width;
      frame.height = picture->height;
      frame.isKeyFrame = key;
      frame.codec = name;
      frame.type = "rtp";
      frame.payloadBytes = static_cast<std::int64_t>(annexB.size());
      if (options.probeX + 2 <= picture->width && options.probeY + 2 <= picture->height) {
        frame.probeColour = frameColourAt(scaler, *picture, options.probeX, options.probeY);
      }
      frame.at = std::chrono::steady_clock::now();
      decoded.push_back(frame);
      if (options.onPicture) options.onPicture(*picture);
    }
  }

  void decodeFrame(const VantrelNativeVideoPacketHeader& header, const Bytes& payload) {
    if (framesLost < options.loseFirstFrames) {
      ++framesLost;
      return;
    }
    if (!sawKeyFrame && !header.isKeyFrame) {
      requestKeyFrame();
      return;
    }
    sawKeyFrame = true;
    // A frame the host dropped after encoding leaves later ones without
    // their reference: ask for a fresh start.
    const std::int64_t dropped = header.nativeFramesDropped.value_or(0);
    if (dropped > hostFramesDropped && !header.isKeyFrame) requestKeyFrame();
    hostFramesDropped = dropped;
    std::vector<Bytes> sets;
    for (const auto& text : header.parameterSetsBase64) {
      if (auto set = dataFromBase64(text)) sets.push_back(*set);
    }
    auto annexB = NalUnits::toAnnexB(sets, payload);
    if (!annexB) {
      ++undecodable;
      return;
    }
    if (!decoder || decoderCodec != header.codec) {
      decoder = VideoDecoder::open(header.codec == "hevc" ? VideoCodec::hevc : VideoCodec::h264);
      decoderCodec = header.codec;
      if (!decoder) return;
    }
    if (!options.dumpFile.empty()) {
      if (!dump.is_open()) dump.open(options.dumpFile, std::ios::binary);
      dump.write(reinterpret_cast<const char*>(annexB->data()), static_cast<std::streamsize>(annexB->size()));
      dump.flush();
    }
    auto pictures = decoder->decode(*annexB);
    if (pictures.empty()) {
      ++undecodable;
      requestKeyFrame();
    }
    for (const auto& picture : pictures) {
      DecodedFrame frame;
      frame.frameId = header.frameId;
      frame.width = picture->width;
      frame.height = picture->height;
      frame.isKeyFrame = header.isKeyFrame;
      frame.codec = header.codec;
      frame.type = header.type;
      frame.payloadBytes = header.payloadBytes;
      frame.captureCropX = header.captureCropX;
      frame.captureCropY = header.captureCropY;
      frame.captureScreenWidth = header.captureScreenWidth;
      frame.framesDropped = header.nativeFramesDropped.value_or(0);
      frame.backpressureDrops = header.nativeBackpressureDrops.value_or(0);
      if (options.probeX + 2 <= picture->width && options.probeY + 2 <= picture->height) {
        frame.probeColour = frameColourAt(scaler, *picture, options.probeX, options.probeY);
      }
      frame.at = std::chrono::steady_clock::now();
      decoded.push_back(frame);
      if (options.onPicture) options.onPicture(*picture);
    }
  }
};

ControllerTestPeer::ControllerTestPeer(IoContextMainExecutor& main, Options options)
    : state_(std::make_shared<State>(main, std::move(options))), main_(main) {}

std::unique_ptr<ControllerTestPeer> ControllerTestPeer::start(IoContextMainExecutor& main, Options options,
                                                              std::string& whyNot) {
  auto runtimes = std::make_unique<Runtimes>(main);
  auto factory = rtc::makeWebRTCBinPeerConnectionFactory(*runtimes, &whyNot);
  if (!factory) return nullptr;
  auto peer = std::unique_ptr<ControllerTestPeer>(new ControllerTestPeer(main, std::move(options)));
  peer->runtimes_ = std::move(runtimes);
  std::weak_ptr<State> weak = peer->state_;
  rtc::PeerConnection::Observer observer;
  observer.onIceCandidate = [weak](const rtc::IceCandidate& candidate) {
    if (auto state = weak.lock(); state && !state->options.relay)
      state->post("ice", rtc::signalPayloadForIceCandidate(candidate));
  };
  observer.onDataChannel = [weak](std::shared_ptr<rtc::DataChannel> channel) {
    auto state = weak.lock();
    if (!state) return;
    const std::string label = channel->label();
    {
      std::lock_guard lock(state->mutex);
      state->channels.push_back(
          {label, channel->protocol(), channel->ordered(), channel->maxRetransmits(), channel->id()});
      std::stable_sort(state->channels.begin(), state->channels.end(),
                       [](const Channel& a, const Channel& b) { return a.id < b.id; });
    }
    state->channelsByLabel[label] = channel;
    if (label == VantrelDataChannelLabel::commands) {
      std::lock_guard lock(state->mutex);
      state->commandsChannel = channel;
    }
    rtc::DataChannel::Observer channelObserver;
    const auto readDelay = label == VantrelDataChannelLabel::nativeVideo ? state->options.readDelay : 0us;
    channelObserver.messagesOnTransportThread = readDelay > 0us;
    channelObserver.onMessage = [weak, label, readDelay](std::span<const std::uint8_t> bytes, bool isBinary) {
      if (readDelay > 0us) std::this_thread::sleep_for(readDelay);
      if (auto s = weak.lock()) s->onMessage(label, bytes, isBinary);
    };
    channelObserver.onStateChange = [weak, label](rtc::DataChannelState channelState) {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard lock(s->mutex);
      if (channelState == rtc::DataChannelState::open) {
        s->openChannels.insert(label);
      } else {
        s->openChannels.erase(label);
      }
    };
    channel->setObserver(channelObserver);
  };
  observer.onRemoteVideoAccessUnit = [weak](rtc::VideoTrackCodec codec, std::span<const std::uint8_t> annexB,
                                            std::uint64_t) {
    if (auto state = weak.lock()) state->decodeTrackUnit(codec, annexB);
  };
  rtc::Configuration configuration;
  configuration.localAddresses = {"127.0.0.1"};
  peer->state_->pc = factory->create(configuration, observer);
  if (!peer->state_->pc) {
    whyNot = "the answering peer could not be made";
    return nullptr;
  }
  // The handler keeps the signal while the loop runs: a peer dropped while a
  // request is under way leaves the loop's slot pointing at it.
  auto signal = peer->state_->pollCancel;
  asio::co_spawn(main.asioExecutor(), State::pollLoop(weak),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return peer;
}

ControllerTestPeer::~ControllerTestPeer() { close(); }

void ControllerTestPeer::close() {
  if (!state_->pc) return;
  state_->pollCancel->emit(asio::cancellation_type::terminal);
  for (auto& [label, channel] : state_->channelsByLabel) channel->setObserver({});
  state_->pc->close();
  state_->pc.reset();
  // The poll loop may still hold the state while its request winds down and
  // let it go after this peer's runtimes are gone: nothing it then frees may
  // live on them.
  state_->channelsByLabel.clear();
  std::shared_ptr<rtc::AudioTrackSource> microphone;
  std::shared_ptr<rtc::DataChannel> commands;
  {
    std::lock_guard lock(state_->mutex);
    microphone = std::move(state_->microphone);
    commands = std::move(state_->commandsChannel);
  }
  microphone.reset();
  commands.reset();
  main_.poll();
}

::testing::AssertionResult ControllerTestPeer::waitFor(std::string_view what, const std::function<bool()>& condition,
                                                       std::chrono::milliseconds timeout) {
  return waitUntil(what, condition, timeout, [this] { main_.runFor(20ms); });
}

std::optional<JSONObject> ControllerTestPeer::offerPayload() const {
  std::lock_guard lock(state_->mutex);
  return state_->offer;
}
std::vector<std::string> ControllerTestPeer::hostSignalTypes() const {
  std::lock_guard lock(state_->mutex);
  return state_->signalTypes;
}
std::vector<JSONObject> ControllerTestPeer::hostSignalPayloads() const {
  std::lock_guard lock(state_->mutex);
  return state_->signalPayloads;
}
std::vector<ControllerTestPeer::Channel> ControllerTestPeer::channels() const {
  std::lock_guard lock(state_->mutex);
  return state_->channels;
}
bool ControllerTestPeer::channelOpen(const std::string& label) const {
  std::lock_guard lock(state_->mutex);
  return state_->openChannels.contains(label);
}
std::vector<ControllerTestPeer::DecodedFrame> ControllerTestPeer::decodedFrames() const {
  std::lock_guard lock(state_->mutex);
  return state_->decoded;
}
std::vector<VantrelNativeTilePacket> ControllerTestPeer::tiles() const {
  std::lock_guard lock(state_->mutex);
  return state_->tiles;
}
std::vector<std::string> ControllerTestPeer::commandMessages() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}
std::vector<std::string> ControllerTestPeer::clipboardMessages() const {
  std::lock_guard lock(state_->mutex);
  return state_->clipboard;
}
std::size_t ControllerTestPeer::telemetryMessages() const {
  std::lock_guard lock(state_->mutex);
  return state_->telemetry;
}
std::size_t ControllerTestPeer::videoPackets() const {
  std::lock_guard lock(state_->mutex);
  return state_->videoPackets;
}
std::size_t ControllerTestPeer::undecodableFrames() const {
  std::lock_guard lock(state_->mutex);
  return state_->undecodable;
}
std::size_t ControllerTestPeer::trackUnitsBeforeFirstKeyFrame() const {
  std::lock_guard lock(state_->mutex);
  return state_->trackUnitsBeforeKeyFrame;
}

std::vector<std::chrono::steady_clock::time_point> ControllerTestPeer::keyFrameRequestsSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->keyFrameRequestsSent;
}
int ControllerTestPeer::framesLost() const {
  std::lock_guard lock(state_->mutex);
  return state_->framesLost;
}

std::vector<VantrelMacAudioPacket::Decoded> ControllerTestPeer::systemAudioPackets() const {
  std::lock_guard lock(state_->mutex);
  return state_->audio;
}

bool ControllerTestPeer::sendBinary(const std::string& label, std::span<const std::uint8_t> bytes) {
  auto it = state_->channelsByLabel.find(label);
  return it != state_->channelsByLabel.end() && it->second->send(bytes, true);
}

bool ControllerTestPeer::sendMicrophoneTrack(std::span<const std::uint8_t> pcm, std::uint64_t timestampNs) {
  std::shared_ptr<rtc::AudioTrackSource> track;
  {
    std::lock_guard lock(state_->mutex);
    track = state_->microphone;
  }
  return track && track->pushSamples(pcm, timestampNs);
}

bool ControllerTestPeer::sendText(const std::string& label, const std::string& text) {
  auto it = state_->channelsByLabel.find(label);
  return it != state_->channelsByLabel.end() && it->second->sendText(text);
}

bool ControllerTestPeer::sendSealedCommand(const std::string& label, const std::string& type, const JSONObject& payload,
                                           const std::string& replayId, bool expectsResult) {
  const auto now = std::chrono::system_clock::now();
  const Options& o = state_->options;
  JSONObject envelope = testing::sealedEnvelope(testing::plainCommand(type, payload, o.sessionId, replayId, now),
                                                o.controller, o.hostPublicKey, o.sessionId);
  VantrelDirectCommandMessage message("cmd-" + replayId, o.sessionId, std::string(kEncryptedCommandType),
                                      std::move(envelope), replayId, expectsResult, VantrelISO8601::format(now));
  auto text = json::encode(message);
  return text.ok() && sendText(label, text.value());
}

bool ControllerTestPeer::sendPlaintextCommand(const std::string& type, const JSONObject& payload,
                                              const std::string& commandId) {
  VantrelDirectCommandMessage message(commandId, state_->options.sessionId, type, payload, commandId, true,
                                      VantrelISO8601::format(std::chrono::system_clock::now()));
  auto text = json::encode(message);
  return text.ok() && sendText(std::string(VantrelDataChannelLabel::commands), text.value());
}

void ControllerTestPeer::postSignal(const std::string& type, JSONObject payload) {
  state_->post(type, std::move(payload));
}

}  // namespace vantrel::test
