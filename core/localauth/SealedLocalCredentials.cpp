#include "core/localauth/SealedLocalCredentials.h"

#include <array>

#include "core/encoding/Base64.h"
#include "core/identity/SessionCrypto.h"
#include "core/model/DirectAccess.h"
#include "core/util/Text.h"

namespace vantrel {

std::string_view describe(VantrelLocalPairingCredentialError error) {
  switch (error) {
    case VantrelLocalPairingCredentialError::invalidToken: return "The local credential is not valid.";
    case VantrelLocalPairingCredentialError::invalidChallenge: return "The local credential challenge is not valid.";
    case VantrelLocalPairingCredentialError::emptyCredential: return "The local credential is empty.";
    case VantrelLocalPairingCredentialError::decryptionFailed: return "The local credential could not be opened.";
  }
  return {};
}

namespace {

struct Form {
  std::string_view tag;
  VantrelSessionCrypto::Seal seal;
  VantrelSessionCrypto::Open open;
};

const Form kPairingForm{"local",
                        static_cast<VantrelSessionCrypto::Seal>(&VantrelSessionCrypto::sealLocalPairingCredential),
                        VantrelSessionCrypto::openLocalPairingCredential};
const Form kDirectForm{"direct", VantrelSessionCrypto::sealLocalDirectCredential,
                       VantrelSessionCrypto::openLocalDirectCredential};

struct ParsedCredential {
  VantrelLocalCredentialSealingContext context;
  Bytes sealed;
};

// Split at every "." with empty parts kept; anything but five parts is not a
// credential.
std::optional<std::array<std::string_view, 5>> fiveParts(std::string_view text) {
  std::array<std::string_view, 5> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (count == parts.size()) return std::nullopt;
    parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != parts.size()) return std::nullopt;
  return parts;
}

Result<ParsedCredential, VantrelLocalPairingCredentialError> parse(std::string_view credential, const Form& form) {
  const auto parts = fiveParts(credential);
  if (!parts || (*parts)[0] != form.tag || (*parts)[1] != "v2" || (*parts)[2].empty() ||
      !isCanonicalChallenge((*parts)[3]))
    return Unexpected{VantrelLocalPairingCredentialError::invalidToken};
  auto sealed = dataFromBase64URL((*parts)[4]);
  if (!sealed) return Unexpected{VantrelLocalPairingCredentialError::invalidToken};
  return ParsedCredential{{std::string((*parts)[2]), std::string((*parts)[3])}, std::move(*sealed)};
}

Result<std::string, VantrelLocalCredentialSealingError> seal(std::string_view secret, std::string_view challenge,
                                                             const DeviceIdentity& controller,
                                                             std::string_view hostPublicKey, const Form& form) {
  const std::string_view trimmed = trimmedWhitespaceAndNewlines(secret);
  if (trimmed.empty())
    return Unexpected{VantrelLocalCredentialSealingError(VantrelLocalPairingCredentialError::emptyCredential)};
  if (!isCanonicalChallenge(challenge))
    return Unexpected{VantrelLocalCredentialSealingError(VantrelLocalPairingCredentialError::invalidChallenge)};
  const Bytes plaintext = bytesFromString(trimmed);
  auto sealed = form.seal(plaintext, controller, hostPublicKey, challenge);
  if (!sealed.ok()) return Unexpected{VantrelLocalCredentialSealingError(sealed.error())};
  std::string out(form.tag);
  out += ".v2.";
  out += controller.publicKeyBase64URL();
  out += '.';
  out += challenge;
  out += '.';
  out += base64URLEncodedString(*sealed);
  return out;
}

struct OpenedParts {
  std::string secret;
  VantrelLocalCredentialSealingContext context;
};

Result<OpenedParts, VantrelLocalPairingCredentialError> open(std::string_view credential, const DeviceIdentity& host,
                                                             const Form& form) {
  auto parsed = parse(credential, form);
  if (!parsed.ok()) return Unexpected{parsed.error()};
  auto opened = form.open(parsed->sealed, host, parsed->context.controllerPublicKey, parsed->context.challenge);
  if (!opened.ok() || opened->empty()) return Unexpected{VantrelLocalPairingCredentialError::decryptionFailed};
  std::string secret = stringFromBytes(*opened);
  if (!isValidUTF8(secret)) return Unexpected{VantrelLocalPairingCredentialError::decryptionFailed};
  return OpenedParts{std::move(secret), std::move(parsed->context)};
}

}  // namespace

