// Two real webrtcbin peers on loopback: offer and answer, in-band channels
// with their options, messages both ways, refused sends, closing.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "platform/media/NalUnits.h"
#include "platform/media/VideoCodecs.h"
#include "platform/rtc/PeerConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/SctpDecoderTap.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::rtc {
namespace {

using vantrel::test::waitUntil;

using namespace std::chrono_literals;

struct Received {
  std::string label;
  std::string bytes;
  bool isBinary;
};

class PeerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    factory_ = makeWebRTCBinPeerConnectionFactory(runtimes_, &whyNot);
    if (!factory_) VANTREL_SKIP_MISSING_SERVICE("no WebRTC stack: " << whyNot);
  }
  void TearDown() override {
    if (offerer_) offerer_->close();
    if (answerer_) answerer_->close();
    main_.poll();
  }

  Configuration loopback() {
    Configuration configuration;
    configuration.localAddresses = {"127.0.0.1"};
    configuration.silenceTimeout = 2s;
    return configuration;
  }

  // Waits for an event, not a speed: a first description took over 10 s on a
  // loaded sanitized run.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      main_.runFor(10ms);
    }
    return true;
  }

  // A channel's states are kept under `key`: its label for our own channels,
  // "peer <label>" for the peer's, which opens before ours does.
  void observe(const std::shared_ptr<DataChannel>& channel, std::string key = {}) {
    DataChannel::Observer observer;
    const std::string label = channel->label();
    if (key.empty()) key = label;
    observer.onMessage = [this, label](std::span<const std::uint8_t> bytes, bool isBinary) {
      EXPECT_FALSE(main_.isCurrent()) << "messages come on the signalling thread";
      std::lock_guard lock(mutex_);
      received_.push_back({label, std::string(bytes.begin(), bytes.end()), isBinary});
    };
    observer.onStateChange = [this, key](DataChannelState state) {
      EXPECT_TRUE(main_.isCurrent());
      states_[key] = state;
    };
    channel->setObserver(observer);
  }

  // A message as the tests compare them: its kind, then its bytes.
  static std::string tagged(std::span<const std::uint8_t> bytes, bool isBinary) {
    return (isBinary ? "b:" : "t:") + std::string(bytes.begin(), bytes.end());
  }
  // Sends "message <i>", binary when i is even; its tag, or nothing when the
  // channel refused it.
  static std::optional<std::string> sendNumbered(DataChannel& channel, int i) {
    const std::string text = "message " + std::to_string(i);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const bool binary = i % 2 == 0;
    if (!channel.send(bytes, binary)) return std::nullopt;
    return tagged(bytes, binary);
  }

  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Offer, answer and candidates through the observers, as signalling would;
  // `extend` adds to the answerer's observer.
  void connect(const std::function<void(PeerConnection::Observer&)>& extend = {}) {
    PeerConnection::Observer answererObserver;
    answererObserver.onIceCandidate = [this](const IceCandidate& c) {
      EXPECT_TRUE(c.sdpMid.has_value()) << "the mid comes from the local description";
      offerer_->addIceCandidate(c, [](std::string error) { EXPECT_EQ(error, ""); });
    };
    answererObserver.onDataChannel = [this](std::shared_ptr<DataChannel> channel) {
      observe(channel, "peer " + channel->label());
      remoteChannels_[channel->label()] = channel;
    };
    if (extend) extend(answererObserver);
    answerer_ = factory_->create(loopback(), answererObserver);
    ASSERT_TRUE(answerer_);

    std::optional<SessionDescription> offer;
    offerer_->createOffer([&](std::optional<SessionDescription> d, std::string error) {
      ASSERT_EQ(error, "");
      offer = d;
    });
    ASSERT_TRUE(runUntil([&] { return offer.has_value(); }));
    EXPECT_EQ(offer->type, SdpType::offer);
    offerSdp_ = offer->sdp;
    bool localSet = false;
    offerer_->setLocalDescription(*offer, [&](std::string error) {
      EXPECT_EQ(error, "");
      localSet = true;
    });
    bool remoteSet = false;
    answerer_->setRemoteDescription(*offer, [&](std::string error) {
      EXPECT_EQ(error, "");
      remoteSet = true;
    });
    ASSERT_TRUE(runUntil([&] { return localSet && remoteSet; }));

    std::optional<SessionDescription> answer;
    answerer_->createAnswer([&](std::optional<SessionDescription> d, std::string error) {
      ASSERT_EQ(error, "");
      answer = d;
    });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->type, SdpType::answer);
    bool answered = false;
    answerer_->setLocalDescription(*answer, [&](std::string error) { EXPECT_EQ(error, ""); });
    offerer_->setRemoteDescription(*answer, [&](std::string error) {
      EXPECT_EQ(error, "");
      answered = true;
    });
    ASSERT_TRUE(runUntil([&] { return answered; }));
    ASSERT_TRUE(offerer_->remoteDescription().has_value());
  }

  IoContextMainExecutor main_;
  Runtimes runtimes_{main_};
  std::unique_ptr<PeerConnectionFactory> factory_;
  std::shared_ptr<PeerConnection> offerer_;
  std::shared_ptr<PeerConnection> answerer_;
  std::map<std::string, std::shared_ptr<DataChannel>> remoteChannels_;
  std::map<std::string, DataChannelState> states_;
  std::string offerSdp_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

