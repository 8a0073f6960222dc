// The strict control-file reader: any bytes give a clean error or one value that keeps the
// reader's promises (declared fields only, no key twice in one object).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/formats/strict_json.h"
#include "fuzz_check.h"

namespace {

using ombrel::base::StrictSchema;

const StrictSchema& Schema() {
  static const StrictSchema schema{"protocolVersion", "token", "path", "free",
                                   {"outer", StrictSchema{"x", "y"}},
                                   {"files", StrictSchema{"name", "sha256"}}};
  return schema;
}

// Every key at a schema's depth is a declared name, each at most once per object. On a stack
// of its own: the reader takes 10,000 levels.
void CheckDeclared(const nlohmann::json& root, const StrictSchema& root_schema) {
  std::vector<std::pair<const nlohmann::json*, const StrictSchema*>> todo{{&root, &root_schema}};
  while (!todo.empty()) {
    const auto [v, schema] = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      for (const auto& e : *v) todo.emplace_back(&e, schema);
      continue;
    }
    if (!v->is_object()) continue;
    std::set<std::string> seen;
    for (const auto& [key, value] : v->items()) {
      const auto* field = schema->Find(key);
      FUZZ_CHECK(field != nullptr && field->name == key);
      FUZZ_CHECK(seen.insert(key).second);
      if (field->nested) todo.emplace_back(&value, field->nested.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ombrel::base::RejectDuplicateJsonKeys(bytes);
  auto parsed = ombrel::base::ParseStrictControlJson(bytes, Schema());
  if (parsed) CheckDeclared(*parsed, Schema());
  return 0;
}
