#pragma once
// Every SCTP decoder the process makes from now on, each with the addresses
// (ports and verification tag) of the packets it receives, so that a test
// can hand a decoder a packet no WebRTC stack would send: one that arrives
// as if the peer had sent it, past DTLS.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel::test {

class SctpDecoderTap {
 public:
  SctpDecoderTap();
  ~SctpDecoderTap();
  SctpDecoderTap(const SctpDecoderTap&) = delete;
  SctpDecoderTap& operator=(const SctpDecoderTap&) = delete;

  // Decoders made so far, in the order they were made.
  std::size_t decoders() const;
  // True once decoder `index` has received a packet (its addresses known).
  bool learned(std::size_t index) const;
  // Hands decoder `index` one DATA chunk with no user data on `stream`.
  // False when there is no such decoder or it has received nothing yet.
  bool injectEmptyData(std::size_t index, std::uint16_t stream);
  // True once decoder `index` has also received a SACK.
  bool learnedAck(std::size_t index) const;
  // Hands decoder `index` a SHUTDOWN that acknowledges what the peer's last
  // SACK did, as a peer ending the association in good order would. False
  // before a SACK has come.
  bool injectShutdown(std::size_t index);

  struct State;

 private:
  bool inject(std::size_t index, std::vector<std::uint8_t> chunk, bool withAck);

  std::shared_ptr<State> state_;
  unsigned long hook_ = 0;
};

}  // namespace vantrel::test
