// The hosted registration, the pairing approval and the cloud device list.
#include "controller/model/CloudDevicesPart.h"

#include <algorithm>
#include <map>

#include "controller/routes/Ordering.h"
#include "core/model/Enrollment.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

// The fixed internal host names whose records are rewritten for test hosts.
constexpr std::string_view kInternalTestHostNames[] = {"vantrel-internal-test-host", "vantrel-ci-linux-host"};

}  // namespace

asio::awaitable<void> CloudDevicesPart::refreshCloudDevices() {
  auto alive = alive_;
  if (state_.state().kind == ScreenState::Kind::loading) state_.state.set(ScreenState::ready());
  auto failureText = [](const ModelError& error) {
    return "Cloud device list unavailable: " + error.localizedDescription() +
           ". Local Network and saved Private Mesh routes can still work.";
  };
  auto token = tokens_.read(VantrelTokenKey::controllerToken);
  if (!token) {
    ModelError error(token.error());
    if (isCancellationError(error)) co_return;
    state_.vpsControllerRegistered.set(false);
    state_.devices.set({});
    state_.state.set(ScreenState::ready());
    state_.lastMessage.set(failureText(error));
    co_return;
  }
  if (!*token || !state_.cloudRegistrationVisible()) {
    state_.vpsControllerRegistered.set(false);
    state_.devices.set({});
    state_.state.set(ScreenState::ready());
    co_return;
  }
  state_.vpsControllerRegistered.set(true);
  auto reloaded = co_await reloadDevices();
  if (!*alive) co_return;
  if (!reloaded) {
    if (isCancellationError(reloaded.error())) co_return;
    state_.lastMessage.set(failureText(reloaded.error()));
  }
  state_.state.set(ScreenState::ready());
}

// ---- registration ----

std::string CloudDevicesPart::cloudDeviceDeduplicationKey(const Device& device) {
  const std::string& source = (device.hostname && !device.hostname->empty()) ? *device.hostname : device.name;
  std::string folded = foldedAlphanumericKey(source);
  if (folded.empty()) folded = device.id;
  return device.platform + "|" + folded;
}

bool CloudDevicesPart::shouldReplaceDuplicateCloudDevice(const Device& candidate, const Device& existing) {
  if (candidate.isOnline() != existing.isOnline()) return candidate.isOnline();
  if (candidate.publicKey.has_value() != existing.publicKey.has_value()) return candidate.publicKey.has_value();
  const std::string& tc = candidate.lastSeenAt ? *candidate.lastSeenAt : candidate.updatedAt;
  const std::string& te = existing.lastSeenAt ? *existing.lastSeenAt : existing.updatedAt;
  if (tc == te) return false;
  return te < tc;
}

std::vector<Device> CloudDevicesPart::deduplicatedCloudDevices(const std::vector<Device>& list) {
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

asio::awaitable<ModelStatus> CloudDevicesPart::reloadDevices() {
  auto alive = alive_;
  auto token = tokens_.read(VantrelTokenKey::controllerToken);
  if (!token) co_return Unexpected{ModelError(token.error())};
  if (!*token) {
    state_.vpsControllerRegistered.set(false);
    state_.devices.set({});
    co_return ModelStatus{};
  }
  state_.vpsControllerRegistered.set(true);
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
  state_.devices.set(list);
  const auto selected = state_.selectedDevice.peek();
  std::optional<Device> next;
  if (selected) {
    for (const Device& device : list) {
      if (device.id == selected->id) next = device;
    }
  }
  if (!next && !list.empty()) next = list.front();
  state_.selectedDevice.set(next);
  if (next) {
    if (auto checked = keys_.checkTrustedDeviceKey(*next); !checked) co_return checked;
  }
  co_return ModelStatus{};
}

asio::awaitable<void> CloudDevicesPart::registerController() {
  auto alive = alive_;
  auto fail = [this](const ModelError& error) {
    if (!isCancellationError(error)) state_.state.set(ScreenState::error(error.localizedDescription()));
  };
  auto identity = keys_.controllerDeviceIdentity();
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
  CreateControllerPayload payload{state_.controllerName.peek(), std::string(kMacOSPlatform),
                                  identity->publicKeyBase64URL()};
  std::optional<CreateControllerResponse> result;
  if (status->ownerExists) {
    auto created = co_await client.bootstrapController(state_.bootstrapToken.peek(), payload);
    if (!created) {
      fail(ModelError(created.error()));
      co_return;
    }
    result = std::move(*created);
  } else {
    // Named first: gcc 12 mishandles braced temporaries inside co_await.
    BootstrapOwnerPayload ownerPayload{state_.ownerDisplayName.peek(), std::nullopt,
                                       std::string(kInitialSetupCredentialLabel)};
    auto owner = co_await client.bootstrapOwner(state_.bootstrapToken.peek(), std::move(ownerPayload));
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
  if (auto written = tokens_.write(result->controllerToken, VantrelTokenKey::controllerToken); !written) {
    fail(ModelError(written.error()));
    co_return;
  }
  state_.vpsControllerRegistered.set(true);
  state_.bootstrapToken.set("");
  state_.lastMessage.set("Controller registered");
  auto reloaded = co_await reloadDevices();
  if (!*alive) co_return;
  if (!reloaded) {
    fail(reloaded.error());
    co_return;
  }
  state_.state.set(ScreenState::ready());
}

asio::awaitable<void> CloudDevicesPart::approveMacPairing() {
  auto alive = alive_;
  auto fail = [this](const ModelError& error) {
    if (!isCancellationError(error)) state_.state.set(ScreenState::error(error.localizedDescription()));
  };
  auto token = tokens_.read(VantrelTokenKey::controllerToken);
  if (!token) {
    fail(ModelError(token.error()));
    co_return;
  }
  if (!*token) {
    state_.vpsControllerRegistered.set(false);
    state_.lastMessage.set("Register this iPhone before approving Mac pairing.");
    co_return;
  }
  VantrelAPIClient client = api_;
  ApproveEnrollmentPayload approval{state_.enrollmentApprovalCode.peek(), std::nullopt};
  auto response = co_await client.approveControllerEnrollment(**token, std::move(approval));
  if (!*alive) co_return;
  if (!response) {
    fail(ModelError(response.error()));
    co_return;
  }
  state_.enrollmentApprovalCode.set("");
  state_.lastMessage.set("Approved " + response->device.name);
  auto reloaded = co_await reloadDevices();
  if (*alive && !reloaded) fail(reloaded.error());
}

}  // namespace vantrel
