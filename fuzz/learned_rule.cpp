// A learned rule as the gateway proposes it with an answer: saved into a loaded owner's cache
// (its phrase, similar phrases, keywords and duration template become entries), then utterances
// resolved against what it built, and the cache written out.
//
// Input: the utterance, a line feed, then the rule's JSON.
#include <memory>
#include <string>

#include "base/concurrency/context.h"
#include "engine/gateway/http_client.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "canned_reply.h"
#include "resolver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  using namespace ombrel::resolver;
  const auto [utterance, rule_json] = fuzz::SplitLine(fuzz::Text(data, size));
  // The rule reaches the gateway client as a resolve's reply carries it, and is decoded there.
  static auto http = std::make_shared<fuzz::CannedReply>();
  static gateway::HTTPClient client(gateway::Config{.BaseURL = "https://gateway.test"}, nullptr, http);
  http->reply = base::HttpResponse{};
  http->reply.status = 200;
  http->reply.body = "{\"new_rule\":" + std::string(rule_json) + "}";
  auto answer = client.ResolveIntent(base::Context::Background(), gateway::ResolveRequest{});
  if (!answer || !answer->NewRule) return 0;
  gateway::NewRule rule = std::move(*answer->NewRule);
  // The resolver's policy fence is not what is fuzzed here.
  rule.InputPolicyID = fuzz::kInputPolicy;
  rule.OutputPolicyID = fuzz::kOutputPolicy;
  rule.ProducerPolicyID = fuzz::kProducer;

  auto resolver = fuzz::LoadedResolver(std::make_shared<FakeCacheStore>());
  const CacheOwnerScope& owner = fuzz::Owner();
  (void)resolver->SaveLearnedRule(owner.profileID, rule);
  (void)resolver->Resolve(std::string(utterance), owner.profileID, "");
  (void)resolver->Resolve(rule.Phrase, owner.profileID, "");
  for (const std::string& p : rule.SimilarPhrases) (void)resolver->Resolve(p, owner.profileID, "");
  FUZZ_CHECK(!resolver->Close());
  return 0;
}
