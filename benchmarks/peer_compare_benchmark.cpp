// The running agent's screen beside x11vnc on the same X display, as a
// person choosing between them would feel it. This program paints the
// display itself (one window over the whole screen) and stamps every change
// with an index that each receiver reads back from its decoded pixels, so
// latency runs from the change on screen to the pixels at the controller,
// on one clock. Three receivers take turns:
//   native   a native video session on the agent's local API, answered by
//            the test suite's controller peer (reassembly, libavcodec)
//   webrtc   a WebRTC session, the screen as a video track, same peer
//   x11vnc   a libvncclient reader that keeps asking for incremental updates
// and three scenes: motion (the whole window repaints 60 times a second),
// small (a 64x64 square changes once every 200 ms on a still screen) and
// still (nothing changes: what a session open on an idle desktop costs).
// Before any session, the idle agent's own CPU.
//
//   DISPLAY=:N peer_compare_benchmark --seconds S --base URL --tokens DIR
//       --agent-pid PID --vnc-port PORT --vnc-pid PID
//
// Prints, per path and scene, the changes delivered a second, change to
// decoded latency (median, p95), the host process's CPU (% of one core, from
// /proc over the measured seconds), the video bytes the receiver took a
// second, and each figure against x11vnc's. benchmarks/peer_compare.sh
// starts the display, the agent and x11vnc. Loopback only.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/GlassToGlass.h"
#include "benchmarks/LocalAgentClient.h"
#include "benchmarks/SocketBytes.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/UUID.h"
#include "core/realtime/DataChannel.h"
#include "core/storage/TestProcess.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/ControllerTestPeer.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/LocalAgentRequest.h"
#include "tests/support/LocalStreamingSession.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/XTestServer.h"

// Last: their macros (None, Bool, Status, TRUE) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <rfb/rfbclient.h>

namespace vantrel::glass {
namespace {

using namespace std::chrono_literals;

enum class Scene { motion, small, still };
constexpr std::array kScenes{Scene::motion, Scene::small, Scene::still};
const char* sceneName(Scene scene) {
  switch (scene) {
    case Scene::motion: return "motion";
    case Scene::small: return "small";
    case Scene::still: break;
  }
  return "still";
}

// Where a scene's stamp sits on a screen of the given size: along the top
// edge over the motion, or filling most of the small square in the middle.
constexpr int kSquare = 64;
StampLayout stampLayout(Scene scene, int width, int height) {
  if (scene == Scene::motion) return {};
  return {width / 2 / 16 * 16, height / 2 / 16 * 16, kSquare / 4, 4};
}

// When each stamp went on screen, and how long until a receiver first
// showed it. Painted from the painter's thread, seen from a receiver's.
class StampClock {
 public:
  void painted(int index) {
    std::lock_guard lock(mutex_);
    paintedNs_[static_cast<std::size_t>(index)] = nowNs();
    counted_[static_cast<std::size_t>(index)] = measuring_;
    if (measuring_) ++changes_;
  }
  void seen(int index) {
    const std::uint64_t now = nowNs();
    std::lock_guard lock(mutex_);
    if (index < 0) {
      ++unstamped_;
      return;
    }
    auto& painted = paintedNs_[static_cast<std::size_t>(index)];
    if (painted == 0) return;  // shown before, or painted before the scene
    // Only what was painted while measuring: the figures' changes are those.
    if (measuring_ && counted_[static_cast<std::size_t>(index)])
      latencies_.push_back(static_cast<double>(now - painted) / 1e6);
    painted = 0;
  }
  // A scene starts: nothing painted before it counts.
  void reset() {
    std::lock_guard lock(mutex_);
    paintedNs_.fill(0);
    latencies_.clear();
    unstamped_ = 0;
    measuring_ = false;
  }
  void measure() {
    std::lock_guard lock(mutex_);
    latencies_.clear();
    unstamped_ = 0;
    changes_ = 0;
    measuring_ = true;
  }
  std::vector<double> latencies() {
    std::lock_guard lock(mutex_);
    measuring_ = false;
    return latencies_;
  }
  std::int64_t unstamped() {
    std::lock_guard lock(mutex_);
    return unstamped_;
  }
  std::int64_t changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::array<std::uint64_t, 256> paintedNs_{};
  std::array<bool, 256> counted_{};
  std::vector<double> latencies_;
  std::int64_t unstamped_ = 0;
  std::int64_t changes_ = 0;  // painted while measuring
  bool measuring_ = false;
};

// One window over the whole screen, painted from a thread of its own.
class Painter {
 public:
  explicit Painter(StampClock& clock) : clock_(clock) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      std::fprintf(stderr, "no X display (DISPLAY) to paint\n");
      std::exit(1);
    }
    const int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect, &attributes);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    makePattern(screen);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Painter() {
    stop();
    XCloseDisplay(display_);
  }
  int width() const { return width_; }
  int height() const { return height_; }

