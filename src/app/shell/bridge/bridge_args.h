// The arguments of a bound call, as the UI sends them (a JSON array), read by position with an
// error naming the position and the kind expected; and records encoded for the answer. Every
// bound method decodes its arguments here, never by hand: a value of another kind is an error
// answer, not an exception. The JSON type is declared only: the binding sources include it whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/formats/json_encoder.h"
#include "engine/json/json_fwd.h"

namespace ombrel::app {

namespace bridge_args_detail {
// Calls each for every item of the list args[i]; "argument <i+1>: want a list of <what>" when
// there is no such list, else the first error of each.
base::Error EachListItem(const nlohmann::json& args, size_t i, std::string_view what,
                         const std::function<base::Error(const nlohmann::json&)>& each);
}  // namespace bridge_args_detail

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
  std::vector<T> out;
  TRY(bridge_args_detail::EachListItem(args, i, what, [&](const nlohmann::json& item) -> base::Error {
    out.push_back(TRY(read(item)));
    return {};
  }));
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
    return Items(key, [&](const nlohmann::json& e) -> base::Error {
      base::Result<T> item = read(e);
      if (!item) return item.error();
      out.push_back(std::move(*item));
      return {};
    });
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
  // Each item of the array at key, up to the first error, which is kept wrapped with the key.
  ArgFields& Items(const char* key, const std::function<base::Error(const nlohmann::json&)>& each);
  const nlohmann::json& j_;
  base::Error err_;
};

// A record through its own JSON writer, as a value for the answer. (Json is nlohmann's type,
// named through a parameter so that it need be whole only where the answer is made.)
template <typename T, typename Json = nlohmann::json>
base::Result<Json> RecordJson(const T& record) {
  base::JsonWriter w;
  WriteJson(w, record);
  return Json::parse(TRY(w.Finish()));
}

}  // namespace ombrel::app