TEST_F(PeerConnectionTest, ChannelsNegotiatedInBandCarryTextAndBinaryBothWays) {
  std::vector<IceCandidate> offererCandidates;
  PeerConnection::Observer observer;
  observer.onIceCandidate = [&](const IceCandidate& c) {
    EXPECT_EQ(c.candidate.rfind("candidate:", 0), 0u) << c.candidate;
    EXPECT_NE(c.candidate.find("127.0.0.1"), std::string::npos) << "loopback only: " << c.candidate;
    if (answerer_) answerer_->addIceCandidate(c, {});
    offererCandidates.push_back(c);
  };
  std::optional<IceConnectionState> ice;
  // When the connection first went quiet: under load it may pass from
  // disconnected to failed between two looks.
  std::optional<std::chrono::steady_clock::time_point> quietAt;
  observer.onIceConnectionStateChange = [&](IceConnectionState state) {
    ice = state;
    if (!quietAt && (state == IceConnectionState::disconnected || state == IceConnectionState::failed)) {
      quietAt = std::chrono::steady_clock::now();
    }
  };
  offerer_ = factory_->create(loopback(), observer);
  ASSERT_TRUE(offerer_);
  auto commands = offerer_->createDataChannel("vantrel.commands", {true, std::nullopt, "vantrel-command-v1"});
  auto video = offerer_->createDataChannel("vantrel.native-video", {false, 0, "vantrel-native-videotoolbox-v2"});
  ASSERT_TRUE(commands && video);
  EXPECT_EQ(video->maxRetransmits(), 0);
  EXPECT_FALSE(commands->maxRetransmits().has_value());
  observe(commands);
  observe(video);
  EXPECT_FALSE(commands->sendText("too early")) << "not open yet";
  ASSERT_TRUE(offerer_->addReceiveOnlyAudioTransceiver({"vantrel-phone-audio"}));

  connect();
  EXPECT_NE(offerSdp_.find("m=audio"), std::string::npos);
  EXPECT_NE(offerSdp_.find("a=recvonly"), std::string::npos);
  EXPECT_NE(offerSdp_.find("m=application"), std::string::npos);
  // Candidates gathered before the answerer existed go over now.
  for (const auto& c : offererCandidates) answerer_->addIceCandidate(c, {});

  ASSERT_TRUE(runUntil([&] {
    return states_["vantrel.commands"] == DataChannelState::open &&
           states_["vantrel.native-video"] == DataChannelState::open && remoteChannels_.size() == 2;
  })) << "channels never opened";
  EXPECT_TRUE(ice == IceConnectionState::connected || ice == IceConnectionState::completed);

  auto remoteVideo = remoteChannels_.at("vantrel.native-video");
  EXPECT_EQ(remoteVideo->protocol(), "vantrel-native-videotoolbox-v2");
  EXPECT_FALSE(remoteVideo->ordered());
  EXPECT_EQ(remoteVideo->maxRetransmits(), 0);
  auto remoteCommands = remoteChannels_.at("vantrel.commands");
  EXPECT_EQ(remoteCommands->protocol(), "vantrel-command-v1");
  EXPECT_TRUE(remoteCommands->ordered());
  // webrtcbin's answer names no a=max-message-size: the default of RFC 8841.
  EXPECT_EQ(commands->maxMessageSize(), 65'536u);

  std::vector<std::uint8_t> blob(60'000, 0x5a);
  blob[0] = 0;
  EXPECT_TRUE(video->send(blob, true));
  EXPECT_TRUE(commands->sendText(R"({"type":"ping"})"));
  EXPECT_TRUE(remoteCommands->sendText(R"({"type":"pong"})"));
  ASSERT_TRUE(runUntil([&] { return received().size() >= 3; }));
  auto got = received();
  std::map<std::string, Received> byLabel;
  for (const auto& r : got) byLabel[r.label + (r.isBinary ? "/binary" : "/text")] = r;
  EXPECT_EQ(byLabel["vantrel.native-video/binary"].bytes.size(), 60'000u);
  EXPECT_EQ(byLabel["vantrel.commands/text"].bytes.size(), std::string(R"({"type":"ping"})").size());

  // A message above the peer's limit is refused and the channel lives on.
  std::vector<std::uint8_t> huge(commands->maxMessageSize() + 1, 1);
  EXPECT_FALSE(commands->send(huge, true));
  // So is an empty one, text or binary: sent, it stopped the channel's
  // sending for good.
  EXPECT_FALSE(commands->sendText(""));
  EXPECT_FALSE(commands->send({}, true));
  EXPECT_EQ(commands->readyState(), DataChannelState::open);
  EXPECT_TRUE(commands->sendText("still here"));
  ASSERT_TRUE(runUntil([&] {
    for (const auto& r : received()) {
      if (r.bytes == "still here") return true;
    }
    return false;
  }));

  // A channel closed on one side closes on the other.
  remoteVideo->close();
  ASSERT_TRUE(runUntil([&] { return states_["vantrel.native-video"] == DataChannelState::closed; }));
  EXPECT_FALSE(video->send(blob, true));

  // A peer that vanishes without a word goes quiet: disconnected after the
  // silence timeout (2 s here), long before ICE would say so.
  quietAt.reset();
  answerer_->close();
  const auto vanished = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return quietAt.has_value(); }, 8s));
  EXPECT_LT(*quietAt - vanished, 4s);

  offerer_->close();
  EXPECT_FALSE(commands->sendText("after close"));
  EXPECT_EQ(offerer_->iceConnectionState(), IceConnectionState::closed);
}

