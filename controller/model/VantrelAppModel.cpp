// Construction, start-up, the observable state's follow-ups and the few
// values the controller model reads across its parts.
#include "controller/model/VantrelAppModel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "controller/model/SupportRoutines.h"
#include "core/api/HostedAPIAddress.h"
#include "core/concurrency/Tasks.h"
#include "core/storage/FileTokenStore.h"

namespace vantrel {
namespace {

std::shared_ptr<TokenStore> tokenStoreFrom(const AppModelDependencies& deps) {
  if (deps.tokenStore) return deps.tokenStore;
  if (auto dir = deps.environment("VANTREL_TOKEN_STORE_DIR")) {
    auto store = FileTokenStore::open(*dir);
    if (store) return std::make_shared<FileTokenStore>(std::move(*store));
  }
  // Nothing persistent can be had: keep the tokens for this run only.
  return std::make_shared<MemoryTokenStore>();
}

}  // namespace

std::shared_ptr<VantrelAppModel> VantrelAppModel::make(AppModelDependencies dependencies) {
  std::shared_ptr<VantrelAppModel> model(new VantrelAppModel(std::move(dependencies)));
  model->tasks_.setOwner(model);
  model->construct();
  return model;
}

VantrelAppModel::VantrelAppModel(AppModelDependencies deps)
    : deps_(std::move(deps)),
      api_(deps_.api ? *deps_.api : VantrelAPIClient(hostedAPIBaseURL(deps_.environment), deps_.hostedTransport)),
      tokenStore_(tokenStoreFrom(deps_)),
      defaults_(*deps_.standardDefaults),
      localPairingDefaults_(*deps_.localPairingDefaults),
      environment_(deps_.environment),
      routeSessionFactory_(deps_.routeSessionFactory
                               ? deps_.routeSessionFactory
                               : [route = makeControllerRouteSession(deps_.hostedTransport)] { return route; }) {}

VantrelAppModel::~VantrelAppModel() {
  *alive_ = false;
  tasks_.stop();
}

void VantrelAppModel::closeReplyDecoder() { replyDecoder_->reset(); }

void VantrelAppModel::construct() {
  if (deps_.childExits) *replyDecoder_ = asio::any_io_executor(deps_.childExits->get_executor());
  if (!api_.replyDecoder()) api_.setReplyDecoder(replyDecoder_);
  codex_.decoder = replyDecoder_;
  discovery_.load();
  installFollowUps();
  localAuthorizationV2Mode.set(rolloutModeFromConfiguration(environment_("VANTREL_LOCAL_AUTHORIZATION_V2_MODE")));
  if (auto text = defaults_.getString(kPinnedLauncherItemsKey)) {
    if (auto items = json::decode<std::vector<PinnedLauncherItem>>(*text))
      launcher_.pinnedLauncherItems.set(std::move(*items));
  }
  routes_.load();
  stream_.load();
  cloudRegistrationVisible.set(environmentFlag("VANTREL_SHOW_CLOUD_REGISTRATION", environment_, false));
  controllerName.set("Mac");
}

void VantrelAppModel::installFollowUps() {
  selectedDirectMac.setFollowUp([this] {
    auto expected = selectedPrivateMeshRoute();
    routes_.privateMeshVerification.mutate([&](PrivateMeshRouteVerification& verification) {
      if (verification.provenRoute != expected) verification.provenRoute.reset();
    });
  });
  sessions_.activeSession.setFollowUp([this] {
    const auto& session = sessions_.activeSession.peek();
    if (session && session->status != "ended" && session->status != "failed" && session->status != "cancelled") {
      credentials_.trustedDeviceVerifier().setSessionID(session->id);
    } else {
      credentials_.trustedDeviceVerifier().setSessionID(std::nullopt);
    }
  });
}

void VantrelAppModel::bootstrap() {
  VANTREL_ASSERT_MAIN(*deps_.main);
  seedLocalFirstContactSeenHosts();
  if (discovery_.localNetworkDiscoveryEnabled()) startLocalNetworkDiscovery();
  if (state().kind == ScreenState::Kind::loading) state.set(ScreenState::ready());
  // The task holds the model until both refreshes are done.
  spawn([](std::shared_ptr<VantrelAppModel> self) -> asio::awaitable<void> {
    co_await self->refreshAccount();
    co_await self->refreshCloudDevices();
  }(shared_from_this()));
}

void VantrelAppModel::spawn(asio::awaitable<void> task) {
  // The task first runs on a later turn of the main actor; a model gone by
  // then (its window closed) must not be touched.
  asio::co_spawn(
      deps_.main->asioExecutor(),
      [alive = weak_from_this(), task = std::move(task)]() mutable -> asio::awaitable<void> {
        if (alive.expired()) co_return;
        co_await std::move(task);
      },
      asio::detached);
}

asio::awaitable<bool> VantrelAppModel::sleep(std::chrono::steady_clock::duration delay) {
  return pauseFor(*deps_.sleeper, delay);
}

// ---- computed state ----

std::optional<VerifiedPrivateMeshRoute> VantrelAppModel::selectedPrivateMeshRoute() const {
  return RoutesPart::verifiedPrivateMeshRoute(selectedDirectMac());
}

std::string VantrelAppModel::videoTransportSummary() const {
  return stream_.videoTransportSummary(sessions_.activeSession());
}

std::string VantrelAppModel::activeVideoTransportLabel() const {
  return vantrel::activeVideoTransportLabel(sessions_.activeSession());
}

}  // namespace vantrel
