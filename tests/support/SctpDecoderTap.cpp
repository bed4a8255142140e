#include "tests/support/SctpDecoderTap.h"

#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace vantrel::test {

struct SctpDecoderTap::State {
  struct Decoder {
    GstElement* element = nullptr;  // a reference of our own
    // Source port, destination port and verification tag, as received.
    std::optional<std::array<std::uint8_t, 8>> addresses;
    // The cumulative TSN ack of the last SACK received, big-endian.
    std::optional<std::array<std::uint8_t, 4>> cumulativeAck;
  };
  mutable std::mutex mutex;
  std::vector<Decoder> decoders;
};

namespace {

constexpr std::size_t kSctpCommonHeader = 12;
constexpr std::size_t kSctpDataChunkHeader = 16;

// CRC32c (Castagnoli), as the SCTP common header carries it.
std::uint32_t sctpChecksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct SctpProbeTarget {
  std::weak_ptr<SctpDecoderTap::State> state;
  std::size_t index = 0;
};

GstPadProbeReturn learnSctpAddresses(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* target = static_cast<SctpProbeTarget*>(user);
  auto state = target->state.lock();
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!state || !buffer) return GST_PAD_PROBE_OK;
  // The common header, then the first chunk's type, flags, length and (for
  // a SACK) cumulative TSN ack.
  std::array<std::uint8_t, kSctpCommonHeader + 8> head{};
  if (gst_buffer_extract(buffer, 0, head.data(), head.size()) != head.size()) return GST_PAD_PROBE_OK;
  // An INIT carries no tag yet (0); every later packet carries the tag the
  // decoder expects.
  constexpr std::uint8_t kInit = 1;
  constexpr std::uint8_t kSack = 3;
  const std::uint8_t type = head[kSctpCommonHeader];
  if (type == kInit) return GST_PAD_PROBE_OK;
  std::array<std::uint8_t, 8> addresses{};
  std::copy_n(head.begin(), addresses.size(), addresses.begin());
  std::lock_guard lock(state->mutex);
  // The tap may be gone while the connections still carry packets: it has
  // let its decoders go then.
  if (target->index >= state->decoders.size()) return GST_PAD_PROBE_OK;
  auto& decoder = state->decoders[target->index];
  decoder.addresses = addresses;
  if (type == kSack) {
    std::array<std::uint8_t, 4> ack{};
    std::copy_n(head.begin() + kSctpCommonHeader + 4, ack.size(), ack.begin());
    decoder.cumulativeAck = ack;
  }
  return GST_PAD_PROBE_OK;
}

gboolean onSctpDecoderAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer user) {
  if (count < 2) return TRUE;
  auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
  GstElementFactory* madeBy = element ? gst_element_get_factory(element) : nullptr;
  if (!madeBy || std::string_view(GST_OBJECT_NAME(madeBy)) != "sctpdec") return TRUE;
  auto& state = *static_cast<std::shared_ptr<SctpDecoderTap::State>*>(user);
  std::size_t index = 0;
  {
    std::lock_guard lock(state->mutex);
    index = state->decoders.size();
    state->decoders.push_back({GST_ELEMENT(gst_object_ref(element)), std::nullopt});
  }
  if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, &learnSctpAddresses, new SctpProbeTarget{state, index},
                      [](gpointer data) { delete static_cast<SctpProbeTarget*>(data); });
    gst_object_unref(sink);
  }
  return TRUE;
}

}  // namespace

SctpDecoderTap::SctpDecoderTap() : state_(std::make_shared<State>()) {
  // GStreamer's types must not be made before it registers its own.
  gst_init(nullptr, nullptr);
  gpointer type = g_type_class_ref(GST_TYPE_BIN);
  const guint signal = g_signal_lookup("element-added", GST_TYPE_BIN);
  hook_ = g_signal_add_emission_hook(signal, 0, &onSctpDecoderAdded, new std::shared_ptr<State>(state_),
                                     [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  g_type_class_unref(type);
}

SctpDecoderTap::~SctpDecoderTap() {
  g_signal_remove_emission_hook(g_signal_lookup("element-added", GST_TYPE_BIN), hook_);
  std::lock_guard lock(state_->mutex);
  for (auto& decoder : state_->decoders) gst_object_unref(decoder.element);
  state_->decoders.clear();
}

std::size_t SctpDecoderTap::decoders() const {
  std::lock_guard lock(state_->mutex);
  return state_->decoders.size();
}

bool SctpDecoderTap::learned(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->decoders.size() && state_->decoders[index].addresses.has_value();
}

bool SctpDecoderTap::injectEmptyData(std::size_t index, std::uint16_t stream) {
  std::vector<std::uint8_t> chunk(kSctpDataChunkHeader, 0);
  chunk[0] = 0;                                                // DATA
  chunk[1] = 0x03;                                             // the message's first and last fragment
  chunk[3] = static_cast<std::uint8_t>(kSctpDataChunkHeader);  // the header alone: no user data
  chunk[4] = 0x7f;                                             // a TSN
  chunk[8] = static_cast<std::uint8_t>(stream >> 8);
  chunk[9] = static_cast<std::uint8_t>(stream);
  chunk[15] = 51;  // PPID: WebRTC string
  return inject(index, chunk, false);
}

bool SctpDecoderTap::injectShutdown(std::size_t index) {
  std::vector<std::uint8_t> chunk(8, 0);
  chunk[0] = 7;  // SHUTDOWN
  chunk[3] = 8;
  return inject(index, chunk, true);
}

bool SctpDecoderTap::learnedAck(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->decoders.size() && state_->decoders[index].addresses &&
         state_->decoders[index].cumulativeAck.has_value();
}

bool SctpDecoderTap::inject(std::size_t index, std::vector<std::uint8_t> chunk, bool withAck) {
  GstElement* element = nullptr;
  std::vector<std::uint8_t> packet(kSctpCommonHeader, 0);
  {
    std::lock_guard lock(state_->mutex);
    if (index >= state_->decoders.size()) return false;
    const auto& decoder = state_->decoders[index];
    if (!decoder.addresses || (withAck && !decoder.cumulativeAck)) return false;
    element = GST_ELEMENT(gst_object_ref(decoder.element));
    std::copy(decoder.addresses->begin(), decoder.addresses->end(), packet.begin());
    if (withAck) std::copy(decoder.cumulativeAck->begin(), decoder.cumulativeAck->end(), chunk.begin() + 4);
  }
  packet.insert(packet.end(), chunk.begin(), chunk.end());
  const std::uint32_t crc = sctpChecksum(packet.data(), packet.size());
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  GstPad* sink = gst_element_get_static_pad(element, "sink");
  bool handed = false;
  if (sink) {
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    handed = gst_pad_chain(sink, buffer) == GST_FLOW_OK;
    gst_object_unref(sink);
  }
  gst_object_unref(element);
  return handed;
}

}  // namespace vantrel::test
