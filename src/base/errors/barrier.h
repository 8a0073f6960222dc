// Where an exception stops: at the entry of every thread the program starts, in every timer's
// callback and at the bridge's call. An exception that reaches a barrier is a fault of ours or
// of a library, never a reason to end the program: it becomes a log line and an error.
#pragma once

#include <concepts>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/errors/error.h"

namespace ombrel::base {

// The exception being handled, as text: what() of a std::exception, else its type's name.
// Only inside a catch block.
std::string CurrentExceptionText();

// Logs "[component] exception stopped: text" for the exception being handled and returns it as
// an error ("exception: text"). Only inside a catch block.
Error StoppedException(std::string_view component) noexcept;

// Runs fn; an exception it throws is stopped here (logged and returned as an error).
template <typename F>
Error Barrier(std::string_view component, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
    return {};
  } catch (...) {
    return StoppedException(component);
  }
}

// A thread whose body runs inside a barrier.
template <typename F>
std::thread Thread(std::string component, F&& fn) {
  return std::thread([component = std::move(component), fn = std::forward<F>(fn)]() mutable {
    (void)Barrier(component, fn);
  });
}

// The same for a joining thread; fn may take the thread's stop token.
template <typename F>
std::jthread JThread(std::string component, F&& fn) {
  return std::jthread([component = std::move(component),
                       fn = std::forward<F>(fn)](std::stop_token stop) mutable {
    (void)Barrier(component, [&] {
      if constexpr (std::invocable<F&, std::stop_token>) {
        fn(std::move(stop));
      } else {
        fn();
      }
    });
  });
}

}  // namespace ombrel::base
