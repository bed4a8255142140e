// The peer connection over GStreamer's webrtcbin (with libnice for ICE and
// usrsctp for data channels).
//
// webrtcbin calls its signal handlers on its own threads; every handler here
// only copies what it needs and hops to the connection's signalling strand
// or to the main executor, so nothing runs inside webrtcbin's calls and
// nothing re-enters it from them. The one exception is a channel observer
// that asks for its messages on the transport's thread: it only hands them
// on. Handlers reach shared state (observer, queue, mids), never the
// connection object: the last reference to a connection, whose teardown
// stops the pipeline, is never dropped on a GStreamer thread.
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/SerialQueue.h"
#include "core/realtime/IceCandidateFilter.h"
#include "platform/rtc/GObjectHandles.h"
#include "platform/rtc/PeerConnection.h"
#include "platform/rtc/SignalPayloads.h"
#include "platform/rtc/TransportCore.h"

namespace vantrel::rtc {

std::string_view rawValue(SdpType type) {
  switch (type) {
    case SdpType::offer: return "offer";
    case SdpType::pranswer: return "pranswer";
    case SdpType::answer: return "answer";
    case SdpType::rollback: return "rollback";
  }
  return "answer";
}

namespace {

// The addresses ICE gathers on: the configured ones, else libnice's own
// choice, which leaves loopback out. On a machine with no address but
// loopback (off every network, or in a private namespace) that choice is
// empty, while a peer on the same machine is still reachable through it.
std::vector<std::string> gatheringAddresses(const std::vector<std::string>& configured) {
  if (!configured.empty()) return configured;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET || family == AF_INET6) return {};
  }
  return {"127.0.0.1"};
}

// ---- process-wide set-up ----

struct GStreamerAvailability {
  bool available = false;
  std::string whyNot;
};

gboolean ignoreClockWait(GstClock*, GstClockTime, GstClockID, gpointer) { return TRUE; }

const GStreamerAvailability& gstreamer() {
  static const GStreamerAvailability availability = [] {
    keepOpenSSLThreadStateUntilExit();
    GStreamerAvailability out;
    GError* raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
      glib::ErrorPtr error(raw);
      out.whyNot = "GStreamer could not start";
      return out;
    }
    for (const char* element : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "sctpenc"}) {
      if (!glib::ObjectPtr<GstElementFactory>::take(gst_element_factory_find(element))) {
        out.whyNot = std::string("the GStreamer element ") + element + " is not installed";
        return out;
      }
    }
    // The system clock's waiting thread starts with the first wait and
    // lives as long as the process: start it here, so that it does not
    // inherit a transport thread's core.
    auto clock = glib::ObjectPtr<GstClock>::take(gst_system_clock_obtain());
    GstClockID wait = gst_clock_new_single_shot_id(clock.get(), gst_clock_get_time(clock.get()));
    gst_clock_id_wait_async(wait, &ignoreClockWait, nullptr, nullptr);
    gst_clock_id_unref(wait);
    out.available = true;
    return out;
  }();
  return availability;
}

// ---- mapping ----

IceConnectionState iceState(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::newState;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::closed;
  }
  return IceConnectionState::newState;
}

PeerConnectionState connectionState(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::newState;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::closed;
  }
  return PeerConnectionState::newState;
}

DataChannelState channelState(GstWebRTCDataChannelState state) {
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return DataChannelState::connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return DataChannelState::closed;
    default: return DataChannelState::connecting;
  }
}

GstWebRTCSDPType gstSdpType(SdpType type) {
  switch (type) {
    case SdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
  }
  return GST_WEBRTC_SDP_TYPE_ANSWER;
}

SdpType sdpType(GstWebRTCSDPType type) {
  switch (type) {
    case GST_WEBRTC_SDP_TYPE_OFFER: return SdpType::offer;
    case GST_WEBRTC_SDP_TYPE_PRANSWER: return SdpType::pranswer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK: return SdpType::rollback;
    default: return SdpType::answer;
  }
}

std::optional<SessionDescription> descriptionFrom(const GstWebRTCSessionDescription* description) {
  if (!description || !description->sdp) return std::nullopt;
  glib::CharPtr text(gst_sdp_message_as_text(description->sdp));
  if (!text) return std::nullopt;
  return SessionDescription{sdpType(description->type), text.get()};
}

// The mid of each m-line, in order ("" where a line has none).
std::vector<std::string> midsOf(const std::string& sdp) {
  std::vector<std::string> mids;
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &raw) != GST_SDP_OK) return mids;
  glib::SdpPtr message(raw);
  for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
    const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(message.get(), i), "mid");
    mids.emplace_back(mid ? mid : "");
  }
  return mids;
}

// The largest message the peer takes, from its SDP: a=max-message-size on
// the application line, else the default of RFC 8841.
std::uint64_t maxMessageSizeOf(const std::string& sdp) {
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &raw) != GST_SDP_OK) return 65'536;
  glib::SdpPtr message(raw);
  for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), i);
    if (g_strcmp0(gst_sdp_media_get_media(media), "application") != 0) continue;
    const gchar* value = gst_sdp_media_get_attribute_val(media, "max-message-size");
    if (!value) return 65'536;
    const std::uint64_t size = g_ascii_strtoull(value, nullptr, 10);
    // 0 means "no limit" in the SDP; keep to what webrtcbin itself takes.
    return size == 0 ? 262'144 : std::min<std::uint64_t>(size, 262'144);
  }
  return 65'536;
}

// webrtcbin takes one STUN server, written stun://host:port; relay servers
// are never used.
std::optional<std::string> firstStunServer(const Configuration& configuration) {
  for (const IceServer& server : configuration.iceServers) {
    for (const std::string& url : server.urls) {
      if (url.rfind("stun:", 0) != 0) continue;
      const std::string rest = url.substr(url.rfind("stun://", 0) == 0 ? 7 : 5);
      if (!rest.empty()) return "stun://" + rest;
    }
  }
  return std::nullopt;
}

// ---- promises ----

using ReplyHandler = std::function<void(const GstStructure* reply)>;

void promiseChanged(GstPromise* promise, gpointer data) {
  auto* handler = static_cast<ReplyHandler*>(data);
  const GstStructure* reply =
      gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  (*handler)(reply);
}

// The handler runs on webrtcbin's thread, once.
glib::PromisePtr makePromise(ReplyHandler handler) {
  return glib::PromisePtr(
      gst_promise_new_with_change_func(&promiseChanged, new ReplyHandler(std::move(handler)),
                                       [](gpointer data) { delete static_cast<ReplyHandler*>(data); }));
}

bool replyFailed(const GstStructure* reply) { return reply && gst_structure_has_field(reply, "error"); }

// ---- handlers ----

// Connects `callback` with a reference to `state` that lives as long as the
// connection (the closure frees it).
template <class State>
gulong connect(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<State>& state) {
  return g_signal_connect_data(
      instance, signal, callback, new std::shared_ptr<State>(state),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags{});
}

// ---- data channels ----

// What a peer's channel holds until its owner listens.
constexpr std::size_t kMaxHeldMessages = 1024;
constexpr std::size_t kMaxHeldBytes = 8u << 20;

struct ChannelState {
  MainExecutor* main = nullptr;
  std::shared_ptr<SerialQueue> signalling;
  std::shared_ptr<TransportCore> core;
  std::string label;
  std::mutex mutex;
  // Shared, so that a message takes a reference rather than a copy.
  std::shared_ptr<const DataChannel::Observer> observer = std::make_shared<DataChannel::Observer>();
  bool closed = false;
  // The association under the channel is gone: webrtcbin still calls the
  // channel open, but nothing more goes either way.
  std::atomic<bool> associationLost{false};
  std::atomic<std::uint64_t> maxMessageSize{0};
  // A peer's channel can carry messages before its owner has set an
  // observer (that waits on the main executor): they are held, within
  // bounds, and handed on in order once one is set.
  bool observerSet = false;
  bool draining = false;
  struct Held {
    std::vector<std::uint8_t> bytes;
    bool isBinary = false;
  };
  std::deque<Held> held;
  std::size_t heldBytes = 0;

  // Null once the channel is closed.
  std::shared_ptr<const DataChannel::Observer> currentObserver() {
    std::lock_guard lock(mutex);
    return closed ? nullptr : observer;
  }
};

