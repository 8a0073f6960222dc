#include "engine/resolver/learned/composite_actions.h"

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"

namespace ombrel::resolver {
namespace {

// Golden fingerprints: stored in cache files, so these bytes are frozen.
constexpr const char* kPrimaryJson =
    R"({"id":"fire_primary","translations":{"de-DE":"Feuer","en-US":"Fire \u003c1\u003e"},)"
    R"("description":"Primary fire","category":"combat","successive_calls":"allow",)"
    R"("binding":{"type":"keyboard","key":"SPACE","modifiers":["LSHIFT"]}})";
constexpr const char* kPrimaryFp =
    "16eaf73735d556ea11b7b5a309f62678b8dd31fc891ba4f0872c2667e42c82b0";
constexpr const char* kSecondaryJson =
    R"({"id":"fire_secondary","description":"","category":"","successive_calls":"conditional",)"
    R"("binding_set_id":"set-a","binding":{"type":"vjoy","button":3,"device_id":1,)"
    R"("activation_mode":"hold","hold_duration_ms":500,"category":"combat",)"
    R"("successiveCalls":"avoid"}})";
constexpr const char* kSecondaryFp =
    "8b47697fae4bb817b8b5adf75a14bdc4d0cd240c1de81ac6a8515d78fa93f0dc";
constexpr const char* kCompositeFp =
    "c9b02968d97d9e8d23094f1eb3929b82dd86c22c18a1a6a70216ba42d7251a24";

EffectiveAction Primary() {
  EffectiveAction a;
  a.ID = " fire_primary ";
  a.Translations = {{"en-US", "Fire <1>"}, {"de-DE", "Feuer"}};
  a.Description = " Primary fire ";
  a.Category = "combat";
  a.SuccessiveCalls = " ALLOW ";
  a.Binding = BindingDef{.Type = "keyboard", .Key = "SPACE", .Modifiers = {"LSHIFT"}};
  return a;
}

EffectiveAction Secondary() {
  EffectiveAction a;
  a.ID = "fire_secondary";
  a.BindingSetID = "set-a";
  a.SuccessiveCalls = "sometimes";
  a.Binding = BindingDef{.Type = "vjoy",
                         .Button = 3,
                         .DeviceID = 1,
                         .ActivationMode = "hold",
                         .HoldDurationMs = 500,
                         .Category = "combat",
                         .SuccessiveCalls = "avoid"};
  return a;
}

EffectiveAction CompositeAction(std::string id, engine::CompositeDefinition def) {
  EffectiveAction a;
  a.ID = std::move(id);
  a.Binding = BindingDef{.Type = "keyboard", .Composite = std::move(def)};
  return a;
}

const engine::CompositeDefinition kFireBoth{{" fire_primary ", "fire_secondary"}, std::nullopt};

TEST(CompositeFingerprintTest, GoldenBytes) {
  ASSERT_EQ(base::Sha256Hex(kPrimaryJson), kPrimaryFp);
  ASSERT_EQ(base::Sha256Hex(kSecondaryJson), kSecondaryFp);
  const EffectiveAction primary = Primary();
  const EffectiveAction secondary = Secondary();
  EXPECT_EQ(compositeActionFingerprint(&primary), kPrimaryFp);
  EXPECT_EQ(compositeActionFingerprint(&secondary), kSecondaryFp);

  const std::string composite_json =
      std::string(R"({"actions":["fire_primary","fire_secondary"],"inter_action_delay_ms":300,)") +
      R"("child_fingerprints":[")" + kPrimaryFp + R"(",")" + kSecondaryFp + R"("]})";
  ASSERT_EQ(base::Sha256Hex(composite_json), kCompositeFp);
  const std::map<std::string, std::string> fps{{"fire_primary", std::string(" ") + kPrimaryFp},
                                               {"fire_secondary", kSecondaryFp}};
  EXPECT_EQ(compositeDefinitionFingerprint(&kFireBoth, fps), kCompositeFp);
  // An explicit 300 is the same composite as an absent delay.
  const engine::CompositeDefinition explicit_delay{kFireBoth.Actions, 300};
  EXPECT_EQ(compositeDefinitionFingerprint(&explicit_delay, fps), kCompositeFp);
  // The child order is part of the composite.
  const engine::CompositeDefinition swapped{{"fire_secondary", "fire_primary"}, std::nullopt};
  EXPECT_NE(compositeDefinitionFingerprint(&swapped, fps), kCompositeFp);
}

TEST(CompositeFingerprintTest, NoFingerprintWithoutABoundPlainAction) {
  EXPECT_EQ(compositeActionFingerprint(nullptr), "");
  EffectiveAction unbound = Primary();
  unbound.Binding.reset();
  EXPECT_EQ(compositeActionFingerprint(&unbound), "");
  const EffectiveAction composite = CompositeAction("both", kFireBoth);
  EXPECT_EQ(compositeActionFingerprint(&composite), "");
}

TEST(CompositeFingerprintTest, EveryFingerprintedFieldCounts) {
  const EffectiveAction original = Primary();
  const std::string base = compositeActionFingerprint(&original);
  auto changed = [&](auto change) {
    EffectiveAction a = Primary();
    change(a);
    return compositeActionFingerprint(&a);
  };
  EXPECT_NE(changed([](EffectiveAction& a) { a.Binding->Key = "ENTER"; }), base);
  EXPECT_NE(changed([](EffectiveAction& a) { a.Binding->Modifiers.clear(); }), base);
  EXPECT_NE(changed([](EffectiveAction& a) { a.Description = "Fire"; }), base);
  EXPECT_NE(changed([](EffectiveAction& a) { a.Category = "flight"; }), base);
  EXPECT_NE(changed([](EffectiveAction& a) { a.Translations["fr-FR"] = "Feu"; }), base);
  EXPECT_NE(changed([](EffectiveAction& a) { a.SuccessiveCalls = "avoid"; }), base);
  EXPECT_NE(changed([](EffectiveAction& a) { a.BindingSetID = "set-b"; }), base);
  // Trimming and the normalised policy are part of the form, not of the meaning.
  EXPECT_EQ(changed([](EffectiveAction& a) { a.SuccessiveCalls = "allow"; }), base);
  EXPECT_EQ(changed([](EffectiveAction& a) { a.ID = "fire_primary"; }), base);
}

TEST(CompositeFingerprintTest, SuccessiveCallPolicies) {
  EXPECT_EQ(NormaliseSuccessiveCalls(" Avoid "), "avoid");
  EXPECT_EQ(NormaliseSuccessiveCalls("allow"), "allow");
  EXPECT_EQ(NormaliseSuccessiveCalls("CONDITIONAL"), "conditional");
  EXPECT_EQ(NormaliseSuccessiveCalls(""), "conditional");
  EXPECT_EQ(NormaliseSuccessiveCalls("never"), "conditional");
}

TEST(CompositeDefinitionTest, Validity) {
  struct Case {
    engine::CompositeDefinition def;
    bool valid;
  };
  const Case kCases[] = {
      {{{"a", "b"}, std::nullopt}, true},
      {{{"a", "b"}, 0}, true},
      {{{"a", "b"}, 10000}, true},
      {{{"a", "b"}, 10001}, false},
      {{{"a", "b"}, -1}, false},
      {{{"a", " a "}, std::nullopt}, false},
      {{{"a", "A"}, std::nullopt}, true},  // IDs compare exactly
      {{{"a", " "}, std::nullopt}, false},
      {{{"a"}, std::nullopt}, false},
      {{{"a", "b", "c"}, std::nullopt}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(validCompositeDefinition(&c.def), c.valid)
        << c.def.Actions.size() << " " << c.def.InterActionDelayMs.value_or(-99);
  }
  EXPECT_FALSE(validCompositeDefinition(nullptr));
}

std::vector<EffectiveAction> ProfileActions() {
  EffectiveAction unbound;
  unbound.ID = "unbound";
  return {Primary(),
          Secondary(),
          unbound,
          CompositeAction("fire_both", kFireBoth),
          CompositeAction("needs_unbound", {{"fire_primary", "unbound"}, std::nullopt}),
          CompositeAction("needs_missing", {{"fire_primary", "missing"}, std::nullopt}),
          CompositeAction("nested", {{"fire_primary", "fire_both"}, std::nullopt}),
          CompositeAction("too_slow", {{"fire_primary", "fire_secondary"}, 10001}),
          CompositeAction(" ", kFireBoth)};
}

ContextHashInput InputFor(const std::vector<EffectiveAction>& actions) {
  CompositeCacheContextResult ctx = CompositeCacheContext(actions);
  ContextHashInput input;
  input.CompositeDefinitions = std::move(ctx.CompositeDefinitions);
  input.ActionFingerprints = std::move(ctx.ActionFingerprints);
  return input;
}

TEST(CompositeCacheContextTest, KeysAreTheActionsOwnIDsAndChildrenAreLookedUpTrimmed) {
  const ContextHashInput input = InputFor(ProfileActions());
  EXPECT_EQ(input.ActionFingerprints,
            (std::map<std::string, std::string>{{" fire_primary ", kPrimaryFp},
                                                {"fire_secondary", kSecondaryFp}}));
  // "fire_primary" is keyed with its blanks, so no composite finds it as a child.
  EXPECT_TRUE(input.CompositeDefinitions.empty());
}

ContextHashInput FireInput() {
  std::vector<EffectiveAction> actions = ProfileActions();
  actions[0].ID = "fire_primary";
  return InputFor(actions);
}

TEST(CompositeCacheContextTest, CompositesOfBoundPlainChildren) {
  const ContextHashInput input = FireInput();
  ASSERT_EQ(input.CompositeDefinitions.size(), 1u);
  const engine::CompositeDefinition& both = input.CompositeDefinitions.at("fire_both");
  EXPECT_EQ(both.Actions, kFireBoth.Actions);
  EXPECT_FALSE(both.InterActionDelayMs.has_value());
  EXPECT_EQ(input.ActionFingerprints.size(), 2u);

  CurrentComposite current = currentCompositeOf(input, " fire_both ");
  EXPECT_TRUE(current.ok);
  EXPECT_EQ(current.fingerprint, kCompositeFp);
  EXPECT_FALSE(currentCompositeOf(input, "fire_primary").ok);
}

gateway::NewRule Rule(std::string action, std::string type,
                      std::optional<gateway::CompositeDefinition> composite = std::nullopt) {
  gateway::NewRule r;
  r.ActionID = std::move(action);
  r.ActionType = std::move(type);
  r.Composite = std::move(composite);
  return r;
}

TEST(LearnedRuleCompositeTest, Table) {
  const ContextHashInput input = FireInput();
  const gateway::CompositeDefinition known{{"fire_primary", "fire_secondary"}, std::nullopt};
  const gateway::CompositeDefinition unknown{{"fire_primary", "unbound"}, std::nullopt};
  struct Case {
    const char* name;
    gateway::NewRule rule;
    bool has_composite;
    bool has_fingerprint;
    bool allowed;
  };
  const Case kCases[] = {
      {"plain rule", Rule("fire_primary", "single_action"), false, false, true},
      {"composite type without composite", Rule("fire_primary", "composite_action"), false,
       false, false},
      {"rule carrying a known composite", Rule("new_combo", " Composite_Action ", known), true,
       true, true},
      {"single action carrying a composite", Rule("new_combo", "single_action", known), true,
       true, false},
      {"composite of an unbound child", Rule("new_combo", "composite_action", unknown), true,
       false, false},
      {"plain rule of a current composite", Rule(" fire_both ", "single_action"), true, true,
       true},
      {"composite rule of a current composite", Rule("fire_both", "composite_action"), true,
       true, true},
  };
  for (const Case& c : kCases) {
    LearnedRuleComposite got = learnedRuleComposite(c.rule, input);
    EXPECT_EQ(got.composite.has_value(), c.has_composite) << c.name;
    EXPECT_EQ(!got.fingerprint.empty(), c.has_fingerprint) << c.name;
    if (c.has_fingerprint) {
      EXPECT_EQ(got.fingerprint, kCompositeFp) << c.name;
    }
    EXPECT_EQ(got.allowed, c.allowed) << c.name;
  }
}

CacheEntry Entry(std::string action, std::string type,
                 std::optional<engine::CompositeDefinition> composite = std::nullopt,
                 std::string fingerprint = "") {
  CacheEntry e;
  e.Action = std::move(action);
  e.ActionType = std::move(type);
  e.Composite = std::move(composite);
  e.CompositeFingerprint = std::move(fingerprint);
  return e;
}

TEST(CacheEntryCompositeTest, Table) {
  const ContextHashInput input = FireInput();
  const engine::CompositeDefinition old_delay{kFireBoth.Actions, 500};
  struct Case {
    const char* name;
    CacheEntry entry;
    bool usable;
    bool has_composite;
  };
  const Case kCases[] = {
      {"plain entry", Entry("fire_primary", "single_action"), true, false},
      {"plain entry claiming a composite", Entry("fire_primary", "composite_action"), false,
       false},
      {"plain entry of an action that became composite", Entry("fire_both", "single_action"),
       false, false},
      {"composite entry, current definition", Entry("fire_both", "composite_action", kFireBoth,
                                                    std::string(" ") + kCompositeFp),
       true, true},
      {"composite learned by a plain rule", Entry("fire_both", "single_action", kFireBoth,
                                                  kCompositeFp),
       true, true},
      {"composite entry, fingerprint from older children",
       Entry("fire_both", "composite_action", kFireBoth, "0123"), false, false},
      {"composite entry whose delay changed since",
       Entry("fire_both", "composite_action", old_delay,
             compositeDefinitionFingerprint(&old_delay, input.ActionFingerprints)),
       false, false},
      {"own composite of an action with no current definition",
       Entry("combo", "composite_action", kFireBoth, kCompositeFp), true, true},
      {"own composite of a plain entry", Entry("combo", "single_action", kFireBoth, kCompositeFp),
       false, false},
  };
  for (const Case& c : kCases) {
    EntryComposite got = cacheEntryCompositeForAuthority(&c.entry, input);
    EXPECT_EQ(got.usable, c.usable) << c.name;
    EXPECT_EQ(got.composite.has_value(), c.has_composite) << c.name;
  }
  EXPECT_FALSE(cacheEntryCompositeForAuthority(nullptr, input).usable);
}

TEST(CacheEntryCompositeTest, ChangedChildBindingRetiresStoredEntries) {
  const CacheEntry learned = Entry("fire_both", "composite_action", kFireBoth, kCompositeFp);
  ASSERT_TRUE(cacheEntryCompositeForAuthority(&learned, FireInput()).usable);

  std::vector<EffectiveAction> rebound = ProfileActions();
  rebound[0].ID = "fire_primary";
  rebound[1].Binding->Button = 4;
  const ContextHashInput after = InputFor(rebound);
  ASSERT_EQ(after.CompositeDefinitions.count("fire_both"), 1u);
  EXPECT_FALSE(cacheEntryCompositeForAuthority(&learned, after).usable);
}

TEST(DecorateCompositeTest, ManualResultsOfCompositeActionsRunTheComposite) {
  const ContextHashInput input = FireInput();
  engine::ResolveResult manual;
  manual.Matched = true;
  manual.Action = "fire_both";
  manual.ActionType = "key";
  decorateWithCurrentComposite(input, manual);
  EXPECT_EQ(manual.ActionType, "composite_action");
  ASSERT_TRUE(manual.Composite.has_value());
  EXPECT_EQ(manual.Composite->Actions, kFireBoth.Actions);

  engine::ResolveResult plain = manual;
  plain.Action = "fire_primary";
  plain.ActionType = "key";
  plain.Composite.reset();
  decorateWithCurrentComposite(input, plain);
  EXPECT_EQ(plain.ActionType, "key");
  EXPECT_FALSE(plain.Composite.has_value());

  engine::ResolveResult unmatched;
  unmatched.Action = "fire_both";
  decorateWithCurrentComposite(input, unmatched);
  EXPECT_EQ(unmatched.ActionType, "");
}

}  // namespace
}  // namespace ombrel::resolver
