// The capability helpers: each fallback when a component lacks the capability, and the
// capability used when it is there, asked afresh at every call.
#include "engine/interfaces/capabilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;

class PlainSTT : public STTEngine {
 public:
  base::Error Close() override {
    closed = true;
    return {};
  }
  void FeedSamples(SampleSpan) override {}
  STTResult GetFinalResult() override { return {}; }
  std::string GetPartialResult() override { return {}; }
  void Reset() override {}
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  bool closed = false;
};

class DiagnosticSTT : public PlainSTT, public sttDiagnosticsProvider, public sttSwapper {
 public:
  std::map<std::string, std::string> Diagnostics() override { return diagnostics; }
  base::Error Swap(std::shared_ptr<STTEngine> next) override {
    swapped = std::move(next);
    return {};
  }
  std::map<std::string, std::string> diagnostics;
  std::shared_ptr<STTEngine> swapped;
};

TEST(SttCapabilities, DiagnosticsAbsentEmptyOrPresent) {
  EXPECT_FALSE(SttDiagnosticsOf(nullptr).has_value());
  EXPECT_FALSE(SttDiagnosticsOf(std::make_shared<PlainSTT>()).has_value());
  auto d = std::make_shared<DiagnosticSTT>();
  // An empty map counts as no diagnostics, not as an empty map.
  EXPECT_FALSE(SttDiagnosticsOf(d).has_value());
  d->diagnostics = {{"stt_mode", "offline"}};
  auto got = SttDiagnosticsOf(d);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("stt_mode"), "offline");
}

TEST(SttCapabilities, SwapWithoutCapabilityClosesTheReplacement) {
  auto current = std::make_shared<PlainSTT>();
  auto next = std::make_shared<PlainSTT>();
  base::Error err = SwapSTTEngine(current, next);
  EXPECT_TRUE(base::Is(err, STTSwapUnsupported()));
  EXPECT_EQ(err.Message(), "pipeline STT does not support processor switching");
  EXPECT_TRUE(next->closed);
  EXPECT_FALSE(current->closed);

  auto swappable = std::make_shared<DiagnosticSTT>();
  auto next2 = std::make_shared<PlainSTT>();
  EXPECT_FALSE(SwapSTTEngine(swappable, next2));
  EXPECT_EQ(swappable->swapped, next2);
  EXPECT_FALSE(next2->closed);
}

class PlainResolver : public Resolver {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string& utterance, const std::string&,
                        const std::string&) override {
    ResolveResult r;
    r.Matched = true;
    r.Action = "plain:" + utterance;
    return r;
  }
};

class FullResolver : public PlainResolver,
                     public ContextualResolver,
                     public ExactManualResolver,
                     public ManualOnlyResolver,
                     public SpeechLocaleResolver,
                     public resolvePolicySetter,
                     public ttsVariantOwnerResolver {
 public:
  ResolveResult ResolveWithContext(const std::string& utterance, const std::string&,
                                   const std::string&, const ResolveContext& ctx) override {
    ResolveResult r;
    r.Matched = true;
    r.Action = "context:" + utterance + ":" +
               (ctx.PreviousAction ? ctx.PreviousAction->ActionID : std::string("none"));
    return r;
  }
  ResolveResult ResolveExactManual(const std::string& utterance, const std::string&,
                                   const std::string&) override {
    ResolveResult r;
    r.Matched = true;
    r.Action = "exact:" + utterance;
    return r;
  }
  ResolveResult ResolveManualOnly(const std::string& utterance, const std::string&,
                                  const std::string& binding_set_id) override {
    ResolveResult r;
    r.Matched = true;
    r.Action = "manual:" + utterance + ":" + binding_set_id;
    return r;
  }
  void SetSpeechLocales(const std::string& s, const std::string& r) override {
    locales = s + "/" + r;
  }
  void SetResolvePolicy(const std::string& in, const std::string& out,
                        const std::vector<std::string>& producers,
                        const std::vector<std::string>& output_producers) override {
    policy = in + "|" + out;
    policy_lists = {producers.size(), output_producers.size()};
  }
  base::Error CacheTTSVariantsForOwner(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::vector<std::string>&,
                                       const std::vector<std::string>&,
                                       const std::vector<std::string>& variants) override {
    stored = variants;
    return {};
  }
  base::Result<std::vector<std::string>> CachedTTSVariantsForOwner(
      const std::string&, const std::string&, const std::string&, const std::string&,
      const std::string&, const std::string&, const std::string&, const std::string&) override {
    return stored;
  }
  base::Result<int64_t> TTSVariantCountForOwner(const std::string&, const std::string&,
                                                const std::string&, const std::string&,
                                                const std::string&, const std::string&,
                                                const std::string&, const std::string&) override {
    return static_cast<int64_t>(stored.size());
  }
  std::string locales;
  std::string policy;
  std::vector<size_t> policy_lists;
  std::vector<std::string> stored;
};