class WebRTCBinDataChannel final : public DataChannel {
 public:
  WebRTCBinDataChannel(glib::ObjectPtr<GstWebRTCDataChannel> channel, MainExecutor& main,
                       std::shared_ptr<SerialQueue> signalling, std::shared_ptr<TransportCore> core,
                       std::uint64_t maxMessageSize)
      : channel_(std::move(channel)), state_(std::make_shared<ChannelState>()) {
    state_->main = &main;
    state_->signalling = std::move(signalling);
    state_->core = std::move(core);
    state_->maxMessageSize = maxMessageSize;
    gchar* label = nullptr;
    gchar* protocol = nullptr;
    gboolean ordered = TRUE;
    gint maxRetransmits = -1;
    g_object_get(channel_.get(), "label", &label, "protocol", &protocol, "ordered", &ordered, "max-retransmits",
                 &maxRetransmits, nullptr);
    label_ = label ? label : "";
    if (protocol && *protocol) protocol_ = protocol;
    g_free(label);
    g_free(protocol);
    ordered_ = ordered;
    if (maxRetransmits >= 0) maxRetransmits_ = static_cast<std::uint16_t>(maxRetransmits);
    state_->label = label_;
    g_object_set(channel_.get(), "buffered-amount-low-threshold", static_cast<guint64>(kBufferedAmountLowThreshold),
                 nullptr);
    handlers_.push_back(connect(channel_.get(), "on-message-data", G_CALLBACK(&onMessageData), state_));
    handlers_.push_back(connect(channel_.get(), "on-message-string", G_CALLBACK(&onMessageString), state_));
    handlers_.push_back(connect(channel_.get(), "notify::ready-state", G_CALLBACK(&onReadyState), state_));
    handlers_.push_back(connect(channel_.get(), "on-buffered-amount-low", G_CALLBACK(&onBufferedLow), state_));
    handlers_.push_back(connect(channel_.get(), "on-error", G_CALLBACK(&onError), state_));
  }

  ~WebRTCBinDataChannel() override { detach(); }

  const std::string& label() const override { return label_; }
  const std::optional<std::string>& protocol() const override { return protocol_; }
  bool ordered() const override { return ordered_; }
  std::optional<std::uint16_t> maxRetransmits() const override { return maxRetransmits_; }
  std::optional<std::uint16_t> id() const override {
    // Known once the transport has assigned it (-1 before).
    gint id = -1;
    g_object_get(channel_.get(), "id", &id, nullptr);
    if (id < 0 || id > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(id);
  }

  DataChannelState readyState() const override {
    if (state_->associationLost) return DataChannelState::closed;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_.get(), "ready-state", &state, nullptr);
    return channelState(state);
  }
  std::uint64_t bufferedAmount() const override {
    guint64 amount = 0;
    g_object_get(channel_.get(), "buffered-amount", &amount, nullptr);
    return amount;
  }
  std::uint64_t maxMessageSize() const override { return state_->maxMessageSize; }
  void setMaxMessageSize(std::uint64_t size) { state_->maxMessageSize = size; }

  bool send(std::span<const std::uint8_t> bytes, bool isBinary) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
    }
    if (readyState() != DataChannelState::open) return false;
    const std::uint64_t limit = maxMessageSize();
    if (limit == 0 || bytes.size() > limit) return false;
    // SCTP refuses a message without data, and webrtcbin's refusal (its
    // empty message kinds included) stops the channel's sending for good.
    if (bytes.empty()) return false;
    if (bufferedAmount() + bytes.size() > kMaxBufferedAmount) return false;
    GError* raw = nullptr;
    gboolean sent = FALSE;
    if (isBinary) {
      glib::BytesPtr data(g_bytes_new(bytes.data(), bytes.size()));
      sent = gst_webrtc_data_channel_send_data_full(channel_.get(), data.get(), &raw);
    } else {
      const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      // webrtcbin sends text as a C string: text with a NUL cannot go.
      if (text.find('\0') != std::string::npos) return false;
      sent = gst_webrtc_data_channel_send_string_full(channel_.get(), text.c_str(), &raw);
    }
    glib::ErrorPtr error(raw);
    return sent && !error;
  }

  void setObserver(Observer observer) override {
    auto shared = std::make_shared<const Observer>(std::move(observer));
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(shared);
    if (state_->observerSet) return;
    state_->observerSet = true;
    if (state_->held.empty()) return;
    // Messages arriving meanwhile queue behind the held ones.
    state_->draining = true;
    state_->signalling->post([shared = state_] { drainHeld(shared); });
  }

  void close() override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
    }
    gst_webrtc_data_channel_close(channel_.get());
    detach();
  }

  // Stops every observer call (the connection is going away).
  void detach() {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
      state_->observer = nullptr;
      state_->held.clear();
      state_->heldBytes = 0;
    }
    for (gulong id : handlers_) g_signal_handler_disconnect(channel_.get(), id);
    handlers_.clear();
  }

  // On the main executor. The owner hears the channel close, as it would
  // when the peer closed it; webrtcbin's own later states are not passed on.
  void associationLost() {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->associationLost.exchange(true)) return;
    }
    gst_webrtc_data_channel_close(channel_.get());
    if (auto observer = state_->currentObserver(); observer && observer->onStateChange)
      observer->onStateChange(DataChannelState::closed);
  }

  // Before anyone observes the channel: it is closed from the start.
  void markAssociationLost() { state_->associationLost = true; }

  // The state as it stands, told to the observer (a channel the peer opened
  // may be open before anyone listened).
  void announceState() {
    const DataChannelState state = readyState();
    state_->main->post([shared = state_, state] {
      // A loss told in between stands: the state read before it is stale.
      if (shared->associationLost && state != DataChannelState::closed) return;
      if (auto observer = shared->currentObserver(); observer && observer->onStateChange)
        observer->onStateChange(state);
    });
  }

 private:
  // On webrtcbin's thread. A message the observer takes there is handed to
  // it in place; any other is copied and goes to the signalling strand.
  static void deliver(const std::shared_ptr<ChannelState>& shared, std::span<const std::uint8_t> bytes, bool isBinary) {
    // webrtcbin's operations thread, the last of the packet's path.
    shared->core->joinCurrentThread();
    std::shared_ptr<const Observer> observer;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
      if (!shared->observerSet || shared->draining) {
        if (shared->held.size() < kMaxHeldMessages && shared->heldBytes + bytes.size() <= kMaxHeldBytes) {
          shared->held.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), isBinary});
          shared->heldBytes += bytes.size();
        }
        return;
      }
      observer = shared->observer;
    }
    if (observer && observer->messagesOnTransportThread) {
      if (observer->onMessage) observer->onMessage(bytes, isBinary);
      return;
    }
    shared->signalling->post([shared, isBinary, bytes = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] {
      if (auto observer = shared->currentObserver(); observer && observer->onMessage)
        observer->onMessage(bytes, isBinary);
    });
  }
  // On the signalling strand: hands the held messages on, then lets new
  // ones go their usual way.
  static void drainHeld(const std::shared_ptr<ChannelState>& shared) {
    for (;;) {
      std::deque<ChannelState::Held> batch;
      std::shared_ptr<const Observer> observer;
      {
        std::lock_guard lock(shared->mutex);
        if (shared->held.empty() || shared->closed) {
          shared->draining = false;
          return;
        }
        batch.swap(shared->held);
        shared->heldBytes = 0;
        observer = shared->observer;
      }
      for (const auto& message : batch) {
        if (observer && observer->onMessage) observer->onMessage(message.bytes, message.isBinary);
      }
    }
  }
  static void onMessageData(GstWebRTCDataChannel*, GBytes* data, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ChannelState>*>(user);
    gsize size = 0;
    const auto* raw = data ? static_cast<const std::uint8_t*>(g_bytes_get_data(data, &size)) : nullptr;
    deliver(shared, raw ? std::span<const std::uint8_t>(raw, size) : std::span<const std::uint8_t>(), true);
  }
  static void onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ChannelState>*>(user);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(text);
    deliver(shared, raw ? std::span<const std::uint8_t>(raw, std::strlen(text)) : std::span<const std::uint8_t>(),
            false);
  }
  static void onReadyState(GstWebRTCDataChannel* channel, GParamSpec*, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ChannelState>*>(user);
    GstWebRTCDataChannelState raw = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &raw, nullptr);
    const DataChannelState state = channelState(raw);
    shared->main->post([shared, state] {
      if (shared->associationLost) return;
      if (auto observer = shared->currentObserver(); observer && observer->onStateChange)
        observer->onStateChange(state);
    });
  }
  // A channel whose pipeline failed stays open but carries nothing more:
  // it is closed, so that both ends see it go as the transport's standard
  // has it. On the main executor, where the owner closes channels and the
  // connection: one the owner closed meanwhile is left alone.
  static void onError(GstWebRTCDataChannel* channel, GError*, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ChannelState>*>(user);
    shared->main->post([shared, failed = glib::ObjectPtr<GstWebRTCDataChannel>::wrap(channel)] {
      if (shared->currentObserver()) gst_webrtc_data_channel_close(failed.get());
    });
  }
  static void onBufferedLow(GstWebRTCDataChannel* channel, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ChannelState>*>(user);
    guint64 amount = 0;
    g_object_get(channel, "buffered-amount", &amount, nullptr);
    shared->signalling->post([shared, amount] {
      if (auto observer = shared->currentObserver(); observer && observer->onBufferedAmountLow) {
        observer->onBufferedAmountLow(amount);
      }
    });
  }

  glib::ObjectPtr<GstWebRTCDataChannel> channel_;
  std::shared_ptr<ChannelState> state_;
  std::vector<gulong> handlers_;
  std::string label_;
  std::optional<std::string> protocol_;
  bool ordered_ = true;
  std::optional<std::uint16_t> maxRetransmits_;
};

