#pragma once
// The phone host and phone viewer routes of the local API. A phone shares its
// screen by uploading sealed JPEG frames; a desktop viewer reads the latest
// frame and a snapshot of the stream (state, health, rates, trusted viewers),
// asks for the broadcast to start or stop, and may ask the host to open
// Apple's iPhone Mirroring app. The host keeps only the latest decrypted
// frame, a few seconds of arrival history for the rate figures, and the
// latest snapshot; health, viewer count and `updatedAt` are worked out at
// read time, so a stream that goes quiet reads slow, then stale, without any
// write.
//
// Main executor. Include only from async code (asio coroutine types).

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/local/LocalBodyWork.h"
#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/LocalRouteTable.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Commands.h"
#include "core/model/PhoneHost.h"
#include "core/util/Result.h"

namespace vantrel {

class PhoneMirroringApp;
class SecurityAuditStore;

namespace phoneHostText {
inline constexpr std::string_view kFrameIdPrefix = "phone_frame_";
inline constexpr std::string_view kInvalidPhoneFramePayload = "invalid_phone_frame_payload";
inline constexpr std::string_view kDesktopIdentityUnavailable = "desktop_identity_unavailable";
inline constexpr std::string_view kMirroringCapability = "appleIPhoneMirroring";

inline constexpr std::string_view kReadyMessage =
    "Ready. Start iPhone sharing from this laptop, then approve Vantrel in the iPhone Screen Broadcast prompt.";
inline constexpr std::string_view kStartRequestedMessage =
    "Start requested from this laptop. Approve Vantrel in the iPhone Screen Broadcast prompt.";
inline constexpr std::string_view kFailedMessage =
    "The iPhone broadcast failed. Check the broadcast extension message on the phone.";
inline constexpr std::string_view kStoppedMessage = "iPhone sharing is stopped.";
inline constexpr std::string_view kWaitingForFirstFrameMessage = "Waiting for the first encrypted iPhone frame.";
inline constexpr std::string_view kReceivingMessage = "Receiving encrypted iPhone frames.";
inline constexpr std::string_view kSlowMessage = "iPhone stream is slow. Move closer to Wi-Fi or choose Low Data.";
inline constexpr std::string_view kLiveMessage = "Live iPhone stream.";

// Audit outcomes and details.
inline constexpr std::string_view kMirroringOpened = "iphone_mirroring_opened";
inline constexpr std::string_view kMirroringOpenedDetail = "Opened Apple iPhone Mirroring";
inline constexpr std::string_view kMirroringUnavailable = "iphone_mirroring_unavailable";
inline constexpr std::string_view kMirroringUnavailableDetail = "Apple iPhone Mirroring app was not found";
inline constexpr std::string_view kStartRequested = "phone_viewer_start_requested";
inline constexpr std::string_view kStartRequestedDetail = "Laptop requested iPhone Host Mode broadcast consent";
inline constexpr std::string_view kFrameReceived = "phone_frame_received";
inline constexpr std::string_view kStopped = "phone_viewer_stopped";
inline constexpr std::string_view kStoppedDetail = "Desktop phone viewer cleared";
}  // namespace phoneHostText

// The phone stream as the host keeps it. Nothing exists until the first
// start, frame or stop; after that a snapshot is always stored.
class PhoneHostState {
 public:
  using WallTime = Clock::WallTime;
  // Arrivals older than this (at the latest arrival) are dropped.
  static constexpr std::chrono::milliseconds kHistoryWindow{5000};
  static constexpr std::chrono::milliseconds kFrameRateWindow{2000};
  // A flood of uploads inside the window must not grow the history without
  // end; the newest arrivals are enough for both rates.
  static constexpr std::size_t kMaxHistoryEntries = 1024;

  struct Arrival {
    WallTime at;
    std::int64_t bytes = 0;
  };

  const std::optional<ScreenFrame>& latestFrame() const { return latestFrame_; }
  const std::optional<PhoneHostSnapshot>& latestSnapshot() const { return latestSnapshot_; }
  const std::deque<Arrival>& recentArrivals() const { return arrivals_; }

  // Start and stop: no frame, no history, the given snapshot.
  void reset(PhoneHostSnapshot snapshot);
  void storeFrame(ScreenFrame frame) { latestFrame_ = std::move(frame); }
  void storeSnapshot(PhoneHostSnapshot snapshot) { latestSnapshot_ = std::move(snapshot); }

  // Appends the arrival and trims the history to the window.
  void recordFrameArrival(WallTime now, std::int64_t bytes);
  // Arrivals within 2 s: (count - 1) over their span; none below two.
  std::optional<double> framesPerSecond(WallTime now) const;
  // Bytes within 5 s, as kilobits per second over their span; none below two.
  std::optional<double> bitrateKbps(WallTime now) const;

  // Whether this frame starts a stream the audit log has not seen since the
  // last start or stop: its first frame, or the first after the stream id or
  // the uploader changed. Frames arrive many times a second, and the audit
  // log keeps a bounded number of events, so one event per frame would push
  // every security event out of it within a minute.
  bool beginsAuditedStream(std::string_view streamId, std::string_view controllerId);

