#include "controller/routes/HostURL.h"

#include "core/util/IPAddressText.h"
#include "core/util/URL.h"

namespace vantrel {

bool isHostName(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
    if (end == text.size()) break;
  }
  return true;
}

std::optional<std::string> localHTTPURL(std::string_view host, int port) {
  if (port < 1 || port > 65535) return std::nullopt;
  std::string authority;
  if (host.find(':') != std::string_view::npos) {
    if (!parseIPv6Address(host)) return std::nullopt;
    authority = "[" + std::string(host) + "]";
  } else if (isHostName(host)) {
    authority = std::string(host);
    if (authority.ends_with('.')) authority.pop_back();
  } else {
    return std::nullopt;
  }
  std::string url = "http://" + authority + ":" + std::to_string(port);
  if (!splitURL(url)) return std::nullopt;
  return url;
}

std::optional<std::string> appendingPath(std::string_view baseURL, std::string_view path) {
  auto parts = splitURL(baseURL);
  if (!parts || !parts->host) return std::nullopt;
  std::string url(baseURL);
  if (auto cut = url.find_first_of("?#", url.find("//") + 2); cut != std::string::npos) url.resize(cut);
  while (url.ends_with('/')) url.pop_back();
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

}  // namespace vantrel
