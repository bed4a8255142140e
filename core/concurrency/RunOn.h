#pragma once
// Runs blocking work on another executor (a worker pool) and awaits its
// value back on the caller's executor; an exception the work throws is
// rethrown to the caller. A plain function returning the awaitable, so no
// lambda is ever a temporary of a suspended co_await expression. Include
// only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>

namespace vantrel {

namespace detail {
template <class T>
asio::awaitable<T> runWork(std::function<T()> work) {
  co_return work();
}
template <class T>
struct RunWork {
  std::function<T()> work;
  asio::awaitable<T> operator()() { return runWork<T>(std::move(work)); }
};
}  // namespace detail

template <class T>
asio::awaitable<T> runOn(const asio::any_io_executor& executor, std::function<T()> work) {
  return asio::co_spawn(executor, detail::RunWork<T>{std::move(work)}, asio::use_awaitable);
}

}  // namespace vantrel
