#include "app/auth/api/messages.h"

#include "app/auth/text.h"
#include "base/text/ascii.h"
#include "base/errors/log.h"
#include "base/text/quote.h"

namespace ombrel::app {
namespace {

std::string CombinedText(const authRequestError& e) {
  return base::ToLowerASCII(base::TrimmedUnicode(e.message() + " " + e.code()));
}

}  // namespace

std::optional<std::string> friendlyAuthRequestErrorMessage(std::string_view operation,
                                                           const authRequestError* err) {
  if (!err) return std::nullopt;
  if (err->status() != 404 &&
      !auth_text::Contains(CombinedText(*err), "no route matched with those values")) {
    return std::nullopt;
  }
  return fmt::format("Unable to reach the {} service. Please try again.", operation);
}

std::string authOperationErrorMessage(std::string_view operation, const base::Error& err) {
  if (!err) return "";
  const auto* req = base::As<authRequestError>(err);
  if (auto friendly = friendlyAuthRequestErrorMessage(operation, req)) {
    base::Logf("Auth {} request failed: status={} code={} message={}", operation, req->status(),
               base::Quote(req->code()), base::Quote(req->message()));
    return *friendly;
  }
  return err.Message();
}

bool isEmailNotVerifiedError(const base::Error& err) {
  const auto* req = base::As<authRequestError>(err);
  if (!req) return false;
  const std::string text = CombinedText(*req);
  return auth_text::Contains(text, "email_not_verified") ||
         auth_text::Contains(text, "email not verified");
}

std::string defaultSignupName(std::string_view email) {
  const std::string trimmed = base::TrimmedUnicode(email);
  const std::string local = trimmed.substr(0, trimmed.find('@'));
  if (!auth_text::Blank(local)) return local;
  return trimmed;
}

}  // namespace ombrel::app
