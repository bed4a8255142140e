#pragma once
// The route to the host of a session for its native video: the selected
// local Mac's, else the selected direct Mac's, with this controller's
// identity and the host key only once it passed the trusted-device check.

#include <optional>

#include "controller/viewer/NativeVideoMonitor.h"

namespace vantrel {

class VantrelAppModel;

std::optional<MacDesktopNativeVideoConnection> nativeVideoConnection(VantrelAppModel& model,
                                                                     const RemoteSession& session);

}  // namespace vantrel
