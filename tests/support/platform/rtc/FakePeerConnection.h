#pragma once
// A peer connection that negotiates nothing: it hands out recording
// channels, answers every operation at once on the main executor (or fails
// the ones a test names), and lets the test play the transport's events.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/MainExecutor.h"
#include "platform/rtc/PeerConnection.h"
#include "tests/support/platform/rtc/FakeDataChannel.h"

namespace vantrel::rtc {

class FakePeerConnection final : public PeerConnection {
 public:
  FakePeerConnection(MainExecutor& main, Configuration configuration, Observer observer)
      : main_(main), configuration_(std::move(configuration)), observer_(std::move(observer)) {}

  // Operations named here fail: "createOffer", "setLocalDescription",
  // "setRemoteDescription", "addIceCandidate".
  std::set<std::string> failing;

  void createOffer(DescriptionCompletion completion) override {
    if (failing.contains("createOffer")) return later([completion] { completion(std::nullopt, "no offer"); });
    later([completion] { completion(SessionDescription{SdpType::offer, "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\n"}, ""); });
  }
  void createAnswer(DescriptionCompletion completion) override {
    later([completion] { completion(SessionDescription{SdpType::answer, "v=0\r\n"}, ""); });
  }
  void setLocalDescription(const SessionDescription& description, Completion completion) override {
    const bool fails = failing.contains("setLocalDescription");
    if (!fails) local_ = description;
    later([completion, fails] { completion(fails ? "refused" : ""); });
  }
  void setRemoteDescription(const SessionDescription& description, Completion completion) override {
    const bool fails = failing.contains("setRemoteDescription");
    if (!fails) remote_ = description;
    later([completion, fails] { completion(fails ? "refused" : ""); });
  }
  void addIceCandidate(const IceCandidate& candidate, Completion completion) override {
    const bool fails = failing.contains("addIceCandidate");
    if (!fails) addedCandidates.push_back(candidate);
    later([completion, fails] {
      if (completion) completion(fails ? "refused" : "");
    });
  }
  std::optional<SessionDescription> localDescription() const override { return local_; }
  std::optional<SessionDescription> remoteDescription() const override { return remote_; }

  std::shared_ptr<DataChannel> createDataChannel(const std::string& label, const DataChannelOptions& options) override {
    if (closed_) return nullptr;
    auto channel = std::make_shared<FakeDataChannel>(label, DataChannelState::connecting);
    channels.push_back({label, options, channel});
    return channel;
  }
  bool addReceiveOnlyAudioTransceiver(const std::vector<std::string>& streamIds) override {
    audioTransceivers.push_back(streamIds);
    return true;
  }
  // A track that counts what it is given; none when "addVideoTrack" fails.
  std::shared_ptr<VideoTrackSource> addVideoTrack(const VideoTrackOptions& options) override {
    if (closed_ || failing.contains("addVideoTrack")) return nullptr;
    videoTracks.push_back(options);
    return videoTrack;
  }
  IceConnectionState iceConnectionState() const override { return IceConnectionState::newState; }
  PeerConnectionState connectionState() const override { return PeerConnectionState::newState; }
  void close() override {
    closed_ = true;
    observer_ = {};
  }

  // ---- the transport's side ----
  const Observer& observer() const { return observer_; }
  bool closed() const { return closed_; }
  const Configuration& configuration() const { return configuration_; }
  std::shared_ptr<FakeDataChannel> channel(const std::string& label) const {
    for (const auto& c : channels) {
      if (c.label == label) return c.channel;
    }
    return nullptr;
  }
  // Opens a channel as the transport would, telling its observer.
  void open(const std::string& label) {
    auto c = channel(label);
    c->setState(DataChannelState::open);
    if (auto o = c->observer(); o.onStateChange) o.onStateChange(DataChannelState::open);
  }

  struct Created {
    std::string label;
    DataChannelOptions options;
    std::shared_ptr<FakeDataChannel> channel;
  };
  std::vector<Created> channels;
  std::vector<std::vector<std::string>> audioTransceivers;
  std::vector<IceCandidate> addedCandidates;
  struct CountingVideoTrack final : VideoTrackSource {
    bool pushAccessUnit(std::span<const std::uint8_t> annexB, std::uint64_t timestampNs) override {
      std::lock_guard lock(mutex);
      timestamps.push_back(timestampNs);
      units.emplace_back(annexB.begin(), annexB.end());
      return true;
    }
    void setKeyFrameRequestHandler(std::function<void()> handler) override {
      std::lock_guard lock(mutex);
      keyFrameRequested = std::move(handler);
    }
    std::vector<std::uint64_t> pushed() {
      std::lock_guard lock(mutex);
      return timestamps;
    }
    // As the peer's picture-loss reports would.
    void peerRequestsKeyFrame() {
      std::function<void()> handler;
      {
        std::lock_guard lock(mutex);
        handler = keyFrameRequested;
      }
      if (handler) handler();
    }
    std::mutex mutex;
    std::vector<std::uint64_t> timestamps;
    std::vector<std::vector<std::uint8_t>> units;
    std::function<void()> keyFrameRequested;
  };
  std::vector<VideoTrackOptions> videoTracks;
  std::shared_ptr<CountingVideoTrack> videoTrack = std::make_shared<CountingVideoTrack>();

 private:
  void later(std::function<void()> work) { main_.post(std::move(work)); }

  MainExecutor& main_;
  Configuration configuration_;
  Observer observer_;
  std::optional<SessionDescription> local_;
  std::optional<SessionDescription> remote_;
  bool closed_ = false;
};

class FakePeerConnectionFactory final : public PeerConnectionFactory {
 public:
  explicit FakePeerConnectionFactory(MainExecutor& main) : main_(main) {}
  std::shared_ptr<PeerConnection> create(const Configuration& configuration,
                                         PeerConnection::Observer observer) override {
    if (refuse) return nullptr;
    auto connection = std::make_shared<FakePeerConnection>(main_, configuration, std::move(observer));
    connection->failing = failing;
    made.push_back(connection);
    return connection;
  }
  bool refuse = false;
  std::set<std::string> failing;
  std::vector<std::shared_ptr<FakePeerConnection>> made;

 private:
  MainExecutor& main_;
};

}  // namespace vantrel::rtc
