// The strict control-file reader: any bytes give a clean error or one value that keeps the
// reader's promises (declared fields only, no key twice in one object).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "fuzz_check.h"

namespace {

using ombrel::base::StrictSchema;

const StrictSchema& Schema() {
  static const StrictSchema schema{"protocolVersion", "token", "path", "free",
                                   {"outer", StrictSchema{"x", "y"}},
                                   {"files", StrictSchema{"name", "sha256"}}};
  return schema;
}

// Every key at a schema's depth is a declared name, each at most once per object.
void CheckDeclared(const nlohmann::json& v, const StrictSchema& schema) {
  if (v.is_array()) {
    for (const auto& e : v) CheckDeclared(e, schema);
    return;
  }
  if (!v.is_object()) return;
  std::set<std::string> seen;
  for (const auto& [key, value] : v.items()) {
    const auto* field = schema.Find(key);
    FUZZ_CHECK(field != nullptr && field->name == key);
    FUZZ_CHECK(seen.insert(key).second);
    if (field->nested) CheckDeclared(value, *field->nested);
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
