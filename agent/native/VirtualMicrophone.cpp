#include "agent/native/VirtualMicrophone.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/concurrency/Runtimes.h"
#include "core/concurrency/SerialQueue.h"

namespace vantrel {

namespace {

void putU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void putU64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t u32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
std::uint64_t u64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// One writer per path serves the whole process.
template <class Writer>
std::shared_ptr<Writer> writerForPath(const std::string& path) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<Writer>> registry;
  std::lock_guard lock(registryLock);
  auto& slot = registry[path];
  if (auto existing = slot.lock()) return existing;
  // Forget paths whose writer went, so the registry stays bounded.
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  auto writer = std::make_shared<Writer>(path);
  registry[path] = writer;
  return writer;
}

bool usablePath(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

class DisabledVirtualMicrophoneSink final : public MacVirtualMicrophoneSink {
 public:
  bool enabled() const override { return false; }
  void write(const MacAudioPCMBuffer&) override {}
  void reset() override {}
};

// Mono at the output rate: channels averaged, then resampled linearly with
// the position carried from one buffer to the next while the input format
// stays the same.
class MonoResampler {
 public:
  explicit MonoResampler(double outputRate) : outputRate_(outputRate) {}

  std::vector<std::int16_t> convert(const MacAudioPCMBuffer& buffer, int outputChannels) {
    const std::string signature =
        std::to_string(std::lround(buffer.sampleRate)) + ":" + std::to_string(buffer.channels.size());
    if (signature != signature_) {
      signature_ = signature;
      position_ = 0;
      previous_.reset();
    }
    const std::size_t frames = buffer.channels.empty() ? 0 : buffer.channels.front().size();
    std::vector<float> mono(frames, 0.0f);
    for (const auto& channel : buffer.channels) {
      for (std::size_t i = 0; i < frames && i < channel.size(); ++i) mono[i] += channel[i];
    }
    for (float& sample : mono) sample /= static_cast<float>(std::max<std::size_t>(buffer.channels.size(), 1));
    std::vector<float> resampled;
    const double step = std::max(buffer.sampleRate, 1.0) / outputRate_;
    if (std::abs(step - 1.0) < 1e-9) {
      resampled = std::move(mono);
    } else {
      // Input index i - 1 is the previous buffer's last sample.
      auto at = [&](std::int64_t i) -> float {
        if (i < 0) return previous_.value_or(mono.empty() ? 0.0f : mono.front());
        return mono[static_cast<std::size_t>(std::min<std::int64_t>(i, static_cast<std::int64_t>(frames) - 1))];
      };
      while (position_ < static_cast<double>(frames) - 1 + 1e-9 && frames > 0) {
        const auto base = static_cast<std::int64_t>(std::floor(position_));
        const double fraction = position_ - static_cast<double>(base);
        resampled.push_back(static_cast<float>(at(base) * (1.0 - fraction) + at(base + 1) * fraction));
        position_ += step;
      }
      position_ -= static_cast<double>(frames);
      if (frames > 0) previous_ = mono.back();
    }
    std::vector<std::int16_t> out;
    out.reserve(resampled.size() * static_cast<std::size_t>(outputChannels));
    for (float sample : resampled) {
      const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
      for (int c = 0; c < outputChannels; ++c) out.push_back(value);
    }
    return out;
  }

  void reset() {
    signature_.clear();
    position_ = 0;
    previous_.reset();
  }

 private:
  const double outputRate_;
  std::string signature_;
  double position_ = 0;
  std::optional<float> previous_;
};

// Its tasks hold it by address: it waits for them before it goes, and it is
// never released on its own queue.
class MacVirtualMicrophoneInputBridge final : public MacVirtualMicrophoneSink {
 public:
  MacVirtualMicrophoneInputBridge(std::unique_ptr<SerialQueue> queue,
                                  std::shared_ptr<MacVirtualMicrophoneFrameWriting> writer, int outputChannels,
                                  int maxPendingBuffers, double outputSampleRate)
      : writer_(std::move(writer)),
        outputChannels_(outputChannels < 2 ? 1 : 2),
        maxPendingBuffers_(std::max(maxPendingBuffers, 1)),
        outputSampleRate_(outputSampleRate),
        resampler_(outputSampleRate),
        queue_(std::move(queue)) {}

  bool enabled() const override { return true; }

  ~MacVirtualMicrophoneInputBridge() override {
    queue_->sync([] {});
  }

  void write(const MacAudioPCMBuffer& buffer) override {
    {
      std::lock_guard lock(pendingLock_);
      if (pendingBuffers_ >= maxPendingBuffers_) return;
      ++pendingBuffers_;
    }
    queue_->post([this, copy = buffer] {
      process(copy);
      std::lock_guard lock(pendingLock_);
      pendingBuffers_ = std::max(pendingBuffers_ - 1, 0);
    });
  }

  void reset() override {
    queue_->post([this] {
      resampler_.reset();
      sequence_ = 0;
    });
  }

 private:
  void process(const MacAudioPCMBuffer& buffer) {
    const std::vector<std::int16_t> samples = resampler_.convert(buffer, outputChannels_);
    if (samples.empty()) return;
    Bytes pcm(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto value = static_cast<std::uint16_t>(samples[i]);
      pcm[2 * i] = static_cast<std::uint8_t>(value & 0xff);
      pcm[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    ++sequence_;
    auto frame = MacVirtualMicrophoneFrame::encode(
        outputChannels_, static_cast<std::uint32_t>(std::lround(outputSampleRate_)), sequence_, audioUptimeNs(), pcm);
    if (frame) writer_->writeFrame(*frame);
  }

  const std::shared_ptr<MacVirtualMicrophoneFrameWriting> writer_;
  const int outputChannels_;
  const int maxPendingBuffers_;
  const double outputSampleRate_;
  std::mutex pendingLock_;
  int pendingBuffers_ = 0;
  // On the queue.
  MonoResampler resampler_;
  std::uint64_t sequence_ = 0;
  const std::unique_ptr<SerialQueue> queue_;
};

}  // namespace

// ---- frames ----

std::optional<Bytes> MacVirtualMicrophoneFrame::encode(int channels, std::uint32_t sampleRate, std::uint64_t sequence,
                                                       std::uint64_t presentationTimeNs,
                                                       std::span<const std::uint8_t> pcm16) {
  if (channels < 1 || channels > 2 || sampleRate < 8'000 || sampleRate > 96'000) return std::nullopt;
  const std::size_t bytesPerFrame = static_cast<std::size_t>(channels) * 2;
  if (pcm16.empty() || pcm16.size() % bytesPerFrame != 0) return std::nullopt;
  const std::size_t frames = pcm16.size() / bytesPerFrame;
  if (frames > 0xffffffffu) return std::nullopt;
  Bytes out(kHeaderSize + pcm16.size(), 0);
  std::memcpy(out.data(), "VNMI", 4);
  out[4] = 1;
  out[5] = 1;
  out[6] = static_cast<std::uint8_t>(channels);
  putU32(&out[8], sampleRate);
  putU32(&out[12], static_cast<std::uint32_t>(frames));
  putU64(&out[16], sequence);
  putU64(&out[24], presentationTimeNs);
  std::memcpy(out.data() + kHeaderSize, pcm16.data(), pcm16.size());
  return out;
}

std::optional<MacVirtualMicrophoneFrame::Decoded> MacVirtualMicrophoneFrame::decode(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "VNMI", 4) != 0) return std::nullopt;
  if (bytes[4] != 1 || bytes[5] != 1 || (bytes[6] != 1 && bytes[6] != 2)) return std::nullopt;
  const int channels = bytes[6];
  const std::uint32_t rate = u32(&bytes[8]);
  const std::uint32_t frames = u32(&bytes[12]);
  if (frames == 0 || rate < 8'000 || rate > 96'000) return std::nullopt;
  if (bytes.size() != kHeaderSize + static_cast<std::uint64_t>(channels) * frames * 2) return std::nullopt;
  Decoded decoded;
  decoded.channels = channels;
  decoded.sampleRate = rate;
  decoded.frameCount = frames;
  decoded.sequence = u64(&bytes[16]);
  decoded.presentationTimeNs = u64(&bytes[24]);
  decoded.pcm16InterleavedLittleEndian.assign(bytes.begin() + kHeaderSize, bytes.end());
  return decoded;
}

// ---- one voice at a time ----

bool MacVirtualMicrophoneHolder::admits(const void* session, std::uint64_t presentationTimeNs) const {
  return !holder_ || holder_ == session || presentationTimeNs >= holderLastTimeNs_ + kTakeOverAfterNs;
}

std::uint64_t MacVirtualMicrophoneHolder::take(const void* session, std::uint64_t sequence,
                                               std::uint64_t presentationTimeNs) {
  holder_ = session;
  holderLastTimeNs_ = presentationTimeNs;
  if (sequenceBase_ + sequence <= lastSequence_) sequenceBase_ = lastSequence_ + 1 - sequence;
  lastSequence_ = sequenceBase_ + sequence;
  return lastSequence_;
}

void MacVirtualMicrophoneHolder::release(const void* session) {
  if (holder_ == session) holder_ = nullptr;
}

namespace {

class SessionWriter final : public MacVirtualMicrophoneFrameWriting {
 public:
  explicit SessionWriter(std::shared_ptr<MacVirtualMicrophoneSharedWriting> shared) : shared_(std::move(shared)) {}
  ~SessionWriter() override { shared_->release(this); }
  void writeFrame(std::span<const std::uint8_t> frame) override { shared_->writeFrameFrom(this, frame); }

