#pragma once
// Why a host refuses a sealed local credential or its request proof. The
// controller's request signing raises only invalidRequestProof (a malformed
// nonce); the host's authenticator raises all of them.

#include <string>

namespace vantrel {

class VantrelLocalSealedCredentialAuthenticationError {
 public:
  enum class Kind {
    unsupportedCredential,
    invalidRequestProof,
    invalidSealedCredential,
    invalidCredential,
    replayedRequest
  };

  VantrelLocalSealedCredentialAuthenticationError() = default;
  VantrelLocalSealedCredentialAuthenticationError(Kind kind) : kind_(kind) {}  // NOLINT: a case reads as its error

  Kind kind() const { return kind_; }
  std::string description() const;

  friend bool operator==(const VantrelLocalSealedCredentialAuthenticationError&,
                         const VantrelLocalSealedCredentialAuthenticationError&) = default;

 private:
  Kind kind_ = Kind::invalidRequestProof;
};

}  // namespace vantrel
