#pragma once
// The one way to start an object's member coroutine as a task of its own.
// Calling a coroutine makes its frame at once, but the frame first runs a
// turn later: `spawn(picker_->load(items))` keeps only the picker's address,
// and a `shared_from_this()` inside the body comes too late if the picker
// went meanwhile. `ownedTask(picker_, &Picker::load, items)` holds the owner
// from this call until the task ends. scripts/check-owned-tasks.py fails on
// the other form. Include only from async code.

#include <asio/awaitable.hpp>
#include <memory>
#include <type_traits>
#include <utility>

namespace vantrel {

namespace detail {
// A coroutine of its own, so the owner and the arguments live in its frame.
template <class Owner, class Member, class... Values>
auto runOwned(std::shared_ptr<Owner> owner, Member member, Values... values)
    -> decltype(((*owner).*member)(std::move(values)...)) {
  co_return co_await ((*owner).*member)(std::move(values)...);
}
}  // namespace detail

// `member` on `owner` with copies of `args`, holding `owner` until it ends.
template <class Owner, class Member, class... Args>
auto ownedTask(std::shared_ptr<Owner> owner, Member member, Args&&... args) {
  return detail::runOwned<Owner, Member, std::decay_t<Args>...>(std::move(owner), member, std::forward<Args>(args)...);
}

}  // namespace vantrel
