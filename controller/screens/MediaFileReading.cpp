#include "controller/screens/MediaFileReading.h"

#include <ctime>
#include <fstream>
#include <system_error>

namespace vantrel {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kReadPiece = 1 << 20;
}

Result<Bytes, std::string> readPickedFile(const fs::path& file, std::int64_t maxFileBytes) {
  const std::string shown = file.filename().empty() ? file.string() : file.filename().string();
  const std::string unreadable = "The file \u201C" + shown + "\u201D couldn\u2019t be opened.";
  const std::string tooLarge = "The file \u201C" + shown + "\u201D is larger than the upload limit of " +
                               std::to_string(maxFileBytes / 1'000'000) + " MB.";
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return Unexpected{unreadable};
  const auto size = fs::file_size(file, error);
  if (error) return Unexpected{unreadable};
  if (size > static_cast<std::uintmax_t>(maxFileBytes)) return Unexpected{tooLarge};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Unexpected{unreadable};
  Bytes data;
  data.reserve(static_cast<std::size_t>(size));
  Bytes piece(kReadPiece);
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // A file that grows while it is read is held to the same limit.
    if (data.size() + got > static_cast<std::size_t>(maxFileBytes)) return Unexpected{tooLarge};
    data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
  if (in.bad()) return Unexpected{unreadable};
  return data;
}

std::string compactLocalTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

}  // namespace vantrel
