#include "agent/commands/CommandPayloadValidation.h"

namespace vantrel {

namespace {

using namespace validation_reason;

// Present and wrong; absent passes.
bool badOptionalInteger(const JSONObject& payload, std::string_view key, std::int64_t lo, std::int64_t hi) {
  return payloadMember(payload, key) && !validateIntegerRange(key, lo, hi, payload);
}

}  // namespace

std::optional<std::string_view> validateCommandPayload(std::string_view type, const JSONObject& p) {
  if (auto decoded = decodeHostCommand(type, p); decoded && !*decoded) return decoded->error();
  if (type == "codex_action") {
    // The action's window is a focus_window selector and is judged as one.
    const JSONValue* window = payloadMember(p, "window");
    const JSONObject* object = window ? window->asObject() : nullptr;
    if (object && !decodeFocusWindow(*object)) return invalidCodexAction;
  }
  if (auto reason = checkBenchmarkMarks(type, p)) return reason;
  if (type == "phone_media_upload_begin") {
    if (badOptionalInteger(p, "byteLength", 0, kPhoneMediaUploadMaxBytes)) return invalidUploadByteLength;
    if (badOptionalInteger(p, "totalChunks", 0, 100'000)) return invalidUploadChunkCount;
  }
  if (type == "phone_media_upload_chunk") {
    if (badOptionalInteger(p, "chunkIndex", 0, 100'000)) return invalidUploadChunkIndex;
    if (badOptionalInteger(p, "byteLength", 0, kPhoneMediaUploadMaxChunkBytes)) return invalidUploadChunkByteLength;
  }
  return std::nullopt;
}

}  // namespace vantrel
