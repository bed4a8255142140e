#pragma once
// The one error of identity signing and session crypto: the two cases the
// session layer names itself, and the failures of the primitives beneath it.

#include <string>

namespace vantrel {

class VantrelSessionCryptoError {
 public:
  enum class Kind {
    invalidPeerPublicKey,       // peer key text is not base64url
    missingCombinedCiphertext,  // a sealed box without a combined form
    // Failures of the primitives; callers report them like any failed decryption.
    invalidKey,              // not 64 bytes, or not a point on P-256
    incorrectParameterSize,  // sealed bytes shorter than nonce and tag
    authenticationFailure,   // the GCM tag does not verify
    operationFailed,         // the crypto library refused the operation
  };

  VantrelSessionCryptoError() = default;
  VantrelSessionCryptoError(Kind kind) : kind_(kind) {}  // NOLINT: a case reads as its error

  Kind kind() const { return kind_; }
  // True for the failures of the primitives, false for the session layer's own cases.
  bool isPlatformCryptoError() const {
    return kind_ != Kind::invalidPeerPublicKey && kind_ != Kind::missingCombinedCiphertext;
  }
  // User-facing text.
  std::string description() const;

  friend bool operator==(const VantrelSessionCryptoError& a, const VantrelSessionCryptoError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_ = Kind::operationFailed;
};

}  // namespace vantrel
