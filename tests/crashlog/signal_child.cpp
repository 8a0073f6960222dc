// A program that installs the interrupt handler with the application's clean-up (let go of held
// input), holds a key, a chord and a mouse button through a recording synthesiser, then waits
// to be signalled. After the clean-up it prints what the synthesiser was sent.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "base/errors/log.h"
#include "crashlog/signal_handler.h"
#include "platform/input/held_input.h"
#include "platform/input/recording_input_synth.h"

int main() {
  using namespace ombrel;
  crashlog::InstallSignalHandler();
  auto recorder = std::make_shared<platform::RecordingInputSynth>();
  auto synth = platform::TrackHeldInput(recorder);
  crashlog::SetInterruptCleanup([recorder] {
    std::printf("released %zu held inputs\n", platform::ReleaseAllHeldInput());
    for (const auto& e : recorder->Events()) std::printf("%s %s\n", e.kind.c_str(), e.name.c_str());
    std::fflush(stdout);
  });
  (void)synth->KeyDown("w");
  (void)synth->KeyDown("shift");
  (void)synth->KeyDown("e");
  (void)synth->KeyUp("e");
  (void)synth->MouseDown(platform::MouseButton::Left);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
