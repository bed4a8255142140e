#include "agent/commands/CommandPayloadValidation.h"

namespace vantrel {

using namespace validation_reason;

Result<std::optional<HostCommand>, std::string_view> checkCommand(std::string_view type, const JSONObject& p) {
  using Refused = Unexpected<std::string_view>;
  std::optional<HostCommand> record;
  if (auto decoded = decodeHostCommand(type, p)) {
    if (!*decoded) return Refused{decoded->error()};
    record = std::move(*decoded).value();
  }
  if (type == "codex_action") {
    if (auto reason = checkCodexAction(p)) return Refused{*reason};
  }
  if (auto reason = checkBenchmarkMarks(type, p)) return Refused{*reason};
  if (type == "phone_media_upload_begin") {
    if (auto begin = decodePhoneMediaUploadBegin(p); !begin) return Refused{begin.error()};
  }
  if (type == "phone_media_upload_chunk") {
    if (auto chunk = decodePhoneMediaUploadChunk(p); !chunk) return Refused{chunk.error()};
  }
  return record;
}

std::optional<std::string_view> validateCommandPayload(std::string_view type, const JSONObject& payload) {
  auto checked = checkCommand(type, payload);
  if (checked) return std::nullopt;
  return checked.error();
}

}  // namespace vantrel