TEST(ResolverCapabilities, PlainResolverStillResolvesButFindsNoManualOnlyMatch) {
  auto r = std::make_shared<PlainResolver>();
  ResolveContext ctx;
  ctx.PreviousAction = PreviousActionContext{.ActionID = "gear"};
  EXPECT_EQ(ResolveWithContextOrPlain(r, "lights", "p", "b", ctx).Action, "plain:lights");
  EXPECT_FALSE(ResolveExactManualOrNone(r, "lights", "p", "b").Matched);
  EXPECT_FALSE(ResolveManualOnlyOrNone(r, "lights", "p", "").Matched);
  EXPECT_FALSE(HasExecutableManualCommandOf(r, "p", [](const ResolveResult&) { return true; }));
  EXPECT_FALSE(TrySetSpeechLocales(r, "en-US", "en-US"));
  EXPECT_FALSE(TrySetResolvePolicy(r, "", "", {}, {}));
  EXPECT_FALSE(TryCommitSelectedPrivateCacheEntry(r, "p", "b", {}));
  EXPECT_TRUE(CachedTTSVariantsForContextOf(r, "x", "", "", "", "").empty());
  EXPECT_EQ(TTSVariantCountForContextOf(r, "x", "", "", "", ""), 0);

  auto owned = CachedTTSVariantsForOwnerOf(r, "acct", "p", "x", "", "", "", "", "");
  ASSERT_FALSE(owned.has_value());
  EXPECT_TRUE(base::Is(owned.error(), PrivateTTSCacheOwnerUnavailable()));
  EXPECT_EQ(owned.error().Message(), "profile-scoped private TTS cache owner unavailable");
  EXPECT_FALSE(TTSVariantCountForOwnerOf(r, "acct", "p", "x", "", "", "", "", "").has_value());
  EXPECT_TRUE(base::Is(CacheTTSVariantsForOwnerOf(r, "acct", "p", "x", "", "", "", "", "", "", "",
                                                 {}, {}, {"a"}),
                       PrivateTTSCacheOwnerUnavailable()));

  EXPECT_FALSE(ResolveWithContextOrPlain(nullptr, "lights", "p", "b", ctx).Matched);
}

TEST(ResolverCapabilities, CapabilitiesAreUsedWhenOffered) {
  auto full = std::make_shared<FullResolver>();
  std::shared_ptr<Resolver> r = full;
  ResolveContext ctx;
  ctx.PreviousAction = PreviousActionContext{.ActionID = "gear"};
  EXPECT_EQ(ResolveWithContextOrPlain(r, "lights", "p", "b", ctx).Action, "context:lights:gear");
  EXPECT_EQ(ResolveExactManualOrNone(r, "lights", "p", "b").Action, "exact:lights");
  EXPECT_EQ(ResolveManualOnlyOrNone(r, "lights", "p", "").Action, "manual:lights:");
  EXPECT_TRUE(TrySetSpeechLocales(r, "de-DE", "en-US"));
  EXPECT_EQ(full->locales, "de-DE/en-US");
  EXPECT_TRUE(TrySetResolvePolicy(r, "in", "out", {"a", "b"}, {"c"}));
  EXPECT_EQ(full->policy, "in|out");
  EXPECT_THAT(full->policy_lists, ElementsAre(2u, 1u));

  EXPECT_FALSE(CacheTTSVariantsForOwnerOf(r, "acct", "p", "x", "", "", "", "", "", "", "", {}, {},
                                          {"one", "two"}));
  auto got = CachedTTSVariantsForOwnerOf(r, "acct", "p", "x", "", "", "", "", "");
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(*got, ElementsAre("one", "two"));
  EXPECT_EQ(TTSVariantCountForOwnerOf(r, "acct", "p", "x", "", "", "", "", "").value(), 2);
}