 private:
  std::optional<ScreenFrame> latestFrame_;
  std::optional<PhoneHostSnapshot> latestSnapshot_;
  std::deque<Arrival> arrivals_;
  std::optional<std::pair<std::string, std::string>> auditedStream_;
};

// Whole milliseconds from `capturedAt` to now, 0 when it lies ahead; none
// when it is not an ISO 8601 date.
std::optional<std::int64_t> phoneFrameLatencyMilliseconds(std::string_view capturedAt, Clock::WallTime now);

struct PhoneStreamHealth {
  PhoneHostStreamHealth health = PhoneHostStreamHealth::waiting;
  std::string message;
  std::optional<double> secondsSinceLastFrame;
  friend bool operator==(const PhoneStreamHealth&, const PhoneStreamHealth&) = default;
};

// The state decides first (failed, stopped, waiting for consent); then the
// age of the last frame (over 5 s stale, over 2 s slow) and its rate (under
// 4 per second slow).
PhoneStreamHealth phoneStreamHealth(PhoneBroadcastState state, const std::optional<PhoneHostFrameInfo>& frame,
                                    Clock::WallTime now);

// The snapshot as of now: health, message and age recomputed, no viewers
// once the stream is stale, stopped or failed.
PhoneHostSnapshot refreshedPhoneHostSnapshot(PhoneHostSnapshot snapshot, Clock::WallTime now);

// What a viewer can do with the phone: all five while the switch is on.
std::vector<PhoneViewerCapability> phoneViewerCapabilities(bool phoneHostModeEnabled);

// The first of the app's locations that exists, opened; false when none does.
bool launchIPhoneMirroringApp(PhoneMirroringApp& app);

// What the phone routes need of the control plane; what it hands out must
// outlive the handlers.
class PhoneHostServices {
 public:
  virtual ~PhoneHostServices() = default;

  virtual const Clock& clock() = 0;
  virtual asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeController(
      const LocalHTTPRequest& request) = 0;
  virtual SecurityAuditStore& auditStore() = 0;
  virtual PhoneHostState& state() = 0;
  virtual PhoneMirroringApp& mirroringApp() = 0;
  // The plane's cached host identity; absent until the plane loaded it.
  virtual std::optional<DeviceIdentity> cachedDeviceIdentity() = 0;
  // The computer's name as viewers show it (localized name, else host name).
  virtual std::string hostName() = 0;
  virtual bool phoneHostModeEnabled() = 0;
  // Whether the plane's status has a listening port.
  virtual bool isListening() = 0;
  // Where large uploads are decoded and opened; inline by default.
  virtual LocalBodyWork bodyWork() { return {}; }
};

using PhoneHostServicesRef = std::shared_ptr<PhoneHostServices>;

// The stored snapshot refreshed for now, or the default one when none is
// stored yet.
PhoneHostSnapshot currentPhoneHostSnapshot(PhoneHostServices& services);

// An upload checked and opened: the decrypted JPEG as standard base64.
struct OpenedPhoneFrame {
  std::string imageBase64;
  std::int64_t byteLength = 0;
};

// Checks one upload and opens it for the host identity (absent: the plane
// has none); throws LocalHTTPError. Touches no state, so a large upload is
// opened off the main actor.
OpenedPhoneFrame openPhoneFrame(const PhoneHostFrameUploadPayload& upload,
                                const std::optional<DeviceIdentity>& identity);

// Stores an opened upload, then records it. A refused upload changes nothing.
PhoneHostFrameResponse storePhoneFrame(PhoneHostServices& services, const PhoneHostFrameUploadPayload& upload,
                                       OpenedPhoneFrame opened, const DeviceIdentity& identity,
                                       const LocalControllerAuth& auth);

// Opens and stores one upload on the caller's thread; throws LocalHTTPError.
PhoneHostFrameResponse acceptPhoneFrame(PhoneHostServices& services, const PhoneHostFrameUploadPayload& upload,
                                        const LocalControllerAuth& auth);

// POST /v1/local/phone-viewer/open-mirroring: {"opened", "capability"}.
asio::awaitable<LocalRouteReply> handlePhoneViewerOpenMirroring(PhoneHostServicesRef services,
                                                                const LocalHTTPRequest& request);
// GET /v1/controllers/phone-host/snapshot
asio::awaitable<LocalRouteReply> handlePhoneHostSnapshot(PhoneHostServicesRef services,
                                                         const LocalHTTPRequest& request);
// POST /v1/controllers/phone-host/start
asio::awaitable<LocalRouteReply> handlePhoneHostStart(PhoneHostServicesRef services, const LocalHTTPRequest& request);
// POST /v1/controllers/phone-host/frames
asio::awaitable<LocalRouteReply> handlePhoneHostFrames(PhoneHostServicesRef services, const LocalHTTPRequest& request);
// GET /v1/controllers/phone-host/frame/latest
asio::awaitable<LocalRouteReply> handlePhoneHostFrameLatest(PhoneHostServicesRef services,
                                                            const LocalHTTPRequest& request);
// POST /v1/controllers/phone-host/stop
asio::awaitable<LocalRouteReply> handlePhoneHostStop(PhoneHostServicesRef services, const LocalHTTPRequest& request);

// The handler of one phone route; empty for any other route.
LocalRouteHandler phoneHostRouteHandler(LocalRoute route, PhoneHostServicesRef services);
// Plugs all six into the dispatcher (whose switch check guards them).
void installPhoneHostRoutes(LocalRouteDispatcher& dispatcher, const PhoneHostServicesRef& services);

}  // namespace vantrel
