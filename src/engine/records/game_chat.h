// The result of a command typed into the game chat and accepted by the pipeline.
#pragma once

namespace ombrel::engine {

struct GameChatAdmission {
  // True when the message answered a waiting confirmation; false when it started a command.
  bool Confirmation = false;  // "confirmation"
};

}  // namespace ombrel::engine