// A channel whose handler only hands its messages on takes them on the
// transport's thread, skipping the signalling thread: in order, text and
// binary alike; an empty observer ends the calls.
TEST_F(PeerConnectionTest, AHandlerOnTheTransportThreadGetsEachMessageInOrder) {
  offerer_ = factory_->create(loopback(), {});
  ASSERT_TRUE(offerer_);
  auto direct = offerer_->createDataChannel("direct", {true, std::nullopt, std::nullopt});
  auto hopped = offerer_->createDataChannel("hopped", {true, std::nullopt, std::nullopt});
  ASSERT_TRUE(direct && hopped);
  observe(direct);
  observe(hopped);

  std::mutex mutex;
  std::vector<std::string> taken;
  std::set<std::thread::id> directThreads;
  std::set<std::thread::id> hoppedThreads;
  int hoppedCount = 0;
  std::shared_ptr<DataChannel> remoteDirect;
  connect([&](PeerConnection::Observer& observer) {
    observer.onDataChannel = [&](std::shared_ptr<DataChannel> channel) {
      remoteChannels_[channel->label()] = channel;
      const bool onTransport = channel->label() == "direct";
      DataChannel::Observer handler;
      handler.messagesOnTransportThread = onTransport;
      handler.onMessage = [&, onTransport](std::span<const std::uint8_t> bytes, bool isBinary) {
        EXPECT_FALSE(main_.isCurrent());
        std::lock_guard lock(mutex);
        (onTransport ? directThreads : hoppedThreads).insert(std::this_thread::get_id());
        if (onTransport) taken.push_back(tagged(bytes, isBinary));
        if (!onTransport) ++hoppedCount;
      };
      channel->setObserver(handler);
      if (onTransport) remoteDirect = channel;
    };
  });
  ASSERT_TRUE(runUntil([&] {
    return states_["direct"] == DataChannelState::open && states_["hopped"] == DataChannelState::open &&
           remoteDirect != nullptr;
  })) << "channels never opened";

  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    auto tag = sendNumbered(*direct, i);
    ASSERT_TRUE(tag);
    sent.push_back(*tag);
  }
  ASSERT_TRUE(hopped->sendText("hop"));
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex);
    return taken.size() == sent.size() && hoppedCount == 1;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(taken, sent);
    ASSERT_EQ(directThreads.size(), 1u);
    ASSERT_EQ(hoppedThreads.size(), 1u);
    EXPECT_NE(*directThreads.begin(), *hoppedThreads.begin()) << "the signalling thread was not skipped";
  }

  remoteDirect->setObserver({});
  ASSERT_TRUE(direct->sendText("unheard"));
  ASSERT_TRUE(hopped->sendText("hop again"));
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex);
    return hoppedCount == 2;
  }));
  main_.runFor(200ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(taken.size(), sent.size()) << "a message reached an observer that was taken away";
}

