#pragma once
// Shared checks for JSON records: round trips and tables of refused texts.

#include <gtest/gtest.h>

#include <string>

#include "core/json/Json.h"

namespace vantrel::recordtest {

using Kind = json::DecodingError::Kind;

// The record re-encoded, or the failure's text so a mismatch shows why.
template <class T>
std::string reencoded(const std::string& text) {
  auto decoded = json::decode<T>(text);
  if (!decoded.ok()) return std::string("decode failed: ") + decoded.error().what();
  auto encoded = json::encode(*decoded);
  if (!encoded.ok()) return std::string("encode failed: ") + encoded.error().what();
  return *encoded;
}

template <class T>
T decoded(const std::string& text) {
  auto result = json::decode<T>(text);
  if (!result.ok()) ADD_FAILURE() << "decode failed: " << result.error().what() << "\n" << text;
  return result.ok() ? *result : T{};
}

struct BadRecord {
  const char* text;
  const char* path;  // coding path of the failure
  Kind kind;
  const char* reason;
};

template <class T>
void expectRefused(const BadRecord& c) {
  auto result = json::decode<T>(c.text);
  ASSERT_FALSE(result.ok()) << c.reason;
  EXPECT_EQ(result.error().path(), c.path) << c.reason << ": " << result.error().what();
  EXPECT_EQ(result.error().kind(), c.kind) << c.reason << ": " << result.error().what();
}

struct GoodRecord {
  const char* text;
  const char* reencoded;  // what writing the decoded record gives back
  const char* reason;
};

template <class T>
void expectReencodes(const GoodRecord& c) {
  EXPECT_EQ(reencoded<T>(c.text), c.reencoded) << c.reason;
}

}  // namespace vantrel::recordtest
