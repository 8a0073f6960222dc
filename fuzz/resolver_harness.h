// A resolver for the fuzz targets: on a fake clock (only Close writes), with the policy the
// learned entries of the seeds carry, its cache loaded for one owner from the given store.
#pragma once

#include <memory>

#include "base/time/fake_clock.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/learned/proximity_scorer.h"
#include "fuzz_check.h"

namespace ombrel::fuzz {

inline constexpr const char* kInputPolicy = "lp1_in";
inline constexpr const char* kOutputPolicy = "lp1_out";
inline constexpr const char* kProducer = "lp1_producer";

inline const resolver::CacheOwnerScope& Owner() {
  static const resolver::CacheOwnerScope owner{"acct-1", "profile-a"};
  return owner;
}

inline std::shared_ptr<resolver::FastTrackResolver> LoadedResolver(
    std::shared_ptr<resolver::CacheStore> store) {
  static base::FakeClock clock;
  resolver::FastTrackResolverOptions options;
  options.clock = &clock;
  auto r = resolver::NewFastTrackResolver(
      std::move(store), std::make_shared<resolver::KeywordProximityScorer>(), nullptr, options);
  r->SetResolvePolicy(kInputPolicy, kOutputPolicy, {kProducer}, {kProducer});
  resolver::ContextHashInput context;
  context.ProfileID = Owner().profileID;
  context.GameID = "game-x";
  resolver::SHA256ContextHasher hasher;
  (void)r->LoadCache(Owner(), context, &hasher);
  return r;
}

}  // namespace ombrel::fuzz
