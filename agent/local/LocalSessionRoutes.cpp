#include "agent/local/LocalSessionRoutes.h"

#include <algorithm>
#include <limits>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/host/StreamingPublishers.h"
#include "agent/local/LocalIdentifiers.h"
#include "core/api/APIClient.h"
#include "core/encoding/Base64.h"
#include "core/identity/UUID.h"
#include "core/model/LocalControlPlane.h"
#include "core/model/SealedTraffic.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/services/CommandExecution.h"
#include "core/services/RunCommandToEnd.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "platform/x11/ScreenFrameProvider.h"

namespace vantrel {

namespace lcp = localControlPlane;

namespace {

const std::string* textMember(const JSONObject& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : it->second.asString();
}

std::optional<std::string> nonEmptyText(const JSONObject& map, std::string_view key) {
  const std::string* text = textMember(map, key);
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

LocalHTTPError sessionError(LocalSessionRefusal refusal) {
  std::string code(reasonCode(refusal));
  // An ended session is known to its controller; acting on it is a conflict.
  return refusal == LocalSessionRefusal::notLive ? LocalHTTPError::conflict(std::move(code))
                                                 : LocalHTTPError::notFound(std::move(code));
}

RemoteSession requireSession(Result<RemoteSession, LocalSessionRefusal> found) {
  if (!found) throw sessionError(found.error());
  return std::move(found).value();
}

// The controller behind the request, or the refusal thrown.
asio::awaitable<LocalControllerAuth> authorized(const LocalSessionRouteContext& context,
                                                const LocalHTTPRequest& request) {
  return requireAuthorizedController(context.authorizeController, request);
}

LocalSignalSide sideOf(const LocalRouteMatch& match) {
  return match.components.size() > 1 && match.components[1] == "controllers" ? LocalSignalSide::controller
                                                                             : LocalSignalSide::agent;
}

// Controller routes: the caller's own session, ended ones included. Agent
// routes: any session, after the loopback token.
asio::awaitable<RemoteSession> readableSession(const LocalSessionRouteContext& context, const LocalHTTPRequest& request,
                                               const LocalRouteMatch& match, LocalSignalSide side) {
  if (side == LocalSignalSide::agent) {
    requireLocalAgentToken(request, context.localAgentToken());
    co_return requireSession(context.sessions->lookup(match.id));
  }
  const LocalControllerAuth auth = co_await authorized(context, request);
  co_return requireSession(context.sessions->lookupOwned(match.id, localControllerId(auth.publicKey)));
}

}  // namespace

// ---- signals ----

std::string_view senderName(LocalSignalSide side) {
  return side == LocalSignalSide::controller ? "controller" : "agent";
}

std::int64_t signalAfterSequence(const LocalHTTPRequest& request) { return request.queryInteger("after").value_or(0); }

std::int64_t signalPageLimit(const LocalHTTPRequest& request) {
  auto limit = request.queryInteger("limit");
  if (!limit) return kDefaultSignalPageLimit;
  return std::clamp<std::int64_t>(*limit, 1, kMaxSignalPageLimit);
}

std::vector<VantrelSignal> localSignals(const LocalSessionTable& table, std::string_view sessionId,
                                        std::int64_t afterSequence, std::int64_t limit, LocalSignalSide side) {
  const std::string_view own = senderName(side);
  std::vector<VantrelSignal> page;
  for (auto& signal : table.signals(sessionId, afterSequence, std::numeric_limits<std::size_t>::max())) {
    if (static_cast<std::int64_t>(page.size()) >= limit) break;
    if (signal.sender != own) page.push_back(std::move(signal));
  }
  return page;
}

VantrelSignal appendLocalSignal(LocalSessionTable& table, const Clock& clock, const std::string& ownerId,
                                const std::string& sessionId, LocalSignalSide side, SignalPayload payload) {
  auto session = table.lookup(sessionId);
  if (side == LocalSignalSide::controller && payload.type == "quality") {
    table.setFallbackFrameSettings(sessionId, makeFallbackFrameSettings(payload.payload));
  }
  VantrelSignal signal;
  signal.id = std::string(lcp::kSignalIdPrefix) + randomUUIDString();
  signal.sessionId = sessionId;
  signal.ownerId = ownerId;
  signal.controllerId = session ? session->controllerId : "local-controller";
  signal.deviceId = session ? session->deviceId : "local-device";
  signal.sender = std::string(senderName(side));
  signal.type = std::move(payload.type);
  signal.payload = std::move(payload.payload);
  signal.createdAt = VantrelISO8601::format(clock.wallNow());
  return table.appendSignal(sessionId, std::move(signal));
}

// ---- commands ----

std::size_t LocalCommandRecords::cost(const std::string& id, const Record& record) {
  return id.size() + record.controllerId.size() + (record.reply ? record.reply->size() : 0);
}

void LocalCommandRecords::dropOldest() {
  auto it = records_.find(order_.front());
  bytes_ -= cost(it->first, it->second);
  records_.erase(it);
  order_.pop_front();
}

bool LocalCommandRecords::store(const std::string& id, std::string controllerId,
                                std::shared_ptr<const std::string> reply) {
  Record record{std::move(controllerId), std::move(reply)};
  const std::size_t charge = cost(id, record);
  if (charge > byteBudget_) return false;
  if (auto it = records_.find(id); it != records_.end()) {
    bytes_ -= cost(id, it->second);
    it->second = std::move(record);
  } else {
    records_.emplace(id, std::move(record));
    order_.push_back(id);
  }
  bytes_ += charge;
  while (order_.size() > kMaxKept || bytes_ > byteBudget_) dropOldest();
  return true;
}

const LocalCommandRecords::Record* LocalCommandRecords::find(std::string_view id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

asio::awaitable<RemoteCommand> submitLocalCommand(LocalSessionTable& table, CommandExecutor& executor,
                                                  const Clock& clock, RemoteSession session,
                                                  EnqueueCommandPayload payload,
                                                  std::optional<asio::any_io_executor> openOn) {
  const std::string receivedAt = VantrelISO8601::format(clock.wallNow());
  RemoteCommand command;
  command.id = std::string(lcp::kCommandIdPrefix) + randomUUIDString();
  command.sessionId = session.id;
  command.controllerId = session.controllerId;
  command.deviceId = session.deviceId;
  command.type = std::move(payload.type);
  command.payload = std::move(payload.payload);
  command.idempotencyKey = std::move(payload.idempotencyKey);
  command.status = std::string(commandStatus::kQueued);
  command.createdAt = receivedAt;
  command.claimedAt = receivedAt;

  // Holds the opened envelope, which work the command leaves reads, to the end.
  EncryptedCommandRun run;
  CommandOutcome outcome;
  if (command.type == kEncryptedCommandType) {
    // Held to the session's own controller: an envelope sealed by any other
    // key must not run here.
    if (auto pin = commandSenderPin(std::nullopt, session)) {
      run = executor.prepareEncrypted(command.payload, session.id, pin);
      if (run.open && openOn) {
        co_await runOn<bool>(*openOn, [&run] {
          run.open();
          return true;
        });
        // The session may have ended meanwhile; nothing has run yet.
        if (!table.isLive(session.id)) throw sessionError(LocalSessionRefusal::notLive);
      } else if (run.open) {
        run.open();
      }
      // Once begun the command completes, even if the session ends
      // meanwhile: its state on the main actor is settled in its finish.
      outcome = co_await runCommandToEnd(run.run, openOn);
    } else {
      outcome = failedOutcome(command_reason::missingPinnedControllerPublicKey);
    }
  } else {
    outcome =
        co_await runCommandToEnd([&] { return executor.dispatch(command.type, command.payload, session.id); }, openOn);
  }
  command.status = std::move(outcome.status);
  command.result = std::move(outcome.result);
  command.completedAt = VantrelISO8601::format(clock.wallNow());
  if (command.status == commandStatus::kSucceeded && table.isLive(session.id)) table.noteInputApplied(session.id);
  co_return command;
}

// ---- fallback frames ----

ScreenFrame latestSealedScreenFrame(const LocalSessionTable& table, const ScreenFrameProvider& provider,
                                    const DeviceIdentity& hostIdentity, const Clock& clock,
                                    const RemoteSession& session) {
  auto controllerKey = nonEmptyText(session.metadata, "controllerPublicKey");
  if (!controllerKey) throw LocalHTTPError::badRequest(std::string(lcp::kMissingControllerPublicKey));

  std::optional<int> maxDimension;
  std::optional<double> quality;
  if (auto settings = table.fallbackFrameSettings(session.id)) {
    maxDimension = static_cast<int>(settings->maxDimension);
    quality = settings->jpegQuality;
  }
  auto captured = provider.captureFrame(maxDimension, quality);
  if (!captured) throw LocalHTTPError::internalServerError(std::string(description(captured.error())));
  if (!captured->has_value() || !dataFromBase64((*captured)->imageBase64)) {
    throw LocalHTTPError::notFound(std::string(lcp::kScreenFrameNotAvailable));
  }
  auto sealed = sealScreenFramePayload(**captured, hostIdentity, *controllerKey, session.id);
  if (!sealed) throw LocalHTTPError::internalServerError(sealed.error().description());

  ScreenFrame frame;
  frame.id = std::string(lcp::kFrameIdPrefix) + randomUUIDString();
  frame.sessionId = session.id;
  frame.deviceId = session.deviceId;
  frame.format = sealed->format;
  frame.contentFormat = sealed->contentFormat;
  frame.encryption = sealed->encryption;
  frame.imageBase64 = std::move(sealed->imageBase64);
  frame.width = sealed->width;
  frame.height = sealed->height;
  frame.displayWidth = sealed->displayWidth;
  frame.displayHeight = sealed->displayHeight;
  frame.byteLength = sealed->byteLength;
  frame.capturedAt = std::move(sealed->capturedAt);
  frame.receivedAt = VantrelISO8601::format(clock.wallNow());
  return frame;
}

// ---- routes ----

asio::awaitable<LocalRouteReply> handleLocalSignals(std::shared_ptr<const LocalSessionRouteContext> context,
                                                    const LocalHTTPRequest& request, const LocalRouteMatch& match) {
  const LocalSignalSide side = sideOf(match);
  const RemoteSession session = co_await readableSession(*context, request, match, side);
  SignalsResponse reply{
      localSignals(*context->sessions, session.id, signalAfterSequence(request), signalPageLimit(request), side)};
  co_return LocalRouteReply::of(200, std::move(reply));
}

asio::awaitable<LocalRouteReply> handlePostLocalSignal(std::shared_ptr<const LocalSessionRouteContext> context,
                                                       const LocalHTTPRequest& request, const LocalRouteMatch& match) {
  const LocalSignalSide side = sideOf(match);
  const RemoteSession session = co_await readableSession(*context, request, match, side);
  // An ended session is still read, but takes no more signals, except the
  // host publisher's own word on why it stopped, which comes just after the end.
  const bool live = context->sessions->isLive(session.id);
  if (!live && side == LocalSignalSide::controller) throw sessionError(LocalSessionRefusal::notLive);
  if (request.body.size() > kMaxSignalBodyBytes) throw LocalHTTPError::badRequest(std::string(kSignalTooLarge));
  auto payload = decodeLocalJSONBody<SignalPayload>(request);
  if (!live && !context->sessions->admitClosingSignal(session.id, payload.type, context->clock->now())) {
    throw sessionError(LocalSessionRefusal::notLive);
  }
  SignalResponse reply{appendLocalSignal(*context->sessions, *context->clock, context->currentOwnerId(), session.id,
                                         side, std::move(payload))};
  co_return LocalRouteReply::of(201, std::move(reply));
}

asio::awaitable<LocalRouteReply> handlePostLocalCommand(std::shared_ptr<const LocalSessionRouteContext> context,
                                                        const LocalHTTPRequest& request, const LocalRouteMatch& match) {
  const LocalControllerAuth auth = co_await authorized(*context, request);
  auto payload = co_await decodeLocalJSONBody<EnqueueCommandPayload>(request, context->bodyWork);
  // An ended session takes no more commands (looked up after the decode,
  // which may have let the session end meanwhile).
  const RemoteSession session =
      requireSession(context->sessions->requireLiveOwned(match.id, localControllerId(auth.publicKey)));
  RemoteCommand command =
      co_await submitLocalCommand(*context->sessions, *context->executor, *context->clock, session, std::move(payload),
                                  context->bodyWork.forBytes(request.body.size()));
  const std::string id = command.id;
  std::string controllerId = command.controllerId;
  // The reply and the kept record are the same text: encoded once.
  LocalEncodedReply encoded =
      co_await encodeLocalReply(CommandResponse{std::move(command)}, request.body.size(), context->bodyWork);
  if (!encoded->ok()) co_return LocalRouteReply{201, LocalRoutePayload::encoded(std::move(encoded))};
  std::shared_ptr<const std::string> kept(encoded, &encoded->value());
  context->commands->store(id, std::move(controllerId), kept);
  // The record keeps the text and the reply sends a copy: of a large reply,
  // made off the main actor.
  if (auto executor = context->bodyWork.forBytes(request.body.size())) {
    std::string sent = co_await runOn<std::string>(*executor, [kept] { return *kept; });
    co_return LocalRouteReply{201, LocalRoutePayload::owned(std::move(sent))};
  }
  co_return LocalRouteReply{201, LocalRoutePayload::encoded(std::move(encoded))};
}

asio::awaitable<LocalRouteReply> handleLocalCommand(std::shared_ptr<const LocalSessionRouteContext> context,
                                                    const LocalHTTPRequest& request, const LocalRouteMatch& match) {
  const LocalControllerAuth auth = co_await authorized(*context, request);
  const LocalCommandRecords::Record* record = context->commands->find(match.id);
  // Another controller's command reads as unknown.
  if (!record || record->controllerId != localControllerId(auth.publicKey)) {
    throw LocalHTTPError::notFound("command_not_found");
  }
  co_return LocalRouteReply{200, LocalRoutePayload::text(record->reply)};
}

asio::awaitable<LocalRouteReply> handleLatestLocalScreenFrame(std::shared_ptr<const LocalSessionRouteContext> context,
                                                              const LocalHTTPRequest& request,
                                                              const LocalRouteMatch& match) {
  const LocalControllerAuth auth = co_await authorized(*context, request);
  // Fresh frames only while the session runs.
  const RemoteSession session =
      requireSession(context->sessions->requireLiveOwned(match.id, localControllerId(auth.publicKey)));
  if (!nonEmptyText(session.metadata, "controllerPublicKey")) {
    throw LocalHTTPError::badRequest(std::string(lcp::kMissingControllerPublicKey));
  }
  auto identity = context->hostIdentity();
  if (!identity) throw LocalHTTPError::internalServerError(identity.error());
  ScreenFrameResponse reply{
      latestSealedScreenFrame(*context->sessions, *context->screenFrames, *identity, *context->clock, session)};
  co_return LocalRouteReply::of(200, std::move(reply));
}

asio::awaitable<LocalRouteReply> handleLocalSessionTransport(std::shared_ptr<const LocalSessionRouteContext> context,
                                                             const LocalHTTPRequest& request,
                                                             const LocalRouteMatch& match) {
  const RemoteSession session = co_await readableSession(*context, request, match, sideOf(match));
  std::vector<VantrelICEServer> stun;
  if (context->directStunServers) stun = context->directStunServers();
  co_return LocalRouteReply::of(200, transportConfig(session, stun));
}

asio::awaitable<LocalRouteReply> handleEndLocalSession(std::shared_ptr<const LocalSessionRouteContext> context,
                                                       const LocalHTTPRequest& request, const LocalRouteMatch& match) {
  if (sideOf(match) == LocalSignalSide::agent) {
    requireLocalAgentToken(request, context->localAgentToken());
  } else {
    const LocalControllerAuth auth = co_await authorized(*context, request);
    // A known session of another controller is not the caller's to end; an
    // unknown id still leaves its ended record behind.
    if (context->sessions->lookup(match.id) &&
        !context->sessions->isOwnedBy(match.id, localControllerId(auth.publicKey))) {
      throw sessionError(LocalSessionRefusal::notFound);
    }
  }
  auto payload = decodeLocalJSONBody<EndSessionPayload>(request);
  RemoteSession ended =
      co_await endLocalSession(*context->sessions, *context->ending, *context->clock, match.id, payload.reason);
  co_return LocalRouteReply::of(200, SessionResponse{std::move(ended)});
}

namespace {

using Handler = asio::awaitable<LocalRouteReply> (*)(std::shared_ptr<const LocalSessionRouteContext>,
                                                     const LocalHTTPRequest&, const LocalRouteMatch&);

struct RouteBinding {
  LocalRoute route;
  Handler handler;
};

const RouteBinding kSessionRouteBindings[] = {
    {LocalRoute::controllerSignals, handleLocalSignals},
    {LocalRoute::agentSignals, handleLocalSignals},
    {LocalRoute::controllerPostSignal, handlePostLocalSignal},
    {LocalRoute::agentPostSignal, handlePostLocalSignal},
    {LocalRoute::controllerPostCommand, handlePostLocalCommand},
    {LocalRoute::controllerCommand, handleLocalCommand},
    {LocalRoute::controllerLatestScreen, handleLatestLocalScreenFrame},
    {LocalRoute::controllerSessionTransport, handleLocalSessionTransport},
    {LocalRoute::agentSessionTransport, handleLocalSessionTransport},
    {LocalRoute::controllerEndSession, handleEndLocalSession},
    {LocalRoute::agentEndSession, handleEndLocalSession},
};

}  // namespace

void registerLocalSessionRoutes(LocalRouteDispatcher& dispatcher,
                                std::shared_ptr<const LocalSessionRouteContext> context) {
  for (const auto& binding : kSessionRouteBindings) {
    dispatcher.setHandler(binding.route, [context, handler = binding.handler](const LocalHTTPRequest& request,
                                                                              const LocalRouteMatch& match) {
      return handler(context, request, match);
    });
  }
}

// ---- publishers ----

LocalSessionPublishers::LocalSessionPublishers(LocalSessionTable& sessions,
                                               std::shared_ptr<LocalSessionPublisherHost> host)
    : sessions_(sessions), host_(std::move(host)) {}

LocalSessionPublishers::~LocalSessionPublishers() = default;

const VantrelAPIClient* LocalSessionPublishers::loopbackClient() {
  auto port = host_->port();
  if (!port || *port <= 0 || *port > 65535) return nullptr;
  auto& client = clients_[*port];
  if (!client) {
    client = std::make_unique<VantrelAPIClient>("http://127.0.0.1:" + std::to_string(*port), host_->transport());
  }
  return client.get();
}

void LocalSessionPublishers::startStreamingPublisher(const RemoteSession& session) {
  StreamingPublisherFactory* factory = host_->factory();
  if (!factory) return;
  const VantrelAPIClient* api = loopbackClient();
  if (!api) return;

  Kind kind = Kind::webRTC;
  if (const std::string* requested = textMember(session.metadata, "videoTransport"); requested && !requested->empty()) {
    const std::string mode = asciiLowercased(trimmedWhitespaceAndNewlines(*requested));
    if (mode == lcp::kEncryptedJPEGVideoTransport) return;
    if (VantrelVideoTransportMode::fromRawValue(mode) == VantrelVideoTransportMode::nativeVideoToolbox) {
      kind = Kind::nativeVideo;
    }
  }

  const std::string token = host_->localAgentToken();
  std::shared_ptr<StreamingSessionPublisher> publisher;
  if (kind == Kind::nativeVideo) {
    publisher = factory->makeNativeVideoPublisher(*api, token, session, lowLatencyInputAppliedCallback(session.id));
  } else {
    auto policyText = nonEmptyText(session.metadata, "connectionPolicy");
    publisher = factory->makeWebRTCPublisher(
        *api, token, session.id,
        VantrelConnectionPolicy::parse(policyText ? std::optional<std::string_view>(*policyText) : std::nullopt),
        nonEmptyText(session.metadata, "controllerPublicKey"), lowLatencyInputAppliedCallback(session.id));
  }
  if (!publisher) return;

  std::weak_ptr<int> alive = lifetime_;
  std::weak_ptr<StreamingSessionPublisher> weakPublisher = publisher;
  publisher->setOnDidStop([this, alive, weakPublisher, kind, sessionId = session.id] {
    auto strong = weakPublisher.lock();
    if (alive.expired() || !strong) return;
    publisherDidTerminate(kind, sessionId, strong.get());
  });
  // A new publisher's capture starts on the whole screen.
  sessions_.setMetadataMember(session.id, std::string(kCaptureViewportKey), std::nullopt);
  publisher->setOnViewportApplied([this, alive, sessionId = session.id](const ScreenRect& viewport) {
    if (alive.expired()) return;
    sessions_.setMetadataMember(sessionId, std::string(kCaptureViewportKey),
                                JSONValue::object({{"x", JSONValue::number(viewport.x)},
                                                   {"y", JSONValue::number(viewport.y)},
                                                   {"width", JSONValue::number(viewport.width)},
                                                   {"height", JSONValue::number(viewport.height)}}));
  });
  table(kind)[session.id] = publisher;
  publisher->start();
}

void LocalSessionPublishers::publisherDidTerminate(Kind kind, const std::string& sessionId,
                                                   const StreamingSessionPublisher* stopped) {
  Table& entries = table(kind);
  auto it = entries.find(sessionId);
  // A late stop of a publisher already replaced leaves the new one alone.
  if (it == entries.end() || it->second.get() != stopped) return;
  entries.erase(it);
  std::weak_ptr<int> alive = lifetime_;
  host_->runAfter(kRestartDelay, [this, alive, sessionId] {
    if (!alive.expired()) restartIfNeeded(sessionId);
  });
}

void LocalSessionPublishers::restartIfNeeded(const std::string& sessionId) {
  // The session may have ended while the restart waited.
  if (!sessions_.isLive(sessionId)) return;
  if (webRTC_.contains(sessionId) || nativeVideo_.contains(sessionId)) return;
  auto session = sessions_.lookup(sessionId);
  if (session) startStreamingPublisher(*session);
}

asio::awaitable<void> LocalSessionPublishers::stopPublishers(std::string sessionId) {
  std::vector<std::shared_ptr<StreamingSessionPublisher>> stopping;
  for (Table* entries : {&webRTC_, &nativeVideo_}) {
    if (auto it = entries->find(sessionId); it != entries->end()) {
      stopping.push_back(std::move(it->second));
      entries->erase(it);
    }
  }
  for (auto& publisher : stopping) co_await publisher->stop();
}

asio::awaitable<void> LocalSessionPublishers::stopAll() {
  std::vector<std::shared_ptr<StreamingSessionPublisher>> stopping;
  for (Table* entries : {&webRTC_, &nativeVideo_}) {
    for (auto& [id, publisher] : *entries) stopping.push_back(std::move(publisher));
    entries->clear();
  }
  for (auto& publisher : stopping) co_await publisher->stop();
}

std::shared_ptr<StreamingSessionPublisher> LocalSessionPublishers::publisher(std::string_view sessionId) const {
  for (const Table* entries : {&webRTC_, &nativeVideo_}) {
    if (auto it = entries->find(sessionId); it != entries->end()) return it->second;
  }
  return nullptr;
}

std::optional<LocalSessionPublishers::Kind> LocalSessionPublishers::publisherKind(std::string_view sessionId) const {
  if (webRTC_.find(sessionId) != webRTC_.end()) return Kind::webRTC;
  if (nativeVideo_.find(sessionId) != nativeVideo_.end()) return Kind::nativeVideo;
  return std::nullopt;
}

std::function<void()> LocalSessionPublishers::lowLatencyInputAppliedCallback(std::string sessionId) {
  std::weak_ptr<int> alive = lifetime_;
  // May be called off the main executor: touches nothing of this object
  // before it is back there.
  return [this, alive, host = host_, sessionId = std::move(sessionId)] {
    host->post([this, alive, sessionId] {
      if (!alive.expired() && sessions_.isLive(sessionId)) sessions_.noteInputApplied(sessionId);
    });
  };
}

}  // namespace vantrel
