#include "tests/support/ServerThread.h"

#include <stdexcept>

namespace vantrel::test {

ServerThread::ServerThread(HttpHandler handler, HttpServerOptions options) {
  options.address = "127.0.0.1";
  server_ = std::make_unique<HttpServer>(context_.get_executor(), std::move(options), std::move(handler));
  auto bound = server_->start();
  if (!bound) throw std::runtime_error(bound.error());
  port_ = bound.value();
  thread_ = std::thread([this] {
    auto work = asio::make_work_guard(context_);
    context_.run();
  });
}

ServerThread::~ServerThread() {
  halt();
  server_.reset();
}

void ServerThread::halt() {
  if (!thread_.joinable()) return;
  server_->stop();
  context_.stop();
  thread_.join();
}

std::string ServerThread::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace vantrel::test
