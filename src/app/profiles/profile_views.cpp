#include "app/profiles/profile_views.h"

#include <set>

#include "app/profiles/profile_store.h"
#include "base/unicode.h"

namespace ombrel::app {
namespace {

class StoreLookup final : public bindings::ProfileLookup {
 public:
  explicit StoreLookup(ProfileService& store) : store_(store) {}
  std::optional<bindings::ProfileData> GetProfile(const std::string& id) override {
    std::optional<Profile> p = store_.GetProfile(id);
    if (!p) return std::nullopt;
    return BindingProfileData(*p);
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

resolver::ProfileCommands ResolverProfileCommands(const Profile& p) {
  resolver::ProfileCommands out;
  out.ID = p.ID;
  out.GameID = p.GameID;
  out.PersonalityID = p.PersonalityID;
  out.ActiveBindingSetID = p.ActiveBindingSetID;
  std::set<std::string, std::less<>> confirm;
  for (const std::string& a : p.AlwaysConfirmActions) confirm.emplace(base::TrimUnicodeSpace(a));
  for (const ManualCommand& c : p.ManualCommands) {
    out.ManualCommands.push_back({.ID = c.ID,
                                  .Phrase = c.Phrase,
                                  .Aliases = c.Aliases,
                                  .Action = c.Action,
                                  .ActionType = c.ActionType,
                                  .InputKind = c.InputKind,
                                  .TtsResponse = c.TtsResponse,
                                  .Enabled = c.Enabled,
                                  .SafetySensitive = confirm.contains(base::TrimUnicodeSpace(c.Action))});
  }
  for (const LearnedCommand& l : p.LearnedCommands) {
    out.LearnedCommands.push_back({.ID = l.ID,
                                   .Phrase = l.Phrase,
                                   .Action = l.Action,
                                   .ActionType = l.ActionType,
                                   .Confidence = static_cast<float>(l.Confidence)});
  }
  for (const Sequence& s : p.Sequences) {
    out.Sequences.push_back({.ID = s.ID, .TriggerPhrase = s.TriggerPhrase, .Enabled = s.Enabled});
  }
  return out;
}

}  // namespace ombrel::app
