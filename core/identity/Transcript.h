#pragma once
// The framing and digest that signed requests and sealed local messages rest
// on: the controller's request proof signs one, local authorization another.

#include <string>
#include <string_view>
#include <vector>

#include "core/util/Bytes.h"

namespace vantrel {

// Each text as its UTF-8 byte count (4 bytes, big-endian) followed by its
// bytes; nothing separates or counts the fields.
Bytes encodeTranscript(const std::vector<std::string>& items);

// SHA-256 as unpadded base64url (43 characters).
std::string authorizationDigest(const Bytes& bytes);
std::string authorizationDigest(std::string_view bytes);

}  // namespace vantrel
