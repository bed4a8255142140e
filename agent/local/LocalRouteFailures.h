#pragma once
// How the local routes turn a failed store read or a failed step into the
// error a handler throws.

#include <utility>

#include "agent/local/LocalHTTPResponse.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

// A token store that cannot be read or written answers 500
// "internal_error"; its description, which may name a path, is logged.
inline LocalHTTPError storeFailure(const TokenStoreError& error) { return internalFailure(error.description()); }

// The value, or the step's own error thrown as the reply.
template <class T>
T valueOrThrow(Result<T, LocalHTTPError> result) {
  if (!result) throw result.error();
  return std::move(result).value();
}

}  // namespace vantrel