// ---- video track ----

// GStreamer's names for an H.264 profile-level-id ("42e01f": constrained
// baseline, level 3.1).
std::pair<std::string, std::string> h264ProfileAndLevel(const std::string& profileLevelId) {
  std::string profile = "constrained-baseline";
  if (profileLevelId.rfind("64", 0) == 0) profile = "high";
  if (profileLevelId.rfind("4d", 0) == 0) profile = "main";
  int idc = 31;
  if (profileLevelId.size() == 6) idc = static_cast<int>(std::strtol(profileLevelId.substr(4).c_str(), nullptr, 16));
  std::string level = std::to_string(idc / 10);
  if (idc % 10 != 0) level += "." + std::to_string(idc % 10);
  return {profile, level};
}

// A sent track fed through an appsrc: encoded video, or raw audio the
// connection encodes.
class AppSrcTrack final : public VideoTrackSource, public AudioTrackSource {
 public:
  // Without a source (a track whose format the answer picks), what is
  // pushed goes nowhere until `attach`.
  AppSrcTrack() = default;
  explicit AppSrcTrack(glib::ObjectPtr<GstElement> appsrc) : appsrc_(std::move(appsrc)) {}

  void attach(glib::ObjectPtr<GstElement> appsrc) {
    {
      std::lock_guard lock(sourceMutex_);
      appsrc_ = std::move(appsrc);
    }
    watchKeyFrameRequests();
  }

  bool pushAccessUnit(std::span<const std::uint8_t> annexB, std::uint64_t timestampNs) override {
    return push(annexB, timestampNs);
  }
  void setKeyFrameRequestHandler(std::function<void()> handler) override {
    std::lock_guard lock(keyFrameRequests_->mutex);
    keyFrameRequests_->handler = std::move(handler);
  }
  // rtpbin answers the peer's picture-loss reports with a force-key-unit
  // event that travels upstream through the payloader to the source.
  void watchKeyFrameRequests() {
    const auto appsrc = source();
    if (!appsrc) return;
    auto src = glib::ObjectPtr<GstPad>::take(gst_element_get_static_pad(appsrc.get(), "src"));
    if (!src) return;
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &onUpstreamEvent,
                      new std::shared_ptr<KeyFrameRequests>(keyFrameRequests_),
                      [](gpointer data) { delete static_cast<std::shared_ptr<KeyFrameRequests>*>(data); });
  }
  bool pushSamples(std::span<const std::uint8_t> pcm, std::uint64_t timestampNs) override {
    return push(pcm, timestampNs);
  }

  void stop() { stopped_ = true; }

 private:
  glib::ObjectPtr<GstElement> source() {
    std::lock_guard lock(sourceMutex_);
    return appsrc_;
  }

  bool push(std::span<const std::uint8_t> bytes, std::uint64_t timestampNs) {
    if (stopped_ || bytes.empty()) return false;
    const auto appsrc = source();
    if (!appsrc) return false;
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    if (!buffer) return false;
    if (!firstTimestamp_) firstTimestamp_ = timestampNs;
    GST_BUFFER_PTS(buffer) = timestampNs >= *firstTimestamp_ ? timestampNs - *firstTimestamp_ : 0;
    GstFlowReturn flow = GST_FLOW_OK;
    // The action signal does not take the buffer.
    g_signal_emit_by_name(appsrc.get(), "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
    return flow == GST_FLOW_OK;
  }

  struct KeyFrameRequests {
    std::mutex mutex;
    std::function<void()> handler;
  };

  static GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer user) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || !gst_event_has_name(event, "GstForceKeyUnit")) return GST_PAD_PROBE_OK;
    auto& requests = **static_cast<std::shared_ptr<KeyFrameRequests>*>(user);
    std::function<void()> handler;
    {
      std::lock_guard lock(requests.mutex);
      handler = requests.handler;
    }
    if (handler) handler();
    return GST_PAD_PROBE_OK;
  }

  std::mutex sourceMutex_;
  glib::ObjectPtr<GstElement> appsrc_;
  std::optional<std::uint64_t> firstTimestamp_;
  std::atomic<bool> stopped_{false};
  std::shared_ptr<KeyFrameRequests> keyFrameRequests_ = std::make_shared<KeyFrameRequests>();
};

// The RTP caps of one offered format.
std::string rtpCapsOf(const VideoTrackFormat& format, int payloadType) {
  const std::string common =
      "application/x-rtp,media=video,payload=" + std::to_string(payloadType) + ",clock-rate=90000";
  if (format.codec == VideoTrackCodec::h265) return common + ",encoding-name=H265";
  return common + ",encoding-name=H264,packetization-mode=(string)1,profile-level-id=(string)" +
         format.h264ProfileLevelId;
}

// The offered format the answer's m-line at `index` picked (its first
// payload type that names one of them), and the payload type to send it as.
std::optional<std::pair<std::size_t, int>> chosenVideoFormat(const std::string& answer, guint index,
                                                             const std::vector<VideoTrackFormat>& formats) {
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new_from_text(answer.c_str(), &raw) != GST_SDP_OK) return std::nullopt;
  glib::SdpPtr message(raw);
  if (index >= gst_sdp_message_medias_len(message.get())) return std::nullopt;
  const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), index);
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const int payloadType = std::atoi(gst_sdp_media_get_format(media, i));
    glib::CapsPtr caps(gst_sdp_media_get_caps_from_media(media, payloadType));
    if (!caps || gst_caps_is_empty(caps.get())) continue;
    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    const gchar* encoding = gst_structure_get_string(structure, "encoding-name");
    const gchar* profile = gst_structure_get_string(structure, "profile-level-id");
    if (!encoding) continue;
    std::optional<std::size_t> sameCodec;
    for (std::size_t f = 0; f < formats.size(); ++f) {
      const bool h265 = formats[f].codec == VideoTrackCodec::h265;
      if (g_ascii_strcasecmp(encoding, h265 ? "H265" : "H264") != 0) continue;
      // The profile is the first four digits; the level may be answered lower.
      if (h265 || (profile && g_ascii_strncasecmp(profile, formats[f].h264ProfileLevelId.c_str(), 4) == 0))
        return std::pair{f, payloadType};
      if (!sameCodec) sameCodec = f;
    }
    if (sameCodec) return std::pair{*sameCodec, payloadType};
  }
  return std::nullopt;
}

// An appsrc and the format's payloader, into the connection's `sink` pad.
bool linkVideoBranch(GstElement* pipeline, GstPad* sink, const VideoTrackFormat& format, int payloadType,
                     int framesPerSecond, AppSrcTrack& track) {
  const bool h265 = format.codec == VideoTrackCodec::h265;
  auto source = glib::ObjectPtr<GstElement>::take(gst_element_factory_make("appsrc", nullptr));
  auto payloader =
      glib::ObjectPtr<GstElement>::take(gst_element_factory_make(h265 ? "rtph265pay" : "rtph264pay", nullptr));
  if (!source || !payloader) return false;
  glib::CapsPtr caps(gst_caps_new_simple(h265 ? "video/x-h265" : "video/x-h264", "stream-format", G_TYPE_STRING,
                                         "byte-stream", "alignment", G_TYPE_STRING, "au", "framerate",
                                         GST_TYPE_FRACTION, std::max(framesPerSecond, 1), 1, nullptr));
  // The payloader takes only the profile and level the offer names.
  if (!h265) {
    const auto [profile, level] = h264ProfileAndLevel(format.h264ProfileLevelId);
    gst_caps_set_simple(caps.get(), "profile", G_TYPE_STRING, profile.c_str(), "level", G_TYPE_STRING, level.c_str(),
                        nullptr);
  }
  // A late track drops instead of queueing: 4 MB of frames at most.
  g_object_set(source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "max-bytes",
               static_cast<guint64>(4'000'000), "block", FALSE, nullptr);
  // Key frames come with their parameter sets already. The payloader's own
  // insertion would put them before every IDR slice as well, and a key
  // frame of several slices (two encoder threads) would reach the peer
  // cut into pieces.
  g_object_set(payloader.get(), "config-interval", 0, "pt", payloadType, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source.get(), payloader.get(), nullptr);
  if (!gst_element_link(source.get(), payloader.get())) return false;
  auto src = glib::ObjectPtr<GstPad>::take(gst_element_get_static_pad(payloader.get(), "src"));
  if (!src || gst_pad_link(src.get(), sink) != GST_PAD_LINK_OK) return false;
  gst_element_sync_state_with_parent(source.get());
  gst_element_sync_state_with_parent(payloader.get());
  track.attach(std::move(source));
  return true;
}

