// The small readers shared by the header parse and the transcript parse:
// typed payload members, text shaping, titles and labels, line windows,
// goals, sources and sub-agents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "core/codex/CodexRegex.h"
#include "core/codex/CodexSessionIndexer.h"
#include "core/codex/CodexSessionText.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

using codexText::member;
using codexText::parseObject;
using codexText::trimmed;

namespace {

constexpr double kMaxSafeDouble = 9007199254740991.0;

// Reads up to `limit` bytes of the open file from `offset`; absent on a read error.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::uint64_t limit) {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(limit));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

class FileHandle {
 public:
  explicit FileHandle(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Trims white space, newlines and the characters of `extra` from both ends.
std::string_view trimmedWith(std::string_view text, std::string_view extra) {
  for (;;) {
    std::string_view before = text;
    text = trimmedWhitespaceAndNewlines(text);
    while (!text.empty() && extra.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && extra.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    if (text.size() == before.size()) return text;
  }
}

std::optional<std::string> timestampFromSeconds(double seconds) {
  // Years 1 to 9999 only: beyond that the text form has no meaning.
  if (!std::isfinite(seconds) || seconds < -62135596800.0 || seconds > 253402300799.0) return std::nullopt;
  auto millis = std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(seconds * 1000.0)));
  return VantrelISO8601::format(
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(millis)));
}

std::optional<std::string> dateMember(const json::ValueReader& goal, std::string_view key) {
  CodexMember value = member(goal, key);
  if (value && value->isString() && !value->string().empty()) {
    return value->string();
  }
  if (auto seconds = CodexSessionIndexer::doubleValue(value)) return timestampFromSeconds(*seconds);
  return std::nullopt;
}

}  // namespace

namespace codexText {

CodexMember member(const json::ValueReader& object, std::string_view key) {
  if (!object.isObject()) return std::nullopt;
  return object.object().lookup(key);
}

std::optional<json::Document> parseObject(std::string_view text) {
  // Only an object can be one; most texts that are not JSON fail here cheaply.
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  auto document = json::parse(text);
  if (!document || !document->root().isObject()) return std::nullopt;
  return std::move(document).value();
}

std::string_view trimmed(std::string_view text) { return trimmedWhitespaceAndNewlines(text); }

std::string fileStem(std::string_view file) {
  std::string name = lastPathComponent(file);
  auto dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

const codex::Regex& regex(std::string_view pattern) {
  thread_local std::map<std::string, std::unique_ptr<codex::Regex>, std::less<>> compiled;
  auto found = compiled.find(pattern);
  if (found == compiled.end()) {
    found = compiled.emplace(std::string(pattern), std::make_unique<codex::Regex>(pattern)).first;
  }
  return *found->second;
}

}  // namespace codexText

// ---- paths ----

std::string lastPathComponent(std::string_view path) {
  if (path.empty()) return {};
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view body = path.substr(0, end + 1);
  std::size_t slash = body.rfind('/');
  return std::string(slash == std::string_view::npos ? body : body.substr(slash + 1));
}

std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> components;
  if (!path.empty() && path.front() == '/') components.emplace_back("/");
  for (std::string_view piece : splitKeepingEmpty(path, '/')) {
    if (!piece.empty()) components.emplace_back(piece);
  }
  return components;
}

// ---- field readers ----