class RecordingStore : public gateway::LearnedRuleStore {
 public:
  base::Error SaveLearnedRule(const std::string& profile_id, const gateway::NewRule& rule) override {
    calls.push_back("plain:" + profile_id + ":" + rule.Phrase);
    return {};
  }
  std::vector<std::string> calls;
};

class ContextStore : public RecordingStore, public learnedRuleStoreWithTTSContext {
 public:
  base::Error SaveLearnedRuleWithTTSContext(const std::string& profile_id,
                                            const gateway::NewRule& rule, const std::string&,
                                            const std::string&, const std::string&,
                                            const std::string& provider,
                                            const std::string& locale) override {
    calls.push_back("context:" + profile_id + ":" + rule.Phrase + ":" + provider + ":" + locale);
    return {};
  }
};

TEST(LearnedRuleCapabilities, PrefersTheSpeechContextAndFallsBackToThePlainSave) {
  gateway::NewRule rule;
  rule.Phrase = "gear down";
  auto plain = std::make_shared<RecordingStore>();
  EXPECT_FALSE(SaveLearnedRuleOf(plain, "p1", rule, "pers", "game", "hash", "piper", "en-US"));
  EXPECT_THAT(plain->calls, ElementsAre("plain:p1:gear down"));

  auto ctx = std::make_shared<ContextStore>();
  EXPECT_FALSE(SaveLearnedRuleOf(ctx, "p1", rule, "pers", "game", "hash", "piper", "en-US"));
  EXPECT_THAT(ctx->calls, ElementsAre("context:p1:gear down:piper:en-US"));

  EXPECT_FALSE(SaveLearnedRuleOf(nullptr, "p1", rule, "", "", "", "", ""));
}

class PlainInjector : public InputInjector {
 public:
  base::Error KeyCombo(const std::vector<std::string>&) override { return {}; }
  base::Error MouseClick(const std::string&) override { return {}; }
  base::Error MouseDown(const std::string&) override { return {}; }
  base::Error MouseUp(const std::string&) override { return {}; }
  base::Error PressKey(const std::string&) override { return {}; }
  base::Error ReleaseKey(const std::string&) override { return {}; }
  base::Error TypeText(const std::string&) override { return {}; }
};

class PolicyInjector : public PlainInjector, public KeyComboAdmissionProvider {
 public:
  KeyComboAdmission KeyComboAdmissionSnapshot() override {
    return [](const std::vector<std::string>& keys) {
      return !(keys.size() == 2 && keys[0] == "LALT" && keys[1] == "F4");
    };
  }
};

TEST(ActuationCapabilities, KeyComboAdmissionFallbacks) {
  const std::vector<std::string> alt_f4{"LALT", "F4"};
  EXPECT_FALSE(KeyComboAdmissionOf(nullptr)(alt_f4));
  EXPECT_TRUE(KeyComboAdmissionOf(std::make_shared<PlainInjector>())(alt_f4));
  auto policy = KeyComboAdmissionOf(std::make_shared<PolicyInjector>());
  EXPECT_FALSE(policy(alt_f4));
  EXPECT_TRUE(policy({"G"}));
}

class PromptHandler : public SniperHandler, public SniperPromptState {
 public:
  void HandleDoublePress(bool, std::span<const uint8_t>) override {}
  bool AwaitingPrompt() override { return true; }
  std::string CaptureMode() override { return "quick-capture"; }
};

TEST(VisionCapabilities, MissingSniperCapabilitiesAnswerFalseOrEmpty) {
  std::shared_ptr<SniperHandler> h = std::make_shared<PromptHandler>();
  EXPECT_TRUE(SniperAwaitingPromptOf(h));
  EXPECT_EQ(SniperCaptureModeOf(h), "quick-capture");
  EXPECT_FALSE(SniperSelectionActiveOf(h));
  EXPECT_FALSE(SniperConfirmSelectionOf(h));
  EXPECT_FALSE(TrySniperFinishPromptCapture(h));
  EXPECT_FALSE(TryCancelSniper(h));
  EXPECT_EQ(SniperCaptureModeOf(nullptr), "");
}

}  // namespace
}  // namespace ombrel::engine
