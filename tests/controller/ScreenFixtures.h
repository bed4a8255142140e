#pragma once
// Small records for the screens' presenter tests: Macs found nearby, saved
// routes and a host that lacks its permissions.

#include <string>

#include "controller/routes/RouteRecords.h"
#include "core/model/Devices.h"

namespace vantrel::test {

inline Device macDevice(const std::string& id, const std::string& name) {
  Device device;
  device.id = id;
  device.name = name;
  device.platform = std::string(kMacOSPlatform);
  device.status = "online";
  return device;
}

inline LocalNetworkMac localMac(const std::string& id, const std::string& name, bool proven = true) {
  LocalNetworkMac mac;
  mac.device = macDevice(id, name);
  mac.hostName = "studio.local";
  mac.port = 57852;
  mac.baseURL = "http://127.0.0.1:57852";
  mac.legacyProofState = proven ? VantrelLegacyHostProofState::proven : VantrelLegacyHostProofState::updateRequired;
  return mac;
}

inline DirectInternetMac savedRoute(const std::string& id, const std::string& name, DirectAccessRouteKind kind) {
  DirectInternetMac route;
  route.device = macDevice(id, name);
  route.baseURLString = "https://" + id + ".example.ts.net";
  route.tokenSecret = "secret";
  route.routeKind = kind;
  return route;
}

inline void withMissingPermissions(Device& device) {
  device.capabilities["screenCapture"] = JSONValue::boolean(false);
  device.capabilities["accessibility"] = JSONValue::boolean(false);
}

}  // namespace vantrel::test
