#pragma once
// A parsed local API request as the reader would hand it on.

#include <string>
#include <utility>

#include "agent/local/LocalHTTPRequest.h"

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

}  // namespace vantrel::test