  // Puts another client's window above this one and the pointer at (x, y)
  // on the screen; only while nothing is painted.
  void raiseAndPoint(unsigned long window, int x, int y) {
    stop();
    XRaiseWindow(display_, window);
    XWarpPointer(display_, 0, RootWindow(display_, DefaultScreen(display_)), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  void start(Scene scene) {
    stop();
    clock_.reset();
    running_ = true;
    thread_ = std::thread([this, scene] { paint(scene); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr int kPan = 512;

  // Colour bands and a grid, wider than the screen by the pan's reach, kept
  // on the server: a motion step is one copy from it.
  void makePattern(int screen) {
    const int width = width_ + kPan;
    pattern_ = XCreatePixmap(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height_),
                             static_cast<unsigned>(DefaultDepth(display_, screen)));
    auto* pixels = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * height_ * 4));
    XImage* image =
        XCreateImage(display_, DefaultVisual(display_, screen), static_cast<unsigned>(DefaultDepth(display_, screen)),
                     ZPixmap, 0, pixels, static_cast<unsigned>(width), static_cast<unsigned>(height_), 32, 0);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool line = x % 64 == 0 || y % 64 == 0;
        const unsigned r = static_cast<unsigned>(x * 255 / width);
        const unsigned g = static_cast<unsigned>(y * 255 / height_);
        const unsigned b = static_cast<unsigned>((x / 32 + y / 32) % 2 ? 200 : 60);
        XPutPixel(image, x, y, line ? 0x202020 : (r << 16) | (g << 8) | b);
      }
    }
    XPutImage(display_, pattern_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height_));
    XDestroyImage(image);
  }

  void stampAt(int index, const StampLayout& layout) {
    forEachStampBlock(index, layout, [this](int x, int y, int size, bool bright) {
      XSetForeground(display_, gc_, bright ? 0xffffff : 0x000000);
      XFillRectangle(display_, window_, gc_, x, y, static_cast<unsigned>(size), static_cast<unsigned>(size));
    });
  }

  void paint(Scene scene) {
    const StampLayout layout = stampLayout(scene, width_, height_);
    const auto period = scene == Scene::motion ? std::chrono::nanoseconds(1'000'000'000 / 60) : 200ms;
    auto copy = [this](int offset) {
      XCopyArea(display_, pattern_, window_, gc_, offset, 0, static_cast<unsigned>(width_),
                static_cast<unsigned>(height_), 0, 0);
    };
    if (scene != Scene::motion) {
      copy(0);
      XSync(display_, False);
    }
    if (scene == Scene::still) return;
    auto next = Clock::now();
    for (int n = 0; running_; ++n) {
      std::this_thread::sleep_until(next);
      next += period;
      if (next < Clock::now()) next = Clock::now();
      const int index = n % 256;
      if (scene == Scene::motion) {
        copy(n * 8 % kPan);
      } else {
        // The square's own colour changes too, beside its stamp.
        XSetForeground(display_, gc_, 0x3060c0u + static_cast<unsigned>(n % 8) * 0x181000u);
        XFillRectangle(display_, window_, gc_, layout.x, layout.y, kSquare, kSquare);
      }
      stampAt(index, layout);
      // On screen once the server has drawn it.
      XSync(display_, False);
      clock_.painted(index);
    }
  }

  StampClock& clock_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Pixmap pattern_ = 0;
  GC gc_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

struct Result {
  Figures figures;
  double cpuPercent = 0;
  std::string busiestThreads;  // "name %, ..." of the host's threads
  double bytesPerSecond = 0;
  std::int64_t unstamped = 0;
};

struct Arguments {
  int seconds = 5;
  std::string base;
  std::string tokens;
  pid_t agentPid = 0;
  int vncPort = 0;
  pid_t vncPid = 0;
  int pointerMoves = 0;  // input while streaming; none: not measured
  int keyPresses = 0;
  bool inputOnly = false;  // the input part alone, without the scenes
};

Arguments parse(int argc, char** argv) {
  Arguments a;
  std::map<std::string, std::string> values;
  for (int i = 1; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
  a.seconds = std::max(1, std::atoi(values["--seconds"].c_str()));
  a.base = values["--base"];
  a.tokens = values["--tokens"];
  a.agentPid = static_cast<pid_t>(std::atoi(values["--agent-pid"].c_str()));
  a.vncPort = std::atoi(values["--vnc-port"].c_str());
  a.vncPid = static_cast<pid_t>(std::atoi(values["--vnc-pid"].c_str()));
  a.pointerMoves = std::clamp(std::atoi(values["--pointer-moves"].c_str()), 0, 100'000);
  a.keyPresses = std::clamp(std::atoi(values["--key-presses"].c_str()), 0, 100'000);
  a.inputOnly = values["--input-only"] == "1";
  if (!a.base.starts_with("http://127.") || a.tokens.empty() || a.agentPid <= 0 || a.vncPort <= 0 || a.vncPid <= 0) {
    std::fprintf(stderr,
                 "usage: %s --seconds S --base http://127.0.0.1:PORT --tokens DIR --agent-pid PID --vnc-port PORT "
                 "--vnc-pid PID [--pointer-moves N --key-presses N --input-only 1]\n",
                 argv[0]);
    std::exit(2);
  }
  return a;
}

// Where the host's CPU went: its four busiest threads over the scene, as %
// of one core (threads of one name summed).
std::string busiestThreads(const std::map<std::string, std::pair<std::string, double>>& before,
                           const std::map<std::string, std::pair<std::string, double>>& after, double seconds) {
  std::map<std::string, double> byName;
  for (const auto& [id, thread] : after) {
    const auto earlier = before.find(id);
    byName[thread.first] += thread.second - (earlier == before.end() ? 0 : earlier->second.second);
  }
  std::vector<std::pair<double, std::string>> ranked;
  for (const auto& [name, used] : byName) ranked.emplace_back(used, name);
  std::sort(ranked.rbegin(), ranked.rend());
  std::string out;
  for (std::size_t i = 0; i < std::min<std::size_t>(4, ranked.size()); ++i) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", ranked[i].second.c_str(),
                  ranked[i].first / seconds * 100);
    out += part;
  }
  return out;
}

// One scene through a receiver that is already streaming: painted a second
// to settle, then measured. `wait` runs the receiver for a while, `bytes`
// is what it has taken so far.
Result measure(Painter& painter, StampClock& clock, Scene scene, const Arguments& args, pid_t host,
               const std::function<void(std::chrono::milliseconds)>& wait,
               const std::function<std::uint64_t()>& bytes) {
  painter.start(scene);
  wait(1s);
  clock.measure();
  const double cpu = test::cpuSeconds(host);
  const auto threadsBefore = test::threadCpuSeconds(host);
  const std::uint64_t bytesBefore = bytes();
  const auto begin = Clock::now();
  wait(std::chrono::seconds(args.seconds));
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  Result result;
  result.cpuPercent = (test::cpuSeconds(host) - cpu) / seconds * 100;
  result.busiestThreads = busiestThreads(threadsBefore, test::threadCpuSeconds(host), seconds);
  result.bytesPerSecond = static_cast<double>(bytes() - bytesBefore) / seconds;
  painter.stop();
  wait(300ms);  // the last changes land
  result.unstamped = clock.unstamped();
  result.figures = figures(clock.latencies(), clock.changes(), seconds);
  return result;
}

// A native video or WebRTC session on the agent, both scenes.
std::map<Scene, Result> runAgent(Painter& painter, StampClock& clock, const Arguments& args,
                                 const std::string& transport) {
  std::map<Scene, Result> results;
  IoContextMainExecutor main;
  CurlTransport http(test::httpRuntime());
  const auto controller = DeviceIdentity::generate();
  auto opened = test::openLocalSession(http, args.base, args.tokens, controller, transport);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s session: %s\n", transport.c_str(), opened.error().c_str());
    return results;
  }
  std::mutex sceneMutex;
  StampLayout layout;
  std::atomic<bool> sizeShown{false};
  test::ControllerTestPeer::Options options{
      args.base, opened->token, controller, opened->hostKey, opened->session.id, {}, 0, 0, false};
  options.onPicture = [&](const VideoFrameBuffer& picture) {
    StampLayout at;
    {
      std::lock_guard lock(sceneMutex);
      at = layout;
    }
    if (picture.width != painter.width()) {
      // A scaled stream: the stamp scales with it.
      if (!sizeShown.exchange(true))
        std::printf("  (%s pictures are %dx%d)\n", transport.c_str(), picture.width, picture.height);
      const auto scale = [&](int v) { return v * picture.width / painter.width(); };
      at = {scale(at.x), scale(at.y), scale(at.block), at.columns};
    }
    clock.seen(stampOf(picture, at));
  };
  std::string whyNot;
  auto peer = test::ControllerTestPeer::start(main, std::move(options), whyNot);
  if (!peer) {
    std::fprintf(stderr, "controller peer: %s\n", whyNot.c_str());
    return results;
  }
  if (!peer->waitFor(
          "the first picture", [&] { return !peer->decodedFrames().empty(); }, 30s)) {
    std::fprintf(stderr, "the %s session streamed nothing\n", transport.c_str());
    return results;
  }
  const auto wait = [&](std::chrono::milliseconds time) {
    (void)peer->waitFor(
        "time", [] { return false; }, time);
  };
  const auto bytes = [&] {
    std::uint64_t total = 0;
    for (const auto& frame : peer->decodedFrames()) total += static_cast<std::uint64_t>(frame.payloadBytes);
    return total;
  };
  for (Scene scene : kScenes) {
    {
      std::lock_guard lock(sceneMutex);
      layout = stampLayout(scene, painter.width(), painter.height());
    }
    results[scene] = measure(painter, clock, scene, args, args.agentPid, wait, bytes);
  }
  const std::vector<HttpHeader> auth{{"Authorization", "Bearer " + opened->token}};
  (void)test::sendToLocalAgent(http, args.base, "POST", "/v1/controllers/sessions/" + opened->session.id + "/end", auth,
                               "{}");
  peer->close();
  return results;
}

// ---- x11vnc through libvncclient ----

int kClockTag;
struct VncReader {
  StampClock* clock = nullptr;
  std::mutex mutex;
  StampLayout layout;
  std::vector<std::uint8_t> luma;
};

void quiet(const char*, ...) {}

// BT.601 studio-range luma, as the encoders' input conversion gives it.
std::uint8_t lumaOf(const std::uint8_t* rgbx) {
  return static_cast<std::uint8_t>(16 + (66 * rgbx[0] + 129 * rgbx[1] + 25 * rgbx[2] + 128) / 256);
}

void onVncUpdate(rfbClient* client) {
  auto* reader = static_cast<VncReader*>(rfbClientGetClientData(client, &kClockTag));
  StampLayout layout;
  {
    std::lock_guard lock(reader->mutex);
    layout = reader->layout;
  }
  // Only the stamp's rows are converted.
  const int rows = layout.y + layout.block * 3;
  const int width = client->width;
  if (rows > client->height) return;
  reader->luma.resize(static_cast<std::size_t>(width) * rows);
  for (int y = layout.y; y < rows; ++y) {
    const std::uint8_t* line = client->frameBuffer + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) reader->luma[static_cast<std::size_t>(y) * width + x] = lumaOf(line + x * 4);
  }
  reader->clock->seen(stampOf(reader->luma.data(), width, width, rows, layout));
}

