// The arguments of a bound call, as the UI sends them (a JSON array), read by position with an
// error naming the position and the kind expected; and records encoded for the answer. Every
// bound method decodes its arguments here, never by hand: a value of another kind is an error
// answer, not an exception. Inline, so that any package that binds methods can use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_encoder.h"

namespace ombrel::app {

base::Result<std::string> StringArg(const nlohmann::json& args, size_t i);
base::Result<bool> BoolArg(const nlohmann::json& args, size_t i);
base::Result<int64_t> IntArg(const nlohmann::json& args, size_t i);
base::Result<uint64_t> UintArg(const nlohmann::json& args, size_t i);
base::Result<double> NumberArg(const nlohmann::json& args, size_t i);
base::Result<nlohmann::json> ObjectArg(const nlohmann::json& args, size_t i);
// A list of texts; a missing or null argument is an empty list.
base::Result<std::vector<std::string>> StringsArg(const nlohmann::json& args, size_t i);
// A text that may be left out: a missing or null argument is empty.
base::Result<std::string> OptionalStringArg(const nlohmann::json& args, size_t i);
// A list whose items read decodes one by one; what names the list in the error
// ("argument 2: want a list of watchers").
template <typename T, typename Read>
base::Result<std::vector<T>> ListArg(const nlohmann::json& args, size_t i, std::string_view what,
                                     Read&& read) {
  if (!args.is_array() || i >= args.size() || !args[i].is_array()) {
    return base::Failf("argument {}: want a list of {}", i + 1, what);
  }
  std::vector<T> out;
  for (const nlohmann::json& item : args[i]) out.push_back(TRY(read(item)));
  return out;
}

// The members of an object argument, read by kind: a member left out or null keeps the value
// it had; one of another kind is the first error, "key: expected a string". Done() gives it.
class ArgFields {
 public:
  explicit ArgFields(const nlohmann::json& object) : j_(object) {}
  ArgFields& Text(const char* key, std::string& out);
  ArgFields& Int(const char* key, int64_t& out);
  ArgFields& Number(const char* key, double& out);
  ArgFields& Bool(const char* key, bool& out);
  ArgFields& Texts(const char* key, std::vector<std::string>& out);
  // A list whose items read decodes; an item's error is wrapped with the key.
  template <typename T, typename Read>
  ArgFields& List(const char* key, std::vector<T>& out, Read&& read) {
    const nlohmann::json* v = Find(key);
    if (!v) return *this;
    if (!v->is_array()) return Bad(key, "an array");
    for (const nlohmann::json& e : *v) {
      base::Result<T> item = read(e);
      if (!item) {
        if (!err_) err_ = base::Wrap(item.error(), key);
        return *this;
      }
      out.push_back(std::move(*item));
    }
    return *this;
  }
  // A member read by a decoder of its own (a record, a rectangle).
  template <typename T, typename Read>
  ArgFields& Field(const char* key, T& out, Read&& read) {
    const nlohmann::json* v = Find(key);
    if (!v || err_) return *this;
    auto value = read(*v);
    if (!value) err_ = value.error();
    else out = std::move(*value);
    return *this;
  }
  base::Error Done() const { return err_; }

 private:
  const nlohmann::json* Find(const char* key) const;
  ArgFields& Bad(const char* key, const char* want);
  const nlohmann::json& j_;
  base::Error err_;
};

// A record through its own JSON writer, as a value for the answer.
template <typename T>
base::Result<nlohmann::json> RecordJson(const T& record) {
  base::JsonWriter w;
  WriteJson(w, record);
  return nlohmann::json::parse(TRY(w.Finish()));
}

// --- Definitions ---
namespace bridge_args_detail {

inline base::Result<const nlohmann::json*> At(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || args.size() <= i) return base::Failf("argument {} is missing", i + 1);
  return &args[i];
}

}  // namespace bridge_args_detail

inline base::Result<std::string> StringArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(bridge_args_detail::At(args, i));
  if (!v->is_string()) return base::Failf("argument {} must be a string", i + 1);
  return v->get<std::string>();
}

inline base::Result<bool> BoolArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(bridge_args_detail::At(args, i));
  if (!v->is_boolean()) return base::Failf("argument {} must be a boolean", i + 1);
  return v->get<bool>();
}

inline base::Result<int64_t> IntArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(bridge_args_detail::At(args, i));
  // An unsigned value is an integer too: it is told apart first, so that one past the signed
  // range is refused rather than wrapped.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    return v->get<int64_t>();
  }
  return base::Failf("argument {} must be an integer", i + 1);
}

inline base::Result<uint64_t> UintArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(bridge_args_detail::At(args, i));
  if (!v->is_number_unsigned()) return base::Failf("argument {} must be an unsigned number", i + 1);
  return v->get<uint64_t>();
}

inline base::Result<double> NumberArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(bridge_args_detail::At(args, i));
  if (!v->is_number()) return base::Failf("argument {} must be a number", i + 1);
  return v->get<double>();
}

inline base::Result<nlohmann::json> ObjectArg(const nlohmann::json& args, size_t i) {
  const nlohmann::json* v = TRY(bridge_args_detail::At(args, i));
  if (!v->is_object()) return base::Failf("argument {} must be an object", i + 1);
  return *v;
}

inline base::Result<std::vector<std::string>> StringsArg(const nlohmann::json& args, size_t i) {
  std::vector<std::string> out;
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return out;
  if (!args[i].is_array()) return base::Failf("argument {}: want a list of texts", i + 1);
  for (const nlohmann::json& v : args[i]) {
    if (!v.is_string()) return base::Failf("argument {}: want a list of texts", i + 1);
    out.push_back(v.get<std::string>());
  }
  return out;
}

inline base::Result<std::string> OptionalStringArg(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return std::string();
  return StringArg(args, i);
}

inline const nlohmann::json* ArgFields::Find(const char* key) const {
  if (!j_.is_object()) return nullptr;
  auto it = j_.find(key);
  return it == j_.end() || it->is_null() ? nullptr : &*it;
}

inline ArgFields& ArgFields::Bad(const char* key, const char* want) {
  if (!err_) err_ = base::Error::Format("{}: expected {}", key, want);
  return *this;
}

inline ArgFields& ArgFields::Text(const char* key, std::string& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_string()) return Bad(key, "a string");
  out = v->get<std::string>();
  return *this;
}

inline ArgFields& ArgFields::Int(const char* key, int64_t& out) {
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

inline ArgFields& ArgFields::Number(const char* key, double& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_number()) return Bad(key, "a number");
  out = v->get<double>();
  return *this;
}

inline ArgFields& ArgFields::Bool(const char* key, bool& out) {
  const nlohmann::json* v = Find(key);
  if (!v) return *this;
  if (!v->is_boolean()) return Bad(key, "a boolean");
  out = v->get<bool>();
  return *this;
}

inline ArgFields& ArgFields::Texts(const char* key, std::vector<std::string>& out) {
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
