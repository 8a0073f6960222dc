// The result file an elevated recovery worker leaves for whoever started it: compact JSON
// {"success":true|false,"errorCode":"..."} ("errorCode" left out when empty), written
// atomically, read strictly.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrel::update {

struct HelperResult {
  bool success = false;
  std::string errorCode;
};

base::Error validateHelperResult(bool success, std::string_view error_code);
base::Error WriteHelperResult(const std::string& path, bool success, std::string_view error_code);
base::Result<HelperResult> ReadHelperResult(const std::string& path);
// The bytes of a result file, decoded strictly and validated.
base::Result<HelperResult> ParseHelperResult(std::string_view bytes);

}  // namespace ombrel::update
