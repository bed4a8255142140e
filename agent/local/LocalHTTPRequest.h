#pragma once
// One request of the host's local API, as the connection reader hands it on.
// Each connection carries exactly one request.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct LocalHTTPRequest {
  using TextMap = std::map<std::string, std::string, std::less<>>;

  std::string method;  // upper-cased
  std::string target;  // as sent
  // The percent-decoded path of `target`; `target` itself when it does not
  // read as a URL reference or its path is empty; the path as sent when it
  // decodes to bytes that are not UTF-8.
  std::string path;
  // Query items that carry a value, percent-decoded ("+" stays "+"); a later
  // item replaces an earlier one of the same name; items that do not decode
  // to UTF-8 are left out.
  TextMap query;
  // Names lower-cased but not trimmed, values trimmed of spaces and tabs; a
  // later line replaces an earlier one.
  TextMap headers;
  std::string body;        // raw bytes; exactly Content-Length of them
  std::string remotePeer;  // the connection's remote endpoint, host and port

  // The header of that name in any letter case, or null.
  const std::string* header(std::string_view name) const;
  std::optional<std::string> headerValue(std::string_view name) const;
  std::optional<std::string_view> headerView(std::string_view name) const {
    if (const std::string* value = header(name)) return std::string_view(*value);
    return std::nullopt;
  }
  bool hasHeader(std::string_view name) const { return header(name) != nullptr; }
  const std::string* queryItem(std::string_view name) const;
  // The query item as a decimal integer with an optional sign
  // (signedDecimalInteger); absent when missing or
  // not such a number.
  std::optional<std::int64_t> queryInteger(std::string_view name) const;
};

}  // namespace vantrel
