#include <algorithm>
#include <utility>

#include "controller/model/ModelServices.h"

namespace vantrel {
namespace {

// No reply a host sends is kept beyond this.
constexpr std::size_t kRouteReplyBytes = 64 * 1024 * 1024;

class ControllerRouteSession final : public HttpTransport {
 public:
  explicit ControllerRouteSession(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}

  asio::awaitable<Result<HttpResponse, TransferError>> send(HttpRequest request) override {
    request.idleTimeout = std::min<std::chrono::milliseconds>(request.idleTimeout, kRouteRequestTimeout);
    request.totalTimeout = std::min<std::chrono::milliseconds>(request.totalTimeout.value_or(kRouteResourceTimeout),
                                                               kRouteResourceTimeout);
    request.maxBodyBytes = std::min(request.maxBodyBytes.value_or(kRouteReplyBytes), kRouteReplyBytes);
    auto result = co_await inner_->send(std::move(request));
    // Either limit reads the same to the user.
    if (!result && result.error().kind == TransferError::Kind::timedOut) {
      co_return Unexpected{TransferError{"The request timed out.", TransferError::Kind::timedOut}};
    }
    co_return result;
  }

  asio::awaitable<Status<TransferError>> stream(HttpRequest request,
                                                std::function<void(const HttpResponse& head)> onHead,
                                                std::function<bool(std::string_view chunk)> onChunk) override {
    return inner_->stream(std::move(request), std::move(onHead), std::move(onChunk));
  }

 private:
  std::shared_ptr<HttpTransport> inner_;
};

}  // namespace

std::shared_ptr<HttpTransport> makeControllerRouteSession(std::shared_ptr<HttpTransport> transport) {
  if (!transport) return nullptr;
  return std::make_shared<ControllerRouteSession>(std::move(transport));
}

}  // namespace vantrel