// ---- connection ----

struct ConnectionState {
  MainExecutor* main = nullptr;
  std::shared_ptr<SerialQueue> signalling;
  std::shared_ptr<TransportCore> core = std::make_shared<TransportCore>();
  bool allowLinkLocal = false;
  std::mutex mutex;
  PeerConnection::Observer observer;
  bool closed = false;
  std::vector<std::string> localMids;
  std::uint64_t remoteMaxMessageSize = 0;
  std::vector<std::weak_ptr<WebRTCBinDataChannel>> channels;
  // The SCTP association failed: channels that arrive later are closed too.
  bool associationLost = false;
  // webrtcbin's SCTP transport, watched from when it appears (under
  // `mutex`): one that closes after it connected, as on the peer's
  // SHUTDOWN, leaves webrtcbin's channels open too.
  glib::ObjectPtr<GObject> sctpTransport;
  gulong sctpStateHandler = 0;
  std::atomic<bool> sctpConnected{false};
  glib::ObjectPtr<GstElement> pipeline;
  glib::ObjectPtr<GstElement> webrtc;
  // The remote video tracks' depayloaders, where a key-frame request starts
  // upstream (under `mutex`).
  std::vector<glib::ObjectPtr<GstElement>> videoDepayloaders;
  // Sent video tracks whose format the answer picks (under `mutex`).
  struct PendingVideoTrack {
    glib::ObjectPtr<GstPad> sink;
    glib::ObjectPtr<GstWebRTCRTPTransceiver> transceiver;
    std::vector<VideoTrackFormat> formats;
    int framesPerSecond = 30;
    std::shared_ptr<AppSrcTrack> track;
    std::function<void(const VideoTrackFormat&)> onFormatChosen;
  };
  std::vector<PendingVideoTrack> pendingVideoTracks;

  // Inbound silence: the time of the last packet the transport received,
  // and the ICE sources already watched (signalling strand only).
  std::chrono::milliseconds silenceTimeout{5'000};
  std::atomic<std::int64_t> lastInboundNs{0};
  std::set<GstElement*> watchedSources;
  bool silent = false;
  bool everConnected = false;
  // The packet probe's view of `silent`: the first packet after a quiet
  // spell asks for a check at once, so that the spell's end is reported
  // before the next one can begin.
  std::atomic<bool> silentSeen{false};
  std::atomic<bool> resumeCheckPending{false};

  PeerConnection::Observer currentObserver() {
    std::lock_guard lock(mutex);
    return closed ? PeerConnection::Observer{} : observer;
  }
  bool isClosed() {
    std::lock_guard lock(mutex);
    return closed;
  }
};

// Sets the boolean `property` of each direct child of `bin` made by `factory`.
void setOnChildrenMadeBy(GstBin* bin, const char* factory, const char* property) {
  GstIterator* children = gst_bin_iterate_elements(bin);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* madeBy = gst_element_get_factory(element);
    if (madeBy && std::string_view(GST_OBJECT_NAME(madeBy)) == factory) g_object_set(element, property, TRUE, nullptr);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(children);
}

// A data channel's sender waiting for SCTP send-buffer space holds its pad's
// stream lock, and a state change waits for that lock: with the peer no
// longer reading, for as long as the transport takes to give up. Flushing
// the encoder wakes every such sender and refuses what follows.
void unblockSctpSenders(GstElement* webrtc) {
  GstIterator* children = gst_bin_iterate_recurse(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* madeBy = gst_element_get_factory(element);
    if (madeBy && std::string_view(GST_OBJECT_NAME(madeBy)) == "sctpenc") {
      auto src = glib::ObjectPtr<GstPad>::take(gst_element_get_static_pad(element, "src"));
      if (src) gst_pad_send_event(src.get(), gst_event_new_flush_start());
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(children);
}

// Takes a closed connection's pipeline to NULL, which joins webrtcbin's
// threads. Dropped without running (its runtime shut down), it does so
// where it is dropped.
struct PipelineTeardown {
  glib::ObjectPtr<GstElement> pipeline;
  ~PipelineTeardown() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
};

// Peers on loopback or the LAN need no port mapping: libnice's UPnP would
// open a discovery context of its own (sockets, a source) per connection.
void turnOffPortMapping(GstWebRTCICE* ice) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) return;
  GObject* raw = nullptr;
  g_object_get(ice, "agent", &raw, nullptr);
  auto nice = glib::ObjectPtr<GObject>::take(raw);
  if (nice && g_object_class_find_property(G_OBJECT_GET_CLASS(nice.get()), "upnp"))
    g_object_set(nice.get(), "upnp", FALSE, nullptr);
}

class WebRTCBinPeerConnection final : public PeerConnection {
 public:
  WebRTCBinPeerConnection(Runtimes& runtimes, const Configuration& configuration, Observer observer)
      : state_(std::make_shared<ConnectionState>()) {
    state_->main = &runtimes.main();
    // Every connection's strand on one thread at the process's own priority:
    // input arrives here.
    state_->signalling = std::make_shared<StrandSerialQueue>(runtimes.signalling(), "vantrel.rtc-signalling");
    state_->allowLinkLocal = configuration.allowLinkLocal;
    state_->observer = std::move(observer);
    configuration_ = configuration;
    teardown_ = &runtimes.blocking();
  }
  // The runtimes may be gone by now: the pipeline stops here.
  ~WebRTCBinPeerConnection() override {
    teardown_ = nullptr;
    close();
  }

  bool setUp() {
    auto pipeline = glib::ObjectPtr<GstElement>::take(gst_pipeline_new(nullptr));
    auto webrtc = glib::ObjectPtr<GstElement>::take(gst_element_factory_make("webrtcbin", nullptr));
    if (!pipeline || !webrtc) return false;
    // The bin holds a reference of its own; ours stays for the signals.
    if (!gst_bin_add(GST_BIN(pipeline.get()), webrtc.get())) return false;
    g_object_set(webrtc.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (auto stun = firstStunServer(configuration_)) g_object_set(webrtc.get(), "stun-server", stun->c_str(), nullptr);
    if (configuration_.jitterBufferLatency) {
      g_object_set(webrtc.get(), "latency", static_cast<guint>(configuration_.jitterBufferLatency->count()), nullptr);
      // webrtcbin does not pass do-lost on to its rtpbin.
      setOnChildrenMadeBy(GST_BIN(webrtc.get()), "rtpbin", "do-lost");
    }
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc.get(), "ice-agent", &ice, nullptr);
    auto agent = glib::ObjectPtr<GstWebRTCICE>::take(ice);
    if (!agent) return false;
    turnOffPortMapping(agent.get());
    for (const std::string& address : gatheringAddresses(configuration_.localAddresses)) {
      gboolean added = FALSE;
      g_signal_emit_by_name(agent.get(), "add-local-ip-address", address.c_str(), &added);
      if (!added) return false;
    }
    // Nothing reads the bus, so nothing may wait on it: it puts each
    // streaming thread on the transport's core as it starts, and tells of
    // an association lost.
    glib::ObjectPtr<GstBus> bus = glib::ObjectPtr<GstBus>::take(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), &onBusMessage, new BusWatch{state_->core, state_},
                             [](gpointer data) { delete static_cast<BusWatch*>(data); });
    state_->pipeline = pipeline;
    state_->webrtc = webrtc;
    handlers_.push_back(connect(webrtc.get(), "on-ice-candidate", G_CALLBACK(&onIceCandidate), state_));
    handlers_.push_back(connect(webrtc.get(), "notify::ice-connection-state", G_CALLBACK(&onIceState), state_));
    handlers_.push_back(connect(webrtc.get(), "notify::connection-state", G_CALLBACK(&onConnectionState), state_));
    handlers_.push_back(connect(webrtc.get(), "on-data-channel", G_CALLBACK(&onDataChannel), state_));
    handlers_.push_back(connect(webrtc.get(), "pad-added", G_CALLBACK(&onPadAdded), state_));
    state_->silenceTimeout = configuration_.silenceTimeout;
    scheduleSilenceCheck(state_);
    return gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }

