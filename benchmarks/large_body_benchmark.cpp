// Large bodies through the running agent's local API and what they cost the
// requests beside them: 40 plain commands carrying a 20 MB string, one after
// the other, then three rounds of 8 parallel 25 MB phone uploads in sealed
// chunks of the largest size. Meanwhile a prober sends a sealed pointer move
// every 10 ms on its own connection, and the agent's resident memory is
// sampled every 50 ms. Prints, per load, the probes' p50/p99/max from
// connect to the end of the reply, and the agent's RSS before, at its peak
// and 3 s after the load; first the probes alone, as a reference.
//   large_body_benchmark <port> <token-dir> <agent-pid> [idle|commands|uploads|both]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/LocalAgentClient.h"
#include "core/encoding/Base64.h"

using namespace vantrel;
using namespace vantrel::bench;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kCommandStringBytes = 20'000'000;
constexpr int kLargeCommands = 40;
constexpr std::size_t kUploadBytes = 25'000'000;
constexpr std::size_t kChunkBytes = 786'432;
constexpr int kParallelUploads = 8;
constexpr int kUploadRounds = 3;

// VmRSS of the process in MB, or 0.
double residentMB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Probes and samples while a load runs.
class Watch {
 public:
  Watch(const ApprovedController& controller, std::string sessionId, int pid)
      : controller_(controller), sessionId_(std::move(sessionId)), pid_(pid), before_(residentMB(pid)) {
    peak_ = before_;
    prober_ = std::thread([this] { probe(); });
    sampler_ = std::thread([this] { sample(); });
  }

  void finish(const char* name) {
    stop_ = true;
    prober_.join();
    sampler_.join();
    std::this_thread::sleep_for(3s);
    const double after = residentMB(pid_);
    std::sort(millis_.begin(), millis_.end());
    std::printf("%s\n", name);
    if (millis_.empty()) {
      std::printf("  probes: none answered (%d errors)\n", errors_);
    } else {
      std::printf("  probes: %zu, p50 %.1f ms, p99 %.1f ms, max %.1f ms, errors %d\n", millis_.size(),
                  percentile(millis_, 0.50), percentile(millis_, 0.99), millis_.back(), errors_);
    }
    std::printf("  agent RSS: before %.0f MB, peak %.0f MB, 3 s after %.0f MB\n", before_, peak_.load(), after);
    std::fflush(stdout);
  }

