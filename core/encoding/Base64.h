#pragma once
// Our own base64 codec: OpenSSL's decoder skips white space and tolerates
// bad padding, and key texts must decode exactly or not at all.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/Bytes.h"

namespace vantrel {

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string base64EncodedString(const Bytes& bytes);

// Strict standard base64: length a multiple of 4, alphabet characters only
// (no white space or line breaks), "=" only as one or two final characters,
// and unused trailing bits zero. Anything else gives absent.
std::optional<Bytes> dataFromBase64(std::string_view text);

// Unpadded base64url: standard base64 with "-" for "+", "_" for "/", no "=".
std::string base64URLEncodedString(const Bytes& bytes);

// Maps "-" and "_" back to "+" and "/", pads with "=" to a multiple of 4 and
// decodes strictly. Standard base64, padded or not, decodes too; a text whose
// length leaves remainder 1 by 4 never does.
std::optional<Bytes> dataFromBase64URL(std::string_view text);

}  // namespace vantrel
