#pragma once
// The reverse proxy's access log ("home-direct-access.json", one JSON object
// per line, written by Caddy in front of the local API) read a piece at a
// time: each poll reads what was appended since the last one and turns the
// interesting lines into audit events of the route "direct-internet". The
// first non-empty look only remembers where the file ends, so nothing
// written before the agent looked is ever reported.
//
// A line is consumed only once it is complete: a line still being written
// (no newline yet, and not yet a whole entry) is read again at the next
// poll, so neither a half-written line nor a cut inside a character loses
// anything.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct AccessLogEvent {
  std::string remoteAddress;
  std::string route;
  std::string method;
  std::string path;
  std::string outcome;
  std::string detail;
  friend bool operator==(const AccessLogEvent&, const AccessLogEvent&) = default;
};

class AccessLogWatcher {
 public:
  // At most this much is read per poll; the rest waits for the next one.
  static constexpr std::uint64_t kMaxReadBytes = 4 * 1024 * 1024;
  // A line growing past this without a newline is skipped.
  static constexpr std::uint64_t kMaxLineBytes = 256 * 1024;

  explicit AccessLogWatcher(std::filesystem::path file) : file_(std::move(file)) {}

  // "<home>/Library/Logs/Vantrel/home-direct-access.json"
  static std::filesystem::path standardPath(const std::filesystem::path& home);

  // The events of the lines completed since the last poll, in file order.
  std::vector<AccessLogEvent> poll();

  // The event one log line stands for; nothing for lines that are not
  // audited or do not decode.
  static std::optional<AccessLogEvent> eventForLine(std::string_view line);

  const std::optional<std::uint64_t>& offset() const { return offset_; }
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
  std::optional<std::uint64_t> offset_;
};

}  // namespace vantrel
