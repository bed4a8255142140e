#pragma once
// Who a server lets in: open connections and requests being handled, bounded
// overall and per peer key (the peer's address without its port). A server
// built on the stack owns one; its listener opens it when the socket is ready
// and stops it when the socket goes away, which closes every admitted
// connection. Safe from any thread.
//
// A full table sheds before it refuses: a connection still sending its head,
// old enough and slower than the minimum head rate, is closed to make room
// for the new arrival. Connections past their head (handling a request,
// sending a reply) are never shed. Among the stalled ones the victim comes
// from the peer holding the most connections (the oldest of its stalled
// ones), and only from a peer that would still hold more than the arrival's
// peer afterwards, or when the arrival's peer holds none: peers reconnecting
// what was shed then settle instead of shedding each other in a loop. A peer
// at its own limit may shed only its own stalled connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vantrel {

struct HttpAdmissionLimits {
  using Duration = std::chrono::steady_clock::duration;
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  std::size_t maximumConnections = 16;
  std::size_t maximumConnectionsPerPeer = 4;
  // Requests handed to the handler and not yet finished.
  std::size_t maximumRouteWork = 8;
  std::size_t maximumRouteWorkPerPeer = 2;
  // A connection still reading its head is stalled, and may be shed for a new
  // arrival, once it is this old and has sent fewer head bytes than this rate
  // over its age. A client that means it sends its head at once; a tenth of
  // a second bounds how fast attackers can cycle a full table.
  Duration minimumHeadAge = std::chrono::milliseconds(100);
  std::size_t minimumHeadBytesPerSecond = 1024;
  // An arrival that finds no room while the connections it could take the
  // place of are still too young to shed waits, unread, at most this long
  // for one of them to stall, among at most this many; none refuses at once.
  std::size_t maximumWaiting = 0;
  Duration maximumWait = std::chrono::seconds(1);
  // Bodies declared larger than `largeBodyBytes` read and worked on at once:
  // each costs its size several times over until its reply has gone, so the
  // others wait, unread, for a slot (within their own body deadline), and a
  // small request beside them finds the memory and the cores it needs.
  std::size_t largeBodyBytes = kUnbounded;
  std::size_t maximumLargeBodies = kUnbounded;

  static HttpAdmissionLimits unbounded() { return {kUnbounded, kUnbounded, kUnbounded, kUnbounded}; }
};

class HttpAdmission {
 public:
  using Limits = HttpAdmissionLimits;
  using Instant = std::chrono::steady_clock::time_point;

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

  // Absent when stopped or a limit is reached and no stalled connection can
  // be shed; `cancel` closes the connection when the admission stops or sheds
  // it. A shed connection is released here and its cancel called (outside
  // the lock) before this returns. `now` is the arrival's accept time.
  std::optional<ConnectionPermit> admitConnection(const std::string& peerKey, Instant now,
                                                  std::function<void()> cancel);
  // The earliest time a connection may stall enough to be shed for an
  // arrival from `peerKey`, as far as their head bytes tell now; absent when
  // no connection that could make room for it is still reading its head.
  std::optional<Instant> nextShedAt(const std::string& peerKey, Instant now) const;
  // Swaps the cancel closure of a recorded permit; false when the admission
  // stopped or the permit is gone.
  bool replaceCancel(const ConnectionPermit& permit, std::function<void()> cancel);
  // Head bytes received so far; once the head is complete the connection is
  // never shed.
  void noteHeadBytes(const ConnectionPermit& permit, std::size_t bytes);
  void noteHeadComplete(const ConnectionPermit& permit);
  void releaseConnection(const ConnectionPermit& permit);
  std::optional<RoutePermit> admitRoute(const std::string& peerKey);
  void releaseRoute(const RoutePermit& permit);
  // A slot for one large body on `permit`'s connection: true when it is
  // taken now; otherwise the connection waits in turn and `granted` runs
  // (outside the lock, on the thread that freed the slot) once the slot is
  // its own. Never granted once stopped.
  bool takeLargeBody(const ConnectionPermit& permit, std::function<void()> granted);
  // Gives the connection's slot back, or ends its wait; nothing when it has
  // neither.
  void releaseLargeBody(const ConnectionPermit& permit);

  void open();
  // Refuses everything from now on and cancels every admitted connection
  // (outside the lock). Route permits are released by their work.
  void stop();

  bool stopped() const;
  const Limits& limits() const { return limits_; }
  std::size_t activeConnections() const;
  std::size_t activeRoutes() const;
  std::size_t activeLargeBodies() const;
  // Connections closed to make room since the admission was made.
  std::uint64_t shedConnections() const;

 private:
  using PeerCounts = std::map<std::string, std::size_t, std::less<>>;
  struct ActiveConnection {
    std::string peerKey;
    std::function<void()> cancel;
    Instant acceptedAt;
    // Its peer's count, valid while the connection is recorded: a full
    // table weighs every connection on each arrival.
    PeerCounts::iterator peer;
    std::size_t headBytes = 0;
    bool headComplete = false;
  };
  using Connections = std::map<std::uint64_t, ActiveConnection>;
  static void decrement(PeerCounts& counts, const std::string& key);
  // With the lock held.
  bool stalledAgeLocked(const ActiveConnection& connection, Instant now) const;
  bool stalledLocked(const ActiveConnection& connection, Instant now) const;
  // Whether `connection` may make room for an arrival from `peerKey`, which
  // holds `own`, once it has stalled.
  bool mayShedForLocked(const ActiveConnection& connection, const std::string& peerKey, std::size_t own) const;
  std::size_t connectionsOfLocked(const std::string& peerKey) const;
  Connections::iterator victimLocked(const std::string& peerKey, Instant now);

  mutable std::mutex lock_;
  const Limits limits_;
  bool stopped_ = true;
  std::uint64_t nextId_ = 0;
  std::uint64_t shed_ = 0;
  Connections activeConnections_;
  PeerCounts activeConnectionsByPeer_;
  std::map<std::uint64_t, std::string> activeRoutes_;
  PeerCounts activeRoutesByPeer_;
  std::set<std::uint64_t> largeBodies_;
  // In arrival order; bounded by the connections admitted.
  std::deque<std::pair<std::uint64_t, std::function<void()>>> largeBodyWaiters_;
};

}  // namespace vantrel
