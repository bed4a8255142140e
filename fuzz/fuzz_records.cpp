// Every JSON record of the core decoded from arbitrary text: the first byte
// picks the record type, the rest is the text.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "fuzz/RecordChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantrel::fuzz::kRecordChecks;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kRecordChecks[data[0] % std::size(kRecordChecks)].check(text);
  return 0;
}
