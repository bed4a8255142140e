#pragma once
// Runs an HttpServer on 127.0.0.1 (ephemeral port) on a thread of its own, so
// a test can drive its client on another io_context. Include only from async
// test code.

#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/HttpServer.h"

namespace vantrel::test {

class ServerThread {
 public:
  explicit ServerThread(HttpHandler handler, HttpServerOptions options = {});
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  // Stops the server, then the thread; handlers still suspended are destroyed.
  ~ServerThread();
  // Stops the server and ends the thread, keeping what is queued (and the
  // context) until the destructor.
  void halt();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace vantrel::test
