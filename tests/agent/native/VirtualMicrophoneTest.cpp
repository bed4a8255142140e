// The virtual microphone: "VNMI" frames, the datagram and ring writers, the
// bridge's conversion and numbering, and which sink the environment picks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "agent/native/VirtualMicrophone.h"
#include "agent/status/PhoneMicrophoneStatus.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/Runtimes.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using test::waitUntil;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace Frame = MacVirtualMicrophoneFrame;

Bytes monoSamples(std::size_t frames, std::uint16_t first = 1) {
  Bytes pcm(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::uint16_t>(first + i);
    pcm[2 * i] = static_cast<std::uint8_t>(value & 0xff);
    pcm[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return pcm;
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t u64At(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// A datagram socket standing in for the driver.
struct DriverSocket {
  explicit DriverSocket(const fs::path& path) : path(path) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  ~DriverSocket() { ::close(fd); }
  std::optional<Bytes> receive() {
    Bytes buffer(70'000);
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
  }
  fs::path path;
  int fd = -1;
  bool bound = false;
};

TEST(VirtualMicrophoneFrameTest, EncodesAndRefusesWhatTheDriverWouldNotRead) {
  const Bytes pcm = monoSamples(480);
  auto frame = Frame::encode(1, 48'000, 1, 99, pcm);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 992u);
  auto decoded = Frame::decode(*frame);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (Frame::Decoded{1, 48'000, 480, 1, 99, pcm}));

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"31 bytes", [](Bytes& b) { b.resize(31); }},
      {"magic", [](Bytes& b) { b[0] = 'X'; }},
      {"version 2", [](Bytes& b) { b[4] = 2; }},
      {"format 2", [](Bytes& b) { b[5] = 2; }},
      {"channels 0", [](Bytes& b) { b[6] = 0; }},
      {"channels 3", [](Bytes& b) { b[6] = 3; }},
      {"rate 7999", [](Bytes& b) { b[8] = 0x3f, b[9] = 0x1f, b[10] = 0, b[11] = 0; }},
      {"rate 96001", [](Bytes& b) { b[8] = 0x81, b[9] = 0x77, b[10] = 0x01, b[11] = 0; }},
      {"frame count 0", [](Bytes& b) { std::memset(&b[12], 0, 4); }},
      {"one byte more", [](Bytes& b) { b.push_back(0); }},
      {"one byte less", [](Bytes& b) { b.pop_back(); }},
  };
  for (const Case& c : cases) {
    Bytes damaged = *frame;
    c.damage(damaged);
    EXPECT_FALSE(Frame::decode(damaged)) << c.name;
  }
  Bytes reserved = *frame;
  reserved[7] = 9;
  EXPECT_TRUE(Frame::decode(reserved));
  EXPECT_FALSE(Frame::encode(3, 48'000, 1, 0, pcm));
  EXPECT_FALSE(Frame::encode(1, 7'999, 1, 0, pcm));
}

TEST(VirtualMicrophoneRingTest, WritesSamplesThenPositionAndWrapsAtTheEnd) {
  test::TemporaryFolder folder;
  const fs::path path = folder / "phone-mic.ring";
  auto ring = MacVirtualMicrophoneSharedMemoryRingWriter::forPath(path);
  EXPECT_EQ(ring, MacVirtualMicrophoneSharedMemoryRingWriter::forPath(path)) << "one writer per path";

  ring->writeFrame(*Frame::encode(1, 48'000, 7, 1234, monoSamples(10)));
  Bytes file = readFile(path);
  ASSERT_EQ(file.size(), 192'128u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "what the phone hears is the user's alone";
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "VNMP");
  const std::uint8_t header[] = {1, 0, 0, 0, 128,  0,    0,    0, 0x80, 0xbb, 0, 0,
                                 1, 0, 0, 0, 0x00, 0x77, 0x01, 0, 2,    0,    0, 0};
  EXPECT_EQ(std::memcmp(file.data() + 4, header, sizeof(header)), 0);
  EXPECT_EQ(u64At(file, 32), 10u);
  EXPECT_EQ(u64At(file, 40), 7u);
  EXPECT_EQ(u64At(file, 48), 1234u);

  // 480 frames at 95,800: 200 at the end of the samples, 280 at the start.
  ring->setWritePositionForTesting(95'800);
  ring->writeFrame(*Frame::encode(1, 48'000, 8, 5678, monoSamples(480, 1000)));
  file = readFile(path);
  EXPECT_EQ(u64At(file, 32), 96'280u);
  EXPECT_EQ(file[128 + 95'800 * 2], 1000 & 0xff);
  EXPECT_EQ(file[128 + 95'999 * 2], (1000 + 199) & 0xff);
  EXPECT_EQ(file[128], (1000 + 200) & 0xff);
  EXPECT_EQ(file[128 + 279 * 2], (1000 + 479) & 0xff);

  // Stereo, another rate: not for the ring.
  Bytes stereo(480 * 4, 0);
  ring->writeFrame(*Frame::encode(2, 48'000, 9, 1, stereo));
  ring->writeFrame(*Frame::encode(1, 44'100, 9, 1, monoSamples(441)));
  EXPECT_EQ(ring->writePosition(), 96'280u);
}

TEST(VirtualMicrophoneRingTest, TwoSessionsNeverInterleaveAndTheSequenceNeverGoesBack) {
  test::TemporaryFolder folder;
  const fs::path path = folder / "phone-mic.ring";
  auto ring = MacVirtualMicrophoneSharedMemoryRingWriter::forPath(path);
  auto first = MacVirtualMicrophoneSharedMemoryRingWriter::sessionWriter(ring);
  auto second = MacVirtualMicrophoneSharedMemoryRingWriter::sessionWriter(ring);
  constexpr std::uint64_t kSecond = 1'000'000'000;

  // Each session numbers its own frames from one; they arrive interleaved.
  struct Step {
    MacVirtualMicrophoneFrameWriting* writer;
    std::uint64_t sequence;
    std::uint64_t timeNs;
    std::uint16_t firstSample;
    std::uint64_t position;  // after the step
    std::uint64_t headerSequence;
  };
  const Step steps[] = {
      {first.get(), 1, 10 * kSecond, 100, 480, 1},
      {second.get(), 1, 10 * kSecond + 5'000'000, 2000, 480, 1},  // dropped: the first holds the ring
      {first.get(), 2, 10 * kSecond + 10'000'000, 100 + 480, 960, 2},
      {second.get(), 2, 10 * kSecond + 15'000'000, 2480, 960, 2},
      // The first falls silent: after a second the other takes over, numbered on.
      {second.get(), 3, 11 * kSecond + 20'000'000, 3000, 1440, 3},
      {first.get(), 3, 11 * kSecond + 25'000'000, 100 + 960, 1440, 3},  // now it is the one dropped
      {second.get(), 4, 11 * kSecond + 30'000'000, 3480, 1920, 4},
  };
  std::uint64_t previousSequence = 0;
  for (const Step& step : steps) {
    step.writer->writeFrame(*Frame::encode(1, 48'000, step.sequence, step.timeNs, monoSamples(480, step.firstSample)));
    const Bytes file = readFile(path);
    EXPECT_EQ(u64At(file, 32), step.position) << step.timeNs;
    EXPECT_EQ(u64At(file, 40), step.headerSequence) << step.timeNs;
    EXPECT_GE(u64At(file, 40), previousSequence) << "the header's sequence went back";
    previousSequence = u64At(file, 40);
  }
  // The ring holds one voice per stretch: the first's 960 samples, then the second's.
  const Bytes file = readFile(path);
  EXPECT_EQ(file[128 + 0], 100 & 0xff);
  EXPECT_EQ(file[128 + 959 * 2], (100 + 959) & 0xff);
  EXPECT_EQ(file[128 + 960 * 2], 3000 & 0xff);
  EXPECT_EQ(file[128 + 1440 * 2], 3480 & 0xff);

  // A session that ends gives the ring up at once; a new one restarting at 1 is numbered on.
  second.reset();
  auto third = MacVirtualMicrophoneSharedMemoryRingWriter::sessionWriter(ring);
  third->writeFrame(*Frame::encode(1, 48'000, 1, 11 * kSecond + 35'000'000, monoSamples(480, 5000)));
  const Bytes after = readFile(path);
  EXPECT_EQ(u64At(after, 32), 2400u);
  EXPECT_EQ(u64At(after, 40), 5u);
  EXPECT_EQ(after[128 + 1920 * 2], 5000 & 0xff);
}

TEST(VirtualMicrophoneRingTest, ARingPathThatIsNotOurOwnPlainFileIsNeverWritten) {
  test::TemporaryFolder folder;
  const fs::path victim = folder / "victim";
  { std::ofstream(victim) << "precious"; }
  const fs::path symlinked = folder / "symlinked.ring";
  fs::create_symlink(victim, symlinked);
  const fs::path hardLinked = folder / "hardlinked.ring";
  fs::create_hard_link(victim, hardLinked);
  const fs::path directory = folder / "directory.ring";
  fs::create_directory(directory);
  for (const fs::path& path : {symlinked, hardLinked, directory}) {
    auto ring = MacVirtualMicrophoneSharedMemoryRingWriter::forPath(path);
    ring->writeFrame(*Frame::encode(1, 48'000, 1, 1, monoSamples(480)));
    EXPECT_EQ(ring->writePosition(), 0u) << path;
  }
  EXPECT_EQ(readFile(victim).size(), std::string("precious").size());
}

TEST(VirtualMicrophoneDatagramTest, SendsEachFrameAsOneDatagramUpToTheLimit) {
  test::TemporaryFolder folder;
  DriverSocket driver(folder / "mic.sock");
  ASSERT_TRUE(driver.bound);
  MacVirtualMicrophoneUnixDatagramWriter writer(driver.path);
  Bytes stereo(480 * 4, 1);
  auto frame = Frame::encode(2, 48'000, 3, 1, stereo);
  writer.writeFrame(*frame);
  EXPECT_EQ(driver.receive(), frame) << "stereo goes to the driver as it is";

  Bytes limit(MacVirtualMicrophoneUnixDatagramWriter::kMaxFrameBytes, 2);
  writer.writeFrame(limit);
  EXPECT_EQ(driver.receive()->size(), limit.size());
  Bytes over(MacVirtualMicrophoneUnixDatagramWriter::kMaxFrameBytes + 1, 3);
  writer.writeFrame(over);
  writer.writeFrame(*frame);
  EXPECT_EQ(driver.receive(), frame) << "the oversize one never went";

  // No driver listening: lost, and the next frame tries again.
  MacVirtualMicrophoneUnixDatagramWriter nobody(folder / "nobody.sock");
  nobody.writeFrame(*frame);
}

// The driver's socket hears one session at a time, as the ring does: two
// phone-audio sessions never interleave there.
TEST(VirtualMicrophoneDatagramTest, TwoSessionsNeverInterleaveInTheDriversSocket) {
  test::TemporaryFolder folder;
  DriverSocket driver(folder / "mic.sock");
  ASSERT_TRUE(driver.bound);
  auto socket = MacVirtualMicrophoneUnixDatagramWriter::forPath(driver.path);
  EXPECT_EQ(socket, MacVirtualMicrophoneUnixDatagramWriter::forPath(driver.path)) << "one writer per socket";
  std::shared_ptr<MacVirtualMicrophoneFrameWriting> sessions[] = {
      MacVirtualMicrophoneUnixDatagramWriter::sessionWriter(socket),
      MacVirtualMicrophoneUnixDatagramWriter::sessionWriter(socket)};
  constexpr std::uint64_t kMs = 1'000'000;
  // Each session numbers its own frames from one; the driver gets the holder's, renumbered.
  struct Sent {
    std::size_t session;
    std::uint64_t sequence;
    std::uint64_t timeMs;
    std::optional<std::uint64_t> sent;
  };
  const Sent frames[] = {
      {0, 1, 10'000, 1},  {1, 1, 10'005, {}},  // the first holds the socket
      {0, 2, 10'010, 2},  {1, 2, 10'015, {}},
      {1, 3, 11'020, 3},  // the first fell silent a second ago: the other takes over, numbered on
      {0, 3, 11'025, {}}, {1, 4, 11'030, 4},
  };
  for (const Sent& f : frames) {
    const Bytes samples = monoSamples(480, static_cast<std::uint16_t>(f.timeMs));
    sessions[f.session]->writeFrame(*Frame::encode(1, 48'000, f.sequence, f.timeMs * kMs, samples));
    if (!f.sent) continue;
    // Datagrams keep their order: a dropped frame that went through is read here.
    auto got = Frame::decode(driver.receive().value_or(Bytes{}));
    ASSERT_TRUE(got) << f.timeMs;
    EXPECT_EQ(got->sequence, *f.sent) << f.timeMs;
    EXPECT_EQ(got->pcm16InterleavedLittleEndian, samples) << f.timeMs;
  }

  // A session that ends gives the socket up at once; a new one restarting at 1 is numbered on.
  sessions[1].reset();
  auto third = MacVirtualMicrophoneUnixDatagramWriter::sessionWriter(socket);
  third->writeFrame(*Frame::encode(1, 48'000, 1, 11'035 * kMs, monoSamples(480, 5000)));
  auto after = Frame::decode(driver.receive().value_or(Bytes{}));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->sequence, 5u);
  EXPECT_EQ(after->pcm16InterleavedLittleEndian, monoSamples(480, 5000));
}

TEST(VirtualMicrophoneBridgeTest, ConvertsToMono48kAndNumbersFramesFromOneAfterEachReset) {
  IoContextMainExecutor main;
  Runtimes runtimes(main);
  test::TemporaryFolder folder;
  DriverSocket driver(folder / "mic.sock");
  ASSERT_TRUE(driver.bound);
  auto sink = makeMacVirtualMicrophoneInputBridge(
      runtimes, std::make_shared<MacVirtualMicrophoneUnixDatagramWriter>(driver.path));

  MacAudioPCMBuffer mono48{48'000, {std::vector<float>(480, 0.5f)}};
  sink->write(mono48);
  sink->write(mono48);
  auto first = Frame::decode(*driver.receive());
  auto second = Frame::decode(*driver.receive());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->sequence, 1u);
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_EQ(first->frameCount, 480);
  EXPECT_EQ(first->pcm16InterleavedLittleEndian.size(), 960u);
  EXPECT_GT(second->presentationTimeNs, 0u);

  // Stereo at 44.1 kHz becomes 48 kHz mono.
  MacAudioPCMBuffer stereo44{44'100, {std::vector<float>(441, 0.25f), std::vector<float>(441, 0.25f)}};
  sink->write(stereo44);
  auto converted = Frame::decode(*driver.receive());
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->channels, 1);
  EXPECT_EQ(converted->sampleRate, 48'000);
  EXPECT_NEAR(converted->frameCount, 480, 2);

  sink->reset();
  sink->write(mono48);
  EXPECT_EQ(Frame::decode(*driver.receive())->sequence, 1u);
}

TEST(VirtualMicrophoneSinkTest, TheEnvironmentAndTheDriverBundleChooseTheSink) {
  IoContextMainExecutor main;
  Runtimes runtimes(main);
  test::TemporaryFolder folder;
  const fs::path bundle = folder / "VantrelPhoneMic.driver";
  fs::create_directory(bundle);
  const std::string ring = (folder / "mic.ring").string();
  const std::string absent = (folder / "absent.driver").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> environment;
    bool enabled;
  };
  const Case cases[] = {
      {"no switch, no driver", {{"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", absent}}, false},
      {"driver installed",
       {{"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", bundle.string()}, {"VANTREL_VIRTUAL_MIC_RING_PATH", ring}},
       true},
      {"disable wins",
       {{"VANTREL_DISABLE_VIRTUAL_MIC_INPUT", "1"},
        {"VANTREL_ENABLE_VIRTUAL_MIC_INPUT", "1"},
        {"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", bundle.string()}},
       false},
      {"enable without a driver",
       {{"VANTREL_ENABLE_VIRTUAL_MIC_INPUT", "1"},
        {"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", absent},
        {"VANTREL_VIRTUAL_MIC_RING_PATH", ring}},
       true},
      {"\"true\" is no switch",
       {{"VANTREL_ENABLE_VIRTUAL_MIC_INPUT", "true"}, {"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", absent}},
       false},
      {"relative ring",
       {{"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", bundle.string()}, {"VANTREL_VIRTUAL_MIC_RING_PATH", "mic.ring"}},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(makeMacVirtualMicrophoneSink(environmentFrom(c.environment), runtimes)->enabled(), c.enabled) << c.name;
  }
  EXPECT_FALSE(fs::exists(ring)) << "choosing a sink opens nothing";

  // The socket switch with a relative socket path falls back to the ring.
  DriverSocket driver(folder / "mic.sock");
  auto viaSocket = makeMacVirtualMicrophoneSink(environmentFrom({{"VANTREL_ENABLE_VIRTUAL_MIC_INPUT", "1"},
                                                                 {"VANTREL_VIRTUAL_MIC_SOCKET", driver.path.string()}}),
                                                runtimes);
  viaSocket->write({48'000, {std::vector<float>(480, 0.1f)}});
  EXPECT_TRUE(driver.receive());
  // Another session's sink on the same socket waits while this one speaks.
  auto otherSession =
      makeMacVirtualMicrophoneSink(environmentFrom({{"VANTREL_ENABLE_VIRTUAL_MIC_INPUT", "1"},
                                                    {"VANTREL_VIRTUAL_MIC_SOCKET", driver.path.string()}}),
                                   runtimes);
  otherSession->write({48'000, {std::vector<float>(480, 0.9f)}});
  for (int i = 0; i < 3; ++i) viaSocket->write({48'000, {std::vector<float>(480, 0.1f)}});
  for (int i = 0; i < 3; ++i) {
    auto frame = Frame::decode(driver.receive().value_or(Bytes{}));
    ASSERT_TRUE(frame) << i;
    EXPECT_EQ(frame->sequence, 2u + static_cast<unsigned>(i)) << "the other session's voice came between";
  }
  auto relative = makeMacVirtualMicrophoneSink(environmentFrom({{"VANTREL_ENABLE_VIRTUAL_MIC_INPUT", "1"},
                                                                {"VANTREL_VIRTUAL_MIC_SOCKET", "mic.sock"},
                                                                {"VANTREL_VIRTUAL_MIC_RING_PATH", ring}}),
                                               runtimes);
  relative->write({48'000, {std::vector<float>(480, 0.1f)}});
  EXPECT_TRUE(waitUntil("the ring file", [&] { return fs::exists(ring); }));
}

TEST(VirtualMicrophoneSinkTest, TheDefaultRingIsAPrivateFileInTheRuntimeFolder) {
  IoContextMainExecutor main;
  Runtimes runtimes(main);
  test::TemporaryFolder folder;
  const fs::path runtime = folder / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path bundle = folder / "VantrelPhoneMic.driver";
  fs::create_directory(bundle);
  // An existing file another agent left readable by all is tightened.
  const fs::path expected = runtime / "dev.vantrel.vantrel.phone-mic.ring";
  { std::ofstream(expected) << "old"; }
  fs::permissions(expected, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const auto environment =
      environmentFrom({{"XDG_RUNTIME_DIR", runtime.string()}, {"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", bundle.string()}});
  EXPECT_EQ(virtualMicrophoneRingPath(environment), expected.string());
  auto sink = makeMacVirtualMicrophoneSink(environment, runtimes);
  ASSERT_TRUE(sink->enabled());
  sink->write({48'000, {std::vector<float>(480, 0.1f)}});
  struct stat info {};
  ASSERT_TRUE(waitUntil("the ring at its full size",
                        [&] { return ::stat(expected.c_str(), &info) == 0 && info.st_size == 192'128; }));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Without a runtime folder there is no ring, never a shared folder.
  EXPECT_EQ(virtualMicrophoneRingPath(environmentFrom({})), "");
  EXPECT_EQ(virtualMicrophoneRingPath(environmentFrom({{"XDG_RUNTIME_DIR", "relative"}})), "");
  EXPECT_FALSE(
      makeMacVirtualMicrophoneSink(environmentFrom({{"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", bundle.string()}}), runtimes)
          ->enabled());
  // The variable still decides where.
  EXPECT_EQ(virtualMicrophoneRingPath(environmentFrom(
                {{"XDG_RUNTIME_DIR", runtime.string()}, {"VANTREL_VIRTUAL_MIC_RING_PATH", "/elsewhere/mic.ring"}})),
            "/elsewhere/mic.ring");
}

TEST(VirtualMicrophoneStatusTest, TheLineSaysWhetherTheDriverIsThereChosenAndHearing) {
  test::TemporaryFolder folder;
  const fs::path bundle = folder / "VantrelPhoneMic.driver";
  fs::create_directory(bundle);
  const fs::path ring = folder / "mic.ring";
  auto environment = [&](const fs::path& driver) {
    return environmentFrom(
        {{"VANTREL_VIRTUAL_MIC_DRIVER_BUNDLE", driver.string()}, {"VANTREL_VIRTUAL_MIC_RING_PATH", ring.string()}});
  };
  const std::optional<std::string> chosen{std::string(kVirtualMicrophoneDeviceIdentifier)};
  EXPECT_EQ(phoneMicrophoneStatusText(probePhoneMicrophone(environment(folder / "none"), 1, chosen)),
            "Vantrel iPhone Microphone is not installed on this Mac.");
  EXPECT_EQ(phoneMicrophoneStatusText(probePhoneMicrophone(environment(bundle), 1, "other")),
            "Vantrel iPhone Microphone is available but not selected as the Mac input, waiting for the first live "
            "mic session.");

  // A frame written at 10 s (sequence 12), read at several ages.
  auto writer = MacVirtualMicrophoneSharedMemoryRingWriter::forPath(ring);
  writer->writeFrame(*Frame::encode(1, 48'000, 12, 10'000'000'000, monoSamples(480)));
  struct Case {
    std::uint64_t now;
    std::string line;
  };
  const Case cases[] = {
      {10'400'000'000, "Vantrel iPhone Microphone is selected as the Mac input, last packet 0.4s ago."},
      {13'500'000'000, "Vantrel iPhone Microphone is selected as the Mac input, waiting for live iPhone mic audio."},
      {9'000'000'000, "Vantrel iPhone Microphone is selected as the Mac input, waiting for live iPhone mic audio."},
  };
  for (const Case& c : cases) {
    const auto status = probePhoneMicrophone(environment(bundle), c.now, chosen);
    EXPECT_EQ(phoneMicrophoneStatusText(status), c.line) << c.now;
    EXPECT_EQ(status.lastSequence, 12u);
  }
}

}  // namespace
}  // namespace vantrel
