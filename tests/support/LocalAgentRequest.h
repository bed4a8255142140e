#pragma once
// One request to a running agent's local API, waited for.

#include <optional>
#include <string>
#include <vector>

#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {

struct LocalAgentReply {
  int status = 0;  // 0: no answer (the body says why)
  std::string body;
};

// One request to the agent's local API at `base`; a body goes as JSON.
inline LocalAgentReply sendToLocalAgent(HttpTransport& transport, const std::string& base, const std::string& method,
                                        const std::string& target, std::vector<HttpHeader> headers = {},
                                        std::optional<std::string> body = std::nullopt) {
  HttpRequest request;
  request.method = method;
  request.url = base + target;
  request.headers = std::move(headers);
  if (body) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  auto response = runAsync(transport.send(std::move(request)));
  if (!response) return {0, response.error().description};
  return {response->status, response->body};
}

}  // namespace vantrel::test
