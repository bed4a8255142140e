#pragma once
// Answers a host could send that are far larger than any screen shows: tens
// of thousands of windows, apps and security events, and a Codex snapshot of
// tens of megabytes. Shared by the hostile-host window tests and the decode
// and Codex projects benchmarks.

#include <cstddef>
#include <string>

namespace vantrel::test {

// JSON arrays of `count` records each.
std::string manyWindowsText(std::size_t count);
std::string manyAppsText(std::size_t count);
std::string manySecurityEventsText(std::size_t count);

// 400 projects of 50 conversations, each titled with 2 KB and a preview of
// 400 bytes: about 54 MB of JSON.
std::string hugeCodexSnapshotText();
// A finished command's answer whose result holds that snapshot.
std::string hugeCodexCommandText();

// `encoded` (compact) with its one empty array under `key` holding
// `arrayText` instead; false when there is no such array.
bool withArray(std::string& encoded, const std::string& key, const std::string& arrayText);

}  // namespace vantrel::test
