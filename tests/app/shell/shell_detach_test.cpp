// The holders of the shell's context let it go at the shell's shutdown: a use under way (an
// event, a window call) ends before the detach returns, and nothing reaches the context after.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/notifications/notification_service.h"
#include "app/sessionfeedback/bridge/session_feedback_bindings.h"
#include "app/shell/app.h"
#include "app/shell/bridge/shell_adapters.h"
#include "app/shell/fake_shell_context.h"
#include "app/vision/vision_wiring.h"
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
  // What the one send under way at the detach leaves on the context, whole.
  std::vector<std::string> calls, events;
  friend void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }
};

// The notification poller's fetch: one list, no session to compare.
class EmptyNotificationList final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest&) override {
    return base::HttpResponse{200, {}, R"({"data":[],"unread_count":0})", ""};
  }
};

// The link as the program holds it: alive as long as whatever its callbacks were made for.
std::shared_ptr<ShellLink> AttachedLink(FakeContext& ctx) {
  auto link = std::make_shared<ShellLink>();
  link->Attach(&ctx);
  return link;
}

class ShellDetachTest : public ::testing::TestWithParam<Holder> {};

TEST_P(ShellDetachTest, NothingReachesTheContextOnceDetachReturns) {
  FakeContext ctx;
  const Subject subject = GetParam().attach(ctx);
  shell_test::SendAcrossDetach(ctx, subject.send, subject.detach);
  EXPECT_EQ(ctx.usedAfterGone.load(), 0);
  EXPECT_EQ(ctx.calls, GetParam().calls);
  EXPECT_EQ(ctx.events, GetParam().events);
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
               },
               {"hide"},
               {}},
        // The services' workers send through the link's emitter.
        Holder{"ShellLink",
               [](FakeContext& ctx) {
                 auto link = AttachedLink(ctx);
                 return Subject{[link, events = link->Events()] { events->Emit("ombrel:profile-updated", "\"p\""); },
                                [link] { link->Detach(); }};
               },
               {},
               {"ombrel:profile-updated"}},
        // Captures hide the window and show it again from the vision service's threads.
        Holder{"VisionWindow",
               [](FakeContext& ctx) {
                 auto link = AttachedLink(ctx);
                 const VisionWindowShell window = VisionWindowShellOf(*link);
                 return Subject{[link, window] { window.hide(); }, [link] { link->Detach(); }};
               },
               {"hide"},
               {}},
        // The exit interview's prompt, asked for by a quit that races the shell's own end.
        Holder{"SessionFeedbackPrompt",
               [](FakeContext& ctx) {
                 auto link = AttachedLink(ctx);
                 return Subject{[link, show = SessionFeedbackPromptShow(*link)] { show(); },
                                [link] { link->Detach(); }};
               },
               {"min-size", "size", "centre", "show"},
               {"ombrel:exit-interview-open"}},
        // The poller sends each list it fetches to the UI.
        Holder{"Notifications",
               [](FakeContext& ctx) {
                 NotificationServiceOptions o;
                 o.http = std::make_shared<EmptyNotificationList>();
                 o.gatewayURL = [] { return std::string("https://gw.example/v1"); };
                 auto service = std::make_shared<NotificationService>(std::move(o));
                 service->startup(&ctx);  // its own fetch sends a list first
                 ctx.events.clear();
                 ctx.payloads.clear();
                 ctx.usesBegun = 0;
                 return Subject{[service] { service->pollOnce(); }, [service] { service->detachShell(); }};
               },
               {},
               {"ombrel:notifications-updated"}},
        // The quit sequence stops the engine after the shell's quit: its states still go out.
        Holder{"VoiceEngine",
               [](FakeContext& ctx) {
                 auto engine = std::make_shared<VoiceEngineService>();
                 VoiceEngineServiceTestPeer::resources(*engine).shell.Attach(&ctx);
                 return Subject{
                     [engine] { engine->emitEvent("ombrel:engine-state", nlohmann::json{{"state", "stopping"}}); },
                     [engine] { engine->detachShell(); }};
               },
               {},
               {"ombrel:engine-state"}}),
    [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrel::app
