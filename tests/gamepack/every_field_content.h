// Game content with every field of the pack and its definition set, for the golden tests of its
// one encoder (the library's files and the gateway's requests both write it).
#pragma once

#include <string>

#include "gamepack/record/pack_record.h"

namespace ombrel::testing {

// `game` and the second action's key are the two fields whose omission the tests vary.
inline gamepack::ResolveContent EveryFieldContent(std::string game, std::string second_key) {
  gamepack::ResolveContent c{.Source = "community", .PackageID = "pkg", .ReleaseID = "", .Digest = "d1"};
  c.Pack.SchemaVersion = 1;
  c.Pack.Name = "P";
  c.Pack.Terminology.push_back({"gear", "landing gear"});
  c.Pack.DefaultConfirmActions = {"eject"};
  c.Pack.Definition = {.SchemaVersion = 2, .Game = std::move(game), .GameVersion = "1.0"};
  bindings::DefaultActionDef full{.ID = "a", .Type = "composite", .Actions = {"b", "c"},
                                  .InterActionDelayMs = 0, .Description = "desc",
                                  .Category = "cat", .SuccessiveCalls = "cycle"};
  full.Translations = {{"fr", "train"}, {"de", "Fahrwerk"}};
  full.DefaultKey = bindings::DefaultKeyBinding{.Key = "G", .Modifiers = {"ctrl"}, .Type = "vjoy",
                                                .Button = 3, .DeviceID = 2, .Axis = "x",
                                                .ActivationMode = "press", .HoldDuration = 0,
                                                .DoubleTap = true};
  c.Pack.Definition.Actions = {
      full, bindings::DefaultActionDef{.ID = "b", .DefaultKey = bindings::DefaultKeyBinding{.Key = std::move(second_key)}}};
  return c;
}

}  // namespace ombrel::testing
