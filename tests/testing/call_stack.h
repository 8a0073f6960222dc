// Running a piece of a test on a call stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>

namespace ombrel::testing {

// Runs fn on a thread of its own with a call stack of stack_bytes and waits for it: a reader
// that recurses once per level of its input overflows such a stack (and crashes the test)
// long before it would overflow a thread's usual 8 MiB.
void RunOnStackOf(size_t stack_bytes, const std::function<void()>& fn);

}  // namespace ombrel::testing