 private:
  const std::shared_ptr<MacVirtualMicrophoneSharedWriting> shared_;
};

}  // namespace

std::shared_ptr<MacVirtualMicrophoneFrameWriting> MacVirtualMicrophoneSharedWriting::sessionWriter(
    std::shared_ptr<MacVirtualMicrophoneSharedWriting> shared) {
  return std::make_shared<SessionWriter>(std::move(shared));
}

// ---- datagram writer ----

std::shared_ptr<MacVirtualMicrophoneUnixDatagramWriter> MacVirtualMicrophoneUnixDatagramWriter::forPath(
    const std::string& socketPath) {
  return writerForPath<MacVirtualMicrophoneUnixDatagramWriter>(socketPath);
}

MacVirtualMicrophoneUnixDatagramWriter::~MacVirtualMicrophoneUnixDatagramWriter() {
  if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

void MacVirtualMicrophoneUnixDatagramWriter::writeFrame(std::span<const std::uint8_t> frame) {
  std::lock_guard lock(lock_);
  send(frame);
}

void MacVirtualMicrophoneUnixDatagramWriter::writeFrameFrom(const void* session, std::span<const std::uint8_t> bytes) {
  auto frame = MacVirtualMicrophoneFrame::decode(bytes);
  if (!frame) return;
  std::lock_guard lock(lock_);
  if (!holder_.admits(session, frame->presentationTimeNs)) return;
  Bytes renumbered(bytes.begin(), bytes.end());
  putU64(&renumbered[16], holder_.take(session, frame->sequence, frame->presentationTimeNs));
  send(renumbered);
}

void MacVirtualMicrophoneUnixDatagramWriter::release(const void* session) {
  std::lock_guard lock(lock_);
  holder_.release(session);
}

void MacVirtualMicrophoneUnixDatagramWriter::send(std::span<const std::uint8_t> frame) {
  if (frame.size() > kMaxFrameBytes) return;
  if (fileDescriptor_ < 0) {
    fileDescriptor_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fileDescriptor_ < 0) return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  bool sent = false;
  if (socketPath_.size() < sizeof(address.sun_path)) {
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
    sent = ::sendto(fileDescriptor_, frame.data(), frame.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                    sizeof(address)) == static_cast<ssize_t>(frame.size());
  }
  if (!sent) {
    // No driver listening, or its buffer is full: this frame is lost and
    // the next one starts on a fresh socket.
    ::close(fileDescriptor_);
    fileDescriptor_ = -1;
  }
}

// ---- ring writer ----

std::shared_ptr<MacVirtualMicrophoneSharedMemoryRingWriter> MacVirtualMicrophoneSharedMemoryRingWriter::forPath(
    const std::string& ringPath) {
  return writerForPath<MacVirtualMicrophoneSharedMemoryRingWriter>(ringPath);
}

MacVirtualMicrophoneSharedMemoryRingWriter::~MacVirtualMicrophoneSharedMemoryRingWriter() {
  if (mappedRing_) ::munmap(mappedRing_, kFileBytes);
  if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

std::uint8_t* MacVirtualMicrophoneSharedMemoryRingWriter::mapRing() {
  if (mappedRing_) return mappedRing_;
  // A planted link or another user's file is never written through, and
  // one left readable by others is closed to them before it holds a sample.
  const int fd = ::open(ringPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
      ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* mapped = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  fileDescriptor_ = fd;
  mappedRing_ = static_cast<std::uint8_t*>(mapped);
  std::memset(mappedRing_, 0, kFileBytes);
  std::memcpy(mappedRing_, "VNMP", 4);
  putU32(mappedRing_ + 4, 1);
  putU32(mappedRing_ + 8, kHeaderBytes);
  putU32(mappedRing_ + 12, 48'000);
  putU32(mappedRing_ + 16, 1);
  putU32(mappedRing_ + 20, kCapacityFrames);
  putU32(mappedRing_ + 24, 2);
  writeFrame_ = 0;
  return mappedRing_;
}

void MacVirtualMicrophoneSharedMemoryRingWriter::release(const void* session) {
  std::lock_guard lock(lock_);
  holder_.release(session);
}

void MacVirtualMicrophoneSharedMemoryRingWriter::writeFrame(std::span<const std::uint8_t> bytes) {
  writeFrameFrom(this, bytes);
}

void MacVirtualMicrophoneSharedMemoryRingWriter::writeFrameFrom(const void* session,
                                                                std::span<const std::uint8_t> bytes) {
  auto frame = MacVirtualMicrophoneFrame::decode(bytes);
  if (!frame || frame->channels != 1 || std::lround(frame->sampleRate) != 48'000 || frame->frameCount < 1 ||
      frame->pcm16InterleavedLittleEndian.size() != static_cast<std::size_t>(frame->frameCount) * 2) {
    return;
  }
  std::lock_guard lock(lock_);
  if (!holder_.admits(session, frame->presentationTimeNs)) return;
  std::uint8_t* ring = mapRing();
  if (!ring) return;
  const std::uint64_t sequence = holder_.take(session, frame->sequence, frame->presentationTimeNs);
  const auto count = static_cast<std::uint64_t>(frame->frameCount);
  // A frame longer than the ring keeps its latest samples.
  const std::uint64_t skip = count > kCapacityFrames ? count - kCapacityFrames : 0;
  const std::uint8_t* samples = frame->pcm16InterleavedLittleEndian.data() + skip * 2;
  const std::uint64_t kept = count - skip;
  const std::uint64_t start = (writeFrame_ + skip) % kCapacityFrames;
  const std::uint64_t first = std::min<std::uint64_t>(kCapacityFrames - start, kept);
  std::memcpy(ring + kHeaderBytes + start * 2, samples, first * 2);
  if (kept > first) std::memcpy(ring + kHeaderBytes, samples + first * 2, (kept - first) * 2);
  writeFrame_ += count;
  std::uint8_t stamp[16];
  putU64(stamp, sequence);
  putU64(stamp + 8, frame->presentationTimeNs);
  std::memcpy(ring + 40, stamp, sizeof(stamp));
  // The driver reads without a lock: the position is published last.
  std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(ring + 32))
      .store(writeFrame_, std::memory_order_release);
}

std::uint64_t MacVirtualMicrophoneSharedMemoryRingWriter::writePosition() {
  std::lock_guard lock(lock_);
  return writeFrame_;
}

void MacVirtualMicrophoneSharedMemoryRingWriter::setWritePositionForTesting(std::uint64_t position) {
  std::lock_guard lock(lock_);
  if (mapRing()) writeFrame_ = position;
}

// ---- selection ----

std::unique_ptr<MacVirtualMicrophoneSink> makeMacVirtualMicrophoneInputBridge(
    Runtimes& runtimes, std::shared_ptr<MacVirtualMicrophoneFrameWriting> writer, int outputChannels,
    int maxPendingBuffers, double outputSampleRate) {
  return std::make_unique<MacVirtualMicrophoneInputBridge>(
      runtimes.mediaQueue(MediaRole::audio, "vantrel.virtual-microphone-input"), std::move(writer), outputChannels,
      maxPendingBuffers, outputSampleRate);
}

std::string virtualMicrophoneRingPath(const EnvironmentLookup& environment) {
  if (auto path = environment("VANTREL_VIRTUAL_MIC_RING_PATH")) return *path;
  // The phone's microphone is the user's alone: never a shared folder.
  auto runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime || !runtime->starts_with('/')) return {};
  return *runtime + "/" + std::string(kVirtualMicrophonePrefix) + "vantrel.phone-mic.ring";
}

std::string virtualMicrophoneDriverBundlePath(const EnvironmentLookup& environment) {
  if (auto path = environment("VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE"); path && !path->empty()) return *path;
  return std::string(kVirtualMicrophoneDriverBundle);
}

std::unique_ptr<MacVirtualMicrophoneSink> makeMacVirtualMicrophoneSink(const EnvironmentLookup& environment,
                                                                       Runtimes& runtimes) {
  auto is1 = [&](std::string_view name) { return environment(name) == std::optional<std::string>("1"); };
  if (is1("VANTREL_DISABLE_VIRTUAL_MIC_INPUT")) return std::make_unique<DisabledVirtualMicrophoneSink>();
  if (is1("VANTREL_ENABLE_VIRTUAL_MIC_INPUT")) {
    if (auto socket = environment("VANTREL_VIRTUAL_MIC_SOCKET"); socket && usablePath(*socket)) {
      return makeMacVirtualMicrophoneInputBridge(runtimes,
                                                 MacVirtualMicrophoneUnixDatagramWriter::sessionWriter(
                                                     MacVirtualMicrophoneUnixDatagramWriter::forPath(*socket)));
    }
  } else {
    std::error_code ignored;
    if (!std::filesystem::exists(virtualMicrophoneDriverBundlePath(environment), ignored)) {
      return std::make_unique<DisabledVirtualMicrophoneSink>();
    }
  }
  const std::string ring = virtualMicrophoneRingPath(environment);
  if (!usablePath(ring)) return std::make_unique<DisabledVirtualMicrophoneSink>();
  return makeMacVirtualMicrophoneInputBridge(runtimes, MacVirtualMicrophoneSharedMemoryRingWriter::sessionWriter(
                                                           MacVirtualMicrophoneSharedMemoryRingWriter::forPath(ring)));
}

// ---- the driver's status ----

VirtualMicrophoneRingHeader readVirtualMicrophoneRingHeader(const std::string& path) {
  VirtualMicrophoneRingHeader header;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return header;
  std::uint8_t bytes[56];
  const ssize_t got = ::read(fd, bytes, sizeof(bytes));
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof(bytes))) return header;
  header.valid = std::memcmp(bytes, "VNMP", 4) == 0 && u32(bytes + 4) == 1 && u32(bytes + 8) >= 128 &&
                 u32(bytes + 12) == 48'000 && u32(bytes + 16) == 1 && u32(bytes + 24) == 2;
  header.lastSequence = u64(bytes + 40);
  header.lastWriteTimeNs = u64(bytes + 48);
  return header;
}

}  // namespace vantrel
