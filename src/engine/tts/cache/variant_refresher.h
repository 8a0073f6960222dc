// The background task that grows alternative wordings of the replies the user hears often:
// while the voice engine is idle and the user signed in, every interval it walks the recently
// used primary utterances of the audio cache, fetches alternative wordings of each from the
// gateway, synthesises them in the same voice and stores them as variants under the primary
// utterance's text, each with the output context and policies it was produced under.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time/clock.h"
#include "engine/gateway/records/operation_records.h"
#include "engine/interfaces/speech_output.h"

namespace ombrel::tts {

inline constexpr std::chrono::hours kVariantRefreshInterval{24};
inline constexpr std::chrono::seconds kVariantRequestDelay{2};
inline constexpr int64_t kVariantRefreshEntries = 50;
inline constexpr int64_t kVariantRefreshWindowSeconds = 604800;  // 7 days

struct VariantRefreshResult {
  std::optional<gateway::TTSVariantsResponse> Response;
  std::string OutputContextID;
  // Runs the action only while the output authority captured for the fetch still holds with
  // this output policy and producer policy; tells whether it ran.
  std::function<bool(const std::string& output_policy, const std::string& producer_policy,
                     const std::function<void()>& action)>
      WithCurrentAuthority;
};

struct VariantRefresherDeps {
  std::function<bool()> isIdle;
  std::function<bool()> isOnline;
  std::function<base::Result<VariantRefreshResult>(
      const base::Context&, const std::string& text, const std::string& voice_id,
      const std::string& personality_id, const std::string& locale)>
      fetchVariants;
  // Absent: every signature counts as current.
  std::function<bool(const std::string& voice_id, const std::string& signature)>
      isCurrentVoiceSettingsSignature;
  std::function<base::Result<std::vector<uint8_t>>(
      const base::Context&, const std::string& text, const std::string& voice_id,
      const std::string& signature, const std::string& locale)>
      synthesize;
};

class VariantRefresher {
 public:
  // cache may be null: every pass then ends at once.
  VariantRefresher(std::chrono::nanoseconds interval, std::chrono::nanoseconds request_delay,
                   std::shared_ptr<engine::AudioCache> cache, VariantRefresherDeps deps,
                   base::Clock& clock = base::SystemClock());
  // Joins the task; end Start's context first.
  ~VariantRefresher();

  // The first pass comes one interval after the start; passes never overlap. The task ends
  // with ctx.
  void Start(const base::Context& ctx);
  // One pass over the cache's recent primary utterances.
  void refresh(const base::Context& ctx);

 private:
  bool MayContinue(const base::Context& ctx) const;
  bool SignatureCurrent(const engine::AudioCacheEntry& e) const;
  // False when the pass must stop.
  bool RefreshEntry(const base::Context& ctx, const engine::AudioCacheEntry& e);

  const std::chrono::nanoseconds interval_;
  const std::chrono::nanoseconds request_delay_;
  const std::shared_ptr<engine::AudioCache> cache_;
  const VariantRefresherDeps deps_;
  base::Clock& clock_;
  std::jthread task_;
};

}  // namespace ombrel::tts
