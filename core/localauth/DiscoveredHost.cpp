#include "core/localauth/DiscoveredHost.h"

#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

std::chrono::system_clock::time_point readWholeSecondDate(const json::ValueReader& reader) {
  auto time = VantrelISO8601::parseWholeSeconds(reader.string());
  if (!time) reader.corrupted("Expected date string to be ISO8601-formatted.");
  return *time;
}

}  // namespace

VantrelDiscoveredHost VantrelDiscoveredHost::fromJSON(const json::ObjectReader& r) {
  VantrelDiscoveredHost host;
  host.hostId = r.required<std::string>("hostId");
  host.hostIdentityKey = r.required<std::string>("hostIdentityKey");
  host.authorizationURL = r.required<std::string>("authorizationURL");
  host.protocolVersion = r.required<std::int64_t>("protocolVersion");
  host.rolloutMode = r.required<VantrelLocalAuthorizationRolloutMode>("rolloutMode");
  host.protocolFloor = r.required<std::int64_t>("protocolFloor");
  host.ceremonyId = r.required<std::string>("ceremonyId");
  host.challenge = r.required<std::string>("challenge");
  host.expiresAt = readWholeSecondDate(r.at("expiresAt"));
  host.manualPairingAvailable = r.required<bool>("manualPairingAvailable");
  return host;
}

void VantrelDiscoveredHost::toJSON(const json::ObjectWriter& w) const {
  w.put("hostId", hostId);
  w.put("hostIdentityKey", hostIdentityKey);
  w.put("authorizationURL", authorizationURL);
  w.put("protocolVersion", protocolVersion);
  w.put("rolloutMode", rolloutMode);
  w.put("protocolFloor", protocolFloor);
  w.put("ceremonyId", ceremonyId);
  w.put("challenge", challenge);
  w.put("expiresAt", VantrelISO8601::formatWholeSeconds(expiresAt));
  w.put("manualPairingAvailable", manualPairingAvailable);
}

LocalAuthorizationResult<std::string> localAuthorizationRouteURL(std::string_view baseURL, std::string_view route) {
  const auto schemeEnd = baseURL.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return authorizationFailure();
  const std::string scheme = asciiLowercased(baseURL.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return authorizationFailure();

  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = baseURL.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = baseURL.size();
  const std::string_view authority = baseURL.substr(authorityStart, authorityEnd - authorityStart);
  // User information would carry a credential in the URL; every proof belongs in the bodies.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return authorizationFailure();

  std::size_t pathEnd = baseURL.find_first_of("?#", authorityEnd);
  if (pathEnd == std::string_view::npos) pathEnd = baseURL.size();
  std::string_view path = baseURL.substr(authorityEnd, pathEnd - authorityEnd);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  std::string url;
  url.reserve(baseURL.size() + route.size());
  url.append(baseURL.substr(0, authorityEnd));
  url.append(path);
  url.append(route);
  url.append(baseURL.substr(pathEnd));
  return url;
}

}  // namespace vantrel
