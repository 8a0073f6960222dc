// A model file as a download or a user may leave it: the readiness checks judge any bytes
// (plain or gzip-compressed) without crashing, and never pass a plain file below its minimum.
#include "app/voiceengine/start/model_checks.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ombrel::fuzz::InputFile(data, size, "model.onnx");
  const ombrel::base::Error onnx = ombrel::app::ensureValidONNXFile(path);
  ombrel::fuzz::NoteRead(onnx);
  const bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  if (!gzip && size < ombrel::app::kDefaultMinimumONNXBytes) FUZZ_CHECK(onnx);
  static_cast<void>(ombrel::app::validateSileroVADModel(path));
  static_cast<void>(ombrel::app::ensureValidModelFile(path));
  return 0;
}
