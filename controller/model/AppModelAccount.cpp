// Start-up, the hosted registration, the cloud device list and the
// trusted-key check of the controller model.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "controller/model/VantrelAppModel.h"
#include "controller/routes/Ordering.h"
#include "core/api/NativeAccountSignIn.h"
#include "core/model/Enrollment.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

// The fixed internal host names whose records are rewritten for test hosts.
constexpr std::string_view kInternalTestHostNames[] = {"vantrel-internal-test-host", "vantrel-ci-linux-host"};

}  // namespace

void VantrelAppModel::seedLocalFirstContactSeenHosts() {
  auto pinned = [this]() -> ModelResult<std::set<std::string>> {
    auto ids = VantrelKeyPinning(*tokenStore_).pinnedDeviceKeys();
    if (!ids) return Unexpected{ModelError(ids.error())};
    return *ids;
  };
  auto fenced = [this]() -> ModelResult<std::set<std::string>> {
    auto fences = credentials_.fenceStore().loadFences();
    if (!fences) {
      return Unexpected{std::visit([](const auto& e) { return ModelError(e); }, fences.error())};
    }
    std::set<std::string> ids;
    if (*fences) {
      for (const auto& [id, fence] : **fences) ids.insert(id);
    }
    return ids;
  };
  auto codes = [this]() -> ModelResult<std::set<std::string>> {
    std::set<std::string> ids;
    for (const auto& [key, text] : credentials_.localPairingCodes().entries(kLocalPairingCodePrefix)) {
      const std::string id = key.substr(kLocalPairingCodePrefix.size());
      if (id.empty() || !isLocalPairingCodeText(trimmedWhitespaceAndNewlines(text))) continue;
      ids.insert(id);
    }
    return ids;
  };
  auto seeded = access_.firstContactSeenHosts().seedIfNeeded(pinned, fenced, codes);
  if (seeded) {
    credentials_.firstContactSeedError.reset();
  } else {
    credentials_.firstContactSeedError = seeded.error();
  }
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

asio::awaitable<void> VantrelAppModel::refreshCloudDevices() {
  auto alive = alive_;
  if (state().kind == ScreenState::Kind::loading) state.set(ScreenState::ready());
  auto failureText = [](const ModelError& error) {
    return "Cloud device list unavailable: " + error.localizedDescription() +
           ". Local Network and saved Private Mesh routes can still work.";
  };
  auto token = tokenStore_->read(VantrelTokenKey::controllerToken);
  if (!token) {
    ModelError error(token.error());
    if (isCancellationError(error)) co_return;
    vpsControllerRegistered.set(false);
    devices.set({});
    state.set(ScreenState::ready());
    lastMessage.set(failureText(error));
    co_return;
  }
  if (!*token || !cloudRegistrationVisible()) {
    vpsControllerRegistered.set(false);
    devices.set({});
    state.set(ScreenState::ready());
    co_return;
  }
  vpsControllerRegistered.set(true);
  auto reloaded = co_await reloadDevices();
  if (!*alive) co_return;
  if (!reloaded) {
    if (isCancellationError(reloaded.error())) co_return;
    lastMessage.set(failureText(reloaded.error()));
  }
  state.set(ScreenState::ready());
}

// ---- registration ----

std::string VantrelAppModel::cloudDeviceDeduplicationKey(const Device& device) {
  const std::string& source = (device.hostname && !device.hostname->empty()) ? *device.hostname : device.name;
  std::string folded = foldedAlphanumericKey(source);
  if (folded.empty()) folded = device.id;
  return device.platform + "|" + folded;
}

bool VantrelAppModel::shouldReplaceDuplicateCloudDevice(const Device& candidate, const Device& existing) {
  if (candidate.isOnline() != existing.isOnline()) return candidate.isOnline();
  if (candidate.publicKey.has_value() != existing.publicKey.has_value()) return candidate.publicKey.has_value();
  const std::string& tc = candidate.lastSeenAt ? *candidate.lastSeenAt : candidate.updatedAt;
  const std::string& te = existing.lastSeenAt ? *existing.lastSeenAt : existing.updatedAt;
  if (tc == te) return false;
  return te < tc;
}

std::vector<Device> VantrelAppModel::deduplicatedCloudDevices(const std::vector<Device>& list) {
  std::vector<Device> kept;
  std::map<std::string, std::size_t> indexByKey;
  for (const Device& device : list) {
    const std::string key = cloudDeviceDeduplicationKey(device);
    auto it = indexByKey.find(key);
    if (it == indexByKey.end()) {
      indexByKey[key] = kept.size();
      kept.push_back(device);
    } else if (shouldReplaceDuplicateCloudDevice(device, kept[it->second])) {
      kept[it->second] = device;
    }
  }
  std::stable_sort(kept.begin(), kept.end(), cloudDeviceOrder);
  return kept;
}

asio::awaitable<ModelStatus> VantrelAppModel::reloadDevices() {
  auto alive = alive_;
  auto token = tokenStore_->read(VantrelTokenKey::controllerToken);
  if (!token) co_return Unexpected{ModelError(token.error())};
  if (!*token) {
    vpsControllerRegistered.set(false);
    devices.set({});
    co_return ModelStatus{};
  }
  vpsControllerRegistered.set(true);
  VantrelAPIClient client = api_;
  auto listed = co_await client.devices(**token);
  if (!*alive) co_return ModelStatus{};
  if (!listed) co_return Unexpected{ModelError(listed.error())};
  std::vector<Device> list = deduplicatedCloudDevices(listed->devices);
  for (Device& device : list) {
    bool internal = false;
    for (std::string_view name : kInternalTestHostNames) {
      if (asciiLowercased(trimmedWhitespaceAndNewlines(device.name)) == name ||
          (device.hostname && asciiLowercased(trimmedWhitespaceAndNewlines(*device.hostname)) == name)) {
        internal = true;
      }
    }
    if (internal) {
      device.platform = "linux";
      device.agentVersion = "0.3.0-python";
      device.capabilities["videoTransports"] = JSONValue::stringArray({"encrypted_jpeg"});
      device.capabilities["lowLatencyWebRTC"] = JSONValue::boolean(false);
    }
  }
  devices.set(list);
  const auto selected = selectedDevice.peek();
  std::optional<Device> next;
  if (selected) {
    for (const Device& device : list) {
      if (device.id == selected->id) next = device;
    }
  }
  if (!next && !list.empty()) next = list.front();
  selectedDevice.set(next);
  if (next) {
    if (auto checked = checkTrustedDeviceKey(*next); !checked) co_return checked;
  }
  co_return ModelStatus{};
}

asio::awaitable<void> VantrelAppModel::registerController() {
  auto alive = alive_;
  auto fail = [this](const ModelError& error) {
    if (!isCancellationError(error)) state.set(ScreenState::error(error.localizedDescription()));
  };
  auto identity = controllerDeviceIdentity();
  if (!identity) {
    fail(identity.error());
    co_return;
  }
  VantrelAPIClient client = api_;
  auto status = co_await client.ownerStatus();
  if (!*alive) co_return;
  if (!status) {
    fail(ModelError(status.error()));
    co_return;
  }
  CreateControllerPayload payload{controllerName.peek(), std::string(kMacOSPlatform), identity->publicKeyBase64URL()};
  std::optional<CreateControllerResponse> result;
  if (status->ownerExists) {
    auto created = co_await client.bootstrapController(bootstrapToken.peek(), payload);
    if (!created) {
      fail(ModelError(created.error()));
      co_return;
    }
    result = std::move(*created);
  } else {
    // Named first: gcc 12 mishandles braced temporaries inside co_await.
    BootstrapOwnerPayload ownerPayload{ownerDisplayName.peek(), std::nullopt,
                                       std::string(kInitialSetupCredentialLabel)};
    auto owner = co_await client.bootstrapOwner(bootstrapToken.peek(), std::move(ownerPayload));
    if (!owner) {
      fail(ModelError(owner.error()));
      co_return;
    }
    auto created = co_await client.createOwnerController(owner->ownerToken, payload);
    if (!created) {
      fail(ModelError(created.error()));
      co_return;
    }
    result = std::move(*created);
  }
  if (!*alive) co_return;
  if (auto written = tokenStore_->write(result->controllerToken, VantrelTokenKey::controllerToken); !written) {
    fail(ModelError(written.error()));
    co_return;
  }
  vpsControllerRegistered.set(true);
  bootstrapToken.set("");
  lastMessage.set("Controller registered");
  auto reloaded = co_await reloadDevices();
  if (!*alive) co_return;
  if (!reloaded) {
    fail(reloaded.error());
    co_return;
  }
  state.set(ScreenState::ready());
}

asio::awaitable<void> VantrelAppModel::approveMacPairing() {
  auto alive = alive_;
  auto fail = [this](const ModelError& error) {
    if (!isCancellationError(error)) state.set(ScreenState::error(error.localizedDescription()));
  };
  auto token = tokenStore_->read(VantrelTokenKey::controllerToken);
  if (!token) {
    fail(ModelError(token.error()));
    co_return;
  }
  if (!*token) {
    vpsControllerRegistered.set(false);
    lastMessage.set("Register this iPhone before approving Mac pairing.");
    co_return;
  }
  VantrelAPIClient client = api_;
  ApproveEnrollmentPayload approval{enrollmentApprovalCode.peek(), std::nullopt};
  auto response = co_await client.approveControllerEnrollment(**token, std::move(approval));
  if (!*alive) co_return;
  if (!response) {
    fail(ModelError(response.error()));
    co_return;
  }
  enrollmentApprovalCode.set("");
  lastMessage.set("Approved " + response->device.name);
  auto reloaded = co_await reloadDevices();
  if (*alive && !reloaded) fail(reloaded.error());
}

// ---- trusted keys ----

}  // namespace vantrel
