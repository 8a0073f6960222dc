#include "engine/pipeline/listening/visualizer.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/errors/barrier.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

namespace ombrel::engine {

std::vector<double> visualizerBuckets(std::span<const int16_t> samples) {
  std::vector<double> out(kVisualizerBuckets, 0.0);
  const size_t n = samples.size();
  // Below 128 samples the even split would give empty runs (and a division by zero).
  const size_t b = std::max<size_t>(n / kVisualizerBuckets, 1);
  for (size_t i = 0; i < kVisualizerBuckets && (i + 1) * b <= n; ++i) {
    int64_t sum = 0;
    for (size_t j = i * b; j < i * b + b; ++j) sum += samples[j];
    out[i] = static_cast<double>(sum) / static_cast<double>(b) / 32768.0;
  }
  return out;
}

void ListeningStage::appendVisualizerSamples(SampleSpan samples) {
  std::lock_guard lk(vizMu);
  const size_t n = vizSampleBuf.size();
  const size_t m = samples.size();
  if (n + m > kVisualizerBufferSamples) {
    const size_t drop = n + m - kVisualizerBufferSamples;
    if (drop < n) {
      vizSampleBuf.erase(vizSampleBuf.begin(), vizSampleBuf.begin() + static_cast<ptrdiff_t>(drop));
    } else {
      vizSampleBuf.clear();
    }
  }
  vizSampleBuf.insert(vizSampleBuf.end(), samples.begin(), samples.end());
}

void ListeningStage::SetVisualizerActive(bool active) {
  std::thread ended;
  std::vector<std::thread> retired;
  base::CancelFunc cancel;
  std::shared_ptr<base::Ticker> ticker;
  {
    std::lock_guard lk(vizMu);
    if (visualizerActive == active) return;
    visualizerActive = active;
    ++vizGeneration;
    retired.swap(vizRetired);
    ended = std::move(vizFeeder);
    cancel = std::exchange(vizCancel, nullptr);
    ticker = std::move(vizTicker);
    if (active) {
      auto c = base::WithCancel(base::Context::Background());
      vizTicker =
          std::make_shared<base::Ticker>(ctx_.clock.NewTicker(std::chrono::milliseconds(50)));
      vizCancel = c.cancel;
      vizFeeder = base::Thread("Pipeline", [this, generation = vizGeneration, ctx = c.ctx, ticker = vizTicker] {
        runVisualizerFeeder(generation, ctx, ticker);
      });
    }
  }
  if (cancel) cancel();
  if (ticker) ticker->Stop();
  if (ended.joinable()) retired.push_back(std::move(ended));
  for (auto& t : retired) {
    if (t.get_id() == std::this_thread::get_id()) {
      // Switched off from its own event callback: it ends on return and is joined later.
      std::lock_guard lk(vizMu);
      vizRetired.push_back(std::move(t));
    } else {
      t.join();
    }
  }
}

void ListeningStage::stopVisualizer() {
  SetVisualizerActive(false);
  std::vector<std::thread> retired;
  {
    std::lock_guard lk(vizMu);
    retired.swap(vizRetired);
  }
  for (auto& t : retired) {
    if (t.get_id() == std::this_thread::get_id()) {
      std::lock_guard lk(vizMu);
      vizRetired.push_back(std::move(t));
    } else {
      t.join();
    }
  }
}

void ListeningStage::runVisualizerFeeder(uint64_t generation, base::Context ctx,
                                   std::shared_ptr<base::Ticker> ticker) {
  for (;;) {
    if (!ticker->C().Receive(ctx)) return;
    std::vector<int16_t> copy;
    {
      std::lock_guard lk(vizMu);
      if (!visualizerActive || vizGeneration != generation) return;
      copy = vizSampleBuf;  // the buffer is kept for the next tick
    }
    if (copy.empty()) continue;
    core_.emit("ombrel:audio-samples", nlohmann::json{{"samples", visualizerBuckets(copy)}});
  }
}

}  // namespace ombrel::engine
