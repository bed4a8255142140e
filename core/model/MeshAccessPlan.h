#pragma once
// How a host can be reached from wherever the controller's user is: the pure
// decision behind the controller's route advice. Seventeen facts in, one
// recommended route with a status and three fixed texts out. No clock, no
// settings, no network; in memory only.

#include <optional>
#include <string>
#include <string_view>

#include "core/realtime/ConnectionPolicy.h"

namespace vantrel {

enum class VantrelMeshAccessStatus { ready, warning, blocked };
// "ready", "warning", "blocked".
std::string_view rawValue(VantrelMeshAccessStatus status);

// The plan never recommends coordinatorRelay; it exists for display alone.
enum class VantrelMeshAccessRoute { localNetwork, privateMesh, coordinatorDirect, coordinatorRelay, unavailable };
// The case name, e.g. "coordinatorDirect".
std::string_view rawValue(VantrelMeshAccessRoute route);
std::string_view title(VantrelMeshAccessRoute route);
// A symbol name from the platform's symbol set.
std::string_view systemImage(VantrelMeshAccessRoute route);

struct VantrelMeshAccessInputs {
  bool localNetworkReachable = false;
  bool localPairingReady = false;
  bool directProfileSaved = false;    // carried, never decides
  bool directHTTPSReachable = false;  // carried, never decides
  bool directSecurityReady = false;
  bool globalIPv6Available = false;  // carried, never decides
  bool stunConfigured = false;       // carried, never decides
  bool coordinatorReachable = false;
  VantrelConnectionPolicy connectionPolicy = VantrelConnectionPolicy::directPreferred;
  bool deviceTrusted = false;
  std::optional<bool> liveMediaUsesRelay;  // only true counts
  bool privateMeshProfileSaved = false;
  bool privateMeshHTTPSReachable = false;
  bool integratedWireGuardProfileSaved = false;
  bool integratedWireGuardTunnelInstalled = false;
  bool integratedWireGuardTunnelActive = false;
  bool integratedWireGuardHTTPSReachable = false;

  friend bool operator==(const VantrelMeshAccessInputs&, const VantrelMeshAccessInputs&) = default;
};

struct VantrelMeshAccessPlan {
  VantrelMeshAccessStatus status = VantrelMeshAccessStatus::blocked;
  VantrelMeshAccessRoute recommendedRoute = VantrelMeshAccessRoute::unavailable;
  std::string title;
  std::string summary;
  std::string nextAction;

  // The plan of the first rule that holds, most trusted route first.
  static VantrelMeshAccessPlan make(const VantrelMeshAccessInputs& inputs);

  friend bool operator==(const VantrelMeshAccessPlan&, const VantrelMeshAccessPlan&) = default;
};

}  // namespace vantrel
