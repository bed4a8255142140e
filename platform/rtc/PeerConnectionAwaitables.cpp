#include "platform/rtc/PeerConnectionAwaitables.h"

#include "core/concurrency/SettleOnce.h"

namespace vantrel::rtc {

// Each operation starts before the first suspension and settles a value the
// coroutine then waits for; nothing temporary lives across the wait.

asio::awaitable<MadeDescription> createOffer(std::shared_ptr<PeerConnection> peer) {
  auto made = std::make_shared<SettleOnce<MadeDescription>>();
  peer->createOffer([made](std::optional<SessionDescription> d, std::string e) {
    made->settle(MadeDescription{std::move(d), std::move(e)});
  });
  co_return co_await awaitSettled(made);
}

asio::awaitable<MadeDescription> createAnswer(std::shared_ptr<PeerConnection> peer) {
  auto made = std::make_shared<SettleOnce<MadeDescription>>();
  peer->createAnswer([made](std::optional<SessionDescription> d, std::string e) {
    made->settle(MadeDescription{std::move(d), std::move(e)});
  });
  co_return co_await awaitSettled(made);
}

namespace {
std::function<void(std::string)> settling(const std::shared_ptr<SettleOnce<std::string>>& done) {
  return [done](std::string error) { done->settle(std::move(error)); };
}
}  // namespace

asio::awaitable<std::string> setLocalDescription(std::shared_ptr<PeerConnection> peer, SessionDescription description) {
  auto done = std::make_shared<SettleOnce<std::string>>();
  peer->setLocalDescription(description, settling(done));
  co_return co_await awaitSettled(done);
}

asio::awaitable<std::string> setRemoteDescription(std::shared_ptr<PeerConnection> peer,
                                                  SessionDescription description) {
  auto done = std::make_shared<SettleOnce<std::string>>();
  peer->setRemoteDescription(description, settling(done));
  co_return co_await awaitSettled(done);
}

asio::awaitable<std::string> addIceCandidate(std::shared_ptr<PeerConnection> peer, IceCandidate candidate) {
  auto done = std::make_shared<SettleOnce<std::string>>();
  peer->addIceCandidate(candidate, settling(done));
  co_return co_await awaitSettled(done);
}

}  // namespace vantrel::rtc
