// The application's side of the finish launch: when the program was started with the updater's
// seven private arguments, it proves the hand-shake (the pipe's server is the broker it was
// told of; the hello goes out; only the acknowledgement 0x01 is accepted) before anything else
// runs, and then starts as if it had been given no arguments.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::update {

// The arguments the program keeps: its own unchanged, none after a proved hand-shake.
base::Result<std::vector<std::string>> CompleteFinishLaunchHandshake(
    const base::Context& ctx, std::vector<std::string> args,
    std::chrono::nanoseconds connect_limit = std::chrono::seconds(15),
    std::chrono::nanoseconds exchange_limit = std::chrono::seconds(10));

}  // namespace ombrel::update
