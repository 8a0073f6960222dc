#include "app/sessionfeedback/bridge/session_feedback_bindings.h"

#include <nlohmann/json.hpp>

#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {

using nlohmann::json;

void BindSessionFeedbackService(platform::BridgeTable& table, SessionFeedbackService& s) {
  const std::string obj = "SessionFeedbackService";
  table.Bind(obj, "Submit", [&s](const json& args) -> base::Result<json> {
    const int64_t rating = TRY(IntArg(args, 0));
    const std::string text = TRY(OptionalStringArg(args, 1));
    if (base::Error err = s.Submit(rating, text)) return std::unexpected(err);
    return nullptr;
  });
  table.Bind(obj, "Skip", [&s](const json&) -> base::Result<json> {
    s.Skip();
    return nullptr;
  });
}

std::function<void()> SessionFeedbackPromptShow(ShellLink& shell) {
  return [&shell] {
    shell.Use([](platform::ShellContext& ctx) {
      ctx.SetWindowMinSize(480, 520);
      ctx.SetWindowSize(520, 620);
      ctx.CentreWindow();
      ctx.ShowWindow();
      ctx.EmitEvent("ombrel:exit-interview-open", nullptr);
    });
  };
}

}  // namespace ombrel::app