Result<std::string, VantrelLocalCredentialSealingError> sealPairingCredential(std::string_view pairingCode,
                                                                              std::string_view challenge,
                                                                              const DeviceIdentity& controller,
                                                                              std::string_view hostPublicKey) {
  return seal(pairingCode, challenge, controller, hostPublicKey, kPairingForm);
}

Result<std::string, VantrelLocalCredentialSealingError> sealDirectCredential(std::string_view secret,
                                                                             std::string_view challenge,
                                                                             const DeviceIdentity& controller,
                                                                             std::string_view hostPublicKey) {
  return seal(secret, challenge, controller, hostPublicKey, kDirectForm);
}

Result<VantrelLocalCredentialSealingContext, VantrelLocalPairingCredentialError> pairingSealingContext(
    std::string_view credential) {
  auto parsed = parse(credential, kPairingForm);
  if (!parsed.ok()) return Unexpected{parsed.error()};
  return std::move(parsed->context);
}

Result<VantrelLocalCredentialSealingContext, VantrelLocalPairingCredentialError> directSealingContext(
    std::string_view credential) {
  auto parsed = parse(credential, kDirectForm);
  if (!parsed.ok()) return Unexpected{parsed.error()};
  return std::move(parsed->context);
}

Result<VantrelLocalPairingCredential::Opened, VantrelLocalPairingCredentialError> openPairingCredential(
    std::string_view credential, const DeviceIdentity& host) {
  auto opened = open(credential, host, kPairingForm);
  if (!opened.ok()) return Unexpected{opened.error()};
  return VantrelLocalPairingCredential::Opened{
      std::move(opened->secret), std::move(opened->context.controllerPublicKey), std::move(opened->context.challenge)};
}

Result<VantrelLocalDirectCredential::Opened, VantrelLocalPairingCredentialError> openDirectCredential(
    std::string_view credential, const DeviceIdentity& host) {
  auto opened = open(credential, host, kDirectForm);
  if (!opened.ok()) return Unexpected{opened.error()};
  return VantrelLocalDirectCredential::Opened{std::move(opened->secret), std::move(opened->context.controllerPublicKey),
                                              std::move(opened->context.challenge)};
}

Result<std::vector<std::pair<std::string, std::string>>, VantrelLocalCredentialSealingError> requestProofHeaders(
    std::string_view method, std::string_view target, std::string_view credential, std::string_view body,
    std::string_view nonce, Clock::WallTime issuedAt, const DeviceIdentity& controller) {
  if (!isCanonicalChallenge(nonce))
    return Unexpected{VantrelLocalCredentialSealingError(VantrelLocalPairingCredentialError::invalidChallenge)};
  auto headers =
      VantrelLocalPairingRequestProof::signedHeaders(method, target, credential, body, controller, nonce, issuedAt);
  if (headers.ok()) return std::move(*headers);
  if (const auto* crypto = std::get_if<VantrelSessionCryptoError>(&headers.error()))
    return Unexpected{VantrelLocalCredentialSealingError(*crypto)};
  return Unexpected{VantrelLocalCredentialSealingError(VantrelLocalPairingCredentialError::invalidChallenge)};
}

Result<std::string, VantrelDirectAccessConfigSealingError> VantrelLocalDirectAccessConfigProtector::seal(
    const DirectAccessConfigResponse& config, const DeviceIdentity& host, std::string_view controllerPublicKey,
    std::string_view salt) {
  auto encoded = json::encode(config);
  if (!encoded.ok()) return Unexpected{VantrelDirectAccessConfigSealingError(encoded.error())};
  auto sealed = VantrelSessionCrypto::sealLocalDirectAccess(bytesFromString(*encoded), host, controllerPublicKey, salt);
  if (!sealed.ok()) return Unexpected{VantrelDirectAccessConfigSealingError(sealed.error())};
  return base64URLEncodedString(*sealed);
}

}  // namespace vantrel