// A peer's channel can bring messages before its owner listens (the owner
// learns of the channel on the main executor): they are kept and arrive
// first, in order, ahead of the ones that come after.
TEST_F(PeerConnectionTest, MessagesBeforeTheOwnerListensAreKeptForIt) {
  offerer_ = factory_->create(loopback(), {});
  ASSERT_TRUE(offerer_);
  auto early = offerer_->createDataChannel("early", {true, std::nullopt, std::nullopt});
  ASSERT_TRUE(early);
  observe(early);
  connect([&](PeerConnection::Observer& observer) {
    observer.onDataChannel = [&](std::shared_ptr<DataChannel> channel) { remoteChannels_[channel->label()] = channel; };
  });
  ASSERT_TRUE(runUntil([&] { return states_["early"] == DataChannelState::open && remoteChannels_.count("early"); }));

  std::vector<std::string> sent;
  const auto sendOne = [&](int i) {
    auto tag = sendNumbered(*early, i);
    ASSERT_TRUE(tag);
    sent.push_back(*tag);
  };
  for (int i = 0; i < 5; ++i) sendOne(i);
  // Long enough for them to arrive; the main executor's idle meanwhile, so
  // there is nothing to wait on but time.
  std::this_thread::sleep_for(500ms);

  std::mutex mutex;
  std::vector<std::string> taken;
  DataChannel::Observer handler;
  handler.messagesOnTransportThread = true;
  handler.onMessage = [&](std::span<const std::uint8_t> bytes, bool isBinary) {
    std::lock_guard lock(mutex);
    taken.push_back(tagged(bytes, isBinary));
  };
  remoteChannels_["early"]->setObserver(handler);
  for (int i = 5; i < 25; ++i) sendOne(i);
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex);
    return taken.size() >= sent.size();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(taken, sent);
}

