// A start that outlives nothing of ours: a grandchild in a session of its own, no child of the
// caller. The grandchild's own steps (ids, folder, exec) run in a function that returns errno
// when it could not exec; that errno comes back as the failure.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace ombrel::update {

// exec_in_grandchild runs after fork: it may only make system calls on memory prepared before.
base::Error startDetachedGrandchild(std::string_view what, const std::function<int()>& exec_in_grandchild);

}  // namespace ombrel::update
