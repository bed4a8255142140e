#pragma once
// The media runtime: the capture, encoders, senders, tile lanes, audio and
// (in a controller) decoders of every session in the process, each stage of a session on a strand of its
// role's small pool of threads ("vantrel-capture", "vantrel-encode", ...), at
// media priority. A stage never waits behind another role's work, nor behind
// the blocking-work runtime; a role's threads start when its first stage is
// made and serve every later session.

#include <cstddef>
#include <memory>
#include <string>

#include "core/concurrency/SerialQueue.h"

namespace vantrel {
class IoRuntime;
}

namespace vantrel::media {

enum class MediaRole { capture, encode, send, tiles, audio, decode };

// The role's pool: two threads for encoding, so that a session's encoder can
// open beside the one that encodes, and two for audio; one for each other role.
IoRuntime& mediaRuntime(MediaRole role);

// A new serial queue on the role's pool, named `label` ("vantrel.native-video-sender").
std::unique_ptr<StrandSerialQueue> makeMediaQueue(MediaRole role, std::string label);

}  // namespace vantrel::media
