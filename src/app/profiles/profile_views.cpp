#include "app/profiles/profile_views.h"

#include <set>
#include <type_traits>

#include "app/profiles/profile_store.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

class StoreLookup final : public bindings::ProfileLookup {
 public:
  explicit StoreLookup(ProfileService& store) : store_(store) {}
  // Read in place: the bindings read a profile several times an activation, and a whole copy
  // of a large one is its manual commands.
  std::optional<bindings::ProfileData> GetProfile(const std::string& id) override {
    std::optional<bindings::ProfileData> out;
    store_.ReadProfile(id, [&](const Profile& p) { out = BindingProfileData(p); });
    return out;
  }
  std::vector<bindings::ProfileData> GetProfiles() override {
    std::vector<bindings::ProfileData> out;
    for (const Profile& p : store_.GetProfiles()) out.push_back(BindingProfileData(p));
    return out;
  }

 private:
  ProfileService& store_;
};

class StaticLookup final : public bindings::ProfileLookup {
 public:
  explicit StaticLookup(std::vector<bindings::ProfileData> profiles) : profiles_(std::move(profiles)) {}
  std::optional<bindings::ProfileData> GetProfile(const std::string& id) override {
    for (const auto& p : profiles_) {
      if (p.ID == id) return p;
    }
    return std::nullopt;
  }
  std::vector<bindings::ProfileData> GetProfiles() override { return profiles_; }

 private:
  const std::vector<bindings::ProfileData> profiles_;
};

}  // namespace

bindings::ProfileData BindingProfileData(const Profile& p) {
  bindings::ProfileData d{.ID = p.ID,
                          .GameID = p.GameID,
                          .IncludeGameDefaults = p.IncludeGameDefaults,
                          .GameDefaultsOrder = p.GameDefaultsOrder,
                          .ActiveBindingSetID = p.ActiveBindingSetID,
                          .BindingFiles = {}};
  for (const BindingFile& f : p.BindingFiles) {
    d.BindingFiles.push_back({.BindingSetID = f.BindingSetID,
                              .FilePath = f.FilePath,
                              .Format = f.Format,
                              .ParserType = f.ParserType,
                              .InputType = f.InputType,
                              .Enabled = f.Enabled,
                              .Order = f.Order});
  }
  return d;
}

std::shared_ptr<bindings::ProfileLookup> NewBindingProfileLookup(ProfileService& store) {
  return std::make_shared<StoreLookup>(store);
}

std::shared_ptr<bindings::ProfileLookup> StaticBindingProfileLookup(const std::vector<Profile>& profiles) {
  std::vector<bindings::ProfileData> data;
  for (const Profile& p : profiles) data.push_back(BindingProfileData(p));
  return std::make_shared<StaticLookup>(std::move(data));
}

namespace {

// Moves the texts out of an rvalue's fields, copies a const one's.
template <bool Move, typename T>
decltype(auto) take(T& v) {
  if constexpr (Move) {
    return std::move(v);
  } else {
    return static_cast<const T&>(v);
  }
}

template <bool Move, typename Commands>
std::vector<resolver::ManualCommand> resolverManualCommands(Commands& commands,
                                                            const std::vector<std::string>& alwaysConfirm) {
  std::set<std::string, std::less<>> confirm;
  for (const std::string& a : alwaysConfirm) confirm.emplace(base::TrimUnicodeSpace(a));
  std::vector<resolver::ManualCommand> out;
  out.reserve(commands.size());
  for (auto& c : commands) {
    const bool safety = confirm.contains(base::TrimUnicodeSpace(c.Action));
    out.push_back({.ID = take<Move>(c.ID),
                   .Phrase = take<Move>(c.Phrase),
                   .Aliases = take<Move>(c.Aliases),
                   .Action = take<Move>(c.Action),
                   .ActionType = take<Move>(c.ActionType),
                   .InputKind = take<Move>(c.InputKind),
                   .TtsResponse = take<Move>(c.TtsResponse),
                   .Enabled = c.Enabled,
                   .SafetySensitive = safety});
  }
  return out;
}

template <typename P>
resolver::ProfileCommands resolverProfileCommands(P& p) {
  constexpr bool kMove = !std::is_const_v<P>;
  resolver::ProfileCommands out;
  out.ID = p.ID;
  out.GameID = p.GameID;
  out.PersonalityID = p.PersonalityID;
  out.ActiveBindingSetID = p.ActiveBindingSetID;
  out.ManualCommands = resolverManualCommands<kMove>(p.ManualCommands, p.AlwaysConfirmActions);
  out.LearnedCommands.reserve(p.LearnedCommands.size());
  for (auto& l : p.LearnedCommands) {
    out.LearnedCommands.push_back({.ID = take<kMove>(l.ID),
                                   .Phrase = take<kMove>(l.Phrase),
                                   .Action = take<kMove>(l.Action),
                                   .ActionType = take<kMove>(l.ActionType),
                                   .Confidence = static_cast<float>(l.Confidence)});
  }
  for (auto& s : p.Sequences) {
    out.Sequences.push_back({.ID = s.ID, .TriggerPhrase = s.TriggerPhrase, .Enabled = s.Enabled});
  }
  return out;
}

}  // namespace

std::vector<resolver::ManualCommand> ResolverManualCommands(const std::vector<ManualCommand>& commands,
                                                            const std::vector<std::string>& alwaysConfirm) {
  return resolverManualCommands<false>(commands, alwaysConfirm);
}

resolver::ProfileCommands ResolverProfileCommands(const Profile& p) { return resolverProfileCommands(p); }

resolver::ProfileCommands ResolverProfileCommands(Profile&& p) { return resolverProfileCommands(p); }

}  // namespace ombrel::app