// A hostile peer's SCTP chunk ends the association under the channels, and
// webrtcbin leaves them "open" over it: pings would go unanswered for the
// rest of the session. A DATA chunk without user data makes the receiver
// abort the association (the transport's standard has it so), and the
// other end hears the ABORT: every channel on both ends must say closed and
// refuse to send. A SHUTDOWN closes it in good order: every channel of the
// end handed it must. Either end may be handed the chunk.
TEST_F(PeerConnectionTest, AnAssociationAHostilePeerEndsClosesTheChannelsOverIt) {
  test::SctpDecoderTap tap;
  struct Case {
    const char* chunk;
    std::function<bool(std::size_t decoder, std::uint16_t stream)> inject;
    bool bothEnds;
  };
  const std::vector<Case> cases = {
      {"DATA without user data",
       [&](std::size_t decoder, std::uint16_t stream) { return tap.injectEmptyData(decoder, stream); }, true},
      {"SHUTDOWN", [&](std::size_t decoder, std::uint16_t) { return tap.injectShutdown(decoder); }, false},
  };
  for (const Case& hostile : cases) {
    SCOPED_TRACE(hostile.chunk);
    if (offerer_) offerer_->close();
    if (answerer_) answerer_->close();
    remoteChannels_.clear();
    states_.clear();
    const std::size_t victim = tap.decoders();
    offerer_ = factory_->create(loopback(), {});
    ASSERT_TRUE(offerer_);
    auto commands = offerer_->createDataChannel("vantrel.commands", {true, std::nullopt, "vantrel-command-v1"});
    auto video = offerer_->createDataChannel("vantrel.native-video", {false, 0, "vantrel-native-videotoolbox-v2"});
    ASSERT_TRUE(commands && video);
    observe(commands);
    observe(video);
    connect();
    ASSERT_TRUE(runUntil([&] {
      return states_["vantrel.commands"] == DataChannelState::open && remoteChannels_.count("vantrel.commands") &&
             states_["peer vantrel.commands"] == DataChannelState::open;
    }));
    ASSERT_EQ(tap.decoders(), victim + 2) << "one SCTP decoder per end";
    auto remoteCommands = remoteChannels_.at("vantrel.commands");
    // Traffic both ways, so that the decoder has seen the peer's packets
    // and its acknowledgements.
    ASSERT_TRUE(runUntil([&] {
      commands->sendText("ping");
      remoteCommands->sendText("pong");
      return tap.learnedAck(victim);
    }));
    ASSERT_TRUE(commands->id().has_value());
    ASSERT_TRUE(hostile.inject(victim, *commands->id()));

    const std::vector<std::string> offererKeys = {"vantrel.commands", "vantrel.native-video"};
    const std::vector<std::string> answererKeys = {"peer vantrel.commands", "peer vantrel.native-video"};
    auto allClosed = [&](const std::vector<std::string>& keys) {
      for (const auto& key : keys) {
        if (states_[key] != DataChannelState::closed) return false;
      }
      return true;
    };
    auto done = [&] {
      if (hostile.bothEnds) return allClosed(offererKeys) && allClosed(answererKeys);
      return allClosed(offererKeys) || allClosed(answererKeys);
    };
    EXPECT_TRUE(runUntil(
        [&] {
          commands->sendText("ping");
          remoteCommands->sendText("pong");
          return done();
        },
        30s))
        << "a channel stayed open over the ended association";
    if (hostile.bothEnds || allClosed(offererKeys)) {
      for (const auto& key : offererKeys) EXPECT_EQ(states_[key], DataChannelState::closed) << key;
      EXPECT_EQ(commands->readyState(), DataChannelState::closed);
      EXPECT_FALSE(commands->sendText("ping"));
    }
    if (hostile.bothEnds || allClosed(answererKeys)) {
      for (const auto& key : answererKeys) EXPECT_EQ(states_[key], DataChannelState::closed) << key;
      EXPECT_EQ(remoteCommands->readyState(), DataChannelState::closed);
      EXPECT_FALSE(remoteCommands->sendText("pong"));
    }
  }
}

// The threads that carry a connection's packets each run on one core, the
// connection's own; once the connections close, no thread of the process is
// left tied to a core.
TEST_F(PeerConnectionTest, TransportThreadsShareOneCoreUntilTheConnectionCloses) {
  const auto processCores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(::getpid(), sizeof set, &set), 0);
    return set;
  }();
  if (CPU_COUNT(&processCores) < 2) GTEST_SKIP() << "one core: nothing to share";
  // Each thread of the process that runs on one core only, by name.
  const auto pinnedThreads = [&] {
    std::map<std::string, int> pinned;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      cpu_set_t set;
      CPU_ZERO(&set);
      const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
      if (::sched_getaffinity(tid, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1 || CPU_EQUAL(&set, &processCores))
        continue;
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      std::getline(comm, name);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) pinned[name + "/" + entry.path().filename().string()] = cpu;
      }
    }
    return pinned;
  };

  offerer_ = factory_->create(loopback(), {});
  ASSERT_TRUE(offerer_);
  auto channel = offerer_->createDataChannel("vantrel.commands", {true, std::nullopt, std::nullopt});
  ASSERT_TRUE(channel);
  observe(channel);
  connect();
  ASSERT_TRUE(runUntil([&] { return states_["vantrel.commands"] == DataChannelState::open; }));
  ASSERT_TRUE(channel->sendText("to the answerer"));
  ASSERT_TRUE(runUntil([&] { return remoteChannels_.count("vantrel.commands") && !received().empty(); }));
  ASSERT_TRUE(remoteChannels_["vantrel.commands"]->sendText("to the offerer"));
  ASSERT_TRUE(runUntil([&] { return received().size() == 2; }));

  const auto pinned = pinnedThreads();
  std::set<int> cores;
  std::set<std::string> kinds;
  for (const auto& [name, cpu] : pinned) {
    cores.insert(cpu);
    kinds.insert(name.substr(0, name.find_first_of("0123456789")));
  }
  // Both ends of the packets' path: sources, SCTP, DTLS, ICE and the
  // operations thread that hands messages on.
  for (const char* kind : {"appsrc", "sctpenc", "sctpdec", "dtlsenc", "nicesrc", "webrtcbin"})
    EXPECT_TRUE(kinds.count(kind)) << kind << " is not on a core of its own";
  EXPECT_LE(cores.size(), 2u) << "two connections, at most two cores";

  offerer_->close();
  answerer_->close();
  offerer_.reset();
  answerer_.reset();
  remoteChannels_.clear();
  channel.reset();
  main_.poll();
  // The pools' threads are given back as their tasks end.
  EXPECT_TRUE(waitUntil("the pools' threads to be let go", [&] { return pinnedThreads().empty(); }));
  for (const auto& [name, cpu] : pinnedThreads()) ADD_FAILURE() << name << " is still tied to core " << cpu;
}

