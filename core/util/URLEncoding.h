#pragma once
// Percent-encoding as URLs need it (RFC 3986), shared by the API client, the
// account sign-in and the HTTP server.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// A-Z, a-z, 0-9, "-", ".", "_", "~".
bool isURLUnreserved(unsigned char c);

// The sub-delimiters: "!", "$", "&", "'", "(", ")", "*", "+", ",", ";", "=".
bool isURLSubDelimiter(unsigned char c);

// The reserved set: the sub-delimiters and ":", "/", "?", "#", "[", "]", "@".
bool isURLReserved(unsigned char c);

// 0-9, a-f, A-F.
bool isHexDigit(char c);

// Appends "%XX" (upper-case hex) for the byte.
void appendPercentEscape(std::string& out, unsigned char c);

// A query name or value: everything but the unreserved set is escaped, so
// "?", "&", "=" and "+" stay inside one value.
std::string percentEncodedQueryComponent(std::string_view text);

// The text itself when it is valid UTF-8; otherwise every byte outside
// printable ASCII, and "%" itself, as "%XX", so a record that must hold UTF-8
// keeps what was sent in a form that reads back the same.
std::string percentEscapedUnlessUTF8(std::string_view text);

// Decodes "%XX" escapes; a truncated or non-hex escape gives absent. "+" is
// kept as it is.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace vantrel
