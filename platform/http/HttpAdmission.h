#pragma once
// Who a server lets in: open connections and requests being handled, bounded
// overall and per peer key (the peer's address without its port). A server
// built on the stack owns one; its listener opens it when the socket is ready
// and stops it when the socket goes away, which closes every admitted
// connection. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

struct HttpAdmissionLimits {
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  std::size_t maximumConnections = 16;
  std::size_t maximumConnectionsPerPeer = 4;
  // Requests handed to the handler and not yet finished.
  std::size_t maximumRouteWork = 8;
  std::size_t maximumRouteWorkPerPeer = 2;

  static HttpAdmissionLimits unbounded() { return {kUnbounded, kUnbounded, kUnbounded, kUnbounded}; }
};

class HttpAdmission {
 public:
  using Limits = HttpAdmissionLimits;

  // Ids count up per admission: a permit is taken on every connection and
  // every request, so it must cost no more than the count it updates.
  struct ConnectionPermit {
    std::uint64_t id = 0;
  };
  struct RoutePermit {
    std::uint64_t id = 0;
  };

  explicit HttpAdmission(Limits limits) : limits_(limits) {}
  HttpAdmission() : HttpAdmission(Limits{}) {}

  // Absent when stopped or a limit is reached; `cancel` closes the connection
  // when the admission stops.
  std::optional<ConnectionPermit> admitConnection(const std::string& peerKey, std::function<void()> cancel);
  // Swaps the cancel closure of a recorded permit; false when the admission
  // stopped or the permit is gone.
  bool replaceCancel(const ConnectionPermit& permit, std::function<void()> cancel);
  void releaseConnection(const ConnectionPermit& permit);
  std::optional<RoutePermit> admitRoute(const std::string& peerKey);
  void releaseRoute(const RoutePermit& permit);

  void open();
  // Refuses everything from now on and cancels every admitted connection
  // (outside the lock). Route permits are released by their work.
  void stop();

  bool stopped() const;
  std::size_t activeConnections() const;
  std::size_t activeRoutes() const;

 private:
  struct ActiveConnection {
    std::string peerKey;
    std::function<void()> cancel;
  };
  static void decrement(std::map<std::string, std::size_t, std::less<>>& counts, const std::string& key);

  mutable std::mutex lock_;
  Limits limits_;
  bool stopped_ = true;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, ActiveConnection> activeConnections_;
  std::map<std::string, std::size_t, std::less<>> activeConnectionsByPeer_;
  std::map<std::uint64_t, std::string> activeRoutes_;
  std::map<std::string, std::size_t, std::less<>> activeRoutesByPeer_;
};

}  // namespace vantrel
