#pragma once
// Files a controller sends in pieces: "phone_media_upload_begin" opens a
// staging file, chunks append strictly in order, finish moves the file into
// a dated folder of "~/Vantrel Uploads", cancel drops it. State lives in
// memory per upload id; staging folders are private (0700, files 0600).
// Main actor only, except a chunk's decode and write, which go off it where
// the caller allows (CommandDeferral).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/commands/CommandHandlers.h"
#include "core/concurrency/Clock.h"
#include "core/services/CommandExecution.h"
#include "core/util/Environment.h"

namespace vantrel {

namespace upload_reason {
inline constexpr std::string_view invalidUploadId = "invalid_upload_id";
inline constexpr std::string_view invalidByteLength = "invalid_upload_byte_length";
inline constexpr std::string_view invalidChunkCount = "invalid_upload_chunk_count";
inline constexpr std::string_view beginFailed = "upload_begin_failed";
inline constexpr std::string_view stagingFileCreateFailed = "upload_staging_file_create_failed";
// More uploads in progress than the host accepts at once.
inline constexpr std::string_view tooManyUploads = "upload_limit_reached";
inline constexpr std::string_view unknownUpload = "unknown_upload";
inline constexpr std::string_view chunkOutOfOrder = "upload_chunk_out_of_order";
inline constexpr std::string_view invalidChunkData = "invalid_upload_chunk_data";
inline constexpr std::string_view chunkTooLarge = "upload_chunk_too_large";
inline constexpr std::string_view chunkByteLengthMismatch = "upload_chunk_byte_length_mismatch";
inline constexpr std::string_view exceedsExpectedLength = "upload_exceeds_expected_length";
inline constexpr std::string_view chunkWriteFailed = "upload_chunk_write_failed";
inline constexpr std::string_view incompleteBytes = "upload_incomplete_bytes";
inline constexpr std::string_view incompleteChunks = "upload_incomplete_chunks";
inline constexpr std::string_view finishFailed = "upload_finish_failed";
}  // namespace upload_reason

struct PhoneMediaUploadPaths {
  std::filesystem::path stagingRoot;    // $XDG_DATA_HOME/Vantrel/Uploads/Staging
  std::filesystem::path uploadsFolder;  // ~/Vantrel Uploads

  // From HOME and XDG_DATA_HOME (default ~/.local/share); absent without a home.
  static std::optional<PhoneMediaUploadPaths> fromEnvironment(const EnvironmentLookup& environment);
};

struct PhoneMediaUploadState {
  std::string uploadId;
  std::string originalFileName;
  std::string sanitizedFileName;
  std::string contentType;
  std::int64_t expectedBytes = 0;
  std::int64_t totalChunks = 0;
  std::chrono::system_clock::time_point startedAt;
  std::filesystem::path stagingDirectory;
  std::filesystem::path stagingURL;
  std::int64_t receivedBytes = 0;
  std::int64_t receivedChunks = 0;
  std::int64_t nextChunkIndex = 0;
  // Tells this upload from a restart of it under the same id.
  std::uint64_t serial = 0;
  // A chunk's decode and write are under way off the main actor.
  bool chunkInFlight = false;
};

// The name the file will carry: the last path component, characters other
// than letters, marks, numbers and " ._-()[]@" as "-", "--" folded once,
// trimmed of white space, "." and "-", at most 160 characters and 200 bytes
// (so the staging and de-duplicated names stay within a file-name limit);
// "iPhone-Upload-<id>.bin" when nothing is left.
std::string uploadedMediaFileName(std::string_view fileName, std::string_view uploadId);
// "yyyy-MM-dd" in the host's time zone.
std::string uploadDateStamp(std::chrono::system_clock::time_point time);
// `folder/name`, else `base-2.ext` ... `base-999.ext`, else "<UUID>-name".
std::filesystem::path uniqueUploadDestination(const std::filesystem::path& folder, const std::string& name);

class PhoneMediaUploads final : public CommandFamily {
 public:
  struct Limits {
    // Uploads in progress at once; a begin beyond it is refused.
    std::size_t maxConcurrentUploads = 8;
    // Staging folders untouched this long, and not in progress, are removed
    // at the next begin (also those an earlier run left behind).
    std::chrono::seconds staleStagingAge{24 * 3600};
  };

  PhoneMediaUploads(PhoneMediaUploadPaths paths, const Clock& clock, Limits limits);
  PhoneMediaUploads(PhoneMediaUploadPaths paths, const Clock& clock = SystemClock::shared())
      : PhoneMediaUploads(std::move(paths), clock, Limits{}) {}

  // The upload command of `type`, or absent for any other type.
  std::optional<CommandOutcome> handle(std::string_view type, const JSONObject& payload,
                                       const CommandSessionId& sessionId) override;

  CommandOutcome begin(const PhoneMediaUploadBeginCommand& command);
  CommandOutcome appendChunk(PhoneMediaUploadChunkCommand command);
  CommandOutcome finish(const PhoneMediaUploadFinishCommand& command);
  CommandOutcome cancel(const PhoneMediaUploadCancelCommand& command);

  // Removes staging folders of no upload in progress older than the limit.
  void removeStaleStaging();

  const std::map<std::string, PhoneMediaUploadState>& uploads() const { return uploads_; }
  const PhoneMediaUploadPaths& paths() const { return paths_; }

 private:
  PhoneMediaUploadPaths paths_;
  const Clock& clock_;
  Limits limits_;
  std::map<std::string, PhoneMediaUploadState> uploads_;
  std::uint64_t lastSerial_ = 0;
};

}  // namespace vantrel
