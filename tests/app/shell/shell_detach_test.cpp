// The holders of the shell's context let it go at the shell's shutdown: an event under way is
// queued before the detach returns, and nothing reaches the context after that.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/bridge/shell_adapters.h"
#include "app/shell/fake_shell_context.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {
namespace {

using shell_test::FakeContext;

struct Subject {
  std::function<void()> send;  // one event to the shell, as the holder's own threads send it
  std::function<void()> detach;
};

struct Holder {
  const char* name;
  std::function<Subject(FakeContext& ctx)> attach;
  friend void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }
};

class ShellDetachTest : public ::testing::TestWithParam<Holder> {};

TEST_P(ShellDetachTest, NothingReachesTheContextOnceDetachReturns) {
  FakeContext ctx;
  const Subject subject = GetParam().attach(ctx);
  shell_test::SendAcrossDetach(ctx, subject.send, subject.detach);
  EXPECT_EQ(ctx.usedAfterGone.load(), 0);
  EXPECT_EQ(ctx.events.size(), 1u);  // the one under way at the detach
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ShellDetachTest,
    ::testing::Values(
        // The tray's thread and the bridge's calls hide and show the window.
        Holder{"App",
               [](FakeContext& ctx) {
                 auto app = std::make_shared<App>();
                 app->SetContext(&ctx);
                 return Subject{[app] { app->HideWindow(); }, [app] { app->detachShell(); }};
               }},
        // The services' workers send through the link's emitter.
        Holder{"ShellLink",
               [](FakeContext& ctx) {
                 auto link = std::make_shared<ShellLink>();
                 link->Attach(&ctx);
                 return Subject{[link, events = link->Events()] { events->Emit("ombrel:profile-updated", "\"p\""); },
                                [link] { link->Detach(); }};
               }},
        // The quit sequence stops the engine after the shell's quit: its states still go out.
        Holder{"VoiceEngine",
               [](FakeContext& ctx) {
                 auto engine = std::make_shared<VoiceEngineService>();
                 VoiceEngineServiceTestPeer::resources(*engine).shell.Attach(&ctx);
                 return Subject{
                     [engine] { engine->emitEvent("ombrel:engine-state", nlohmann::json{{"state", "stopping"}}); },
                     [engine] { engine->detachShell(); }};
               }}),
    [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrel::app
