#pragma once
// Who owns the system and what belongs to the owner: the owner, its
// controllers and its host devices, and the responses that carry devices.
//
// Dates stay text exactly as received. Owner, controller and device records
// compare field by field; the responses have no equality.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/model/Snapshot.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// Device.status of a connected host; every other status counts as not online.
namespace deviceStatus {
inline constexpr std::string_view kOnline = "online";
}  // namespace deviceStatus

// Device.platform a host reports, and the platform a Mac controller registers with.
inline constexpr std::string_view kMacOSPlatform = "macos";

// The id a host gives itself on its local API: "local-mac-" and the compact
// fingerprint of its public key text.
std::string localMacDeviceId(std::string_view publicKey);

struct OwnerStatus {
  bool ownerExists = false;
  bool bootstrapConfigured = false;

  static OwnerStatus fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const OwnerStatus&, const OwnerStatus&) = default;
};

struct Owner {
  std::string id;
  std::optional<std::string> workosUserId;
  std::optional<std::string> authUserId;
  std::optional<std::string> email;
  std::string displayName;
  std::string createdAt;
  std::string updatedAt;

  static Owner fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const Owner&, const Owner&) = default;
};

struct Controller {
  std::string id;
  std::string ownerId;
  std::string name;
  std::string platform;
  std::optional<std::string> publicKey;
  std::string createdAt;
  std::optional<std::string> lastSeenAt;
  std::optional<std::string> revokedAt;

  static Controller fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const Controller&, const Controller&) = default;
};

// A host registered with a control plane. Controllers also keep these in
// their saved routes, so the coding must stay stable.
struct Device {
  std::string id;
  std::string ownerId;
  std::string name;
  std::optional<std::string> hostname;
  std::string platform;
  std::optional<std::string> publicKey;
  std::optional<std::string> agentVersion;
  std::optional<std::string> osVersion;
  JSONObject capabilities;  // may be empty, never absent
  std::string status;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> lastSeenAt;
  std::optional<std::string> revokedAt;

  bool isOnline() const { return status == deviceStatus::kOnline; }

  static Device fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const Device&, const Device&) = default;
};

struct DevicesResponse {
  std::vector<Device> devices;

  static DevicesResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct DeviceDetailResponse {
  Device device;
  std::optional<DeviceSnapshot> snapshot;

  static DeviceDetailResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct DeviceResponse {
  Device device;
  // Only on a host's answer to a local device probe with a challenge.
  std::optional<VantrelLegacyLocalDeviceIdentityProof> identityProof;

  static DeviceResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

}  // namespace vantrel