std::map<Scene, Result> runVnc(Painter& painter, StampClock& clock, const Arguments& args) {
  std::map<Scene, Result> results;
  rfbClientLog = quiet;
  rfbClientErr = quiet;
  rfbClient* client = rfbGetClient(8, 3, 4);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = args.vncPort;
  client->FinishedFrameBufferUpdate = onVncUpdate;
  VncReader reader;
  reader.clock = &clock;
  rfbClientSetClientData(client, &kClockTag, &reader);
  if (!rfbInitClient(client, nullptr, nullptr)) {  // frees the client
    std::fprintf(stderr, "x11vnc on port %d did not take the connection\n", args.vncPort);
    return results;
  }
  // libvncclient asks for the next incremental update after each one.
  std::atomic<bool> reading{true};
  std::atomic<bool> failed{false};
  std::thread thread([&] {
    while (reading) {
      const int ready = WaitForMessage(client, 50'000);
      if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client))) {
        failed = true;
        return;
      }
    }
  });
  const auto wait = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
  const auto bytes = [&] { return benchmarks::socketBytesReceived(client->sock); };
  for (Scene scene : kScenes) {
    {
      std::lock_guard lock(reader.mutex);
      reader.layout = stampLayout(scene, painter.width(), painter.height());
    }
    results[scene] = measure(painter, clock, scene, args, args.vncPid, wait, bytes);
  }
  reading = false;
  thread.join();
  if (failed) std::fprintf(stderr, "the x11vnc connection failed during the run\n");
  std::free(client->frameBuffer);
  rfbClientCleanup(client);
  return results;
}

