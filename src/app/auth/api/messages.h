// User texts for failed account requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/auth/records.h"
#include "base/errors/error.h"

namespace ombrel::app {

// "Unable to reach the <operation> service. Please try again." for a 404 or an unrouted
// request; nothing otherwise.
std::optional<std::string> friendlyAuthRequestErrorMessage(std::string_view operation,
                                                           const authRequestError* err);
// The friendly message when one applies (the refusal is logged), else the error's own text;
// "" for no error.
std::string authOperationErrorMessage(std::string_view operation, const base::Error& err);
// The server refused because the e-mail address is not verified.
bool isEmailNotVerifiedError(const base::Error& err);

// The display name sent with a sign-up: the part of the trimmed address before its first "@"
// when that holds more than white space, else the trimmed address.
std::string defaultSignupName(std::string_view email);

}  // namespace ombrel::app
