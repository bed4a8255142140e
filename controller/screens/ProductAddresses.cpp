#include "controller/screens/ProductAddresses.h"

#include "core/util/URL.h"
#include "core/util/URLEncoding.h"

namespace vantrel {
namespace {

std::string textSetting(const SettingsStore& settings, std::string_view key, std::string_view fallback) {
  return settings.getString(key).value_or(std::string(fallback));
}

}  // namespace

std::string productWebHost(const SettingsStore& settings) {
  return textSetting(settings, kProductWebHostKey, kDefaultProductWebHost);
}

std::string supportMailAddress(const SettingsStore& settings) {
  return textSetting(settings, kSupportMailAddressKey, kSupportMailbox);
}

std::string reverseDNSPrefix(const SettingsStore& settings) {
  return textSetting(settings, kReverseDNSPrefixKey, kDefaultReverseDNSPrefix);
}

std::optional<std::string> productWebAddress(const SettingsStore& settings, std::string_view pathAndQuery) {
  const std::string host = productWebHost(settings);
  if (host.empty()) return std::nullopt;
  for (const char c : host) {
    // A host name and nothing else: no user, path, query or second host.
    if (!isURLUnreserved(static_cast<unsigned char>(c)) || c == '_' || c == '~') return std::nullopt;
  }
  std::string address = "https://" + host + std::string(pathAndQuery);
  const auto parts = splitURL(address);
  if (!parts || !parts->host || *parts->host != host || parts->port || parts->fragment) return std::nullopt;
  return address;
}

}  // namespace vantrel
