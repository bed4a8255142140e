#include "agent/status/AccessLogWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/json/Json.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

constexpr std::string_view kProbePath = "/.well-known/vantrel-check";

struct CaddyAccessLogEntry {
  std::optional<std::string> remoteIP;
  std::optional<std::string> clientIP;
  std::optional<std::string> method;
  std::optional<std::string> uri;
  std::int64_t status = 0;
};

std::optional<CaddyAccessLogEntry> decodeEntry(std::string_view line) {
  try {
    json::Document document = json::Document::parse(line);
    json::ObjectReader top = document.root().object();
    CaddyAccessLogEntry entry;
    json::ObjectReader request = top.at("request").object();
    entry.status = top.at("status").int64();
    entry.remoteIP = request.optional<std::string>("remote_ip");
    entry.clientIP = request.optional<std::string>("client_ip");
    entry.method = request.optional<std::string>("method");
    entry.uri = request.optional<std::string>("uri");
    return entry;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isWholeJSONValue(std::string_view text) { return json::parse(text).ok(); }

}  // namespace

std::filesystem::path AccessLogWatcher::standardPath(const std::filesystem::path& home) {
  return home / "Library" / "Logs" / "Vantrel" / "home-direct-access.json";
}

std::optional<AccessLogEvent> AccessLogWatcher::eventForLine(std::string_view line) {
  if (!isValidUTF8(line)) return std::nullopt;
  auto entry = decodeEntry(line);
  if (!entry || !entry->uri || *entry->uri == kProbePath) return std::nullopt;
  const bool refused = entry->status > 399;
  if (!entry->uri->starts_with("/v1/") && !refused) return std::nullopt;
  AccessLogEvent event;
  event.remoteAddress = entry->clientIP ? *entry->clientIP : entry->remoteIP ? *entry->remoteIP : "unknown";
  event.route = "direct-internet";
  event.method = entry->method.value_or("GET");
  event.path = *entry->uri;
  event.outcome = refused ? "public_access_denied" : "public_access_seen";
  event.detail = "Caddy status " + std::to_string(entry->status);
  return event;
}

std::vector<AccessLogEvent> AccessLogWatcher::poll() {
  std::vector<AccessLogEvent> events;
  struct stat info {};
  if (::stat(file_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return events;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return events;
  if (!offset_) {
    offset_ = size;
    return events;
  }
  if (size < *offset_) offset_ = 0;
  if (*offset_ >= size) return events;

  FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return events;
  if (::lseek(fd.get(), static_cast<off_t>(*offset_), SEEK_SET) < 0) {
    offset_ = size;
    return events;
  }
  std::string data(static_cast<std::size_t>(std::min(size - *offset_, kMaxReadBytes)), '\0');
  std::size_t total = 0;
  while (total < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + total, data.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      offset_ = size;
      return events;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  data.resize(total);

  // Lines end at "\n"; what follows the last one is consumed only when it
  // already is a whole JSON value (a last line without its newline).
  std::size_t consumed = 0;
  const std::size_t lastNewline = data.rfind('\n');
  if (lastNewline != std::string::npos) consumed = lastNewline + 1;
  std::string_view tail = std::string_view(data).substr(consumed);
  const bool tailComplete = !tail.empty() && isValidUTF8(tail) && isWholeJSONValue(tail);
  std::string_view complete = std::string_view(data).substr(0, tailComplete ? data.size() : consumed);
  if (tailComplete) {
    consumed = data.size();
  } else if (tail.size() > kMaxLineBytes) {
    consumed = data.size();  // no line is this long: skip it
  }

  std::size_t start = 0;
  while (start < complete.size()) {
    std::size_t end = complete.find('\n', start);
    if (end == std::string_view::npos) end = complete.size();
    std::string_view line = complete.substr(start, end - start);
    if (!line.empty()) {
      if (auto event = eventForLine(line)) events.push_back(std::move(*event));
    }
    start = end + 1;
  }
  *offset_ += consumed;
  return events;
}

}  // namespace vantrel