  void createOffer(DescriptionCompletion completion) override {
    createDescription("create-offer", "offer", std::move(completion));
  }
  void createAnswer(DescriptionCompletion completion) override {
    createDescription("create-answer", "answer", std::move(completion));
  }

  void setLocalDescription(const SessionDescription& description, Completion completion) override {
    auto mids = midsOf(description.sdp);
    setDescription("set-local-description", description, std::move(completion), [mids](ConnectionState& state) {
      std::lock_guard lock(state.mutex);
      state.localMids = mids;
    });
  }

  void setRemoteDescription(const SessionDescription& description, Completion completion) override {
    const std::uint64_t maxMessageSize = maxMessageSizeOf(description.sdp);
    std::optional<std::string> answer;
    if (description.type == SdpType::answer) answer = description.sdp;
    setDescription("set-remote-description", description, std::move(completion),
                   [maxMessageSize, answer](ConnectionState& state) {
                     std::vector<std::shared_ptr<WebRTCBinDataChannel>> channels;
                     {
                       std::lock_guard lock(state.mutex);
                       state.remoteMaxMessageSize = maxMessageSize;
                       for (auto& weak : state.channels) {
                         if (auto channel = weak.lock()) channels.push_back(channel);
                       }
                     }
                     for (auto& channel : channels) channel->setMaxMessageSize(maxMessageSize);
                     if (answer) sendAnsweredVideoFormats(state, *answer);
                   });
  }

  void addIceCandidate(const IceCandidate& candidate, Completion completion) override {
    auto webrtc = liveWebRTC();
    if (!webrtc) {
      postCompletion(std::move(completion), "The peer connection is closed.");
      return;
    }
    std::string line = candidate.candidate;
    if (line.rfind("a=", 0) == 0) line.erase(0, 2);
    g_signal_emit_by_name(webrtc.get(), "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex), line.c_str());
    postCompletion(std::move(completion), "");
  }

  std::optional<SessionDescription> localDescription() const override {
    return descriptionProperty("local-description");
  }
  std::optional<SessionDescription> remoteDescription() const override {
    return descriptionProperty("remote-description");
  }

  std::shared_ptr<DataChannel> createDataChannel(const std::string& label, const DataChannelOptions& options) override {
    auto webrtc = liveWebRTC();
    if (!webrtc) return nullptr;
    glib::StructurePtr init(
        gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, options.ordered ? TRUE : FALSE, nullptr));
    if (options.maxRetransmits) {
      gst_structure_set(init.get(), "max-retransmits", G_TYPE_INT, static_cast<gint>(*options.maxRetransmits), nullptr);
    }
    if (options.protocol) gst_structure_set(init.get(), "protocol", G_TYPE_STRING, options.protocol->c_str(), nullptr);
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(webrtc.get(), "create-data-channel", label.c_str(), init.get(), &raw);
    if (!raw) return nullptr;
    return adoptChannel(glib::ObjectPtr<GstWebRTCDataChannel>::take(raw));
  }

  bool addReceiveOnlyAudioTransceiver(const std::vector<std::string>&) override {
    auto webrtc = liveWebRTC();
    if (!webrtc) return false;
    glib::CapsPtr caps(gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"));
    GstWebRTCRTPTransceiver* raw = nullptr;
    g_signal_emit_by_name(webrtc.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(),
                          &raw);
    auto transceiver = glib::ObjectPtr<GstWebRTCRTPTransceiver>::take(raw);
    return static_cast<bool>(transceiver);
  }

  std::shared_ptr<VideoTrackSource> addVideoTrack(const VideoTrackOptions& options) override {
    constexpr std::size_t kMostFormats = 4;
    auto webrtc = liveWebRTC();
    if (!webrtc || options.formats.size() > kMostFormats) return nullptr;
    const std::vector<VideoTrackFormat> formats =
        options.formats.empty() ? std::vector<VideoTrackFormat>{VideoTrackFormat{}} : options.formats;
    constexpr int kFirstPayloadType = 96;
    auto sink = glib::ObjectPtr<GstPad>::take(gst_element_request_pad_simple(webrtc.get(), "sink_%u"));
    if (!sink) return nullptr;
    // The offer's video line is made from these: no frame has flowed yet.
    GstWebRTCRTPTransceiver* raw = nullptr;
    g_object_get(sink.get(), "transceiver", &raw, nullptr);
    auto transceiver = glib::ObjectPtr<GstWebRTCRTPTransceiver>::take(raw);
    if (!transceiver) return nullptr;
    glib::CapsPtr preferences(gst_caps_new_empty());
    for (std::size_t i = 0; i < formats.size(); ++i) {
      gst_caps_append(preferences.get(),
                      gst_caps_from_string(rtpCapsOf(formats[i], kFirstPayloadType + static_cast<int>(i)).c_str()));
    }
    g_object_set(transceiver.get(), "codec-preferences", preferences.get(), "direction",
                 GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    if (!options.streamIds.empty()) g_object_set(sink.get(), "msid", options.streamIds.front().c_str(), nullptr);
    sentTracks_.push_back({options.streamIds.empty() ? std::string() : options.streamIds.front(), options.trackId});
    auto track = std::make_shared<AppSrcTrack>();
    ConnectionState::PendingVideoTrack pending{sink,  transceiver,           formats, options.framesPerSecond,
                                               track, options.onFormatChosen};
    // One format is sent from the start; the answer only confirms it.
    if (formats.size() == 1 && !linkVideoBranch(state_->pipeline.get(), sink.get(), formats.front(), kFirstPayloadType,
                                                options.framesPerSecond, *track)) {
      return nullptr;
    }
    {
      std::lock_guard lock(state_->mutex);
      state_->pendingVideoTracks.push_back(std::move(pending));
    }
    tracks_.push_back(track);
    return track;
  }

  std::shared_ptr<AudioTrackSource> addAudioTrack(const AudioTrackOptions& options) override {
    auto webrtc = liveWebRTC();
    if (!webrtc) return nullptr;
    const char* names[] = {"appsrc", "audioconvert", "audioresample", "opusenc", "rtpopuspay"};
    std::vector<glib::ObjectPtr<GstElement>> elements;
    for (const char* name : names) {
      elements.push_back(glib::ObjectPtr<GstElement>::take(gst_element_factory_make(name, nullptr)));
      if (!elements.back()) return nullptr;
    }
    glib::CapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                           options.sampleRate, "channels", G_TYPE_INT, options.channels, "layout",
                                           G_TYPE_STRING, "interleaved", nullptr));
    g_object_set(elements[0].get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp",
                 FALSE, "max-bytes", static_cast<guint64>(1'000'000), "block", FALSE, nullptr);
    g_object_set(elements[4].get(), "pt", 111, nullptr);
    GstElement* pipeline = state_->pipeline.get();
    for (auto& element : elements) gst_bin_add(GST_BIN(pipeline), element.get());
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
      if (!gst_element_link(elements[i].get(), elements[i + 1].get())) return nullptr;
    }
    // The offer's audio line has a transceiver already: a pad with its caps
    // takes it rather than adding one.
    glib::CapsPtr rtp(gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2"));
    GstPadTemplate* pads = gst_element_get_pad_template(webrtc.get(), "sink_%u");
    auto sink =
        glib::ObjectPtr<GstPad>::take(pads ? gst_element_request_pad(webrtc.get(), pads, nullptr, rtp.get()) : nullptr);
    if (sink) {
      GstWebRTCRTPTransceiver* raw = nullptr;
      g_object_get(sink.get(), "transceiver", &raw, nullptr);
      auto transceiver = glib::ObjectPtr<GstWebRTCRTPTransceiver>::take(raw);
      if (transceiver)
        g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    }
    auto src = glib::ObjectPtr<GstPad>::take(gst_element_get_static_pad(elements.back().get(), "src"));
    if (!src || !sink || gst_pad_link(src.get(), sink.get()) != GST_PAD_LINK_OK) return nullptr;
    for (auto& element : elements) gst_element_sync_state_with_parent(element.get());
    auto track = std::make_shared<AppSrcTrack>(elements.front());
    tracks_.push_back(track);
    return track;
  }

