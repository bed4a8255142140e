#pragma once
// The heartbeat and enrollment bodies: what the host says about itself.

#include <optional>
#include <string>

namespace vantrel {

struct EnrollmentRequestPayload;
struct HeartbeatPayload;

class HostSnapshotSource {
 public:
  virtual ~HostSnapshotSource() = default;
  // Reads the permissions itself.
  virtual HeartbeatPayload heartbeatPayload() = 0;
  virtual EnrollmentRequestPayload enrollmentPayload(std::optional<std::string> publicKey) = 0;
};

}  // namespace vantrel
