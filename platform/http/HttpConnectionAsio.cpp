// The stack's TCP side on asio: the listening socket and its connections.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/NewStrand.h"
#include "platform/http/HttpConnection.h"

namespace vantrel {

namespace {

using asio::ip::tcp;

constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
// Connections taken from the queue per wake-up: a flood must not outpace the
// accepts and fill the queue, where a legitimate connection would wait.
constexpr int kAcceptBatch = 64;

std::string endpointText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

// IPv4 peers of a dual-stack socket count as the IPv4 address they are.
std::string hostText(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

class AsioConnection final : public HttpConnection, public std::enable_shared_from_this<AsioConnection> {
 public:
  // `remote` is the peer's address as the accept reported it.
  AsioConnection(tcp::socket socket, const tcp::endpoint& remote, std::shared_ptr<Sleeper> sleeper,
                 const HttpServerLimits& limits)
      : socket_(std::move(socket)),
        sleeper_(std::move(sleeper)),
        sendTimeout_(limits.sendTimeout),
        drainLimit_(limits.drainLimit),
        maxDrainBytes_(limits.maxDrainBytes),
        peerHost_(hostText(remote)),
        peerEndpoint_(endpointText(remote)),
        protocol_(remote.protocol()),
        home_{socket_.get_executor(), 0} {
    // For the direct first attempt of each write.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  std::string peerHost() const override { return peerHost_; }
  std::string peerEndpoint() const override { return peerEndpoint_; }

  void start() override {}

  Arrival peekArrival(std::size_t maximum) override {
    // One buffer per accepting thread: a flood peeks at every arrival.
    thread_local std::vector<char> seen;
    seen.resize(std::max<std::size_t>(maximum, 1));
    const ssize_t n = ::recv(socket_.native_handle(), seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return Arrival::closed;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Arrival::partial : Arrival::closed;
    const std::string_view bytes(seen.data(), static_cast<std::size_t>(n));
    return bytes.find("\r\n\r\n") == std::string_view::npos ? Arrival::partial : Arrival::wholeHead;
  }

  void receive(std::size_t, std::size_t maximum, ReceiveCompletion completion) override {
    onStrand([self = shared_from_this(), maximum, completion = std::move(completion)]() {
      if (self->closed_) {
        completion(std::nullopt, false, asio::error::operation_aborted);
        return;
      }
      // One read at a time: the buffer is the connection's, grown (never
      // cleared) to the largest read asked for.
      if (self->readCapacity_ < maximum) {
        self->readBuffer_.reset(new std::uint8_t[maximum]);
        self->readCapacity_ = maximum;
      }
      ++self->readsPending_;
      self->socket_.async_read_some(asio::buffer(self->readBuffer_.get(), maximum),
                                    [self, completion](std::error_code error, std::size_t n) {
                                      --self->readsPending_;
                                      if (error == asio::error::eof) {
                                        completion(Bytes{}, true, {});
                                      } else if (error) {
                                        completion(std::nullopt, false, error);
                                      } else {
                                        const std::uint8_t* data = self->readBuffer_.get();
                                        completion(Bytes(data, data + n), false, {});
                                      }
                                    });
    });
  }

  void send(Bytes data, bool isComplete, SendCompletion completion) override {
    auto pending = std::make_shared<PendingSend>(PendingSend{std::move(data), isComplete, std::move(completion)});
    onStrand([self = shared_from_this(), pending]() {
      if (self->closed_ || self->sentFinal_) {
        pending->completion(asio::error::operation_aborted);
        return;
      }
      self->queue_.push_back(pending);
      self->writeNext();
    });
  }

  void cancel() override {
    onStrand([self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      if (self->sentFinal_) {
        self->drainThenClose();
      } else {
        self->close();
      }
    });
  }

  void refuse(std::optional<Bytes> reply) override {
    onStrand([self = shared_from_this(), reply = std::move(reply)] {
      if (self->closed_) return;
      self->closed_ = true;
      // What the peer already sent is read first: closing over unread bytes
      // resets the connection, and the reset can overtake the answer.
      std::error_code error;
      for (std::size_t read = 0; read < self->drainBuffer_.size() * 4 && !error;) {
        read += self->socket_.read_some(asio::buffer(self->drainBuffer_), error);
      }
      if (reply) {
        self->socket_.write_some(asio::buffer(*reply), error);
        self->socket_.shutdown(tcp::socket::shutdown_send, error);
      }
      self->close();
    });
  }

  void moveTo(const asio::any_io_executor& executor) override {
    onStrand([self = shared_from_this(), strand = newStrand(executor)] {
      if (self->closed_ || self->sentFinal_ || self->writing_ || self->readsPending_ > 0) return;
      std::error_code error;
      const int descriptor = self->socket_.release(error);
      if (error) return;
      tcp::socket moved(strand);
      moved.assign(self->protocol_, descriptor, error);
      // For the direct first attempt of each write, as on the first strand.
      if (!error) moved.non_blocking(true, error);
      if (error) {
        // Closed: the next read fails and the exchange ends.
        std::error_code ignored;
        if (moved.is_open()) {
          moved.close(ignored);
        } else {
          ::close(descriptor);
        }
      }
      std::lock_guard lock(self->homeMutex_);
      self->socket_ = std::move(moved);
      self->home_ = Home{self->socket_.get_executor(), self->home_.moves + 1};
    });
  }

 private:
  // The strand the connection runs on, and how many moves led there.
  struct Home {
    asio::any_io_executor executor;
    std::uint64_t moves;
  };

  Home home() const {
    std::lock_guard lock(homeMutex_);
    return home_;
  }

  // Runs `work` on the connection's strand (at once when already there,
  // unless `later`); work that reaches a strand the connection has since
  // left follows it there.
  template <class Work>
  void onStrand(Work work, bool later = false) {
    const Home at = home();
    auto run = [self = shared_from_this(), moves = at.moves, work = std::move(work)]() mutable {
      if (self->home().moves != moves) {
        self->onStrand(std::move(work));
        return;
      }
      work();
    };
    if (later) {
      asio::post(at.executor, std::move(run));
    } else {
      asio::dispatch(at.executor, std::move(run));
    }
  }

  struct PendingSend {
    Bytes data;
    bool isComplete;
    SendCompletion completion;
  };

  // A completion may own what owns this connection (a handler waiting for
  // its send). When the executor goes away with a write still pending, the
  // write is destroyed without completing: drop the waiting sends with it,
  // so nothing keeps itself alive.
  struct UnfinishedWrite {
    explicit UnfinishedWrite(std::shared_ptr<AsioConnection> c) : connection(std::move(c)) {}
    ~UnfinishedWrite() {
      if (!finished) std::exchange(connection->queue_, {});
    }
    std::shared_ptr<AsioConnection> connection;
    bool finished = false;
  };

  // On the strand.
  void writeNext() {
    if (queue_.empty() || writing_) return;
    writing_ = true;
    auto pending = queue_.front();
    // A reply usually fits the socket's buffer: written at once, it needs no
    // timer and no trip through the reactor.
    std::error_code error;
    std::size_t written = socket_.write_some(asio::buffer(pending->data), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      error = {};
      written = 0;
    }
    if (error || written == pending->data.size()) {
      writeDone(pending, error);
      return;
    }
    const std::uint64_t write = ++writes_;
    SleepHandle limit;
    if (sendTimeout_ != HttpServerLimits::kNoDeadline) {
      limit = sleeper_->schedule(sendTimeout_, [weak = weak_from_this(), write](bool elapsed) {
        if (!elapsed) return;
        if (auto self = weak.lock()) {
          self->onStrand(
              [self, write] {
                if (self->writing_ && self->writes_ == write) self->close();
              },
              true);
        }
      });
    }
    auto unfinished = std::make_shared<UnfinishedWrite>(shared_from_this());
    asio::async_write(socket_, asio::buffer(pending->data.data() + written, pending->data.size() - written),
                      [self = shared_from_this(), pending, limit, unfinished](std::error_code error, std::size_t) {
                        unfinished->finished = true;
                        limit.cancel();
                        self->writeDone(pending, error);
                      });
  }

  void writeDone(const std::shared_ptr<PendingSend>& pending, std::error_code error) {
    writing_ = false;
    queue_.pop_front();
    if (!error && pending->isComplete) {
      std::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      sentFinal_ = true;
    }
    // Nothing goes out after a failed or final send.
    std::deque<std::shared_ptr<PendingSend>> rest;
    if (error || sentFinal_) rest.swap(queue_);
    pending->completion(error);
    for (auto& p : rest) p->completion(asio::error::operation_aborted);
    writeNext();
  }

  void close() {
    std::error_code ignored;
    socket_.close(ignored);
  }

  void drainThenClose() {
    std::error_code ignored;
    socket_.cancel(ignored);
    // A peer that read its reply has often closed by now: then there is
    // nothing to wait for, and no timer to set.
    if (drainArrived()) return;
    drainLimitSleep_ = sleeper_->schedule(drainLimit_, [weak = weak_from_this()](bool elapsed) {
      if (!elapsed) return;
      if (auto self = weak.lock()) self->onStrand([self] { self->close(); }, true);
    });
    drainNext();
  }

  // Reads and drops what has already arrived; true when that closed the
  // connection (the peer ended or failed, or sent too much).
  bool drainArrived() {
    while (true) {
      std::error_code error;
      const std::size_t n = socket_.read_some(asio::buffer(drainBuffer_), error);
      if (error == asio::error::would_block || error == asio::error::try_again) return false;
      drained_ += n;
      if (error || drained_ >= maxDrainBytes_) {
        close();
        return true;
      }
    }
  }

  void drainNext() {
    socket_.async_read_some(asio::buffer(drainBuffer_),
                            [self = shared_from_this()](std::error_code error, std::size_t n) {
                              self->drained_ += n;
                              if (error || self->drained_ >= self->maxDrainBytes_) {
                                self->drainLimitSleep_.cancel();
                                self->close();
                                return;
                              }
                              self->drainNext();
                            });
  }

  tcp::socket socket_;
  const std::shared_ptr<Sleeper> sleeper_;
  const HttpServerLimits::Duration sendTimeout_;
  const HttpServerLimits::Duration drainLimit_;
  const std::size_t maxDrainBytes_;
  std::string peerHost_;
  std::string peerEndpoint_;
  const tcp::endpoint::protocol_type protocol_;
  mutable std::mutex homeMutex_;
  Home home_;
  // On the strand.
  std::deque<std::shared_ptr<PendingSend>> queue_;
  std::unique_ptr<std::uint8_t[]> readBuffer_;
  std::size_t readCapacity_ = 0;
  std::array<std::uint8_t, 4096> drainBuffer_;
  std::uint64_t writes_ = 0;
  int readsPending_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool sentFinal_ = false;
  std::size_t drained_ = 0;
  SleepHandle drainLimitSleep_;
};

class AsioListenerBackend final : public HttpListenerBackend, public std::enable_shared_from_this<AsioListenerBackend> {
 public:
  AsioListenerBackend(asio::any_io_executor executor, std::shared_ptr<Sleeper> sleeper, HttpServerLimits limits)
      : executor_(std::move(executor)),
        strand_(newStrand(executor_)),
        acceptor_(strand_),
        sleeper_(std::move(sleeper)),
        limits_(limits) {}

  std::error_code bind(const std::string& address, std::uint16_t port) {
    std::error_code error;
    auto ip = asio::ip::make_address(address, error);
    if (error) return error;
    const tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (ip.is_v6() && !error) acceptor_.set_option(asio::ip::v6_only(false), error);
    // Set once here, every accepted socket inherits it: a reply is written
    // whole, and must not wait on the peer's acknowledgement of an earlier
    // segment (a 100 Continue, a streamed chunk).
    if (!error) acceptor_.set_option(tcp::no_delay(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    // For the batch taken without waiting after each wake-up.
    if (!error) acceptor_.non_blocking(true, error);
    if (error) return error;
    boundPort_ = acceptor_.local_endpoint(error).port();
    std::lock_guard lock(mutex_);
    listeningDescriptor_ = acceptor_.native_handle();
    return error;
  }

  void setStateUpdateHandler(StateHandler handler) override {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
  }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard lock(mutex_);
    connectionHandler_ = std::move(handler);
  }
  std::optional<std::uint16_t> port() const override {
    std::lock_guard lock(mutex_);
    return boundPort_;
  }

  void start() override {
    asio::dispatch(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      self->report({HttpListenerState::Kind::ready, {}});
      self->acceptNext();
    });
  }

  void cancel() override {
    // The socket stops taking connections before cancel returns, whichever
    // thread calls it; it is closed on the strand.
    cancelRequested_ = true;
    {
      std::lock_guard lock(mutex_);
      if (listeningDescriptor_ >= 0) ::shutdown(listeningDescriptor_, SHUT_RDWR);
    }
    asio::dispatch(strand_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      self->cancelled_ = true;
      self->closeAcceptor();
      self->retry_.cancel();
      self->report({HttpListenerState::Kind::cancelled, {}});
    });
  }

 private:
  // On the strand.
  void closeAcceptor() {
    {
      std::lock_guard lock(mutex_);
      listeningDescriptor_ = -1;
    }
    std::error_code ignored;
    acceptor_.close(ignored);
  }

  void report(const HttpListenerState& state) {
    StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = stateHandler_;
    }
    if (handler) handler(state);
  }

  void acceptNext() {
    acceptor_.async_accept(
        newStrand(executor_), peer_, [self = shared_from_this()](std::error_code error, tcp::socket socket) {
          if (self->cancelled_ || self->cancelRequested_) return;
          if (error && !acceptErrorPasses(error)) {
            // The socket is no longer listening: say so once, accept no more.
            self->cancelled_ = true;
            self->closeAcceptor();
            self->report({HttpListenerState::Kind::failed, error.message()});
            return;
          }
          if (error) {
            // Out of descriptors and the like: try again shortly instead of
            // spinning or giving up on the port.
            self->retry_ = self->sleeper_->schedule(kAcceptRetryDelay, [weak = self->weak_from_this()](bool elapsed) {
              if (!elapsed) return;
              if (auto self = weak.lock()) {
                asio::dispatch(self->strand_, [self] {
                  if (!self->cancelled_) self->acceptNext();
                });
              }
            });
            return;
          }
          self->deliver(std::move(socket));
          // Errors are left to the next asynchronous accept to report.
          for (int i = 1; i < kAcceptBatch && !self->cancelRequested_; ++i) {
            tcp::socket next(newStrand(self->executor_));
            std::error_code nextError;
            self->acceptor_.accept(next, self->peer_, nextError);
            if (nextError) break;
            self->deliver(std::move(next));
          }
          self->acceptNext();
        });
  }

  void deliver(tcp::socket socket) {
    auto connection = std::make_shared<AsioConnection>(std::move(socket), peer_, sleeper_, limits_);
    ConnectionHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = connectionHandler_;
    }
    if (handler) {
      handler(connection);
    } else {
      connection->cancel();
    }
  }

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  tcp::endpoint peer_;  // filled by the accept in flight
  const std::shared_ptr<Sleeper> sleeper_;
  const HttpServerLimits limits_;
  bool cancelled_ = false;  // on the strand
  std::atomic<bool> cancelRequested_{false};
  SleepHandle retry_;  // on the strand
  mutable std::mutex mutex_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
  std::optional<std::uint16_t> boundPort_;
  int listeningDescriptor_ = -1;  // until the strand closes it
};

}  // namespace

bool acceptErrorPasses(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    // accept(2): a connection that went away before it was taken, a
    // shortage of descriptors or memory, or trouble on the network.
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT: return true;
    default: return false;
  }
}

HttpListenerBackendFactory makeAsioHttpListenerBackendFactory(asio::any_io_executor executor, std::string address,
                                                              std::shared_ptr<Sleeper> sleeper,
                                                              HttpServerLimits limits) {
  return [executor, address, sleeper,
          limits](std::uint16_t port) -> Result<std::shared_ptr<HttpListenerBackend>, std::string> {
    auto backend = std::make_shared<AsioListenerBackend>(executor, sleeper, limits);
    if (auto error = backend->bind(address, port)) {
      return Unexpected{"cannot listen on " + address + " port " + std::to_string(port) + ": " + error.message()};
    }
    return std::shared_ptr<HttpListenerBackend>(backend);
  };
}

}  // namespace vantrel
