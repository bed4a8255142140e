#pragma once
// In-memory Clipboard with a change count; `simulateExternalChange` plays
// another application taking the clipboard.

#include <mutex>

#include "platform/x11/Clipboard.h"

namespace vantrel {

class FakeClipboard final : public Clipboard {
 public:
  std::optional<std::string> readText() override;
  bool writeText(std::string_view utf8) override;
  std::uint64_t changeCount() override;

  void simulateExternalChange(std::optional<std::string> text);
  void setRefusingWrites(bool refusing);
  int writeCount() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::uint64_t changeCount_ = 0;
  bool refusing_ = false;
  int writes_ = 0;
};

}  // namespace vantrel