  bool requestRemoteVideoKeyFrame() override {
    std::vector<glib::ObjectPtr<GstElement>> depayloaders;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      depayloaders = state_->videoDepayloaders;
    }
    bool sent = false;
    for (const auto& depay : depayloaders) {
      // What a decoder sends upstream on picture loss; rtpbin turns it into
      // RTCP for the sender.
      GstEvent* event = gst_event_new_custom(
          GST_EVENT_CUSTOM_UPSTREAM,
          gst_structure_new("GstForceKeyUnit", "running-time", GST_TYPE_CLOCK_TIME, GST_CLOCK_TIME_NONE, "all-headers",
                            G_TYPE_BOOLEAN, TRUE, "count", G_TYPE_UINT, 0u, nullptr));
      sent = gst_element_send_event(depay.get(), event) || sent;
    }
    return sent;
  }

  IceConnectionState iceConnectionState() const override {
    auto webrtc = liveWebRTC();
    if (!webrtc) return IceConnectionState::closed;
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED;
    g_object_get(webrtc.get(), "ice-connection-state", &state, nullptr);
    return iceState(state);
  }
  PeerConnectionState connectionState() const override {
    auto webrtc = liveWebRTC();
    if (!webrtc) return PeerConnectionState::closed;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED;
    g_object_get(webrtc.get(), "connection-state", &state, nullptr);
    return rtc::connectionState(state);
  }

  void close() override {
    std::vector<std::shared_ptr<WebRTCBinDataChannel>> channels;
    glib::ObjectPtr<GstElement> pipeline;
    glib::ObjectPtr<GstElement> webrtc;
    std::vector<glib::ObjectPtr<GstElement>> depayloaders;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
      state_->observer = {};
      for (auto& weak : state_->channels) {
        if (auto channel = weak.lock()) channels.push_back(channel);
      }
      state_->channels.clear();
      pipeline = std::move(state_->pipeline);
      webrtc = std::move(state_->webrtc);
      depayloaders.swap(state_->videoDepayloaders);
      state_->pendingVideoTracks.clear();
    }
    for (auto& channel : channels) channel->detach();
    for (auto& track : tracks_) {
      track->stop();
      track->setKeyFrameRequestHandler(nullptr);
    }
    if (webrtc) {
      for (gulong id : handlers_) g_signal_handler_disconnect(webrtc.get(), id);
    }
    handlers_.clear();
    glib::ObjectPtr<GObject> sctpTransport;
    gulong sctpStateHandler = 0;
    {
      std::lock_guard lock(state_->mutex);
      sctpTransport = std::move(state_->sctpTransport);
      sctpStateHandler = std::exchange(state_->sctpStateHandler, 0);
    }
    if (sctpTransport && sctpStateHandler) g_signal_handler_disconnect(sctpTransport.get(), sctpStateHandler);
    if (!pipeline) return;
    if (webrtc) unblockSctpSenders(webrtc.get());
    // Joins webrtcbin's threads: never on one of them (handlers hold no
    // reference to this object), and never on the caller's, whose session
    // ends now whatever the library still holds on to.
    auto teardown = std::make_shared<PipelineTeardown>(PipelineTeardown{std::move(pipeline)});
    if (teardown_) asio::post(teardown_->executor(), [teardown]() mutable { teardown.reset(); });
  }

 private:
  glib::ObjectPtr<GstElement> liveWebRTC() const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return {};
    return state_->webrtc;
  }

  std::shared_ptr<WebRTCBinDataChannel> adoptChannel(glib::ObjectPtr<GstWebRTCDataChannel> raw) {
    return registerChannel(state_, std::move(raw));
  }

  static std::shared_ptr<WebRTCBinDataChannel> registerChannel(const std::shared_ptr<ConnectionState>& state,
                                                               glib::ObjectPtr<GstWebRTCDataChannel> raw) {
    std::uint64_t maxMessageSize = 0;
    {
      std::lock_guard lock(state->mutex);
      maxMessageSize = state->remoteMaxMessageSize;
    }
    auto channel = std::make_shared<WebRTCBinDataChannel>(std::move(raw), *state->main, state->signalling, state->core,
                                                          maxMessageSize);
    std::lock_guard lock(state->mutex);
    if (state->closed) {
      channel->detach();
      return nullptr;
    }
    if (state->associationLost) channel->markAssociationLost();
    state->channels.push_back(channel);
    return channel;
  }

  void postCompletion(Completion completion, std::string error) {
    if (!completion) return;
    state_->main->post([completion = std::move(completion), error = std::move(error)] { completion(error); });
  }

  void createDescription(const char* signal, const char* field, DescriptionCompletion completion) {
    auto webrtc = liveWebRTC();
    MainExecutor* main = state_->main;
    if (!webrtc) {
      main->post([completion] { completion(std::nullopt, "The peer connection is closed."); });
      return;
    }
    std::string key = field;
    auto promise = makePromise([main, completion, key, sent = sentTracks_](const GstStructure* reply) {
      std::optional<SessionDescription> description;
      if (reply && !replyFailed(reply)) {
        GstWebRTCSessionDescription* raw = nullptr;
        if (gst_structure_get(reply, key.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr)) {
          glib::DescriptionPtr owned(raw);
          description = descriptionFrom(owned.get());
          // Edited before it is set as the local description, so what is
          // set and what is sent agree.
          if (description) description->sdp = withSentTrackMsids(description->sdp, sent);
        }
      }
      main->post([completion, description] {
        completion(description, description ? "" : "The peer connection could not make a session description.");
      });
    });
    g_signal_emit_by_name(webrtc.get(), signal, nullptr, promise.get());
  }

  void setDescription(const char* signal, const SessionDescription& description, Completion completion,
                      std::function<void(ConnectionState&)> onSuccess) {
    auto webrtc = liveWebRTC();
    if (!webrtc) {
      postCompletion(std::move(completion), "The peer connection is closed.");
      return;
    }
    GstSDPMessage* sdp = nullptr;
    // GStreamer's parser takes any text; a description begins with its version.
    if (description.sdp.rfind("v=0", 0) != 0 ||
        gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || !sdp) {
      if (sdp) gst_sdp_message_free(sdp);
      postCompletion(std::move(completion), "The session description is not valid SDP.");
      return;
    }
    // The description takes the SDP message.
    glib::DescriptionPtr gstDescription(gst_webrtc_session_description_new(gstSdpType(description.type), sdp));
    std::weak_ptr<ConnectionState> weak = state_;
    MainExecutor* main = state_->main;
    auto promise = makePromise([weak, main, completion, onSuccess](const GstStructure* reply) {
      const bool failed = replyFailed(reply);
      main->post([weak, completion, onSuccess, failed] {
        if (!failed) {
          if (auto state = weak.lock()) {
            onSuccess(*state);
            // A description that names data channels makes the transport.
            watchSctpTransport(state);
          }
        }
        if (completion) completion(failed ? "The peer connection refused the session description." : "");
      });
    });
    g_signal_emit_by_name(webrtc.get(), signal, gstDescription.get(), promise.get());
  }

  // Each sent video track takes the format the answer picked: a track of
  // several formats gets its payloader now.
  static void sendAnsweredVideoFormats(ConnectionState& state, const std::string& answer) {
    std::vector<ConnectionState::PendingVideoTrack> pending;
    glib::ObjectPtr<GstElement> pipeline;
    {
      std::lock_guard lock(state.mutex);
      if (state.closed) return;
      pending.swap(state.pendingVideoTracks);
      pipeline = state.pipeline;
    }
    for (auto& track : pending) {
      guint index = G_MAXUINT;
      g_object_get(track.transceiver.get(), "mlineindex", &index, nullptr);
      const auto chosen = chosenVideoFormat(answer, index, track.formats);
      if (!chosen) continue;
      const VideoTrackFormat& format = track.formats[chosen->first];
      if (track.formats.size() > 1 && !linkVideoBranch(pipeline.get(), track.sink.get(), format, chosen->second,
                                                       track.framesPerSecond, *track.track)) {
        continue;
      }
      if (track.onFormatChosen) track.onFormatChosen(format);
    }
  }

  std::optional<SessionDescription> descriptionProperty(const char* property) const {
    auto webrtc = liveWebRTC();
    if (!webrtc) return std::nullopt;
    GstWebRTCSessionDescription* raw = nullptr;
    g_object_get(webrtc.get(), property, &raw, nullptr);
    glib::DescriptionPtr owned(raw);
    return descriptionFrom(owned.get());
  }

  // ---- inbound silence ----

  static std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static void scheduleSilenceCheck(const std::shared_ptr<ConnectionState>& state) {
    std::weak_ptr<ConnectionState> weak = state;
    state->signalling->postAfter(std::chrono::seconds(1), [weak] {
      auto shared = weak.lock();
      if (!shared || shared->isClosed()) return;
      checkSilence(shared);
      scheduleSilenceCheck(shared);
    });
  }

  // On the signalling strand, once a second.
  static void checkSilence(const std::shared_ptr<ConnectionState>& state) {
    glib::ObjectPtr<GstElement> webrtc;
    {
      std::lock_guard lock(state->mutex);
      webrtc = state->webrtc;
    }
    if (!webrtc) return;
    if (watchNewSources(state, webrtc.get())) {
      // Silence counts from when we started listening: a peer whose last
      // packet came before the first probe went in is quiet from then on.
      std::int64_t never = 0;
      state->lastInboundNs.compare_exchange_strong(never, steadyNowNs());
    }
    const std::int64_t last = state->lastInboundNs.load();
    if (last == 0) return;
    GstWebRTCICEConnectionState raw = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc.get(), "ice-connection-state", &raw, nullptr);
    const bool connected =
        raw == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || raw == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
    state->everConnected = state->everConnected || connected;
    // Once up, a quiet transport is disconnected whatever webrtcbin says:
    // libnice moves a dead pair back to checking and reports nothing more
    // until ICE fails, long after the peer is gone. Failed and closed are
    // final and already reported.
    const bool settled = raw == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED || raw == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED;
    const bool quiet = steadyNowNs() - last > std::chrono::nanoseconds(state->silenceTimeout).count();
    if (!state->everConnected || settled || quiet == state->silent) return;
    state->silent = quiet;
    state->silentSeen = quiet;
    const IceConnectionState reported = quiet ? IceConnectionState::disconnected : iceState(raw);
    state->main->post([state, reported] {
      if (auto observer = state->currentObserver(); observer.onIceConnectionStateChange) {
        observer.onIceConnectionStateChange(reported);
      }
    });
  }

  // The ICE transports' sources appear with the descriptions; each gets a
  // probe that notes the time of every packet received. True when a new
  // source was found.
  static bool watchNewSources(const std::shared_ptr<ConnectionState>& state, GstElement* webrtc) {
    bool found = false;
    GstIterator* iterator = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
      switch (gst_iterator_next(iterator, &item)) {
        case GST_ITERATOR_OK: {
          auto* element = GST_ELEMENT(g_value_get_object(&item));
          GstElementFactory* factory = gst_element_get_factory(element);
          if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") == 0 &&
              state->watchedSources.insert(element).second) {
            found = true;
            if (auto pad = glib::ObjectPtr<GstPad>::take(gst_element_get_static_pad(element, "src"))) {
              gst_pad_add_probe(
                  pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                  &onInboundPacket, new std::weak_ptr<ConnectionState>(state),
                  [](gpointer data) { delete static_cast<std::weak_ptr<ConnectionState>*>(data); });
            }
          }
          g_value_reset(&item);
          break;
        }
        case GST_ITERATOR_RESYNC: gst_iterator_resync(iterator); break;
        default: done = true; break;
      }
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    return found;
  }

  static GstPadProbeReturn onInboundPacket(GstPad*, GstPadProbeInfo*, gpointer user) {
    auto state = static_cast<std::weak_ptr<ConnectionState>*>(user)->lock();
    if (!state) return GST_PAD_PROBE_OK;
    state->lastInboundNs = steadyNowNs();
    if (state->silentSeen.load() && !state->resumeCheckPending.exchange(true)) {
      std::weak_ptr<ConnectionState> weak = state;
      state->signalling->post([weak] {
        auto shared = weak.lock();
        if (!shared || shared->isClosed()) return;
        shared->resumeCheckPending = false;
        checkSilence(shared);
      });
    }
    return GST_PAD_PROBE_OK;
  }

  // ---- webrtcbin's calls, on its threads ----

  static void onIceCandidate(GstElement*, guint mlineIndex, gchar* candidate, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ConnectionState>*>(user);
    if (!candidate || !*candidate) return;
    std::string line = candidate;
    if (!shared->allowLinkLocal && VantrelIceCandidateFilter::rejectionReason(line)) return;
    shared->main->post([shared, line = std::move(line), mlineIndex] {
      IceCandidate out{line, std::nullopt, mlineIndex};
      {
        std::lock_guard lock(shared->mutex);
        if (mlineIndex < shared->localMids.size() && !shared->localMids[mlineIndex].empty()) {
          out.sdpMid = shared->localMids[mlineIndex];
        }
      }
      if (auto observer = shared->currentObserver(); observer.onIceCandidate) observer.onIceCandidate(out);
    });
  }

  static void onIceState(GstElement* webrtc, GParamSpec*, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ConnectionState>*>(user);
    GstWebRTCICEConnectionState raw = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &raw, nullptr);
    const IceConnectionState state = iceState(raw);
    shared->main->post([shared, state] {
      if (auto observer = shared->currentObserver(); observer.onIceConnectionStateChange) {
        observer.onIceConnectionStateChange(state);
      }
    });
  }

  static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ConnectionState>*>(user);
    GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &raw, nullptr);
    const PeerConnectionState state = rtc::connectionState(raw);
    shared->main->post([shared, state] {
      if (auto observer = shared->currentObserver(); observer.onConnectionStateChange) {
        observer.onConnectionStateChange(state);
      }
    });
  }

  // On the thread that posted the message: a streaming thread announces
  // itself from its own thread as it starts and as it stops.
  struct BusWatch {
    std::shared_ptr<TransportCore> core;
    std::weak_ptr<ConnectionState> connection;
  };
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer user) {
    auto* watch = static_cast<BusWatch*>(user);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
      GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
      gst_message_parse_stream_status(message, &type, nullptr);
      if (type == GST_STREAM_STATUS_TYPE_ENTER) watch->core->joinCurrentThread();
      if (type == GST_STREAM_STATUS_TYPE_LEAVE) TransportCore::leaveCurrentThread();
    }
    // An aborted association (the peer's ABORT, or ours for a chunk the
    // transport's standard refuses, such as DATA without user data) is an
    // error of the SCTP elements; their channels stay open in webrtcbin.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && madeBySctpElement(GST_MESSAGE_SRC(message))) {
      if (auto shared = watch->connection.lock())
        shared->main->post([shared] { closeChannelsOfLostAssociation(shared); });
    }
    // A dropped message is the handler's to free: each one holds its
    // source, and a message kept would keep the element and its sockets.
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  static bool madeBySctpElement(GstObject* source) {
    if (!source || !GST_IS_ELEMENT(source)) return false;
    GstElementFactory* madeBy = gst_element_get_factory(GST_ELEMENT(source));
    if (!madeBy) return false;
    const std::string_view name(GST_OBJECT_NAME(madeBy));
    return name == "sctpenc" || name == "sctpdec";
  }

  static void watchSctpTransport(const std::shared_ptr<ConnectionState>& shared) {
    glib::ObjectPtr<GstElement> webrtc;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed || shared->sctpTransport) return;
      webrtc = shared->webrtc;
    }
    if (!webrtc) return;
    GObject* raw = nullptr;
    g_object_get(webrtc.get(), "sctp-transport", &raw, nullptr);
    auto transport = glib::ObjectPtr<GObject>::take(raw);
    if (!transport) return;
    std::lock_guard lock(shared->mutex);
    if (shared->closed || shared->sctpTransport) return;
    shared->sctpStateHandler = connect(transport.get(), "notify::state", G_CALLBACK(&onSctpState), shared);
    shared->sctpTransport = std::move(transport);
  }

  static void onSctpState(GObject* transport, GParamSpec*, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ConnectionState>*>(user);
    GstWebRTCSCTPTransportState state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    if (state == GST_WEBRTC_SCTP_TRANSPORT_STATE_CONNECTED) shared->sctpConnected = true;
    if (state == GST_WEBRTC_SCTP_TRANSPORT_STATE_CLOSED && shared->sctpConnected)
      shared->main->post([shared] { closeChannelsOfLostAssociation(shared); });
  }

  static void closeChannelsOfLostAssociation(const std::shared_ptr<ConnectionState>& shared) {
    std::vector<std::shared_ptr<WebRTCBinDataChannel>> channels;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
      shared->associationLost = true;
      for (auto& weak : shared->channels) {
        if (auto channel = weak.lock()) channels.push_back(channel);
      }
    }
    for (auto& channel : channels) channel->associationLost();
  }

  static void onDataChannel(GstElement*, GstWebRTCDataChannel* raw, gpointer user) {
    auto shared = *static_cast<std::shared_ptr<ConnectionState>*>(user);
    auto channel = registerChannel(shared, glib::ObjectPtr<GstWebRTCDataChannel>::wrap(raw));
    if (!channel) return;
    shared->main->post([shared, channel] {
      auto observer = shared->currentObserver();
      if (observer.onDataChannel) observer.onDataChannel(channel);
      channel->announceState();
    });
  }

  // Remote video: depayloaded to Annex-B access units, handed to the
  // observer from the handoff of a sink. Null when the depayloader is
  // missing.
  static GstElement* videoBranch(GstElement* parent, VideoTrackCodec codec,
                                 const std::shared_ptr<ConnectionState>& shared) {
    const bool h265 = codec == VideoTrackCodec::h265;
    auto depayOwner =
        glib::ObjectPtr<GstElement>::take(gst_element_factory_make(h265 ? "rtph265depay" : "rtph264depay", nullptr));
    auto filterOwner = glib::ObjectPtr<GstElement>::take(gst_element_factory_make("capsfilter", nullptr));
    auto sinkOwner = glib::ObjectPtr<GstElement>::take(gst_element_factory_make("fakesink", nullptr));
    if (!depayOwner || !filterOwner || !sinkOwner) return nullptr;
    // The bin holds its own references once they are added.
    GstElement* depay = depayOwner.get();
    GstElement* filter = filterOwner.get();
    GstElement* sink = sinkOwner.get();
    glib::CapsPtr caps(gst_caps_new_simple(h265 ? "video/x-h265" : "video/x-h264", "stream-format", G_TYPE_STRING,
                                           "byte-stream", "alignment", G_TYPE_STRING, "au", nullptr));
    g_object_set(filter, "caps", caps.get(), nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
    auto* context = new std::pair<std::weak_ptr<ConnectionState>, VideoTrackCodec>(shared, codec);
    g_signal_connect_data(
        sink, "handoff", G_CALLBACK(&onRemoteVideoBuffer), context,
        [](gpointer data, GClosure*) {
          delete static_cast<std::pair<std::weak_ptr<ConnectionState>, VideoTrackCodec>*>(data);
        },
        GConnectFlags{});
    gst_bin_add_many(GST_BIN(parent), depay, filter, sink, nullptr);
    gst_element_link_many(depay, filter, sink, nullptr);
    for (GstElement* e : {depay, filter, sink}) gst_element_sync_state_with_parent(e);
    {
      std::lock_guard lock(shared->mutex);
      shared->videoDepayloaders.push_back(glib::ObjectPtr<GstElement>::wrap(depay));
    }
    return depay;
  }

  static void onRemoteVideoBuffer(GstElement*, GstBuffer* buffer, GstPad*, gpointer user) {
    auto* context = static_cast<std::pair<std::weak_ptr<ConnectionState>, VideoTrackCodec>*>(user);
    auto shared = context->first.lock();
    if (!shared) return;
    auto observer = shared->currentObserver();
    if (!observer.onRemoteVideoAccessUnit) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const std::uint64_t pts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : 0;
    observer.onRemoteVideoAccessUnit(context->second, std::span<const std::uint8_t>(map.data, map.size), pts);
    gst_buffer_unmap(buffer, &map);
  }

  // Remote Opus audio: decoded to s16le 48 kHz for the observer. Null when
  // an element is missing.
  static GstElement* audioBranch(GstElement* parent, const std::shared_ptr<ConnectionState>& shared) {
    const char* names[] = {"rtpopusdepay", "opusdec", "audioconvert", "audioresample", "capsfilter", "fakesink"};
    std::vector<glib::ObjectPtr<GstElement>> owners;
    std::vector<GstElement*> elements;
    for (const char* name : names) {
      owners.push_back(glib::ObjectPtr<GstElement>::take(gst_element_factory_make(name, nullptr)));
      if (!owners.back()) return nullptr;
      elements.push_back(owners.back().get());
    }
    glib::CapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 48'000,
                                           "layout", G_TYPE_STRING, "interleaved", nullptr));
    g_object_set(elements[4], "caps", caps.get(), nullptr);
    g_object_set(elements[5], "sync", FALSE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
    auto* context = new std::weak_ptr<ConnectionState>(shared);
    g_signal_connect_data(
        elements[5], "handoff", G_CALLBACK(&onRemoteAudioBuffer), context,
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<ConnectionState>*>(data); }, GConnectFlags{});
    for (GstElement* e : elements) gst_bin_add(GST_BIN(parent), e);
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) gst_element_link(elements[i], elements[i + 1]);
    for (GstElement* e : elements) gst_element_sync_state_with_parent(e);
    return elements.front();
  }

  static void onRemoteAudioBuffer(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer user) {
    auto shared = static_cast<std::weak_ptr<ConnectionState>*>(user)->lock();
    if (!shared) return;
    auto observer = shared->currentObserver();
    if (!observer.onRemoteAudioSamples) return;
    int channels = 1;
    if (glib::CapsPtr caps{gst_pad_get_current_caps(pad)}) {
      gst_structure_get_int(gst_caps_get_structure(caps.get(), 0), "channels", &channels);
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    observer.onRemoteAudioSamples(std::span<const std::uint8_t>(map.data, map.size), channels);
    gst_buffer_unmap(buffer, &map);
  }

  static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer user) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto shared = *static_cast<std::shared_ptr<ConnectionState>*>(user);
    auto parentOwner = glib::ObjectPtr<GstObject>::take(gst_element_get_parent(webrtc));
    if (!parentOwner) return;
    GstElement* parent = GST_ELEMENT(parentOwner.get());

    bool audio = false;
    std::optional<VideoTrackCodec> video;
    bool opus = false;
    glib::CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    if (caps) {
      for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps.get(), i);
        const gchar* media = gst_structure_get_string(structure, "media");
        const gchar* encoding = gst_structure_get_string(structure, "encoding-name");
        if (media && std::strcmp(media, "audio") == 0) audio = true;
        if (audio && encoding && g_ascii_strcasecmp(encoding, "OPUS") == 0) opus = true;
        if (media && std::strcmp(media, "video") == 0 && encoding) {
          if (g_ascii_strcasecmp(encoding, "H264") == 0) video = VideoTrackCodec::h264;
          if (g_ascii_strcasecmp(encoding, "H265") == 0) video = VideoTrackCodec::h265;
        }
      }
    }
    // Video is depayloaded for the observer; other media is not played
    // here: a sink keeps the stream flowing.
    GstElement* target = video ? videoBranch(parent, *video, shared) : opus ? audioBranch(parent, shared) : nullptr;
    if (!target) {
      target = gst_element_factory_make("fakesink", nullptr);
      g_object_set(target, "sync", FALSE, "async", FALSE, nullptr);
      gst_bin_add(GST_BIN(parent), target);
      gst_element_sync_state_with_parent(target);
    }
    if (auto sinkPad = glib::ObjectPtr<GstPad>::take(gst_element_get_static_pad(target, "sink")))
      gst_pad_link(pad, sinkPad.get());
    if (!audio) return;
    glib::CharPtr name(gst_pad_get_name(pad));
    std::string trackId = name ? name.get() : "audio";
    shared->main->post([shared, trackId] {
      if (auto observer = shared->currentObserver(); observer.onRemoteAudioTrack) observer.onRemoteAudioTrack(trackId);
    });
  }

  std::shared_ptr<ConnectionState> state_;
  Configuration configuration_;
  // Where a closed connection's pipeline stops; none from the destructor.
  IoRuntime* teardown_ = nullptr;
  std::vector<gulong> handlers_;
  std::vector<std::shared_ptr<AppSrcTrack>> tracks_;
  // The video tracks' ids, in the order their m-sections come.
  std::vector<SentTrackIds> sentTracks_;
};

