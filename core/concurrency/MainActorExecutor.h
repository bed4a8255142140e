#pragma once
// An asio executor over any MainExecutor, for main-actor implementations that
// are not asio-based (the GUI event loop): asio::co_spawn, asio::post and
// completion handlers then run through MainExecutor::post. Include only from
// async code (pulls in asio).

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/concurrency/MainExecutor.h"

namespace vantrel {

class MainActorExecutor {
 public:
  MainActorExecutor(MainExecutor& main, asio::execution_context& context) noexcept : main_(&main), context_(&context) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  MainActorExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class Function>
  void execute(Function&& function) const {
    // Handlers may be move-only; MainExecutor::Task is a std::function.
    auto shared = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
    main_->post([shared] { (*shared)(); });
  }

  friend bool operator==(const MainActorExecutor& a, const MainActorExecutor& b) noexcept {
    return a.main_ == b.main_ && a.context_ == b.context_;
  }
  friend bool operator!=(const MainActorExecutor& a, const MainActorExecutor& b) noexcept { return !(a == b); }

 private:
  MainExecutor* main_;
  asio::execution_context* context_;
};

// Owns the execution context asio services attach to (e.g. timers created on
// the main actor). A MainExecutor implementation holds one and returns its
// executor() from asioExecutor(). Destroy it before the MainExecutor.
class MainActorAsioBridge {
 public:
  explicit MainActorAsioBridge(MainExecutor& main) : main_(main) {}
  asio::any_io_executor executor() { return MainActorExecutor(main_, context_); }

 private:
  MainExecutor& main_;
  asio::execution_context context_;
};

}  // namespace vantrel
