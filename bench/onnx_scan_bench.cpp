// The streaming ONNX scan: the imported-voice check over a model with a large weight, read in
// file-sized pieces as an import reads it (the weight is passed over, never kept), and the
// runtime's reading of a real model file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "engine/tts/import/piper_model_check.h"
#include "sherpa/onnx_model.h"
#include "testing/onnx_builder.h"

namespace {

namespace onnx = ombrel::testing::onnx;

// Hands out 64 KiB reads, as the import's reader of a file does.
class ChunkedSource final : public ombrel::sherpa::OnnxByteSource {
 public:
  explicit ChunkedSource(std::string_view bytes) : rest_(bytes) {}
  ombrel::base::Result<size_t> Read(char* buf, size_t n) override {
    n = std::min({n, rest_.size(), size_t{65536}});
    std::memcpy(buf, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

void BM_ImportedModelCheck(benchmark::State& state) {
  const std::string weight(static_cast<size_t>(state.range(0)) << 20, 'W');
  const std::string model =
      onnx::Model(onnx::PiperGraph(false, onnx::Len(5, onnx::FloatTensor("big", weight))));
  for (auto _ : state) {
    ChunkedSource source(model);
    auto err = ombrel::tts::validateONNXModel(source, static_cast<int64_t>(model.size()), false);
    if (err) state.SkipWithError(err.Message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * model.size()));
}
BENCHMARK(BM_ImportedModelCheck)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_RuntimeModelRead(benchmark::State& state) {
  const std::string path = std::string(OMBREL_SOURCE_DIR) + "/third_party/silero-vad/silero_vad_v5.onnx";
  for (auto _ : state) {
    auto info = ombrel::sherpa::ReadOnnxModel(path);
    if (!info) state.SkipWithError(info.error().Message().c_str());
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_RuntimeModelRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
