// Work run on a thread of its own at the lowest scheduling priority (nice 19), for work that
// starts helper threads which should yield to the caller's threads: a thread's nice value is
// inherited by the threads it starts, and an unprivileged thread can raise its own nice value
// but never lower it again, so the caller's priority is left as it was.
#pragma once

#include <functional>

namespace ombrel::platform {

inline constexpr int kLowestPriorityNice = 19;

// Runs work to its end on a new thread at nice 19 and returns after it; an exception work
// throws is thrown again here. Where the priority cannot be set, work runs all the same.
void RunAtLowestPriority(const std::function<void()>& work);

}  // namespace ombrel::platform
