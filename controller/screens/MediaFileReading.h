#pragma once
// Reading a file the user picked for upload: in pieces, held to the host's
// upload limit (a file that grows while it is read included), with the
// texts the pickers show when it cannot be read. Blocking: run it on the
// blocking-work runtime, never on the main actor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

Result<Bytes, std::string> readPickedFile(const std::filesystem::path& file, std::int64_t maxFileBytes);

// yyyyMMdd-HHmmss in local time, ASCII digits whatever the locale.
std::string compactLocalTimestamp(std::chrono::system_clock::time_point when);

}  // namespace vantrel
