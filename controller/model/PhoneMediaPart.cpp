// Files chosen on the controller uploaded to the host of the live session:
// per file a begin, base64 chunks of 196,608 bytes and a finish naming where
// the host saved it; the saved paths then go to the host's clipboard.
#include <algorithm>

#include "controller/model/PhoneMediaPart.h"

#include "controller/model/RemoteActionTypes.h"
#include "controller/model/SupportRoutines.h"
#include "core/encoding/Base64.h"

namespace vantrel {
namespace {

constexpr int kUploadPolls = 20;
constexpr double kTransferProgressCap = 0.98;

std::int64_t count(std::size_t value) { return static_cast<std::int64_t>(value); }

bool done(const std::optional<RemoteCommand>& record) { return record && record->status == "succeeded"; }

}  // namespace

asio::awaitable<std::vector<PhoneMediaUploadResult>> PhoneMediaPart::uploadPhoneMedia(
    std::vector<PhoneMediaUploadRequest> requests, bool copyPathsToMacClipboard) {
  std::vector<PhoneMediaUploadResult> results;
  if (requests.empty()) co_return results;
  if (isPhoneMediaUploading.peek()) {
    lastMessage_.set("An iPhone media upload is already running.");
    co_return results;
  }
  if (!co_await channel_.ensureActiveSession()) {
    lastMessage_.set("Could not upload from iPhone: " +
                     lastMessage_.peek().value_or("The selected route is not active."));
    co_return results;
  }
  // Checked again: another run may have started while the session opened.
  if (isPhoneMediaUploading.peek()) {
    lastMessage_.set("An iPhone media upload is already running.");
    co_return results;
  }
  isPhoneMediaUploading.set(true);
  phoneMediaUploadProgress.set(0);
  lastMessage_.set(requests.size() == 1 ? "Uploading " + requests.front().fileName + " to your Mac..."
                                        : "Uploading " + std::to_string(requests.size()) + " files to your Mac...");
  std::size_t totalBytes = 0;
  for (const auto& request : requests) totalBytes += request.data.size();
  totalBytes = std::max<std::size_t>(totalBytes, 1);
  std::size_t sentBytes = 0;

  for (const auto& request : requests) {
    const std::string& name = request.fileName;
    const std::size_t size = request.data.size();
    const std::size_t totalChunks = (size + kPhoneMediaUploadChunkBytes - 1) / kPhoneMediaUploadChunkBytes;
    PhoneMediaUploadBeginCommand begin{request.id, name, request.contentType, count(size), count(totalChunks)};
    if (!done(co_await channel_.sendCommand(std::move(begin), "Preparing " + name + " on your Mac", true, kUploadPolls,
                                            {}))) {
      lastMessage_.set("Could not start upload for " + name + ".");
      continue;
    }
    bool stopped = false;
    for (std::size_t index = 0; index < totalChunks && !stopped; ++index) {
      const std::size_t offset = index * kPhoneMediaUploadChunkBytes;
      const std::size_t length = std::min(kPhoneMediaUploadChunkBytes, size - offset);
      // Only this chunk is copied and encoded.
      const Bytes chunk(request.data.begin() + static_cast<std::ptrdiff_t>(offset),
                        request.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
      PhoneMediaUploadChunkCommand piece{request.id, count(index), count(offset), count(length),
                                         base64EncodedString(chunk)};
      if (!done(co_await channel_.sendCommand(std::move(piece), "Uploading " + name, true, kUploadPolls, {}))) {
        lastMessage_.set("Upload stopped while sending " + name + ".");
        (void)co_await channel_.sendCommand(PhoneMediaUploadCancelCommand{request.id}, "Upload cancelled", true,
                                            kUploadPolls, {});
        stopped = true;
        break;
      }
      sentBytes += length;
      phoneMediaUploadProgress.set(
          std::min(static_cast<double>(sentBytes) / static_cast<double>(totalBytes), kTransferProgressCap));
    }
    if (stopped) continue;
    const auto finished = co_await channel_.sendCommand(PhoneMediaUploadFinishCommand{request.id},
                                                        "Saving " + name + " on your Mac", true, kUploadPolls, {});
    std::optional<PhoneMediaUploadResult> saved;
    if (done(finished)) saved = phoneMediaUploadResult(*finished, request);
    if (!saved) {
      lastMessage_.set("Could not finish upload for " + name + ".");
      continue;
    }
    results.push_back(std::move(*saved));
  }

  if (results.empty()) {
    const std::string current = lastMessage_.peek().value_or("");
    if (current.find("Upload") == std::string::npos && current.find("upload") == std::string::npos) {
      lastMessage_.set("No iPhone media files were uploaded.");
    }
  } else {
    lastPhoneMediaUploadResults.set(results);
    std::string paths;
    for (std::size_t i = 0; i < results.size(); ++i) paths += (i ? "\n" : "") + results[i].path;
    if (copyPathsToMacClipboard) {
      const std::string status =
          results.size() == 1 ? "Uploaded " + results.front().fileName + " and copied its Mac path"
                              : "Uploaded " + std::to_string(results.size()) + " files and copied their Mac paths";
      (void)co_await channel_.sendCommand(ClipboardSetCommand{std::move(paths)}, status, true, kUploadPolls, {});
    } else {
      lastMessage_.set(results.size() == 1 ? "Uploaded " + results.front().fileName + " to your Mac."
                                           : "Uploaded " + std::to_string(results.size()) + " files to your Mac.");
    }
  }
  isPhoneMediaUploading.set(false);
  phoneMediaUploadProgress.set(results.empty() ? 0.0 : 1.0);
  co_return results;
}

}  // namespace vantrel
