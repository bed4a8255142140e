#include "tests/support/platform/phone/FakePhoneMirroringApp.h"

namespace vantrel {

bool FakePhoneMirroringApp::exists(const std::string& path) const {
  std::lock_guard guard(lock_);
  return existing_.contains(path);
}

bool FakePhoneMirroringApp::open(const std::string& path) {
  std::lock_guard guard(lock_);
  opened_.push_back(path);
  return openAnswer_;
}

void FakePhoneMirroringApp::setExisting(std::set<std::string> paths) {
  std::lock_guard guard(lock_);
  existing_ = std::move(paths);
}

void FakePhoneMirroringApp::setOpenAnswer(bool answer) {
  std::lock_guard guard(lock_);
  openAnswer_ = answer;
}

std::vector<std::string> FakePhoneMirroringApp::opened() const {
  std::lock_guard guard(lock_);
  return opened_;
}

}  // namespace vantrel
