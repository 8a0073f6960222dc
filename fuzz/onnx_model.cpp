// A speech model file, as a download or a user may put any bytes in its place: the reader
// either describes a model or refuses, and what it describes is consistent.
#include "fuzz_check.h"
#include "sherpa/onnx_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto model = ombrel::sherpa::ParseOnnxModel(ombrel::fuzz::Text(data, size));
  if (model) {
    FUZZ_CHECK(model->irVersion > 0);
    for (const auto* list : {&model->inputs, &model->outputs}) {
      for (const auto& v : *list) {
        if (v.dims) {
          for (int64_t d : *v.dims) FUZZ_CHECK(d >= -1);
        }
      }
    }
  }
  return 0;
}
