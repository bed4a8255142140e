#pragma once
// HttpTransport over libcurl. A curl multi handle is driven on a runtime
// (its sockets and timers waited on there); awaiting coroutines are resumed
// on their own executors. http and https
// only, no automatic redirects, peer and host verification on. The request's
// idleTimeout bounds the time without any progress (connecting included);
// only a send with a totalTimeout is bounded as a whole.
//
// Include only from async code (pulls in asio's coroutine types).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/concurrency/IoRuntime.h"
#include "core/services/HttpTransport.h"

namespace vantrel {

// Process-wide libcurl set-up, counted: the first live guard initialises the
// library, the last one to go cleans it up. Each CurlTransport holds one.
class CurlGlobal {
 public:
  CurlGlobal(CurlGlobal&& other) noexcept : active_(other.active_) { other.active_ = false; }
  CurlGlobal& operator=(CurlGlobal&&) = delete;
  CurlGlobal(const CurlGlobal&) = delete;
  ~CurlGlobal();
  // False when curl_global_init failed.
  bool ok() const { return active_; }

 private:
  friend CurlGlobal initCurlGlobal();
  explicit CurlGlobal(bool active) : active_(active) {}
  bool active_;
};

[[nodiscard]] CurlGlobal initCurlGlobal();

struct CurlTransportOptions {
  // PEM bundle of trusted roots used instead of the system's (tests inject a
  // test CA here).
  std::optional<std::string> caFile;
  // Measures the idle limit; the system clock when null. Must outlive the
  // transport.
  const Clock* clock = nullptr;
  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT" mappings: a URL keeps its host and
  // port (and so its origin and certificate name) while the connection goes
  // elsewhere; tests reach loopback servers as if on port 443.
  std::vector<std::string> connectTo;
};

class CurlTransport final : public HttpTransport {
 public:
  // The transfers run on `runtime`, the process's network runtime, which
  // must outlive the transport.
  explicit CurlTransport(IoRuntime& runtime, CurlTransportOptions options = {});
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;
  // Aborts what is still running (awaiting coroutines end with kind
  // cancelled). Destroy it before the executors of
  // coroutines still awaiting it. An execution context that shuts down
  // first drops its coroutines' waits (they are never resumed) and the
  // transfers behind them stop.
  ~CurlTransport() override;

  asio::awaitable<Result<HttpResponse, TransferError>> send(HttpRequest request) override;
  asio::awaitable<Status<TransferError>> stream(HttpRequest request,
                                                std::function<void(const HttpResponse& head)> onHead,
                                                std::function<bool(std::string_view chunk)> onChunk) override;

  struct Engine;

 private:
  CurlGlobal global_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace vantrel