// ---- input while the screen streams ----

void printInput(const char* name, std::vector<double> millis, int sent) {
  if (millis.empty()) {
    std::printf("  %-34s none of %d arrived\n", name, sent);
    return;
  }
  std::sort(millis.begin(), millis.end());
  std::printf("  %-34s p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  (%zu of %d arrived)\n", name,
              bench::percentile(millis, 0.50), bench::percentile(millis, 0.95), bench::percentile(millis, 0.99),
              millis.size(), sent);
}

// One input at a time: `send` it, then wait for the X test client to log
// `line`. Each one's time from just before its send to the line.
std::vector<double> timeInput(test::XTestClient& client, int count, const char* line,
                              const std::function<void(int i, Clock::time_point& sentAt)>& send) {
  std::vector<double> millis;
  millis.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::size_t from = client.lineCount();
    Clock::time_point sentAt;
    send(i, sentAt);
    if (!client.waitForLine(line, from, 2s)) continue;
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
  }
  return millis;
}

// Pointer moves (right and left by one, so it stays put) and key presses
// ("a") into the X test client's window while a native session streams
// the painted motion around it: through the session's input channel, then
// as sealed commands on the local API.
void runInput(Painter& painter, const Arguments& args) {
  const char* display = std::getenv("DISPLAY");
  auto client = test::XTestClient::start(display ? display : "", "Input target");
  if (!client) return;
  // Its window is at (100, 100), 400x300; keys go where the pointer is.
  painter.raiseAndPoint(client->windowId(), 300, 250);
  painter.start(Scene::motion);

  IoContextMainExecutor main;
  CurlTransport http(test::httpRuntime());
  const auto identity = DeviceIdentity::generate();
  auto opened = test::openLocalSession(http, args.base, args.tokens, identity, "native_videotoolbox");
  if (!opened.ok()) {
    std::fprintf(stderr, "input session: %s\n", opened.error().c_str());
    return;
  }
  std::string whyNot;
  auto peer = test::ControllerTestPeer::start(
      main, {args.base, opened->token, identity, opened->hostKey, opened->session.id, {}, 0, 0, false}, whyNot);
  const std::string input(VantrelDataChannelLabel::input);
  if (!peer ||
      !peer->waitFor(
          "streaming, input open", [&] { return !peer->decodedFrames().empty() && peer->channelOpen(input); }, 30s)) {
    std::fprintf(stderr, "the input session never streamed\n");
    return;
  }
  const auto move = [](int i) {
    return JSONObject{{"deltaX", JSONValue::number(i % 2 == 0 ? 1 : -1)}, {"deltaY", JSONValue::number(0)}};
  };
  const JSONObject key{{"text", JSONValue::string("a")}};
  std::printf("input while a native session streams the motion (one at a time, send to the X client's event):\n");
  const auto keyPayload = [&](int) { return key; };
  const auto onChannel = [&](const char* type, const std::function<JSONObject(int)>& payload) {
    return [&, type, payload](int n, Clock::time_point& sentAt) {
      main.poll();
      sentAt = Clock::now();
      peer->sendSealedCommand(input, type, payload(n), std::string(type) + "-" + randomUUIDString(), false);
    };
  };
  printInput("pointer move, input channel",
             timeInput(*client, args.pointerMoves, "motion", onChannel("pointer_move", move)), args.pointerMoves);
  printInput("key press, input channel",
             timeInput(*client, args.keyPresses, "key_press", onChannel("keyboard_text", keyPayload)), args.keyPresses);
  // The same session with nothing moving: what the streaming adds.
  painter.stop();
  printInput("pointer move, input channel, still",
             timeInput(*client, args.pointerMoves, "motion", onChannel("pointer_move", move)), args.pointerMoves);
  painter.start(Scene::motion);

  // The same through the local API, each command on a connection of its own.
  bench::ApprovedController controller;
  controller.port = static_cast<std::uint16_t>(std::atoi(args.base.substr(args.base.rfind(':') + 1).c_str()));
  controller.identity = identity;
  controller.authorization = "Bearer " + opened->token;
  controller.hostKey = opened->hostKey;
  const std::string target = "/v1/controllers/sessions/" + opened->session.id + "/commands";
  std::atomic<int> failed{0};
  int replayId = 0;
  std::future<void> replying;
  const auto onRoute = [&](const char* type, const std::function<JSONObject(int)>& payload) {
    return [&, type, payload](int n, Clock::time_point& sentAt) {
      if (replying.valid()) replying.wait();
      const std::string body =
          controller.sealedCommand(opened->session.id, type, payload(n), "route-" + std::to_string(++replayId));
      std::promise<Clock::time_point> sent;
      auto sending = sent.get_future();
      // Its own thread: the event may come before the reply has ended.
      replying = std::async(std::launch::async, [&, body, sent = std::move(sent)]() mutable {
        sent.set_value(Clock::now());
        auto reply = controller.send("POST", target, body);
        if (!reply || reply->status != 201) ++failed;
      });
      sentAt = sending.get();
    };
  };
  printInput("pointer move, sealed local API",
             timeInput(*client, args.pointerMoves, "motion", onRoute("pointer_move", move)), args.pointerMoves);
  printInput("key press, sealed local API",
             timeInput(*client, args.keyPresses, "key_press", onRoute("keyboard_text", keyPayload)), args.keyPresses);
  if (replying.valid()) replying.wait();
  if (failed > 0) std::printf("  (%d local API commands not accepted)\n", failed.load());
  painter.stop();
  const std::vector<HttpHeader> auth{{"Authorization", controller.authorization}};
  (void)test::sendToLocalAgent(http, args.base, "POST", "/v1/controllers/sessions/" + opened->session.id + "/end", auth,
                               "{}");
  peer->close();
}

