// Shared set-up of the resolver tests: a resolver on a fake clock and a fake store, learned
// entries that pass the policy fence, and a loaded owner.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "base/time/fake_clock.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::resolver::testing {

inline const CacheOwnerScope kOwner{"acct-1", "profile-a"};
inline constexpr const char* kInputPolicy = "lp1_in";
inline constexpr const char* kOutputPolicy = "lp1_out";
inline constexpr const char* kProducer = "lp1_producer";

// Waits in real time (up to 10 s) for work that another thread finishes, such as the
// persistence task's write after the fake clock made it due.
inline bool WaitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline ManualCommand Manual(std::string phrase, std::string action,
                            std::vector<std::string> aliases = {}) {
  ManualCommand c;
  c.ID = "cmd-" + action;
  c.Phrase = std::move(phrase);
  c.Aliases = std::move(aliases);
  c.Action = std::move(action);
  c.ActionType = "keyboard";
  c.Enabled = true;
  return c;
}

// A learned entry that the resolver's policy fence and locale rules accept.
inline CacheEntry Learned(std::string phrase, std::string action) {
  CacheEntry e;
  e.Phrase = std::move(phrase);
  e.Action = std::move(action);
  e.ActionType = "single_action";
  e.Source = "learned";
  e.EntryKind = "primary";
  e.Confidence = 0.9;
  e.SpeechLocale = "en-US";
  e.ResponseLocale = "en-US";
  e.InputPolicyID = kInputPolicy;
  e.OutputPolicyID = kOutputPolicy;
  e.ProducerPolicyID = kProducer;
  return e;
}

// A provisional starter-generated entry of the owner's profile, valid in Context() until expires.
inline CacheEntry Starter(std::string phrase, std::string action, base::Time expires) {
  CacheEntry e = Learned(std::move(phrase), std::move(action));
  e.Source = "starter_generated";
  e.EntryKind = "exact";
  e.EntryID = "starter-1";
  e.PromotionState = "provisional";
  e.ExpiresAt = expires;
  e.GenerationVersion = "starter-generation-v2";
  e.PromptVersion = "starter-prompt-v3";
  e.ProfileID = kOwner.profileID;
  return e;
}

inline ContextHashInput Context(std::string profile = kOwner.profileID, std::string game = "game-x") {
  ContextHashInput in;
  in.ProfileID = std::move(profile);
  in.GameID = std::move(game);
  return in;
}

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { resolver_ = Make(); }
  void TearDown() override {
    if (resolver_) (void)resolver_->Close();
  }

  std::shared_ptr<FastTrackResolver> Make() {
    FastTrackResolverOptions options;
    options.clock = &clock_;
    auto r = NewFastTrackResolver(store_, scorer_, nullptr, options);
    r->SetResolvePolicy(kInputPolicy, kOutputPolicy, {kProducer}, {kProducer});
    return r;
  }

  // A new resolver in place of the current one. The write coordinator of a resolver keeps an
  // owner's latest file once it has read it, so new file content needs a new resolver.
  void Fresh() {
    if (resolver_) (void)resolver_->Close();
    resolver_ = Make();
  }

  // Puts the entries in the owner's file and loads it.
  void LoadEntries(std::vector<CacheEntry> entries, ContextHashInput input = Context(),
                   FastTrackResolver* r = nullptr) {
    CacheFile file;
    file.Entries = std::move(entries);
    store_->Put(kOwner, file);
    base::Error err = (r ? r : resolver_.get())->LoadCache(kOwner, input, &hasher_);
    ASSERT_FALSE(err) << err.Message();
  }

  std::shared_ptr<ProximityScorer> scorer_;
  base::FakeClock clock_;
  std::shared_ptr<FakeCacheStore> store_ = std::make_shared<FakeCacheStore>();
  SHA256ContextHasher hasher_;
  std::shared_ptr<FastTrackResolver> resolver_;
};

}  // namespace ombrel::resolver::testing
