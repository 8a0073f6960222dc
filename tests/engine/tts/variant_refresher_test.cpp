// The variant refresher over a real cache, a fake clock and scripted fetches and synthesis.
#include "engine/tts/cache/variant_refresher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/time/fake_clock.h"
#include "base/errors/log.h"
#include "engine/tts/cache/file_audio_cache.h"
#include "engine/tts/sound/wav.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::ElementsAre;

std::vector<uint8_t> WAVOf(const std::string& s) {
  std::vector<uint8_t> pcm(s.begin(), s.end());
  if (pcm.size() % 2) pcm.push_back(0);
  return EncodeWAVS16LE(std::span<const uint8_t>(pcm), 16000);
}

class VariantRefresherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = *NewFileAudioCache(dir_.path(), kDefaultAudioCacheMaxBytes, clock_);
    out_sink_ = base::SetOutSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      if (line.ends_with('\n')) line.remove_suffix(1);
      out_.emplace_back(line);
    });
    deps_.isIdle = [this] { return idle_.load(); };
    deps_.isOnline = [this] { return online_.load(); };
    deps_.fetchVariants = [this](const base::Context&, const std::string& text,
                                 const std::string& voice, const std::string& personality,
                                 const std::string& locale) -> base::Result<VariantRefreshResult> {
      {
        std::lock_guard lk(mu_);
        fetched_.push_back(text + "|" + voice + "|" + personality + "|" + locale);
      }
      if (fetch_hook_) fetch_hook_(text);
      if (text == "broken") return base::Failf("status 500");
      VariantRefreshResult r;
      r.Response = gateway::TTSVariantsResponse{wordings_, policy_, producer_, "req-1"};
      r.OutputContextID = context_;
      r.WithCurrentAuthority = [this](const std::string& p, const std::string& q,
                                      const std::function<void()>& action) {
        if (!authority_) return false;
        EXPECT_EQ(p, policy_);
        EXPECT_EQ(q, producer_);
        action();
        return true;
      };
      return r;
    };
    deps_.isCurrentVoiceSettingsSignature = [this](const std::string&, const std::string& sig) {
      return sig == current_signature_;
    };
    deps_.synthesize = [this](const base::Context&, const std::string& text,
                              const std::string& voice, const std::string& sig,
                              const std::string&) -> base::Result<std::vector<uint8_t>> {
      if (synth_hook_) synth_hook_(text);
      if (text == "Fails") return base::Failf("model broken");
      return WAVOf(voice + "/" + sig + "/" + text);
    };
  }
  void TearDown() override { base::SetOutSink(out_sink_); }

  void Put(const std::string& text, const std::string& sig = "sig") {
    ASSERT_FALSE(cache_->Put(text, "voice-a", sig, "pers", "fr-CA", WAVOf(text), {}));
  }
  std::unique_ptr<VariantRefresher> Refresher(std::chrono::nanoseconds delay = {}) {
    return std::make_unique<VariantRefresher>(kVariantRefreshInterval, delay, cache_, deps_,
                                              clock_);
  }
  std::vector<std::string> Fetched() {
    std::lock_guard lk(mu_);
    return fetched_;
  }
  // The variant indexes stored under a text.
  std::vector<int64_t> Variants(const std::string& text) {
    std::vector<int64_t> out;
    for (const auto& e : cache_->GetRecentEntries(1000, 0)) {
      if (e.Text == text && e.VariantIndex > 0) out.push_back(e.VariantIndex);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  ombrel::testing::TempDir dir_;
  base::FakeClock clock_;
  std::shared_ptr<FileAudioCache> cache_;
  VariantRefresherDeps deps_;
  base::LogSink out_sink_;
  std::mutex mu_;
  std::vector<std::string> out_, fetched_;
  std::atomic<bool> idle_{true}, online_{true};
  bool authority_ = true;
  std::vector<std::string> wordings_{"Copy that", "", "Understood"};
  std::string policy_ = "pol", producer_ = "prod", context_ = "ctx";
  std::string current_signature_ = "sig";
  std::function<void(const std::string&)> fetch_hook_, synth_hook_;
};

TEST_F(VariantRefresherTest, StoresEachWordingAtItsPositionAsAVariantOfThePrimary) {
  Put("Roger");
  Refresher()->refresh(base::Context::Background());
  EXPECT_THAT(Fetched(), ElementsAre("roger|voice-a|pers|fr-FR"));
  EXPECT_THAT(Variants("roger"), ElementsAre(1, 3));  // the blank wording leaves a gap
  // The player finds them by the primary text in their output context.
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    seen.insert(cache_->GetVariant("Roger", "voice-a", "sig", "pers", "fr", "ctx", "pol", {"prod"})
                    .Path);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(VariantRefresherTest, OnlyRecentPrimariesAreRefreshedAtMostFifty) {
  Put("old");
  clock_.Advance(std::chrono::hours(24 * 8));
  for (int i = 0; i < 80; ++i) {
    Put("line " + std::to_string(i));
    clock_.Advance(std::chrono::seconds(1));
  }
  wordings_ = {};
  Refresher()->refresh(base::Context::Background());
  const auto fetched = Fetched();
  ASSERT_EQ(fetched.size(), 50u);
  EXPECT_EQ(fetched.front(), "line 79|voice-a|pers|fr-FR");  // newest first
  EXPECT_EQ(fetched.back(), "line 30|voice-a|pers|fr-FR");
}

TEST_F(VariantRefresherTest, UnusableResultsStoreNothingAndThePassGoesOn) {
  Put("first");
  clock_.Advance(std::chrono::seconds(1));
  Put("broken");
  clock_.Advance(std::chrono::seconds(1));
  Put("second");
  producer_ = "  ";  // blank producer policy
  Refresher()->refresh(base::Context::Background());
  EXPECT_EQ(Fetched().size(), 3u);
  EXPECT_TRUE(Variants("first").empty() && Variants("second").empty());
  EXPECT_THAT(out_, ElementsAre("Refresher: fetch failed for \"broken\": status 500"));

  producer_ = "prod";
  context_ = "";  // no output context
  Refresher()->refresh(base::Context::Background());
  EXPECT_TRUE(Variants("first").empty());

  context_ = "ctx";
  authority_ = false;  // the authority moved on: nothing is stored
  Refresher()->refresh(base::Context::Background());
  EXPECT_TRUE(Variants("first").empty());

  authority_ = true;
  wordings_ = {"Fails", "Fine"};
  Refresher()->refresh(base::Context::Background());
  EXPECT_THAT(Variants("first"), ElementsAre(2));
  EXPECT_EQ(std::count(out_.begin(), out_.end(),
                       "Refresher: synthesis failed for \"Fails\": model broken"),
            2);  // once for each entry that got that far
}

TEST_F(VariantRefresherTest, ABusyEngineOrAVoiceChangeStopsWhatFollows) {
  Put("one");
  clock_.Advance(std::chrono::seconds(1));
  Put("two");
  // A command starts while the first entry's wordings are synthesised.
  synth_hook_ = [&](const std::string& w) {
    if (w == "Understood") idle_ = false;
  };
  Refresher()->refresh(base::Context::Background());
  EXPECT_THAT(Fetched(), ElementsAre("two|voice-a|pers|fr-FR"));
  EXPECT_THAT(Variants("two"), ElementsAre(1));  // what was stored stays

  idle_ = true;
  synth_hook_ = [&](const std::string&) { current_signature_ = "sig-2"; };
  Refresher()->refresh(base::Context::Background());
  // The voice changed during the first synthesis: nothing more is stored for either entry.
  EXPECT_THAT(Variants("two"), ElementsAre(1));
  EXPECT_TRUE(Variants("one").empty());

  online_ = false;
  const size_t before = Fetched().size();
  Refresher()->refresh(base::Context::Background());
  EXPECT_EQ(Fetched().size(), before);
}

TEST_F(VariantRefresherTest, TheFirstPassComesOneIntervalAfterTheStart) {
  Put("Roger");
  auto refresher = Refresher(kVariantRequestDelay);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  refresher->Start(ctx);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));  // the ticker
  clock_.Advance(std::chrono::hours(24) - std::chrono::seconds(1));
  EXPECT_TRUE(Fetched().empty());
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(clock_.BlockUntilWaiters(2));  // the pass waits its request delay
  EXPECT_TRUE(Fetched().empty());
  clock_.Advance(kVariantRequestDelay);
  for (int i = 0; i < 500 && Variants("roger").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_THAT(Fetched(), ElementsAre("roger|voice-a|pers|fr-FR"));
  EXPECT_THAT(Variants("roger"), ElementsAre(1, 3));

  // Not idle at the next tick: no pass.
  idle_ = false;
  clock_.Advance(std::chrono::hours(24));
  clock_.Advance(kVariantRequestDelay);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Fetched().size(), 1u);
  cancel();
  refresher.reset();  // joins the task
}

}  // namespace
}  // namespace ombrel::tts
