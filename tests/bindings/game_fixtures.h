// The hand-written binding files of the games and of the generic formats.
#pragma once

#include <string>

#include "bindings/binding_model.h"
#include "engine/json/json_records.h"
#include "testing/test_support.h"

namespace ombrel::bindings::testing {

inline std::string GameFixture(const std::string& name) {
  return (ombrel::testing::SourceDir() / "tests/fixtures/bindings/games" / name).string();
}

inline std::string Json(const BindingDef& def) { return engine::ToJson(def).value(); }

}  // namespace ombrel::bindings::testing
