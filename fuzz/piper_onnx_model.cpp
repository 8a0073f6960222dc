// A user's imported voice model, any bytes: the check either refuses or passes a model with the
// Piper interface, reads every byte exactly once when it passes, and keeps within its bounds
// whatever the file holds. The first byte chooses a voice of one or of several speakers.
#include <algorithm>

#include "engine/tts/import/piper_model_check.h"
#include "fuzz_check.h"

namespace {

class CountingSource final : public ombrel::sherpa::OnnxByteSource {
 public:
  explicit CountingSource(std::string_view bytes) : rest_(bytes) {}
  ombrel::base::Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, rest_.size());
    std::copy_n(rest_.data(), n, buf);
    rest_.remove_prefix(n);
    read_ += n;
    return n;
  }
  size_t read() const { return read_; }

 private:
  std::string_view rest_;
  size_t read_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool multi = data[0] & 1;
  const std::string_view model = ombrel::fuzz::Text(data + 1, size - 1);

  CountingSource source(model);
  ombrel::base::Error err =
      ombrel::tts::validateONNXModel(source, static_cast<int64_t>(model.size()), multi);
  FUZZ_CHECK(source.read() <= model.size());
  if (!err) FUZZ_CHECK(source.read() == model.size());

  ombrel::sherpa::OnnxMemorySource memory(model);
  ombrel::sherpa::onnxModelSummary summary;
  ombrel::base::Error scanned = ombrel::sherpa::ScanOnnxModel(
      memory, model.size(), ombrel::sherpa::kImportedModelRules, &summary);
  FUZZ_CHECK(summary.inputs.size() <= 5 && summary.outputs.size() <= 2);
  for (const auto* list : {&summary.inputs, &summary.outputs}) {
    for (const auto& v : *list) FUZZ_CHECK(v.name.size() <= 64 && v.rank >= 0);
  }
  if (!err) {
    FUZZ_CHECK(!scanned && summary.graphSeen);
    FUZZ_CHECK(summary.inputs.size() == (multi ? 4u : 3u));
    FUZZ_CHECK(!ombrel::tts::validatePiperONNXInterface(summary, multi));
  }
  return 0;
}
