#pragma once
// In-memory Clipboard with a change count; `simulateExternalChange` plays
// another application taking the clipboard, `simulateSelection` a person
// selecting text (PRIMARY) in one.

#include <mutex>

#include "platform/x11/Clipboard.h"

namespace vantrel {

class FakeClipboard final : public Clipboard {
 public:
  std::optional<std::string> readText() override;
  bool writeText(std::string_view utf8) override;
  std::uint64_t changeCount() override;
  std::optional<std::string> readSelectedText() override;
  bool writeSelectedText(std::string_view utf8) override;

  void simulateExternalChange(std::optional<std::string> text);
  void simulateSelection(std::optional<std::string> text);
  std::optional<std::string> selectedText() const;
  void setRefusingWrites(bool refusing);
  int writeCount() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> selected_;
  std::uint64_t changeCount_ = 0;
  bool refusing_ = false;
  int writes_ = 0;
};

}  // namespace vantrel
