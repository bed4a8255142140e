#include "platform/http/HttpAdmission.h"

#include <vector>

namespace vantrel {

std::optional<HttpAdmission::ConnectionPermit> HttpAdmission::admitConnection(const std::string& peerKey,
                                                                              std::function<void()> cancel) {
  std::lock_guard lock(lock_);
  if (stopped_ || activeConnections_.size() >= limits_.maximumConnections) return std::nullopt;
  auto peer = activeConnectionsByPeer_.find(peerKey);
  if (peer != activeConnectionsByPeer_.end() && peer->second >= limits_.maximumConnectionsPerPeer) return std::nullopt;
  ConnectionPermit permit{++nextId_};
  activeConnections_.emplace(permit.id, ActiveConnection{peerKey, std::move(cancel)});
  ++activeConnectionsByPeer_[peerKey];
  return permit;
}

bool HttpAdmission::replaceCancel(const ConnectionPermit& permit, std::function<void()> cancel) {
  std::lock_guard lock(lock_);
  auto found = activeConnections_.find(permit.id);
  if (stopped_ || found == activeConnections_.end()) return false;
  found->second.cancel = std::move(cancel);
  return true;
}

void HttpAdmission::decrement(std::map<std::string, std::size_t, std::less<>>& counts, const std::string& key) {
  auto found = counts.find(key);
  if (found == counts.end()) return;
  if (--found->second == 0) counts.erase(found);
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

}  // namespace vantrel
