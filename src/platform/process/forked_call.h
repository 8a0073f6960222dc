// Work that cannot be stopped from inside (a library call with no cancellation that may run for
// many seconds), run where it can be: in a child forked from this process, which sees this
// process's memory as it was at the fork, so nothing is copied over to it. Its answer comes back
// through a pipe; a child still working when the caller's context is done is killed, and its
// memory goes with it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::platform {

// The child's answer: its text, or its own failure.
using ForkedWork = std::function<base::Result<std::string>()>;

// Runs work in a forked child and gives its answer (at most `limit` bytes of it). The child is
// killed, and the context's error returned, when ctx is done first. The child has only the
// calling thread: work must take no lock that another thread could have held at the fork, and
// the callers of a library it uses hold `lock` around their calls into it in this process, so
// that no fork falls inside one of them.
base::Result<std::string> RunForked(const base::Context& ctx, std::mutex& lock, const ForkedWork& work,
                                    std::size_t limit);

}  // namespace ombrel::platform
