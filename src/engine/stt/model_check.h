// Checks on a recognition model folder's tokens file before the speech runtime sees it (the
// models themselves are checked by sherpa/model_rules.h). The runtime ends the whole process
// on a tokens file that does not fit its model, so the file must have the shape the runtime's
// reader accepts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/errors/error.h"

namespace ombrel::stt {

enum class TokensFormat {
  // "SYMBOL ID" lines (a line holding only an ID stands for the space symbol); the IDs are
  // exactly 0 to N-1, since transducer decoding looks every emitted ID up.
  kTransducer,
  // Whisper's: the symbol is base64 text; IDs need not be dense.
  kWhisper,
};

struct TokensSummary {
  int64_t count = 0;               // symbols (lines with an ID)
  std::optional<int64_t> blankID;  // the ID of "<blk>", when the file has it
};

// The largest tokens file read: a Whisper vocabulary is under 1 MiB.
inline constexpr uint64_t kTokensFileLimit = 16u << 20;

// Errors read `tokens file "PATH": REASON`.
base::Result<TokensSummary> CheckTokensFile(const std::filesystem::path& path,
                                            TokensFormat format);

}  // namespace ombrel::stt
