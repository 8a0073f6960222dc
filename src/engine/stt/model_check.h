// Checks on a recognition model folder's files before the speech runtime sees them. The
// runtime returns nothing for a missing file but ends the whole process on a file it cannot
// parse, so everything that can be judged cheaply is judged here: each file is present,
// regular and non-empty, each model starts like a serialised ONNX model, and the tokens file
// has the shape the runtime's reader accepts.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace ombrel::stt {

// CheckModelFile, and the first byte is that of a serialised ONNX model (its leading
// ir_version field). Errors read `model file "PATH": REASON`.
base::Error CheckOnnxModelFile(const std::filesystem::path& path);

enum class TokensFormat {
  // "SYMBOL ID" lines (a line holding only an ID stands for the space symbol); the IDs are
  // exactly 0 to N-1, since transducer decoding looks every emitted ID up.
  kTransducer,
  // Whisper's: the symbol is base64 text; IDs need not be dense.
  kWhisper,
};

// Errors read `tokens file "PATH": REASON`.
base::Error CheckTokensFile(const std::filesystem::path& path, TokensFormat format);

}  // namespace ombrel::stt
