#include "platform/http/HttpWaitingRoom.h"

#include <algorithm>
#include <asio/post.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel {

HttpWaitingRoom::HttpWaitingRoom(std::shared_ptr<HttpAdmission> admission, const Clock& clock,
                                 std::shared_ptr<Sleeper> sleeper, asio::any_io_executor executor,
                                 std::size_t headBytes, Admit admit, Refuse refuse)
    : admission_(std::move(admission)),
      clock_(clock),
      sleeper_(std::move(sleeper)),
      executor_(std::move(executor)),
      limits_(admission_->limits()),
      headBytes_(headBytes),
      admit_(std::move(admit)),
      refuse_(std::move(refuse)) {}

HttpWaitingRoom::~HttpWaitingRoom() { timer_.cancel(); }

bool HttpWaitingRoom::hold(std::shared_ptr<HttpConnection> connection, Instant now) {
  if (limits_.maximumWaiting == 0) return false;
  const auto shedAt = admission_->nextShedAt(connection->peerHost(), now);
  if (!shedAt || *shedAt - now > limits_.maximumWait) return false;
  std::shared_ptr<HttpConnection> turnedAway;
  {
    std::lock_guard lock(lock_);
    if (waiting_.size() >= limits_.maximumWaiting) {
      auto victim = std::find_if(waiting_.begin(), waiting_.end(),
                                 [this](Waiting& w) { return look(w) != HttpConnection::Arrival::wholeHead; });
      if (victim == waiting_.end()) return false;
      turnedAway = std::move(victim->connection);
      waiting_.erase(victim);
    }
    waiting_.push_back(Waiting{std::move(connection), now});
    armLocked(*shedAt);
  }
  if (turnedAway) refuse_(turnedAway);
  return true;
}

void HttpWaitingRoom::clear() {
  std::deque<Waiting> waiting;
  {
    std::lock_guard lock(lock_);
    waiting.swap(waiting_);
    timer_.cancel();
    timerAt_ = Instant::max();
  }
  for (auto& w : waiting) w.connection->cancel();
}

std::size_t HttpWaitingRoom::waiting() const {
  std::lock_guard lock(lock_);
  return waiting_.size();
}

HttpConnection::Arrival HttpWaitingRoom::look(Waiting& waiting) const {
  if (waiting.wholeHead) return HttpConnection::Arrival::wholeHead;
  const auto arrival = waiting.connection->peekArrival(headBytes_);
  waiting.wholeHead = arrival == HttpConnection::Arrival::wholeHead;
  return arrival;
}

void HttpWaitingRoom::armLocked(Instant at) {
  if (at >= timerAt_) return;
  // The old wake only returns, so cancelling it under the lock is safe.
  timer_.cancel();
  timerAt_ = at;
  timer_ = sleeper_->schedule(at - clock_.now(), [weak = weak_from_this(), executor = executor_](bool elapsed) {
    if (!elapsed) return;
    asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->retry();
    });
  });
}

void HttpWaitingRoom::retry() {
  std::vector<std::shared_ptr<HttpConnection>> refused;
  {
    // Arrivals meanwhile wait behind the lock: the room stays within its
    // bound and keeps its order.
    std::lock_guard lock(lock_);
    timer_ = SleepHandle{};
    timerAt_ = Instant::max();
    const Instant now = clock_.now();
    std::stable_partition(waiting_.begin(), waiting_.end(),
                          [this](Waiting& w) { return look(w) == HttpConnection::Arrival::wholeHead; });
    std::deque<Waiting> kept;
    std::optional<Instant> next;
    for (auto& w : waiting_) {
      if (look(w) == HttpConnection::Arrival::closed || now - w.arrivedAt >= limits_.maximumWait) {
        refused.push_back(std::move(w.connection));
        continue;
      }
      if (admit_(w.connection, w.arrivedAt)) continue;
      const auto shedAt = admission_->nextShedAt(w.connection->peerHost(), now);
      if (!shedAt) {
        refused.push_back(std::move(w.connection));
        continue;
      }
      const Instant at = std::min(*shedAt, w.arrivedAt + limits_.maximumWait);
      next = next ? std::min(*next, at) : at;
      kept.push_back(std::move(w));
    }
    waiting_.swap(kept);
    if (next) armLocked(*next);
  }
  for (auto& connection : refused) refuse_(connection);
}

}  // namespace vantrel
