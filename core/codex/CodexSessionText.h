#pragma once
// Helpers the session readers share inside core/codex.

#include <optional>
#include <string>
#include <string_view>

#include "core/codex/CodexRegex.h"
#include "core/codex/CodexSessionIndexer.h"
#include "core/json/Json.h"

namespace vantrel::codexText {

// The member of an object under `key`; absent for a missing key or a value
// that is not an object.
CodexMember member(const json::ValueReader& object, std::string_view key);
// One JSON object parsed from text; absent for anything else.
std::optional<json::Document> parseObject(std::string_view text);
// The compiled form of one of this program's patterns, made once per thread.
const codex::Regex& regex(std::string_view pattern);
// A file's name without its extension ("" for ".jsonl").
std::string fileStem(std::string_view file);
// Without white space and newlines at either end.
std::string_view trimmed(std::string_view text);

}  // namespace vantrel::codexText
