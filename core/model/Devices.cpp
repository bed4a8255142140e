#include "core/model/Devices.h"

#include "core/approval/KeyFingerprint.h"
#include "core/model/LocalControlPlane.h"

namespace vantrel {

std::string localMacDeviceId(std::string_view publicKey) {
  return std::string(localControlPlane::kDeviceIdPrefix) + compactKeyFingerprint(publicKey);
}

OwnerStatus OwnerStatus::fromJSON(const json::ObjectReader& r) {
  return OwnerStatus{
      r.required<bool>("ownerExists"),
      r.required<bool>("bootstrapConfigured"),
  };
}

void OwnerStatus::toJSON(const json::ObjectWriter& w) const {
  w.put("ownerExists", ownerExists);
  w.put("bootstrapConfigured", bootstrapConfigured);
}

Owner Owner::fromJSON(const json::ObjectReader& r) {
  return Owner{
      r.required<std::string>("id"),          r.optional<std::string>("workosUserId"),
      r.optional<std::string>("authUserId"),  r.optional<std::string>("email"),
      r.required<std::string>("displayName"), r.required<std::string>("createdAt"),
      r.required<std::string>("updatedAt"),
  };
}

void Owner::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("workosUserId", workosUserId);
  w.put("authUserId", authUserId);
  w.put("email", email);
  w.put("displayName", displayName);
  w.put("createdAt", createdAt);
  w.put("updatedAt", updatedAt);
}

Controller Controller::fromJSON(const json::ObjectReader& r) {
  return Controller{
      r.required<std::string>("id"),         r.required<std::string>("ownerId"),   r.required<std::string>("name"),
      r.required<std::string>("platform"),   r.optional<std::string>("publicKey"), r.required<std::string>("createdAt"),
      r.optional<std::string>("lastSeenAt"), r.optional<std::string>("revokedAt"),
  };
}

void Controller::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("ownerId", ownerId);
  w.put("name", name);
  w.put("platform", platform);
  w.put("publicKey", publicKey);
  w.put("createdAt", createdAt);
  w.put("lastSeenAt", lastSeenAt);
  w.put("revokedAt", revokedAt);
}

Device Device::fromJSON(const json::ObjectReader& r) {
  return Device{
      r.required<std::string>("id"),           r.required<std::string>("ownerId"),
      r.required<std::string>("name"),         r.optional<std::string>("hostname"),
      r.required<std::string>("platform"),     r.optional<std::string>("publicKey"),
      r.optional<std::string>("agentVersion"), r.optional<std::string>("osVersion"),
      r.required<JSONObject>("capabilities"),  r.required<std::string>("status"),
      r.required<std::string>("createdAt"),    r.required<std::string>("updatedAt"),
      r.optional<std::string>("lastSeenAt"),   r.optional<std::string>("revokedAt"),
  };
}

void Device::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("ownerId", ownerId);
  w.put("name", name);
  w.put("hostname", hostname);
  w.put("platform", platform);
  w.put("publicKey", publicKey);
  w.put("agentVersion", agentVersion);
  w.put("osVersion", osVersion);
  w.put("capabilities", capabilities);
  w.put("status", status);
  w.put("createdAt", createdAt);
  w.put("updatedAt", updatedAt);
  w.put("lastSeenAt", lastSeenAt);
  w.put("revokedAt", revokedAt);
}

DevicesResponse DevicesResponse::fromJSON(const json::ObjectReader& r) {
  return DevicesResponse{r.required<std::vector<Device>>("devices")};
}

void DevicesResponse::toJSON(const json::ObjectWriter& w) const { w.put("devices", devices); }

DeviceDetailResponse DeviceDetailResponse::fromJSON(const json::ObjectReader& r) {
  return DeviceDetailResponse{
      r.required<Device>("device"),
      r.optional<DeviceSnapshot>("snapshot"),
  };
}

void DeviceDetailResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("device", device);
  w.put("snapshot", snapshot);
}

DeviceResponse DeviceResponse::fromJSON(const json::ObjectReader& r) {
  return DeviceResponse{
      r.required<Device>("device"),
      r.optional<VantrelLegacyLocalDeviceIdentityProof>("identityProof"),
  };
}

void DeviceResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("device", device);
  w.put("identityProof", identityProof);
}

}  // namespace vantrel
