#pragma once
// Cuts a byte stream into lines of a bounded length. A line longer than the
// bound is dropped whole, up to and including its line feed, however many
// pieces it arrives in: no tail of it ever reads as a line of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class BoundedLineSplitter {
 public:
  explicit BoundedLineSplitter(std::size_t maxLine) : maxLine_(maxLine) {}

  // The lines that `bytes` completes, in order, without their line feeds.
  std::vector<std::string> feed(std::string_view bytes);

  // Bytes of an unfinished line held for the next feed (at most maxLine).
  std::size_t buffered() const { return partial_.size(); }

 private:
  std::size_t maxLine_;
  std::string partial_;
  // Inside an overlong line: everything up to the next line feed goes.
  bool dropping_ = false;
};

}  // namespace vantrel