// The host's CPU per change shown at the receiver, in ms: a server that
// shows fewer of the changes spends its CPU on fewer frames.
double cpuMsPerShown(const Result& r) { return r.figures.fps > 0 ? r.cpuPercent * 10 / r.figures.fps : 0; }

void printRow(const char* path, Scene scene, const Result& r) {
  std::printf("%-7s %-7s %7.1f %9.2f %9.2f %9.1f %9.2f %11.1f   %lld of %lld", path, sceneName(scene), r.figures.fps,
              r.figures.medianMs, r.figures.p95Ms, r.cpuPercent, cpuMsPerShown(r), r.bytesPerSecond / 1024,
              static_cast<long long>(r.figures.decoded), static_cast<long long>(r.figures.submitted));
  // A still screen's pictures carry no stamp: nothing was painted.
  if (r.unstamped > 0 && scene != Scene::still)
    std::printf(" (%lld pictures without a stamp)", static_cast<long long>(r.unstamped));
  std::printf("\n");
  if (scene == Scene::still) std::printf("          busiest threads, %% of a core: %s\n", r.busiestThreads.c_str());
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace
}  // namespace vantrel::glass

int main(int argc, char** argv) {
  using namespace vantrel::glass;
  const Arguments args = parse(argc, argv);
  // Token stores then refuse the owner's real folders.
  vantrel::VantrelTestProcess::registerTestFramework();
  StampClock clock;
  Painter painter(clock);
  if (args.inputOnly) {
    std::printf("%dx%d\n", painter.width(), painter.height());
    runInput(painter, args);
    return 0;
  }
  std::printf("%dx%d, %d s a scene after 1 s to settle\n", painter.width(), painter.height(), args.seconds);
  // The agent with no session, its start-up behind it.
  std::this_thread::sleep_for(2s);
  const double idleBefore = vantrel::test::cpuSeconds(args.agentPid);
  std::this_thread::sleep_for(std::chrono::seconds(args.seconds));
  std::printf("idle agent, no session: %.2f %% of one core\n",
              (vantrel::test::cpuSeconds(args.agentPid) - idleBefore) / args.seconds * 100);
  std::fflush(stdout);
  const std::vector<std::pair<const char*, std::map<Scene, Result>>> paths{
      {"native", runAgent(painter, clock, args, "native_videotoolbox")},
      {"webrtc", runAgent(painter, clock, args, "webrtc")},
      {"x11vnc", runVnc(painter, clock, args)},
  };
  std::printf("%-7s %-7s %7s %9s %9s %9s %9s %11s   %s\n", "path", "scene", "fps", "median ms", "p95 ms", "host CPU%",
              "CPU ms/fr", "KiB/s recv", "changes shown");
  for (const auto& [path, results] : paths) {
    for (const auto& [scene, result] : results) printRow(path, scene, result);
  }
  const auto& vnc = paths.back().second;
  std::printf("against x11vnc (fps, median, p95, CPU, CPU per shown change, bytes):\n");
  for (const auto& [path, results] : paths) {
    if (&results == &vnc) continue;
    for (const auto& [scene, r] : results) {
      const auto other = vnc.find(scene);
      if (other == vnc.end()) continue;
      const Result& v = other->second;
      std::printf("  %-7s %-7s %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f\n", path, sceneName(scene),
                  ratio(r.figures.fps, v.figures.fps), ratio(r.figures.medianMs, v.figures.medianMs),
                  ratio(r.figures.p95Ms, v.figures.p95Ms), ratio(r.cpuPercent, v.cpuPercent),
                  ratio(cpuMsPerShown(r), cpuMsPerShown(v)), ratio(r.bytesPerSecond, v.bytesPerSecond));
    }
  }
  if (args.pointerMoves > 0 || args.keyPresses > 0) runInput(painter, args);
  return 0;
}
