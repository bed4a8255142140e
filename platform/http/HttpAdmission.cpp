#include "platform/http/HttpAdmission.h"

#include <algorithm>
#include <vector>

namespace vantrel {

std::optional<HttpAdmission::ConnectionPermit> HttpAdmission::admitConnection(const std::string& peerKey, Instant now,
                                                                              std::function<void()> cancel) {
  std::function<void()> shedCancel;
  std::optional<ConnectionPermit> permit;
  {
    std::lock_guard lock(lock_);
    if (stopped_) return std::nullopt;
    const bool full = activeConnections_.size() >= limits_.maximumConnections ||
                      connectionsOfLocked(peerKey) >= limits_.maximumConnectionsPerPeer;
    if (full) {
      auto victim = victimLocked(peerKey, now);
      if (victim == activeConnections_.end()) return std::nullopt;
      shedCancel = std::move(victim->second.cancel);
      decrement(activeConnectionsByPeer_, victim->second.peerKey);
      activeConnections_.erase(victim);
      ++shed_;
    }
    permit = ConnectionPermit{++nextId_};
    auto peer = activeConnectionsByPeer_.try_emplace(peerKey, 0).first;
    ++peer->second;
    activeConnections_.emplace(permit->id, ActiveConnection{peerKey, std::move(cancel), now, peer});
  }
  if (shedCancel) shedCancel();
  return permit;
}

bool HttpAdmission::stalledAgeLocked(const ActiveConnection& connection, Instant now) const {
  return now >= connection.acceptedAt && now - connection.acceptedAt >= limits_.minimumHeadAge;
}

bool HttpAdmission::stalledLocked(const ActiveConnection& connection, Instant now) const {
  if (connection.headComplete || !stalledAgeLocked(connection, now)) return false;
  const auto age = now - connection.acceptedAt;
  const auto ageMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
  const auto rate = static_cast<std::uint64_t>(limits_.minimumHeadBytesPerSecond);
  // bytes / seconds < rate, without division; a head this large is past any
  // limit long before the product overflows.
  return static_cast<std::uint64_t>(connection.headBytes) * 1000 < rate * ageMs;
}

std::size_t HttpAdmission::connectionsOfLocked(const std::string& peerKey) const {
  auto found = activeConnectionsByPeer_.find(peerKey);
  return found == activeConnectionsByPeer_.end() ? 0 : found->second;
}

HttpAdmission::Connections::iterator HttpAdmission::victimLocked(const std::string& peerKey, Instant now) {
  // Ids count up with accept time: when the oldest is too young, all are.
  if (activeConnections_.empty() || !stalledAgeLocked(activeConnections_.begin()->second, now)) {
    return activeConnections_.end();
  }
  const std::size_t own = connectionsOfLocked(peerKey);
  auto best = activeConnections_.end();
  std::size_t bestCount = 0;
  // Ids count up with arrival, so the first found of equal standing is the
  // oldest.
  for (auto it = activeConnections_.begin(); it != activeConnections_.end(); ++it) {
    const auto& connection = it->second;
    if (!mayShedForLocked(connection, peerKey, own)) continue;
    const std::size_t count = connection.peer->second;
    if (best != activeConnections_.end() && count <= bestCount) continue;
    if (!stalledLocked(connection, now)) continue;
    best = it;
    bestCount = count;
  }
  return best;
}

bool HttpAdmission::mayShedForLocked(const ActiveConnection& connection, const std::string& peerKey,
                                     std::size_t own) const {
  const bool atPeerLimit = own >= limits_.maximumConnectionsPerPeer;
  if (atPeerLimit != (connection.peerKey == peerKey)) return false;
  return atPeerLimit || own == 0 || connection.peer->second >= own + 2;
}

std::optional<HttpAdmission::Instant> HttpAdmission::nextShedAt(const std::string& peerKey, Instant now) const {
  std::lock_guard lock(lock_);
  if (stopped_) return std::nullopt;
  const std::size_t own = connectionsOfLocked(peerKey);
  const auto rate = static_cast<std::uint64_t>(limits_.minimumHeadBytesPerSecond);
  std::optional<Instant> earliest;
  for (const auto& [id, connection] : activeConnections_) {
    if (connection.headComplete || !mayShedForLocked(connection, peerKey, own)) continue;
    // Slower than the rate once its bytes so far are spread over more than
    // this; a rate of 0 never stalls anyone.
    if (rate == 0) continue;
    const auto spread = std::chrono::milliseconds(static_cast<std::uint64_t>(connection.headBytes) * 1000 / rate + 1);
    const Instant at = connection.acceptedAt + std::max<Limits::Duration>(limits_.minimumHeadAge, spread);
    if (!earliest || at < *earliest) earliest = at;
  }
  // Not before a moment from now: what stalled already was weighed by the
  // caller's admission.
  if (earliest && *earliest <= now) earliest = now + std::chrono::milliseconds(1);
  return earliest;
}

bool HttpAdmission::replaceCancel(const ConnectionPermit& permit, std::function<void()> cancel) {
  std::lock_guard lock(lock_);
  auto found = activeConnections_.find(permit.id);
  if (stopped_ || found == activeConnections_.end()) return false;
  found->second.cancel = std::move(cancel);
  return true;
}

void HttpAdmission::decrement(PeerCounts& counts, const std::string& key) {
  auto found = counts.find(key);
  if (found == counts.end()) return;
  if (--found->second == 0) counts.erase(found);
}

void HttpAdmission::noteHeadBytes(const ConnectionPermit& permit, std::size_t bytes) {
  std::lock_guard lock(lock_);
  auto found = activeConnections_.find(permit.id);
  if (found != activeConnections_.end()) found->second.headBytes = bytes;
}

void HttpAdmission::noteHeadComplete(const ConnectionPermit& permit) {
  std::lock_guard lock(lock_);
  auto found = activeConnections_.find(permit.id);
  if (found != activeConnections_.end()) found->second.headComplete = true;
}

void HttpAdmission::releaseConnection(const ConnectionPermit& permit) {
  std::lock_guard lock(lock_);
  auto found = activeConnections_.find(permit.id);
  if (found == activeConnections_.end()) return;
  decrement(activeConnectionsByPeer_, found->second.peerKey);
  activeConnections_.erase(found);
}

std::optional<HttpAdmission::RoutePermit> HttpAdmission::admitRoute(const std::string& peerKey) {
  std::lock_guard lock(lock_);
  if (stopped_ || activeRoutes_.size() >= limits_.maximumRouteWork) return std::nullopt;
  auto peer = activeRoutesByPeer_.find(peerKey);
  if (peer != activeRoutesByPeer_.end() && peer->second >= limits_.maximumRouteWorkPerPeer) return std::nullopt;
  RoutePermit permit{++nextId_};
  activeRoutes_.emplace(permit.id, peerKey);
  ++activeRoutesByPeer_[peerKey];
  return permit;
}

void HttpAdmission::releaseRoute(const RoutePermit& permit) {
  std::lock_guard lock(lock_);
  auto found = activeRoutes_.find(permit.id);
  if (found == activeRoutes_.end()) return;
  decrement(activeRoutesByPeer_, found->second);
  activeRoutes_.erase(found);
}

bool HttpAdmission::takeLargeBody(const ConnectionPermit& permit, std::function<void()> granted) {
  std::lock_guard lock(lock_);
  if (stopped_ || largeBodies_.contains(permit.id)) return !stopped_;
  if (largeBodies_.size() < limits_.maximumLargeBodies) {
    largeBodies_.insert(permit.id);
    return true;
  }
  largeBodyWaiters_.emplace_back(permit.id, std::move(granted));
  return false;
}

void HttpAdmission::releaseLargeBody(const ConnectionPermit& permit) {
  std::vector<std::function<void()>> grants;
  {
    std::lock_guard lock(lock_);
    if (largeBodies_.erase(permit.id) == 0) {
      std::erase_if(largeBodyWaiters_, [&](const auto& waiter) { return waiter.first == permit.id; });
      return;
    }
    while (!stopped_ && !largeBodyWaiters_.empty() && largeBodies_.size() < limits_.maximumLargeBodies) {
      largeBodies_.insert(largeBodyWaiters_.front().first);
      grants.push_back(std::move(largeBodyWaiters_.front().second));
      largeBodyWaiters_.pop_front();
    }
  }
  for (auto& grant : grants) {
    if (grant) grant();
  }
}

void HttpAdmission::open() {
  std::lock_guard lock(lock_);
  stopped_ = false;
}

void HttpAdmission::stop() {
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [id, connection] : activeConnections_) cancels.push_back(std::move(connection.cancel));
    activeConnections_.clear();
    activeConnectionsByPeer_.clear();
    largeBodies_.clear();
    largeBodyWaiters_.clear();
  }
  for (auto& cancel : cancels) {
    if (cancel) cancel();
  }
}

bool HttpAdmission::stopped() const {
  std::lock_guard lock(lock_);
  return stopped_;
}

std::size_t HttpAdmission::activeConnections() const {
  std::lock_guard lock(lock_);
  return activeConnections_.size();
}

std::size_t HttpAdmission::activeRoutes() const {
  std::lock_guard lock(lock_);
  return activeRoutes_.size();
}

std::size_t HttpAdmission::activeLargeBodies() const {
  std::lock_guard lock(lock_);
  return largeBodies_.size();
}

std::uint64_t HttpAdmission::shedConnections() const {
  std::lock_guard lock(lock_);
  return shed_;
}

}  // namespace vantrel