 private:
  void probe() {
    const std::string target = "/v1/controllers/sessions/" + sessionId_ + "/commands";
    for (int i = 0; !stop_; ++i) {
      JSONObject move{{"deltaX", JSONValue::number(i % 2 == 0 ? 1 : -1)}, {"deltaY", JSONValue::number(0)}};
      const std::string body = controller_.sealedCommand(sessionId_, "pointer_move", move,
                                                         "probe-" + std::to_string(i) + "-" + randomBase64URLNonce());
      const auto start = std::chrono::steady_clock::now();
      auto reply = controller_.send("POST", target, body);
      const double took = millisBetween(start, std::chrono::steady_clock::now());
      if (reply && reply->status == 201 && reply->body.find("\"succeeded\"") != std::string::npos) {
        millis_.push_back(took);
      } else {
        ++errors_;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  void sample() {
    while (!stop_) {
      const double now = residentMB(pid_);
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(50ms);
    }
  }

  const ApprovedController& controller_;
  const std::string sessionId_;
  const int pid_;
  const double before_;
  std::atomic<double> peak_{0};
  std::atomic<bool> stop_{false};
  std::vector<double> millis_;
  int errors_ = 0;
  std::thread prober_;
  std::thread sampler_;
};

bool succeeded(const std::optional<Reply>& reply) {
  return reply && reply->status == 201 && reply->body.find("\"status\":\"succeeded\"") != std::string::npos;
}

int largeCommands(const ApprovedController& controller, const std::string& sessionId, int pid) {
  const std::string target = "/v1/controllers/sessions/" + sessionId + "/commands";
  EnqueueCommandPayload command{
      "pointer_click", {{"note", JSONValue::string(std::string(kCommandStringBytes, 'n'))}}, std::nullopt};
  const std::string body = json::encode(command).value();
  int failures = 0;
  Watch watch(controller, sessionId, pid);
  for (int i = 0; i < kLargeCommands; ++i) {
    auto reply = controller.send("POST", target, body);
    if (!reply || reply->status != 201) ++failures;
  }
  watch.finish("40 plain commands with a 20 MB string, one after another");
  std::printf("  large commands answered 201: %d of %d\n", kLargeCommands - failures, kLargeCommands);
  return failures;
}

// One 25 MB upload, begin to finish; the landed file is removed. False on
// any refusal.
bool upload(const ApprovedController& controller, const std::string& sessionId, const std::string& uploadId) {
  const std::string target = "/v1/controllers/sessions/" + sessionId + "/commands";
  const auto chunks = static_cast<std::int64_t>((kUploadBytes + kChunkBytes - 1) / kChunkBytes);
  auto send = [&](const std::string& type, JSONObject payload, const std::string& replay) {
    return controller.send("POST", target, controller.sealedCommand(sessionId, type, std::move(payload), replay));
  };
  auto text = [](std::string value) { return JSONValue::string(std::move(value)); };
  auto number = [](std::int64_t value) { return JSONValue::number(static_cast<double>(value)); };
  if (!succeeded(send("phone_media_upload_begin",
                      {{"uploadId", text(uploadId)},
                       {"fileName", text(uploadId + ".bin")},
                       {"byteLength", number(static_cast<std::int64_t>(kUploadBytes))},
                       {"totalChunks", number(chunks)}},
                      uploadId + "-begin"))) {
    return false;
  }
  Bytes chunk(kChunkBytes);
  for (std::int64_t index = 0; index < chunks; ++index) {
    const std::size_t size = std::min(kChunkBytes, kUploadBytes - static_cast<std::size_t>(index) * kChunkBytes);
    chunk.resize(size);
    for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<std::uint8_t>((i * 131 + index) & 0xff);
    if (!succeeded(send("phone_media_upload_chunk",
                        {{"uploadId", text(uploadId)},
                         {"chunkIndex", number(index)},
                         {"dataBase64", text(base64EncodedString(chunk))}},
                        uploadId + "-" + std::to_string(index)))) {
      return false;
    }
  }
  auto finished = send("phone_media_upload_finish", {{"uploadId", text(uploadId)}}, uploadId + "-finish");
  if (!succeeded(finished)) return false;
  auto response = json::decode<CommandResponse>(finished->body);
  if (response && response->command.result) {
    if (const std::string* path = response->command.result->at("path").asString()) {
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
    }
  }
  return true;
}

int parallelUploads(const ApprovedController& controller, const std::string& sessionId, int pid) {
  std::atomic<int> failures{0};
  Watch watch(controller, sessionId, pid);
  for (int round = 0; round < kUploadRounds; ++round) {
    std::vector<std::thread> uploaders;
    for (int n = 0; n < kParallelUploads; ++n) {
      uploaders.emplace_back([&, round, n] {
        if (!upload(controller, sessionId, "bench-" + std::to_string(round) + "-" + std::to_string(n))) ++failures;
      });
    }
    for (auto& uploader : uploaders) uploader.join();
  }
  watch.finish("3 rounds of 8 parallel 25 MB uploads (sealed 786,432-byte chunks)");
  std::printf("  uploads landed: %d of %d\n", kUploadRounds * kParallelUploads - failures.load(),
              kUploadRounds * kParallelUploads);
  return failures.load();
}

// The probes alone for a while: what the machine gives them without a load.
int idle(const ApprovedController& controller, const std::string& sessionId, int pid) {
  Watch watch(controller, sessionId, pid);
  std::this_thread::sleep_for(10s);
  watch.finish("no load, 10 s");
  return 0;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "large_body_benchmark: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: large_body_benchmark <port> <token-dir> <agent-pid> [idle|commands|uploads|both]\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const std::string tokenDir = argv[2];
  const int pid = std::stoi(argv[3]);
  const std::string which = argc > 4 ? argv[4] : "both";

  auto paired = ApprovedController::pair(port, tokenDir);
  if (!paired) return fail(paired.error());
  auto session = paired->createSession({{"webConsole", JSONValue::boolean(true)}});
  if (!session) return fail(session.error());

  int failures = 0;
  if (which == "idle" || which == "both") failures += idle(*paired, session->id, pid);
  if (which == "commands" || which == "both") failures += largeCommands(*paired, session->id, pid);
  if (which == "uploads" || which == "both") failures += parallelUploads(*paired, session->id, pid);
  paired->send("POST", "/v1/controllers/sessions/" + session->id + "/end", "{}");
  return failures == 0 ? 0 : 1;
}
