#include "agent/commands/CommandPayloadValidation.h"

namespace vantrel {

namespace {

using namespace validation_reason;

// Present and wrong; absent passes.
bool badOptionalInteger(const JSONObject& payload, std::string_view key, std::int64_t lo, std::int64_t hi) {
  return payloadMember(payload, key) && !validateIntegerRange(key, lo, hi, payload);
}

}  // namespace

Result<std::optional<HostCommand>, std::string_view> checkCommand(std::string_view type, const JSONObject& p) {
  using Refused = Unexpected<std::string_view>;
  std::optional<HostCommand> record;
  if (auto decoded = decodeHostCommand(type, p)) {
    if (!*decoded) return Refused{decoded->error()};
    record = std::move(*decoded).value();
  }
  if (type == "codex_action") {
    // The action's window is a focus_window selector and is judged as one.
    const JSONValue* window = payloadMember(p, "window");
    const JSONObject* object = window ? window->asObject() : nullptr;
    if (object && !decodeFocusWindow(*object)) return Refused{invalidCodexAction};
  }
  if (auto reason = checkBenchmarkMarks(type, p)) return Refused{*reason};
  if (type == "phone_media_upload_begin") {
    if (badOptionalInteger(p, "byteLength", 0, kPhoneMediaUploadMaxBytes)) return Refused{invalidUploadByteLength};
    if (badOptionalInteger(p, "totalChunks", 0, 100'000)) return Refused{invalidUploadChunkCount};
  }
  if (type == "phone_media_upload_chunk") {
    if (badOptionalInteger(p, "chunkIndex", 0, 100'000)) return Refused{invalidUploadChunkIndex};
    if (badOptionalInteger(p, "byteLength", 0, kPhoneMediaUploadMaxChunkBytes)) {
      return Refused{invalidUploadChunkByteLength};
    }
  }
  return record;
}

std::optional<std::string_view> validateCommandPayload(std::string_view type, const JSONObject& payload) {
  auto checked = checkCommand(type, payload);
  if (checked) return std::nullopt;
  return checked.error();
}

}  // namespace vantrel
