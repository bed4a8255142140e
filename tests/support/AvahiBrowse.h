#pragma once
// What an independent browser on the network sees of "_vantrel._tcp":
// avahi-browse's resolved entries (the parsable form escapes a space as \032
// and "#" as \035). For tests inside with-avahi.sh.

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/WaitUntil.h"

namespace vantrel::test {

inline std::string browse() {
  std::string out;
  FILE* pipe = popen("avahi-browse -rpt _vantrel._tcp 2>/dev/null", "r");
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) {
    if (buffer[0] == '=') out += buffer.data();
  }
  pclose(pipe);
  return out;
}

// Browses until `check` holds (10 s at most); the last result in `last`.
inline ::testing::AssertionResult eventuallyBrowsed(const std::function<bool(const std::string&)>& check,
                                                    std::string& last) {
  return waitUntil(
      "the browsed services", [&] { return check(last = browse()); }, std::chrono::seconds(10));
}

}  // namespace vantrel::test
