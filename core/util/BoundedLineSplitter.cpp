#include "core/util/BoundedLineSplitter.h"

namespace vantrel {

std::vector<std::string> BoundedLineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t feedAt = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feedAt);
    if (!dropping_ && partial_.size() + piece.size() > maxLine_) {
      partial_.clear();
      dropping_ = true;
    }
    if (!dropping_) partial_.append(piece);
    if (feedAt == std::string_view::npos) break;
    if (!dropping_) lines.push_back(std::move(partial_));
    partial_.clear();
    dropping_ = false;
    bytes.remove_prefix(feedAt + 1);
  }
  return lines;
}

}  // namespace vantrel
