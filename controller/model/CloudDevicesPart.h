#pragma once
// The controller's hosted registration and the owner's cloud device list:
// registering this controller, approving a host's pairing, and reloading the
// list with its de-duplication and selection. Main actor only. Its
// operations check that the model is still there after every suspension, so
// a window closed meanwhile leaves nothing touched.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/model/SelectedHostKeys.h"
#include "controller/routes/ModelError.h"
#include "core/api/APIClient.h"
#include "core/model/Devices.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

// The model's observable state the registration and the list read and write.
struct CloudDevicesState {
  Observable<ScreenState>& state;
  Observable<bool>& vpsControllerRegistered;
  Observable<bool>& cloudRegistrationVisible;
  Observable<std::string>& bootstrapToken;
  Observable<std::string>& ownerDisplayName;
  Observable<std::string>& controllerName;
  Observable<std::string>& enrollmentApprovalCode;
  Observable<std::optional<std::string>>& lastMessage;
  Observable<std::vector<Device>>& devices;
  Observable<std::optional<Device>>& selectedDevice;
};

class CloudDevicesPart {
  CloudDevicesState state_;
  SelectedHostKeys& keys_;
  const VantrelAPIClient& api_;
  TokenStore& tokens_;
  // The model's: false once its end began.
  std::shared_ptr<bool> alive_;

 public:
  CloudDevicesPart(CloudDevicesState state, SelectedHostKeys& keys, const VantrelAPIClient& api, TokenStore& tokens,
                   std::shared_ptr<bool> alive)
      : state_(state), keys_(keys), api_(api), tokens_(tokens), alive_(std::move(alive)) {}
  CloudDevicesPart(const CloudDevicesPart&) = delete;
  CloudDevicesPart& operator=(const CloudDevicesPart&) = delete;

  // The list when a controller token is stored and the registration shows;
  // a failure is reported in `lastMessage` and the screen stays ready.
  asio::awaitable<void> refreshCloudDevices();
  // Token-store, network and key-check errors reach the caller; a key-check
  // failure leaves the new list and selection in place.
  asio::awaitable<ModelStatus> reloadDevices();
  // Failures land in `state`; a cancellation is silent.
  asio::awaitable<void> registerController();
  asio::awaitable<void> approveMacPairing();

  // One device per platform and folded name, the online, keyed or most
  // recently seen one kept; in cloud order.
  static std::vector<Device> deduplicatedCloudDevices(const std::vector<Device>& devices);
  static std::string cloudDeviceDeduplicationKey(const Device& device);
  static bool shouldReplaceDuplicateCloudDevice(const Device& candidate, const Device& existing);
};

}  // namespace vantrel
