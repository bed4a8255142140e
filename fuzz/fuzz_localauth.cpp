// The local authorization readers decoded from arbitrary bytes: the first
// byte picks the reader, the rest is the body as it would arrive.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "fuzz/LocalAuthorizationChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantrel::fuzz::kLocalAuthorizationChecks;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kLocalAuthorizationChecks[data[0] % std::size(kLocalAuthorizationChecks)].check(text);
  return 0;
}