std::optional<std::string> CodexSessionIndexer::stringValue(CodexMember value) {
  if (!value || !value->isString()) return std::nullopt;
  const auto& text = value->string();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> CodexSessionIndexer::trimmedNonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::int64_t> CodexSessionIndexer::integerValue(CodexMember value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case json::ValueReader::Kind::unsignedInteger: {
      auto number = value->uint64();
      if (number >= 9007199254740992ull) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    case json::ValueReader::Kind::signedInteger: {
      auto number = value->int64();
      if (number < -kMaxSafeInteger || number > kMaxSafeInteger) return std::nullopt;
      return number;
    }
    case json::ValueReader::Kind::fraction: {
      double number = value->number();
      if (!std::isfinite(number) || std::fabs(number) > kMaxSafeDouble) return std::nullopt;
      return static_cast<std::int64_t>(std::trunc(number));
    }
    default: return std::nullopt;
  }
}

std::optional<double> CodexSessionIndexer::doubleValue(CodexMember value) {
  if (!value) return std::nullopt;
  if (value->isNumber()) return value->number();
  if (!value->isString()) return std::nullopt;
  std::string_view text = value->string();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::string> CodexSessionIndexer::toolOutputText(CodexMember value) {
  auto text = stringValue(value);
  if (!text) return std::nullopt;
  auto document = parseObject(*text);
  if (!document) return text;
  CodexMember output = member(document->root(), "output");
  if (output && output->isString()) return output->string();
  return text;
}

std::optional<std::string> CodexSessionIndexer::questionText(const json::ValueReader& question) {
  return stringValue(member(question, "question"));
}

std::optional<std::string> CodexSessionIndexer::normalizedRole(const std::optional<std::string>& role) {
  if (role && (*role == "user" || *role == "assistant")) return role;
  return std::nullopt;
}

// ---- message text ----

std::optional<std::string> CodexSessionIndexer::contentText(CodexMember content, bool transcript) const {
  if (!content || !content->isArray()) return std::nullopt;
  for (const auto& element : content->array()) {
    if (!element.isObject()) return std::nullopt;
  }
  std::string joined;
  bool any = false;
  for (const auto& element : content->array()) {
    CodexMember type = member(element, "type");
    if (!type || !type->isString()) continue;
    const auto& kind = type->string();
    if (kind != "input_text" && kind != "output_text" && kind != "text") continue;
    CodexMember text = member(element, "text");
    if (!text || !text->isString()) continue;
    if (any) joined += '\n';
    joined += text->string();
    any = true;
  }
  return transcript ? transcriptText(joined) : previewText(joined);
}

std::optional<std::string> CodexSessionIndexer::previewText(std::string_view text) const {
  std::string collapsed = collapsedRegexWhitespace(text);
  std::string_view t = trimmed(collapsed);
  if (t.empty()) return std::nullopt;
  const auto limit = static_cast<std::size_t>(kMaxPreviewTextLength);
  if (graphemePrefix(t, limit).size() == t.size()) return std::string(t);
  return std::string(graphemePrefix(t, limit - 3)) + "...";
}

std::optional<std::string> CodexSessionIndexer::transcriptText(std::string_view text) const {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified += text[i];
    }
  }
  std::string_view t = trimmed(unified);
  if (t.empty()) return std::nullopt;
  const auto limit = static_cast<std::size_t>(kMaxTranscriptTextLength);
  if (graphemePrefix(t, limit).size() == t.size()) return std::string(t);
  return std::string(trimmed(graphemePrefix(t, limit - 4))) + "\n...";
}

std::optional<std::string> CodexSessionIndexer::compactPreview(std::string_view text) {
  std::string collapsed = collapsedRegexWhitespace(text);
  std::string_view t = trimmed(collapsed);
  if (t.empty()) return std::nullopt;
  if (graphemePrefix(t, 180).size() == t.size()) return std::string(t);
  return std::string(trimmed(graphemePrefix(t, 177))) + "...";
}

std::optional<std::string> CodexSessionIndexer::titleFromText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view firstLine;
  bool taken = false;
  forEachNewlineSeparatedPiece(*text, [&](std::string_view piece) {
    if (!taken) firstLine = piece;
    taken = true;
  });
  std::string collapsed = collapsedRegexWhitespace(firstLine);
  std::string_view t = trimmedWith(collapsed, "#*-:");
  if (t.empty()) return std::nullopt;
  if (graphemePrefix(t, 72).size() == t.size()) return std::string(t);
  return std::string(trimmed(graphemePrefix(t, 69))) + "...";
}

std::string CodexSessionIndexer::fallbackTitle(const std::optional<std::string>& workingFolder,
                                               const std::string& file) {
  if (workingFolder && !workingFolder->empty()) return lastPathComponent(*workingFolder);
  return codexText::fileStem(file);
}

std::string CodexSessionIndexer::sessionDisplayLabel(const std::string& title,
                                                     const std::optional<std::string>& workingFolder,
                                                     const std::optional<std::string>& source) {
  std::string label = title;
  if (workingFolder) {
    std::string folder = lastPathComponent(*workingFolder);
    if (!folder.empty()) label += " / " + folder;
  }
  if (source && !source->empty()) label += " / " + *source;
  return label;
}

