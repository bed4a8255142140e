#pragma once
// A data channel that records what is sent, with a state, buffered amount
// and size limit the test sets; for the senders' and publishers' tests.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/util/Bytes.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel::rtc {

class FakeDataChannel final : public DataChannel {
 public:
  struct Sent {
    Bytes bytes;
    bool isBinary;
  };

  explicit FakeDataChannel(std::string label, DataChannelState state = DataChannelState::open)
      : label_(std::move(label)), state_(state) {}

  const std::string& label() const override { return label_; }
  const std::optional<std::string>& protocol() const override { return protocol_; }
  bool ordered() const override { return true; }
  std::optional<std::uint16_t> maxRetransmits() const override { return std::nullopt; }
  std::optional<std::uint16_t> id() const override { return std::nullopt; }
  DataChannelState readyState() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::uint64_t bufferedAmount() const override {
    std::lock_guard lock(mutex_);
    return buffered_;
  }
  std::uint64_t maxMessageSize() const override {
    std::lock_guard lock(mutex_);
    return maxMessageSize_;
  }
  bool send(std::span<const std::uint8_t> bytes, bool isBinary) override {
    std::lock_guard lock(mutex_);
    if (state_ != DataChannelState::open || bytes.size() > maxMessageSize_ || refuseSends_) return false;
    sent_.push_back({Bytes(bytes.begin(), bytes.end()), isBinary});
    if (sendsAddToBuffer_) buffered_ += bytes.size();
    return true;
  }
  void setObserver(Observer observer) override {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }
  void close() override {
    std::lock_guard lock(mutex_);
    state_ = DataChannelState::closed;
    closed_ = true;
  }

  // ---- test controls ----
  void setState(DataChannelState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  void setBufferedAmount(std::uint64_t amount) {
    std::lock_guard lock(mutex_);
    buffered_ = amount;
  }
  void setMaxMessageSize(std::uint64_t size) {
    std::lock_guard lock(mutex_);
    maxMessageSize_ = size;
  }
  void setRefuseSends(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseSends_ = refuse;
  }
  // Each accepted send then raises the buffered amount by its size.
  void setSendsAddToBuffer(bool add) {
    std::lock_guard lock(mutex_);
    sendsAddToBuffer_ = add;
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<Sent> takeSent() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  Observer observer() const {
    std::lock_guard lock(mutex_);
    return observer_;
  }
  bool wasClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::string label_;
  std::optional<std::string> protocol_;
  DataChannelState state_;
  std::uint64_t buffered_ = 0;
  std::uint64_t maxMessageSize_ = 262'144;
  bool refuseSends_ = false;
  bool sendsAddToBuffer_ = false;
  bool closed_ = false;
  std::vector<Sent> sent_;
  Observer observer_;
};

}  // namespace vantrel::rtc
