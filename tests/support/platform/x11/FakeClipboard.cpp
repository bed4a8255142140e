#include "tests/support/platform/x11/FakeClipboard.h"

namespace vantrel {

std::optional<std::string> FakeClipboard::readText() {
  std::lock_guard lock(mutex_);
  return text_;
}

bool FakeClipboard::writeText(std::string_view utf8) {
  std::lock_guard lock(mutex_);
  if (refusing_) return false;
  text_ = std::string(utf8);
  ++changeCount_;
  ++writes_;
  return true;
}

std::uint64_t FakeClipboard::changeCount() {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

std::optional<std::string> FakeClipboard::readSelectedText() {
  std::lock_guard lock(mutex_);
  return selected_;
}

bool FakeClipboard::writeSelectedText(std::string_view utf8) {
  std::lock_guard lock(mutex_);
  if (refusing_) return false;
  selected_ = std::string(utf8);
  return true;
}

void FakeClipboard::simulateSelection(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  selected_ = std::move(text);
}

std::optional<std::string> FakeClipboard::selectedText() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

void FakeClipboard::simulateExternalChange(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  ++changeCount_;
}

void FakeClipboard::setRefusingWrites(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

int FakeClipboard::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace vantrel
