#include "update/helper_result.h"

#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "update/control_files.h"
#include "update/durable_files.h"
#include "update/path_rules.h"
#include "update/session_protocol.h"

namespace ombrel::update {

using base::Error;

Error validateHelperResult(bool success, std::string_view code) {
  if (success && !code.empty()) return Error::New("successful helper result contains an error code");
  if (!success && code != kTransactionFailedCode && code != kRecoveryFailedCode) {
    return Error::Format("failed helper result has invalid error code {}", base::Quote(code));
  }
  return Error();
}

Error WriteHelperResult(const std::string& path, bool success, std::string_view code) {
  TRY(validateAbsolutePath("helper result path", path));
  TRY(validateHelperResult(success, code));
  nlohmann::ordered_json doc = {{"success", success}};
  if (!code.empty()) doc["errorCode"] = std::string(code);
  return writeJSONDataAtomic(path, doc.dump());
}

base::Result<HelperResult> ParseHelperResult(std::string_view bytes) {
  static const base::StrictSchema kSchema{"success", "errorCode"};
  const nlohmann::json doc = TRY_WRAP(decodeStrictControlJSON(bytes, kSchema), "parse helper result");
  if (!doc.is_object()) return base::Failf("parse helper result: the result is not an object");
  HelperResult r;
  if (auto it = doc.find("success"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return base::Failf("parse helper result: success is not a bool");
    r.success = it->get<bool>();
  }
  if (auto it = doc.find("errorCode"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return base::Failf("parse helper result: errorCode is not a string");
    r.errorCode = it->get<std::string>();
  }
  TRY(validateHelperResult(r.success, r.errorCode));
  return r;
}

base::Result<HelperResult> ReadHelperResult(const std::string& path) {
  TRY(validateAbsolutePath("helper result path", path));
  const std::string bytes = TRY_WRAP(readBoundedControlFile(path), "read helper result");
  return ParseHelperResult(bytes);
}

}  // namespace ombrel::update
