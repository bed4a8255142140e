#pragma once
// Awaiting an operation that reports through a callback: `start` gets a
// resume function to call exactly once, from any thread; the awaiting
// coroutine resumes on its own executor, which counts as busy until then.
// Cancelling the awaiting coroutine does not end the wait. Include only from
// async code (pulls in asio's coroutine types).
//
// These are plain functions returning the awaitable (no coroutine frame of
// their own), so the start function is never a temporary of a suspended
// co_await expression.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>

namespace vantrel {

namespace detail {

template <class T, class Start>
struct AwaitCallbackInitiation {
  Start start;
  template <class Handler>
  void operator()(Handler handler) {
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto shared = std::make_shared<Handler>(std::move(handler));
    start(std::function<void(T)>([executor, shared](T value) {
      asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
    }));
  }
};

template <class Start>
struct AwaitCallbackInitiation<void, Start> {
  Start start;
  template <class Handler>
  void operator()(Handler handler) {
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto shared = std::make_shared<Handler>(std::move(handler));
    start(std::function<void()>([executor, shared] { asio::post(executor, [shared]() mutable { (*shared)(); }); }));
  }
};

}  // namespace detail

template <class T, class Start>
asio::awaitable<T> awaitCallback(Start start) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      detail::AwaitCallbackInitiation<T, Start>{std::move(start)}, asio::use_awaitable);
}

template <class Start>
asio::awaitable<void> awaitCallback(Start start) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      detail::AwaitCallbackInitiation<void, Start>{std::move(start)}, asio::use_awaitable);
}

}  // namespace vantrel
