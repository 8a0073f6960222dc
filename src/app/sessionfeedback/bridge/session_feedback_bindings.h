// The exit interview's two answers as the UI sends them.
#pragma once

#include "app/sessionfeedback/service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

void BindSessionFeedbackService(platform::BridgeTable& table, SessionFeedbackService& s);

}  // namespace ombrel::app
