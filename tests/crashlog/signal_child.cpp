// A program that installs the interrupt handler with a clean-up that says it ran, then waits to
// be signalled.
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "crashlog/signal_handler.h"

int main() {
  ombrel::crashlog::InstallSignalHandler();
  ombrel::crashlog::SetInterruptCleanup([] {
    std::printf("released held input\n");
    std::fflush(stdout);
  });
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