std::optional<std::string> CodexSessionIndexer::fileModifiedAt(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return VantrelISO8601::format(
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

std::optional<std::string> CodexSessionIndexer::quotedValue(std::string_view pattern, std::string_view line) {
  auto match = codexText::regex(pattern).firstMatch(line);
  if (!match) return std::nullopt;
  std::string_view matched = match->text(line);
  auto inner = codexText::regex(R"re("([^"]+)"\s*$)re").firstMatch(matched);
  if (!inner) return std::nullopt;
  std::string_view value = inner->text(matched);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

// ---- line windows ----

CodexLineWindow CodexSessionIndexer::headLines(const std::string& file) const {
  FileHandle handle(file);
  if (handle.fd() < 0) return {};
  auto bytes = readAt(handle.fd(), 0, static_cast<std::uint64_t>(maxBytes_));
  if (!bytes || bytes->empty()) return {};
  std::string text = decodedUTF8Replacing(*bytes);
  CodexLineWindow window;
  forEachNewlineSeparatedPiece(text, [&](std::string_view piece) {
    while (!piece.empty() && piece.front() == '\r') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) window.lines.emplace_back(piece);
  });
  if (static_cast<std::int64_t>(window.lines.size()) > maxLines_) {
    window.lines.resize(static_cast<std::size_t>(maxLines_));
    window.truncated = true;
  } else {
    window.truncated = static_cast<std::int64_t>(bytes->size()) >= maxBytes_;
  }
  return window;
}

CodexLineWindow CodexSessionIndexer::tailLines(const std::string& file) const {
  FileHandle handle(file);
  if (handle.fd() < 0) return {};
  off_t size = ::lseek(handle.fd(), 0, SEEK_END);
  if (size <= 0) return {};
  const auto total = static_cast<std::uint64_t>(size);
  const std::uint64_t start = total - std::min<std::uint64_t>(total, static_cast<std::uint64_t>(maxBytes_));
  auto bytes = readAt(handle.fd(), start, total - start);
  if (!bytes) return {};
  std::string_view window = *bytes;
  if (start > 0) {
    // The window may begin inside a line, even inside a character: what
    // precedes the first line feed is the cut line, and goes.
    std::size_t feed = window.find('\n');
    window = feed == std::string_view::npos ? std::string_view() : window.substr(feed + 1);
  }
  CodexLineWindow result;
  result.truncated = start > 0;
  if (window.empty() || !isValidUTF8(window)) return result;
  forEachNewlineSeparatedPiece(window, [&](std::string_view piece) {
    if (!piece.empty()) result.lines.emplace_back(piece);
  });
  if (static_cast<std::int64_t>(result.lines.size()) > maxLines_) {
    result.lines.erase(result.lines.begin(), result.lines.end() - maxLines_);
  }
  return result;
}

// ---- goals ----

std::optional<CodexGoalSummary> CodexSessionIndexer::goalSummary(const json::ValueReader& goal,
                                                                 const std::optional<std::string>& fallbackUpdatedAt) {
  auto objective = trimmedNonEmpty(stringValue(member(goal, "objective")));
  if (!objective) return std::nullopt;
  auto pair = [&](std::string_view camel, std::string_view snake) {
    auto value = integerValue(member(goal, camel));
    return value ? value : integerValue(member(goal, snake));
  };
  CodexGoalSummary summary;
  summary.objective = *objective;
  summary.status = stringValue(member(goal, "status")).value_or("active");
  summary.tokenBudget = pair("tokenBudget", "token_budget");
  summary.tokensUsed = pair("tokensUsed", "tokens_used");
  summary.timeUsedSeconds = pair("timeUsedSeconds", "time_used_seconds");
  summary.createdAt = dateMember(goal, "createdAt");
  summary.updatedAt = dateMember(goal, "updatedAt");
  if (!summary.updatedAt) summary.updatedAt = fallbackUpdatedAt;
  return summary;
}

bool codexSessionListPrecedes(const CodexSessionSummary& a, const CodexSessionSummary& b) {
  if (a.pinned != b.pinned) return a.pinned;
  const std::string& left = a.updatedAt ? *a.updatedAt : std::string();
  const std::string& right = b.updatedAt ? *b.updatedAt : std::string();
  if (left != right) return left > right;
  return localizedCaseInsensitiveCompare(a.title, b.title) < 0;
}

// ---- session event readers ----

std::optional<CodexSessionIndexer::MetaFastPath> CodexSessionIndexer::sessionMetaFastPath(std::string_view line) {
  if (line.find(R"("type":"session_meta")") == std::string_view::npos) return std::nullopt;
  MetaFastPath found{quotedValue(kMetaIdPattern, line), quotedValue(kMetaCwdPattern, line),
                     quotedValue(kMetaSourcePattern, line)};
  if (!found.id && !found.cwd && !found.source) return std::nullopt;
  return found;
}

std::optional<CodexGoalSummary> CodexSessionIndexer::goalFromEvent(const json::ValueReader& event,
                                                                   const std::optional<std::string>& timestamp) {
  CodexMember type = member(event, "type");
  if (!type || !type->isString() || type->string() != "response_item") return std::nullopt;
  CodexMember payload = member(event, "payload");
  if (!payload || !payload->isObject()) return std::nullopt;
  CodexMember payloadType = member(*payload, "type");
  if (!payloadType || !payloadType->isString()) return std::nullopt;
  const auto& kind = payloadType->string();
  if (kind == "function_call") {
    CodexMember name = member(*payload, "name");
    if (!name || !name->isString() || name->string() != "create_goal") return std::nullopt;
    auto arguments = stringValue(member(*payload, "arguments"));
    if (!arguments) return std::nullopt;
    auto document = parseObject(*arguments);
    if (!document) return std::nullopt;
    const json::ValueReader& args = document->root();
    auto objective = trimmedNonEmpty(stringValue(member(args, "objective")));
    if (!objective) return std::nullopt;
    auto budget = integerValue(member(args, "token_budget"));
    if (!budget) budget = integerValue(member(args, "tokenBudget"));
    return CodexGoalSummary{*objective, "active", budget, std::nullopt, std::nullopt, std::nullopt, timestamp};
  }
  if (kind == "function_call_output" || kind == "custom_tool_call_output") {
    auto output = toolOutputText(member(*payload, "output"));
    if (!output) return std::nullopt;
    auto document = parseObject(*output);
    if (!document) return std::nullopt;
    CodexMember goal = member(document->root(), "goal");
    if (!goal || !goal->isObject()) return std::nullopt;
    return goalSummary(*goal, timestamp);
  }
  return std::nullopt;
}

CodexGoalSummary CodexSessionIndexer::mergeGoal(const std::optional<CodexGoalSummary>& current,
                                                const CodexGoalSummary& next) {
  if (!current) return next;
  CodexGoalSummary merged = next;
  if (!merged.createdAt) merged.createdAt = current->createdAt;
  if (!merged.tokenBudget) merged.tokenBudget = current->tokenBudget;
  if (!merged.tokensUsed) merged.tokensUsed = current->tokensUsed;
  if (!merged.timeUsedSeconds) merged.timeUsedSeconds = current->timeUsedSeconds;
  return merged;
}

std::optional<std::string> CodexSessionIndexer::sourceLabel(CodexMember source) {
  if (auto text = stringValue(source)) return text;
  if (source && source->isObject() && member(*source, "subagent")) return std::string("subagent");
  return std::nullopt;
}

CodexSessionIndexer::SubagentInfo CodexSessionIndexer::subagentInfo(CodexMember source) {
  SubagentInfo info;
  if (!source || !source->isObject()) return info;
  CodexMember subagent = member(*source, "subagent");
  if (!subagent || !subagent->isObject()) return info;
  info.isSubagent = true;
  CodexMember spawn = member(*subagent, "thread_spawn");
  if (!spawn || !spawn->isObject()) return info;
  info.parentThreadId = stringValue(member(*spawn, "parent_thread_id"));
  info.depth = integerValue(member(*spawn, "depth"));
  info.role = stringValue(member(*spawn, "agent_role"));
  info.nickname = stringValue(member(*spawn, "agent_nickname"));
  return info;
}

bool CodexSessionIndexer::isInjectedContext(std::string_view text) {
  std::string_view t = trimmed(text);
  for (std::string_view prefix :
       {"<environment_context>", "# AGENTS.md instructions", "AGENTS.md instructions", "<INSTRUCTIONS>"}) {
    if (t.starts_with(prefix)) return true;
  }
  return t.find("### Skill roots") != std::string_view::npos &&
         t.find("### Available skills") != std::string_view::npos;
}

std::optional<std::string> CodexSessionIndexer::shapedText(CodexMember value, Shape shape) const {
  if (!value || !value->isString()) return std::nullopt;
  const auto& text = value->string();
  return shape == Shape::preview ? previewText(text) : transcriptText(text);
}

}  // namespace vantrel
