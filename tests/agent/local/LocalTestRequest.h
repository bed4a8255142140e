#pragma once
// A parsed local API request as the reader would hand it on, and the
// refusal a route throws.

#include <optional>
#include <string>
#include <utility>

#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"

namespace vantrel::test {

inline LocalHTTPRequest localRequest(std::string method, std::string path, std::string peer = "192.168.1.5:50000",
                                     LocalHTTPRequest::TextMap headers = {}) {
  LocalHTTPRequest r;
  r.method = std::move(method);
  r.target = r.path = std::move(path);
  r.remotePeer = std::move(peer);
  r.headers = std::move(headers);
  return r;
}

// The refusal a call throws, or none.
template <class F>
std::optional<LocalHTTPError> refusalOf(F&& call) {
  try {
    call();
  } catch (const LocalHTTPError& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace vantrel::test
