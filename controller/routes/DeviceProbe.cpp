#include "controller/routes/DeviceProbe.h"

#include "controller/routes/HostURL.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/util/URLEncoding.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

std::string boundedHostName(std::string_view name) {
  // ICU reads no further than the cut; a cluster of endless combining marks
  // is cut by bytes after it.
  std::string_view cut = graphemePrefix(name.substr(0, 8 * kMaxHostNameBytes), kMaxHostNameCharacters);
  if (cut.size() > kMaxHostNameBytes) {
    std::size_t end = kMaxHostNameBytes;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xc0) == 0x80) --end;
    cut = cut.substr(0, end);
  }
  return std::string(cut);
}

asio::awaitable<ModelResult<ProbedLegacyDevice>> probeDevice(std::string baseURL,
                                                             std::shared_ptr<HttpTransport> transport) {
  const std::string challenge = randomBase64URLNonce();
  auto url = appendingPath(baseURL, "v1/local/device");
  if (!url) co_return Unexpected{ModelError(LocalNetworkDeviceBrowserError::deviceProbeFailed)};
  HttpRequest request;
  request.method = "GET";
  request.url = *url + "?challenge=" + percentEncodedQueryComponent(challenge);
  request.headers = {{"Accept", "application/json"}};
  request.idleTimeout = kDeviceProbeTimeout;
  request.totalTimeout = kDeviceProbeTotalTimeout;
  request.maxBodyBytes = 256 * 1024;
  auto response = co_await transport->send(std::move(request));
  if (!response) co_return Unexpected{ModelError(response.error())};
  if (response->status < 200 || response->status > 299) {
    co_return Unexpected{ModelError(LocalNetworkDeviceBrowserError::deviceProbeFailed)};
  }
  auto decoded = json::decode<DeviceResponse>(response->body);
  if (!decoded) co_return Unexpected{ModelError(decoded.error())};
  if (!deviceIdMatchesPublicKey(decoded->device.id, decoded->device.publicKey)) {
    co_return Unexpected{ModelError(LocalNetworkDeviceBrowserError::deviceIdentityMismatch)};
  }
  auto state = VantrelLegacyHostProofState::updateRequired;
  if (decoded->identityProof) {
    if (!verifyLegacyIdentityProof(decoded->identityProof, challenge, decoded->device)) {
      co_return Unexpected{ModelError(LocalNetworkDeviceBrowserError::deviceIdentityProofInvalid)};
    }
    state = VantrelLegacyHostProofState::proven;
  }
  // Cut once the proof over the whole record has been checked.
  decoded->device.name = boundedHostName(decoded->device.name);
  co_return ProbedLegacyDevice{std::move(decoded->device), state};
}

asio::awaitable<ModelResult<VantrelDiscoveredHost>> discoverLocalAuthorizationV2Host(
    std::string endpointURL, std::shared_ptr<HttpTransport> transport) {
  auto url = appendingPath(endpointURL, "/v2/authorization/discovery");
  if (!url) co_return Unexpected{ModelError(LocalNetworkDeviceBrowserError::authorizationV2ProbeFailed)};
  HttpRequest request;
  request.method = "GET";
  request.url = *url;
  request.headers = {{"accept", "application/json"}};
  request.idleTimeout = kDiscoveryProbeTimeout;
  request.totalTimeout = kDiscoveryProbeTotalTimeout;
  request.maxBodyBytes = 256 * 1024;
  auto response = co_await transport->send(std::move(request));
  if (!response) co_return Unexpected{ModelError(response.error())};
  if (response->status < 200 || response->status > 299) {
    co_return Unexpected{ModelError(LocalNetworkDeviceBrowserError::authorizationV2ProbeFailed)};
  }
  auto decoded = json::decode<VantrelDiscoveredHost>(response->body);
  if (!decoded) co_return Unexpected{ModelError(decoded.error())};
  co_return std::move(*decoded);
}

LocalNetworkMac localNetworkMac(const ProbedLegacyDevice& probed, std::string baseURL, std::string hostName, int port) {
  LocalNetworkMac mac;
  mac.device = probed.device;
  mac.baseURL = std::move(baseURL);
  mac.serviceName = probed.device.name;
  mac.hostName = std::move(hostName);
  mac.port = port;
  mac.legacyProofState = probed.proofState;
  return mac;
}

}  // namespace vantrel
