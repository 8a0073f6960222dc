// What the engine says after an action: the AI's proposed reply, or a local result's reply,
// made safe to speak. A reply too long, or one that claims an instrument reading the assistant
// cannot know, becomes the neutral "Command executed".
#pragma once

#include <string>
#include <string_view>

#include "engine/gateway/records/resolve_records.h"

namespace ombrel::engine {

inline constexpr std::string_view kNeutralActionReply = "Command executed";

// Trimmed of spaces, then of double quotes; the neutral reply when empty or unsafe.
std::string normaliseActionTTSForProfile(std::string_view text, bool longerResponses);

// More than 10 words (40 with longer responses), or an unsafe phrase anywhere.
bool actionTTSLooksUnsafe(std::string_view text, bool longerResponses);

// Single and composite answers only: a changed reply also drops its variants, which were
// written for the text that was replaced.
void normaliseGatewayActionTTS(gateway::AIResponse& response, bool longerResponses);

}  // namespace ombrel::engine
