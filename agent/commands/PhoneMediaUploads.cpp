#include "agent/commands/PhoneMediaUploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "agent/commands/CommandPayloadAccess.h"
#include "agent/commands/CommandPayloadValidation.h"
#include "core/encoding/Base64.h"
#include "core/identity/UUID.h"
#include "core/model/Commands.h"
#include "core/util/ISO8601.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameCharacters = 160;
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::string_view kDefaultFileName = "iPhone Upload";
constexpr std::string_view kDefaultContentType = "application/octet-stream";

JSONValue number(std::int64_t value) { return JSONValue::number(static_cast<double>(value)); }

std::string errnoText(int error) { return std::strerror(error); }

bool isValidUploadId(const std::string& id) {
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(id.size());
  std::size_t characters = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(id.data(), offset, length, c);
    if (c < 0) return false;
    ++characters;
    if (c == '-' || c == '_') continue;
    if (!u_isalnum(c)) return false;
  }
  return characters >= 6 && characters <= 128;
}

// Unicode letters, marks and numbers.
bool isNameCharacter(UChar32 c) {
  if (c < 0) return false;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isTrimmed(UChar32 c) { return c == '.' || c == '-' || u_isWhitespace(c) || c == '\n' || c == '\r'; }

bool pathTaken(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::optional<PhoneMediaUploadPaths> PhoneMediaUploadPaths::fromEnvironment(const EnvironmentLookup& environment) {
  auto home = environment("HOME");
  if (!home || home->empty()) return std::nullopt;
  auto dataHome = environment("XDG_DATA_HOME");
  fs::path data = dataHome && !dataHome->empty() && fs::path(*dataHome).is_absolute()
                      ? fs::path(*dataHome)
                      : fs::path(*home) / ".local" / "share";
  return PhoneMediaUploadPaths{data / "Vantrel" / "Uploads" / "Staging", fs::path(*home) / "Vantrel Uploads"};
}

std::string uploadedMediaFileName(std::string_view fileName, std::string_view uploadId) {
  // The last path component; a trailing "/" is ignored.
  while (!fileName.empty() && fileName.back() == '/') fileName.remove_suffix(1);
  if (auto slash = fileName.rfind('/'); slash != std::string_view::npos) fileName.remove_prefix(slash + 1);

  // Code points, with anything unsafe (controls, separators, invalid UTF-8) as "-".
  std::vector<UChar32> points;
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(fileName.size());
  while (offset < length) {
    UChar32 c;
    U8_NEXT(fileName.data(), offset, length, c);
    static constexpr std::u32string_view kKept = U" ._-()[]@";
    bool kept = c >= 0 && (isNameCharacter(c) || kKept.find(static_cast<char32_t>(c)) != std::u32string_view::npos);
    points.push_back(kept ? c : '-');
  }
  std::vector<UChar32> folded;
  for (std::size_t i = 0; i < points.size(); ++i) {
    folded.push_back(points[i]);
    if (points[i] == '-' && i + 1 < points.size() && points[i + 1] == '-') ++i;
  }
  std::size_t begin = 0;
  std::size_t end = folded.size();
  while (begin < end && isTrimmed(folded[begin])) ++begin;
  while (end > begin && isTrimmed(folded[end - 1])) --end;

  std::string name;
  for (std::size_t i = begin, count = 0; i < end && count < kMaxNameCharacters; ++i, ++count) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t size = 0;
    [[maybe_unused]] UBool error = false;
    U8_APPEND(buffer, size, U8_MAX_LENGTH, folded[i], error);
    if (name.size() + static_cast<std::size_t>(size) > kMaxNameBytes) break;
    name.append(buffer, static_cast<std::size_t>(size));
  }
  // A cut may leave a trailing "." or "-" or space again.
  while (!name.empty() && (name.back() == '.' || name.back() == '-' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "iPhone-Upload-" + std::string(uploadId) + ".bin";
  return name;
}

std::string uploadDateStamp(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

fs::path uniqueUploadDestination(const fs::path& folder, const std::string& name) {
  if (!pathTaken(folder / name)) return folder / name;
  std::string base = name;
  std::string extension;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  if (base.empty()) base = "iPhone-Upload";
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = base + "-" + std::to_string(n) + (extension.empty() ? "" : "." + extension);
    if (!pathTaken(folder / candidate)) return folder / candidate;
  }
  return folder / (randomUUIDString() + "-" + name);
}

PhoneMediaUploads::PhoneMediaUploads(PhoneMediaUploadPaths paths, const Clock& clock, Limits limits)
    : paths_(std::move(paths)), clock_(clock), limits_(limits) {}

std::optional<CommandOutcome> PhoneMediaUploads::handle(std::string_view type, const JSONObject& payload,
                                                        const CommandSessionId&) {
  // Checked before dispatch reached the family.
  constexpr auto checked = CommandChecking::none;
  if (type == "phone_media_upload_begin") return begin(decodePhoneMediaUploadBegin(payload, checked).value());
  if (type == "phone_media_upload_chunk") return appendChunk(decodePhoneMediaUploadChunk(payload, checked).value());
  if (type == "phone_media_upload_finish") return finish(decodePhoneMediaUploadFinish(payload));
  if (type == "phone_media_upload_cancel") return cancel(decodePhoneMediaUploadCancel(payload));
  return std::nullopt;
}

void PhoneMediaUploads::removeStaleStaging() {
  std::error_code error;
  auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(paths_.stagingRoot, error), end; !error && it != end; it.increment(error)) {
    const fs::path& folder = it->path();
    if (uploads_.contains(folder.filename().string())) continue;
    std::error_code timeError;
    auto modified = fs::last_write_time(folder, timeError);
    if (timeError || now - modified < limits_.staleStagingAge) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

CommandOutcome PhoneMediaUploads::begin(const PhoneMediaUploadBeginCommand& command) {
  const std::optional<std::string>& uploadId = command.uploadId;
  if (!uploadId || !isValidUploadId(*uploadId)) return commandFailed(upload_reason::invalidUploadId);
  const auto& expectedBytes = command.byteLength;
  if (!expectedBytes) return commandFailed(upload_reason::invalidByteLength);
  const auto& totalChunks = command.totalChunks;
  if (!totalChunks) return commandFailed(upload_reason::invalidChunkCount);
  // A restart of an upload in progress does not count against the cap.
  if (!uploads_.contains(*uploadId) && uploads_.size() >= limits_.maxConcurrentUploads) {
    return commandFailed(upload_reason::tooManyUploads);
  }
  removeStaleStaging();

  const std::optional<std::string>& fileName = command.fileName;
  std::string originalFileName = fileName ? *fileName : std::string(kDefaultFileName);
  std::string sanitized = uploadedMediaFileName(originalFileName, *uploadId);
  const std::optional<std::string>& contentType = command.contentType;

  fs::path stagingDirectory = paths_.stagingRoot / *uploadId;
  fs::path stagingFile = stagingDirectory / (sanitized + ".partial");
  std::error_code error;
  fs::remove_all(stagingDirectory, error);
  if (error) return commandFailed(upload_reason::beginFailed, {{"error", jsonText(error.message())}});
  if (auto created = createPrivateDirectories(stagingDirectory); !created.ok()) {
    return commandFailed(upload_reason::beginFailed, {{"error", jsonText(created.error().message)}});
  }
  FileDescriptor file(::open(stagingFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid() || file.close() != 0) return commandFailed(upload_reason::stagingFileCreateFailed);

  PhoneMediaUploadState state;
  state.uploadId = *uploadId;
  state.originalFileName = std::move(originalFileName);
  state.sanitizedFileName = sanitized;
  state.contentType = contentType ? *contentType : std::string(kDefaultContentType);
  state.expectedBytes = *expectedBytes;
  state.totalChunks = *totalChunks;
  state.startedAt = clock_.wallNow();
  state.stagingDirectory = stagingDirectory;
  state.stagingURL = stagingFile;
  state.serial = ++lastSerial_;
  uploads_.insert_or_assign(*uploadId, std::move(state));
  return commandSucceeded({{"uploadId", jsonText(*uploadId)},
                           {"fileName", jsonText(sanitized)},
                           {"byteLength", number(*expectedBytes)},
                           {"totalChunks", number(*totalChunks)}});
}

namespace {

// A chunk past the checks that need the upload's state: decoded, checked
// and written by `write`, which touches nothing else, so it runs anywhere.
struct ChunkWrite {
  std::optional<std::int64_t> announcedBytes;
  std::optional<std::string> data;
  std::int64_t chunkIndex = 0;
  std::int64_t receivedBytes = 0;
  std::int64_t expectedBytes = 0;
  // Opened by the main actor, which owns the path; a failure is reported
  // where the write would have been.
  FileDescriptor file;
  int openError = 0;

  // What happened: a refusal, or the bytes written.
  std::optional<CommandOutcome> refused;
  std::int64_t written = 0;

  void write();
};

void ChunkWrite::write() {
  auto decoded = data ? dataFromBase64(*data) : std::nullopt;
  if (!decoded) {
    refused = commandFailed(upload_reason::invalidChunkData);
    return;
  }
  const auto size = static_cast<std::int64_t>(decoded->size());
  if (size > kPhoneMediaUploadMaxChunkBytes) {
    refused = commandFailed(upload_reason::chunkTooLarge, {{"maxChunkBytes", number(kPhoneMediaUploadMaxChunkBytes)}});
    return;
  }
  // A length out of range never gets here: the chunk's decoder refuses it.
  if (announcedBytes && *announcedBytes != size) {
    refused = commandFailed(upload_reason::chunkByteLengthMismatch);
    return;
  }
  if (receivedBytes + size > expectedBytes) {
    refused = commandFailed(upload_reason::exceedsExpectedLength);
    return;
  }

  auto failed = [this](int error) {
    refused = commandFailed(upload_reason::chunkWriteFailed, {{"error", jsonText(errnoText(error))}});
  };
  if (!file.valid()) return failed(openError);
  // A failed earlier write may have left part of a chunk: realign to what was counted.
  if (::ftruncate(file.get(), receivedBytes) != 0) return failed(errno);
  if (::lseek(file.get(), receivedBytes, SEEK_SET) < 0) return failed(errno);
  const auto* bytes = reinterpret_cast<const char*>(decoded->data());
  std::size_t done = 0;
  while (done < decoded->size()) {
    ssize_t n = ::write(file.get(), bytes + done, decoded->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (file.close() != 0) return failed(errno);
  written = size;
}

}  // namespace

CommandOutcome PhoneMediaUploads::appendChunk(PhoneMediaUploadChunkCommand command) {
  const std::optional<std::string>& uploadId = command.uploadId;
  auto found = uploadId ? uploads_.find(*uploadId) : uploads_.end();
  if (found == uploads_.end()) return commandFailed(upload_reason::unknownUpload);
  PhoneMediaUploadState& state = found->second;

  const auto& chunkIndex = command.chunkIndex;
  // While a chunk is being written its successor is not due yet: chunks of
  // one upload land one at a time, in order.
  if (!chunkIndex || *chunkIndex != state.nextChunkIndex || state.chunkInFlight) {
    return commandFailed(upload_reason::chunkOutOfOrder, {{"expectedChunkIndex", number(state.nextChunkIndex)}});
  }
  const std::optional<std::string>& data = command.dataBase64;
  // Refuse oversized text before decoding it.
  constexpr std::size_t kMaxBase64 = (kPhoneMediaUploadMaxChunkBytes + 2) / 3 * 4;
  if (data && data->size() > kMaxBase64) {
    return commandFailed(upload_reason::chunkTooLarge, {{"maxChunkBytes", number(kPhoneMediaUploadMaxChunkBytes)}});
  }

  auto chunk = std::make_shared<ChunkWrite>();
  chunk->announcedBytes = command.byteLength;
  chunk->data = std::move(command.dataBase64);
  chunk->chunkIndex = *chunkIndex;
  chunk->receivedBytes = state.receivedBytes;
  chunk->expectedBytes = state.expectedBytes;
  // A restart or cancel meanwhile unlinks this file, so a late write lands
  // in no upload's file.
  chunk->file = FileDescriptor(::open(state.stagingURL.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  chunk->openError = errno;
  state.chunkInFlight = true;

  auto finish = [this, chunk, id = state.uploadId, serial = state.serial] {
    auto settled = uploads_.find(id);
    // Cancelled or begun again meanwhile: the chunk changes nothing.
    const bool current = settled != uploads_.end() && settled->second.serial == serial;
    if (current) settled->second.chunkInFlight = false;
    if (chunk->refused) return std::move(*chunk->refused);
    if (!current) return commandFailed(upload_reason::unknownUpload);
    PhoneMediaUploadState& landed = settled->second;
    landed.receivedBytes += chunk->written;
    landed.receivedChunks += 1;
    landed.nextChunkIndex = chunk->chunkIndex + 1;
    return commandSucceeded({{"uploadId", jsonText(landed.uploadId)},
                             {"chunkIndex", number(chunk->chunkIndex)},
                             {"receivedBytes", number(landed.receivedBytes)},
                             {"expectedBytes", number(landed.expectedBytes)},
                             {"receivedChunks", number(landed.receivedChunks)},
                             {"totalChunks", number(landed.totalChunks)}});
  };
  return runOrDefer({[chunk] { chunk->write(); }, answerAtOnce(std::move(finish))});
}

CommandOutcome PhoneMediaUploads::finish(const PhoneMediaUploadFinishCommand& command) {
  const std::optional<std::string>& uploadId = command.uploadId;
  auto found = uploadId ? uploads_.find(*uploadId) : uploads_.end();
  if (found == uploads_.end()) return commandFailed(upload_reason::unknownUpload);
  const PhoneMediaUploadState& state = found->second;
  if (state.receivedBytes != state.expectedBytes) {
    return commandFailed(upload_reason::incompleteBytes, {{"receivedBytes", number(state.receivedBytes)},
                                                          {"expectedBytes", number(state.expectedBytes)}});
  }
  if (state.receivedChunks != state.totalChunks) {
    return commandFailed(upload_reason::incompleteChunks, {{"receivedChunks", number(state.receivedChunks)},
                                                           {"totalChunks", number(state.totalChunks)}});
  }
  auto now = clock_.wallNow();
  fs::path dayFolder = paths_.uploadsFolder / uploadDateStamp(now);
  fs::path destination = uniqueUploadDestination(dayFolder, state.sanitizedFileName);
  if (auto created = createPrivateDirectories(dayFolder); !created.ok()) {
    return commandFailed(upload_reason::finishFailed, {{"error", jsonText(created.error().message)}});
  }
  std::error_code error;
  fs::rename(state.stagingURL, destination, error);
  if (error == std::errc::cross_device_link) {
    // Staging and uploads may sit on different file systems.
    error.clear();
    fs::copy_file(state.stagingURL, destination, fs::copy_options::none, error);
    if (!error) fs::remove(state.stagingURL, error);
  }
  if (error) return commandFailed(upload_reason::finishFailed, {{"error", jsonText(error.message())}});
  ::chmod(destination.c_str(), 0600);
  std::error_code ignored;
  fs::remove_all(state.stagingDirectory, ignored);

  JSONObject result{
      {"uploadId", jsonText(state.uploadId)},       {"fileName", jsonText(destination.filename().string())},
      {"path", jsonText(destination.string())},     {"byteLength", number(state.receivedBytes)},
      {"contentType", jsonText(state.contentType)}, {"createdAt", jsonText(VantrelISO8601::format(now))}};
  uploads_.erase(found);
  return commandSucceeded(std::move(result));
}

CommandOutcome PhoneMediaUploads::cancel(const PhoneMediaUploadCancelCommand& command) {
  const std::optional<std::string>& uploadId = command.uploadId;
  auto found = uploadId ? uploads_.find(*uploadId) : uploads_.end();
  if (found == uploads_.end()) return commandFailed(upload_reason::unknownUpload);
  fs::path stagingDirectory = found->second.stagingDirectory;
  std::string id = found->first;
  uploads_.erase(found);
  std::error_code ignored;
  fs::remove_all(stagingDirectory, ignored);
  return commandSucceeded({{"uploadId", jsonText(id)}});
}

}  // namespace vantrel
