#pragma once
// Runs one coroutine to its end on a fresh io_context and returns its value;
// an exception it throws is rethrown here. Include only from async test code.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace vantrel::test {

template <class T>
T runAsync(asio::awaitable<T> task) {
  asio::io_context context;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline void runAsync(asio::awaitable<void> task) {
  runAsync([&]() -> asio::awaitable<bool> {
    co_await std::move(task);
    co_return true;
  }());
}

}  // namespace vantrel::test
