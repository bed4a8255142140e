#include "agent/local/LocalHTTPRequest.h"

#include "core/util/DecimalInteger.h"
#include "core/util/Text.h"

namespace vantrel {

const std::string* LocalHTTPRequest::header(std::string_view name) const {
  auto found = headers.find(asciiLowercased(name));
  return found == headers.end() ? nullptr : &found->second;
}

std::optional<std::string> LocalHTTPRequest::headerValue(std::string_view name) const {
  if (const std::string* value = header(name)) return *value;
  return std::nullopt;
}

const std::string* LocalHTTPRequest::queryItem(std::string_view name) const {
  auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> LocalHTTPRequest::queryInteger(std::string_view name) const {
  const std::string* value = queryItem(name);
  return value ? signedDecimalInteger(*value) : std::nullopt;
}

}  // namespace vantrel
