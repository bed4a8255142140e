#pragma once
// Serial lanes are made here only: named lanes shared by role come from
// IoRuntime::strand, and a lane of its own (one connection's steps, say)
// from newStrand. Include only from async code (pulls in asio).

#include <asio/strand.hpp>
#include <utility>

namespace vantrel {

// A strand of its own over `source`, an executor or an execution context.
template <typename Source>
auto newStrand(Source&& source) {
  return asio::make_strand(std::forward<Source>(source));
}

}  // namespace vantrel
