#include "app/shell/bridge/bridge_args.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace ombrel::app {
namespace {

base::Result<const nlohmann::json*> At(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || args.size() <= i) return base::Failf("argument {} is missing", i + 1);
  return &args[i];
}

}  // namespace

namespace bridge_args_detail {

base::Error EachListItem(const nlohmann::json& args, size_t i, std::string_view what,
                         const std::function<base::Error(const nlohmann::json&)>& each) {
  if (!args.is_array() || i >= args.size() || !args[i].is_array()) {
    return base::Error::Format("argument {}: want a list of {}", i + 1, what);
  }
  for (const nlohmann::json& item : args[i]) TRY(each(item));
  return {};
}

}  // namespace bridge_args_detail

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
  // An unsigned value is an integer too: it is told apart first, so that one past the signed
  // range is refused rather than wrapped.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    return v->get<int64_t>();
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

base::Result<std::string> OptionalStringArg(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return std::string();
  return StringArg(args, i);
}

const nlohmann::json* ArgFields::Find(const char* key) const {
  if (!j_.is_object()) return nullptr;
  auto it = j_.find(key);
  return it == j_.end() || it->is_null() ? nullptr : &*it;
}

ArgFields& ArgFields::Bad(const char* key, const char* want) {
  if (!err_) err_ = base::Error::Format("{}: expected {}", key, want);
  return *this;
}

ArgFields& ArgFields::Items(const char* key,
                            const std::function<base::Error(const nlohmann::json&)>& each) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_array()) return Bad(key, "an array");
  for (const nlohmann::json& e : *v) {
    if (base::Error err = each(e)) {
      if (!err_) err_ = base::Wrap(err, key);
      return *this;
    }
  }
  return *this;
}

ArgFields& ArgFields::Text(const char* key, std::string& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_string()) return Bad(key, "a string");
  out = v->get<std::string>();
  return *this;
}

ArgFields& ArgFields::Int(const char* key, int64_t& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return Bad(key, "an integer");
    out = static_cast<int64_t>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    out = v->get<int64_t>();
  } else {
    return Bad(key, "an integer");
  }
  return *this;
}

ArgFields& ArgFields::Number(const char* key, double& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_number()) return Bad(key, "a number");
  out = v->get<double>();
  return *this;
}

ArgFields& ArgFields::Bool(const char* key, bool& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_boolean()) return Bad(key, "a boolean");
  out = v->get<bool>();
  return *this;
}

ArgFields& ArgFields::Texts(const char* key, std::vector<std::string>& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_array()) return Bad(key, "an array of strings");
  std::vector<std::string> items;
  for (const nlohmann::json& e : *v) {
    if (!e.is_string()) return Bad(key, "an array of strings");
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return *this;
}

}  // namespace ombrel::app
