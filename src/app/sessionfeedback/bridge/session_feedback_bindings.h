// The exit interview's two answers as the UI sends them.
#pragma once

#include <functional>

#include "app/sessionfeedback/service.h"
#include "app/shell/bridge/shell_adapters.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindSessionFeedbackService(platform::BridgeTable& table, SessionFeedbackService& s);

// The prompt opens the window at 520x620 (at least 480x520), centred, and tells the UI; through
// the shell's link, so a prompt asked for after the shell's shutdown reaches nothing.
std::function<void()> SessionFeedbackPromptShow(ShellLink& shell);

}  // namespace ombrel::app
