// A stand-in application for the UI's browser tests: the real shell and bridge with the real
// embedded UI, and small in-memory services behind the objects the UI calls. TestHost.Emit
// sends any event, as the engine would. Prints "UI: <url>" and, when the page reports ready,
// "UI ready".
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/shell/bound_objects.h"
#include "platform/shell/embedded_assets.h"
#include "platform/window/shell.h"

using nlohmann::json;
using ombrel::base::Result;

int main(int argc, char** argv) {
  bool window = argc > 1 && std::string(argv[1]) == "--window";
  std::mutex mu;
  json profiles = json::array({{{"id", "p-elite"}, {"name", "Elite Dangerous"},
                                {"manualCommands", json::array({{{"phrase", "landing gear"},
                                                                 {"keys", "g"}}})}},
                               {{"id", "p-sc"}, {"name", "Star Citizen"},
                                {"manualCommands", json::array()}}});
  std::string active;
  ombrel::platform::ShellContext* shell = nullptr;

  auto table = std::make_shared<ombrel::platform::BridgeTable>();
  ombrel::app::DeclareBoundObjects(*table);
  auto state = [&] {
    return json{{"state", "listening"}, {"activeProfileId", active}, {"audioLevel", 0.25},
                {"finalText", ""}, {"partialText", ""}, {"modelsLoaded", true}};
  };
  table->Bind("App", "GetAppVersion", [](const json&) -> Result<json> { return "test"; });
  table->Bind("App", "ActivateProfile", [&](const json& args) -> Result<json> {
    std::lock_guard lk(mu);
    active = args.at(0).get<std::string>();
    if (shell) shell->EmitEvent("ombrel:engine-state", state());
    return nullptr;
  });
  table->Bind("App", "DeactivateProfile", [&](const json&) -> Result<json> {
    std::lock_guard lk(mu);
    active.clear();
    if (shell) shell->EmitEvent("ombrel:engine-state", state());
    return nullptr;
  });
  table->Bind("ProfileService", "GetProfiles", [&](const json&) -> Result<json> {
    std::lock_guard lk(mu);
    return profiles;
  });
  table->Bind("VoiceEngineService", "GetState", [&](const json&) -> Result<json> {
    std::lock_guard lk(mu);
    return state();
  });
  table->Bind("TestHost", "ActiveProfile", [&](const json&) -> Result<json> {
    std::lock_guard lk(mu);
    return active;
  });
  table->Bind("TestHost", "Emit", [&](const json& args) -> Result<json> {
    if (shell) shell->EmitEvent(args.at(0).get<std::string>(), args.at(1));
    return nullptr;
  });

  ombrel::platform::ShellOptions options;
  options.window.title = "Ombrel";
  options.window.width = 1280;
  options.window.height = 960;
  options.bindings = table;
  options.assets = ombrel::platform::FindEmbeddedUIAsset;
  options.headless = !window;
  options.on_url = [](const std::string& url) {
    std::printf("UI: %s\n", url.c_str());
    std::fflush(stdout);
  };
  options.callbacks.on_startup = [&](ombrel::platform::ShellContext& ctx) {
    std::lock_guard lk(mu);
    shell = &ctx;
  };
  options.callbacks.on_ui_ready = [](ombrel::platform::ShellContext& ctx) {
    std::printf("UI ready\n");
    std::fflush(stdout);
    if (std::getenv("UI_TEST_QUIT_WHEN_READY")) ctx.Quit();
  };
  auto err = ombrel::platform::RunShell(std::move(options));
  if (err) {
    std::fprintf(stderr, "Error: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
