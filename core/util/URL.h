#pragma once
// Splitting a URL into its generic parts (scheme, host, port, path, query,
// fragment) without resolving it against anything.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct URLParts {
  std::string scheme;                   // as written
  std::optional<std::string> userInfo;  // before "@" in the authority, as written
  std::optional<std::string> host;      // absent without an authority; brackets kept off IPv6
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;
};

struct URLQueryPair {
  std::string name;  // percent-decoded
  std::optional<std::string> value;
};

// Absent when the text is not an absolute URL (scheme ":" …) or its
// authority is malformed (bad port, unclosed IPv6 bracket, spaces).
std::optional<URLParts> splitURL(std::string_view text);

// Query items in order; "+" is kept as written. Items whose name does not
// percent-decode keep their raw name.
std::vector<URLQueryPair> queryPairs(std::string_view query);

}  // namespace vantrel