class WebRTCBinFactory final : public PeerConnectionFactory {
 public:
  explicit WebRTCBinFactory(Runtimes& runtimes) : runtimes_(runtimes) {}

  std::shared_ptr<PeerConnection> create(const Configuration& configuration,
                                         PeerConnection::Observer observer) override {
    auto connection = std::make_shared<WebRTCBinPeerConnection>(runtimes_, configuration, std::move(observer));
    if (!connection->setUp()) return nullptr;
    return connection;
  }

 private:
  Runtimes& runtimes_;
};

}  // namespace

void keepOpenSSLThreadStateUntilExit() {
  // GStreamer's streaming threads (DTLS and SRTP run on them) go back to
  // GLib's pool when their pipeline stops and leave about half a second
  // later, often while the process is already exiting. OpenSSL's exit
  // clean-up deletes the thread-local keys, so a thread leaving after it
  // never frees its OpenSSL state. Without that clean-up every thread frees
  // its own state as it leaves, whenever that is.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

std::unique_ptr<PeerConnectionFactory> makeWebRTCBinPeerConnectionFactory(Runtimes& runtimes, std::string* whyNot) {
  const auto& availability = gstreamer();
  if (!availability.available) {
    if (whyNot) *whyNot = availability.whyNot;
    return nullptr;
  }
  return std::make_unique<WebRTCBinFactory>(runtimes);
}

}  // namespace vantrel::rtc
