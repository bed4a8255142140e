#pragma once
// An HTTP server on a Unix stream socket that answers each request with a
// scripted raw reply (status line, headers and body exactly as given), after
// an optional delay, then closes the connection. It plays a daemon's local
// socket; it runs on a thread of its own. Include only from async test code.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

class ScriptedUnixHttpServer {
 public:
  struct Reply {
    std::string raw;
    std::chrono::milliseconds delay{0};
  };
  using Script = std::function<Reply(const std::string& head)>;

  ScriptedUnixHttpServer(std::filesystem::path path, Script script)
      : path_(std::move(path)), script_(std::move(script)), acceptor_(context_) {
    using Protocol = asio::local::stream_protocol;
    std::filesystem::remove(path_);
    acceptor_.open();
    acceptor_.bind(Protocol::endpoint(path_.string()));
    acceptor_.listen();
    asio::co_spawn(context_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ScriptedUnixHttpServer(const ScriptedUnixHttpServer&) = delete;
  ScriptedUnixHttpServer& operator=(const ScriptedUnixHttpServer&) = delete;
  ~ScriptedUnixHttpServer() {
    context_.stop();
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  // The heads of the requests seen so far, up to their blank line.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

  // "HTTP/1.1 <status> X" with the headers and a body, announced or not.
  static std::string reply(int status, const std::string& body, const std::vector<std::string>& headers = {},
                           bool announceLength = true) {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    for (const std::string& header : headers) raw += header + "\r\n";
    if (announceLength) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return raw + "\r\n" + body;
  }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(asio::local::stream_protocol::socket socket) {
    std::string buffer;
    const std::size_t end =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
    const std::string head = buffer.substr(0, end);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    Reply answer = script_(head);
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(context_, answer.delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    std::error_code ignored;
    co_await asio::async_write(socket, asio::buffer(answer.raw), asio::redirect_error(asio::use_awaitable, ignored));
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
  }

  std::filesystem::path path_;
  Script script_;
  asio::io_context context_;
  asio::local::stream_protocol::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace vantrel::test
