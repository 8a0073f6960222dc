#include "app/shell/bridge_args.h"

namespace ombrel::app {
namespace {

base::Result<const nlohmann::json*> At(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || args.size() <= i) return base::Failf("argument {} is missing", i + 1);
  return &args[i];
}

}  // namespace

base::Result<std::string> StringArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(At(args, i));
  if (!v->is_string()) return base::Failf("argument {} must be a string", i + 1);
  return v->get<std::string>();
}

base::Result<bool> BoolArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(At(args, i));
  if (!v->is_boolean()) return base::Failf("argument {} must be a boolean", i + 1);
  return v->get<bool>();
}

base::Result<int64_t> IntArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(At(args, i));
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  return base::Failf("argument {} must be an integer", i + 1);
}

base::Result<uint64_t> UintArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(At(args, i));
  if (!v->is_number_unsigned()) return base::Failf("argument {} must be an unsigned number", i + 1);
  return v->get<uint64_t>();
}

base::Result<double> NumberArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(At(args, i));
  if (!v->is_number()) return base::Failf("argument {} must be a number", i + 1);
  return v->get<double>();
}

base::Result<nlohmann::json> ObjectArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(At(args, i));
  if (!v->is_object()) return base::Failf("argument {} must be an object", i + 1);
  return *v;
}

base::Result<std::vector<std::string>> StringsArg(const nlohmann::json& args, size_t i) {
  std::vector<std::string> out;
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return out;
  if (!args[i].is_array()) return base::Failf("argument {}: want a list of texts", i + 1);
  for (const nlohmann::json& v : args[i]) {
    if (!v.is_string()) return base::Failf("argument {}: want a list of texts", i + 1);
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace ombrel::app