TEST_F(PeerConnectionTest, AnOfferWithAVideoTrackCarriesIt) {
  offerer_ = factory_->create(loopback(), {});
  ASSERT_TRUE(offerer_);
  auto track = offerer_->addVideoTrack({30, {"screen"}});
  ASSERT_TRUE(track);
  std::optional<SessionDescription> offer;
  offerer_->createOffer([&](std::optional<SessionDescription> d, std::string) { offer = d; });
  ASSERT_TRUE(runUntil([&] { return offer.has_value(); }));
  EXPECT_NE(offer->sdp.find("m=video"), std::string::npos);
  EXPECT_NE(offer->sdp.find("H264"), std::string::npos);
}

TEST_F(PeerConnectionTest, BadDescriptionsAreRefusedWithOurOwnWords) {
  offerer_ = factory_->create(loopback(), {});
  ASSERT_TRUE(offerer_);
  std::optional<std::string> error;
  offerer_->setRemoteDescription({SdpType::answer, "not sdp at all"}, [&](std::string e) { error = e; });
  ASSERT_TRUE(runUntil([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "The session description is not valid SDP.");
  offerer_->close();
  std::optional<std::string> closed;
  offerer_->createOffer([&](std::optional<SessionDescription> d, std::string e) { closed = e; });
  ASSERT_TRUE(runUntil([&] { return closed.has_value(); }));
  EXPECT_EQ(*closed, "The peer connection is closed.");
  EXPECT_FALSE(offerer_->createDataChannel("late", {}));
}

// Whether an Annex-B access unit holds an IDR slice.
bool holdsIdr(std::span<const std::uint8_t> accessUnit) {
  for (auto unit : NalUnits::splitAnnexB(accessUnit)) {
    if (NalUnits::unitType(VideoCodec::h264, unit) == 5) return true;
  }
  return false;
}

class VideoTrackTest : public PeerConnectionTest {
 protected:
  // The offerer sends a 320x240 H.264 track; the answerer counts what it
  // receives. `prepare` adds to the offerer before its offer.
  void connectWithTrack(const std::function<void(PeerConnection&)>& prepare = {}) {
    std::vector<IceCandidate> early;
    PeerConnection::Observer observer;
    observer.onIceCandidate = [this, &early](const IceCandidate& c) {
      if (answerer_) {
        answerer_->addIceCandidate(c, {});
      } else {
        early.push_back(c);
      }
    };
    observer.onConnectionStateChange = [this](PeerConnectionState state) {
      if (state == PeerConnectionState::connected) offererConnected_ = true;
    };
    offerer_ = factory_->create(loopback(), observer);
    ASSERT_TRUE(offerer_);
    track_ = offerer_->addVideoTrack({30, {"vantrel-screen"}, "vantrel-screen-s1"});
    ASSERT_TRUE(track_);
    if (prepare) prepare(*offerer_);
    connect([&](PeerConnection::Observer& answering) {
      answering.onRemoteVideoAccessUnit = [this](VideoTrackCodec codec, std::span<const std::uint8_t> unit,
                                                 std::uint64_t) {
        if (codec != VideoTrackCodec::h264 || unit.empty()) return;
        ++units_;
        if (holdsIdr(unit)) ++keyUnits_;
      };
    });
    for (const auto& c : early) answerer_->addIceCandidate(c, {});

    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.framesPerSecond = 30;
    settings.profile = "baseline";
    settings.keyFrameInterval = 600;
    auto opened = VideoEncoder::open(settings);
    ASSERT_TRUE(opened.ok());
    encoder_ = std::move(opened).value();
    // A unit pushed before the transport is up is dropped: on a busy machine
    // that was the first key frame.
    ASSERT_TRUE(runUntil([&] { return offererConnected_.load(); }));
  }

  // Encodes and sends frames (the first a key frame, later ones when
  // `forceKeyFrame_` is set) until `done` or 300 frames.
  void sendUntil(const std::function<bool()>& done) {
    auto frame = VideoFrameBuffer::allocate(320, 240);
    for (int i = 0; i < 300 && !done(); ++i, ++sent_) {
      std::fill(frame->storage.begin(), frame->storage.end(), static_cast<std::uint8_t>(sent_ * 7));
      const bool forced = sent_ == 0 || forceKeyFrame_.exchange(false);
      for (const auto& unit : encoder_->encode(*frame, sent_, forced)) {
        track_->pushAccessUnit(unit.annexB, static_cast<std::uint64_t>(sent_) * 33'333'333);
      }
      // run_for returns at once when nothing is queued: the pace is kept here.
      main_.runFor(1ms);
      std::this_thread::sleep_for(33ms);
    }
  }

  std::shared_ptr<VideoTrackSource> track_;
  std::unique_ptr<VideoEncoder> encoder_;
  std::int64_t sent_ = 0;
  std::atomic<int> units_{0};
  std::atomic<int> keyUnits_{0};
  std::atomic<bool> forceKeyFrame_{false};
  std::atomic<bool> offererConnected_{false};
};

TEST_F(VideoTrackTest, AVideoTrackReachesTheAnsweringPeerAsAccessUnits) {
  connectWithTrack();
  EXPECT_NE(offerSdp_.find("a=sendonly"), std::string::npos) << offerSdp_;
  EXPECT_NE(offerSdp_.find("profile-level-id=42e01f"), std::string::npos) << offerSdp_;
  // The track is named where unified-plan peers look, in the offer that is
  // sent and in the local description alike.
  EXPECT_NE(offerSdp_.find("a=msid:vantrel-screen vantrel-screen-s1\r\n"), std::string::npos) << offerSdp_;
  ASSERT_TRUE(offerer_->localDescription());
  EXPECT_NE(offerer_->localDescription()->sdp.find("a=msid:vantrel-screen vantrel-screen-s1\r\n"), std::string::npos);
  sendUntil([&] { return units_.load() >= 10; });
  EXPECT_GE(units_.load(), 10);
}

// The receiver's picture-loss request travels as RTCP to the sender, whose
// track hands it on; the key frame it forces is not one the interval was
// due to make.
TEST_F(VideoTrackTest, APeersKeyFrameRequestReachesTheSendingTrack) {
  connectWithTrack();
  std::atomic<int> requests{0};
  track_->setKeyFrameRequestHandler([&] {
    ++requests;
    forceKeyFrame_ = true;
  });
  sendUntil([&] { return units_.load() >= 10; });
  ASSERT_GE(units_.load(), 10);
  ASSERT_EQ(keyUnits_.load(), 1) << "only the first frame so far";

  EXPECT_TRUE(answerer_->requestRemoteVideoKeyFrame());
  sendUntil([&] { return keyUnits_.load() >= 2; });
  EXPECT_GE(requests.load(), 1);
  EXPECT_EQ(keyUnits_.load(), 2);
}

// A connection gives back what it took once both ends close: its sockets
// (ICE's UDP and TCP, the transport's event descriptors) and its threads.
// Each round has what a session has: a sent video track that flows, a
// receive-only audio line and a channel carrying messages both ways.
TEST_F(VideoTrackTest, ClosedConnectionsGiveBackTheirDescriptorsAndThreads) {
  const auto round = [&] {
    std::shared_ptr<DataChannel> channel;
    connectWithTrack([&](PeerConnection& offerer) {
      EXPECT_TRUE(offerer.addReceiveOnlyAudioTransceiver({"audio"}));
      channel = offerer.createDataChannel("vantrel.commands", {});
      ASSERT_TRUE(channel);
      observe(channel);
    });
    sendUntil([&] { return units_.load() >= 3; });
    ASSERT_GE(units_.load(), 3);
    ASSERT_TRUE(runUntil([&] { return states_["vantrel.commands"] == DataChannelState::open; }));
    ASSERT_TRUE(channel->sendText("to the answerer"));
    ASSERT_TRUE(runUntil([&] { return remoteChannels_.count("vantrel.commands") && !received().empty(); }));
    ASSERT_TRUE(remoteChannels_["vantrel.commands"]->sendText("to the offerer"));
    ASSERT_TRUE(runUntil([&] { return received().size() == 2; }));
    offerer_->close();
    answerer_->close();
    offerer_.reset();
    answerer_.reset();
    track_.reset();
    encoder_.reset();
    channel.reset();
    remoteChannels_.clear();
    states_.clear();
    {
      std::lock_guard lock(mutex_);
      received_.clear();
    }
    units_ = 0;
    keyUnits_ = 0;
    sent_ = 0;
    offererConnected_ = false;
    main_.poll();
  };
  // The first round loads what stays (plugins, the system clock's thread).
  ASSERT_NO_FATAL_FAILURE(round());
  const std::size_t descriptors = test::openDescriptors();
  const std::size_t threads = test::threadCount();
  for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(round());
  // The streaming pools' idle threads end by themselves.
  ASSERT_TRUE(
      runUntil([&] { return test::openDescriptors() <= descriptors + 2 && test::threadCount() <= threads + 2; }, 10s))
      << test::openDescriptors() << " descriptors, " << descriptors << " before; threads now: " << test::threadNames();
}

TEST_F(PeerConnectionTest, WithoutARemoteVideoTrackThereIsNoKeyFrameToRequest) {
  offerer_ = factory_->create(loopback(), {});
  ASSERT_TRUE(offerer_);
  EXPECT_FALSE(offerer_->requestRemoteVideoKeyFrame());
}

// Holds the process's exit until its thread count has stopped falling, so
// the streaming threads of connections closed just before leave during the
// exit instead of after it.
void waitForLeavingThreads() {
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::size_t last = test::threadCount();
  auto steadySince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end && std::chrono::steady_clock::now() - steadySince < 1500ms) {
    std::this_thread::sleep_for(50ms);
    const std::size_t now = test::threadCount();
    if (now != last) steadySince = std::chrono::steady_clock::now();
    last = now;
  }
}

// Run in a process of its own by the test below. The exit's wait is
// registered before anything here first uses OpenSSL, so it runs after any
// exit clean-up of OpenSSL's and before the leak check.
TEST_F(PeerConnectionTest, DISABLED_ExitsAsTheStreamingThreadsLeave) {
  std::atexit(waitForLeavingThreads);
  offerer_ = factory_->create(loopback(), {});
  ASSERT_TRUE(offerer_);
  auto commands = offerer_->createDataChannel("vantrel.commands", {true, std::nullopt, std::nullopt});
  ASSERT_TRUE(commands);
  observe(commands);
  connect();
  ASSERT_TRUE(runUntil([&] { return states_["vantrel.commands"] == DataChannelState::open; }));
  ASSERT_TRUE(commands->sendText("through DTLS"));
  ASSERT_TRUE(runUntil([&] { return !received().empty(); }));
  offerer_->close();
  answerer_->close();
}

// GStreamer's streaming threads ran DTLS, so each holds OpenSSL state of its
// own; they leave GLib's pool a little after their pipeline stops, which is
// often during the exit. Their state must still be freed (a sanitized build
// reports it otherwise).
TEST(PeerConnectionExitTest, AProcessEndingAsItsStreamingThreadsLeaveLeavesNoOpenSSLStateBehind) {
  auto child = test::ChildProcess::spawnCapturingAll(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=PeerConnectionTest.DISABLED_ExitsAsTheStreamingThreadsLeave"},
      {});
  ASSERT_TRUE(child);
  child->readOutputFor(180s);
  const int status = child->wait();
  const std::string& output = child->output();
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("LeakSanitizer"), std::string::npos) << output;
}

}  // namespace
}  // namespace vantrel::rtc
