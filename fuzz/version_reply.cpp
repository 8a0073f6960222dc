// The product API's version reply after a sign-in: any bytes decide "upgrade" or not, and an
// upgrade is only ever asked by a JSON object whose "upgrade_required" is true.
#include <nlohmann/json.hpp>

#include "app/auth/service.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = ombrel::fuzz::Text(data, size);
  if (!ombrel::app::versionReplyRequiresUpgrade(body)) return 0;
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  FUZZ_CHECK(doc.is_object());
  const auto it = doc.find("upgrade_required");
  FUZZ_CHECK(it != doc.end() && it->is_boolean() && it->get<bool>());
  return 0;
}
