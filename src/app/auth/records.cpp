#include "app/auth/records.h"

#include "app/auth/text.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {

std::string AuthResultJson(const AuthResult& r) {
  base::JsonWriter w;
  w.BeginObject()
      .BoolField("success", r.Success)
      .StringField("error", r.Error)
      .StringField("warning", r.Warning, base::kOmitEmpty)
      .BoolField("sessionInvalidated", r.SessionInvalidated, base::kOmitEmpty)
      .BoolField("requiresVerification", r.RequiresVerification, base::kOmitEmpty)
      .EndObject();
  return w.Finish().value_or("{}");
}

base::Error authRequestError::Make(int64_t status, std::string code, std::string message) {
  return base::Error(
      std::make_shared<authRequestError>(status, std::move(code), std::move(message)));
}

std::string authRequestError::Message() const {
  if (!auth_text::Blank(message_)) return message_;
  if (!auth_text::Blank(code_)) return code_;
  if (status_ <= 0) return "request failed";
  return fmt::format("request failed with status {}", status_);
}

}  // namespace ombrel::app
