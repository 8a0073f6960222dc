// Errors are values. An empty Error means success; a non-empty one carries its full text
// ("context: cause"), the causes it wraps or joins, and an identity that survives wrapping so
// callers can test for a fixed error with Is().
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace ombrel::base {

class Error;

// The node behind an Error. Custom error types derive from it and are found with As<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  // The full text, causes included.
  virtual std::string Message() const = 0;
  // Causes this node wraps (one) or joins (several); empty for a leaf.
  virtual std::vector<Error> Causes() const;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorDetail> detail) : detail_(std::move(detail)) {}

  // A leaf error with its own identity: two calls give two errors that Is() tells apart.
  static Error New(std::string message);
  template <typename... Args>
  static Error Format(fmt::format_string<Args...> f, Args&&... args) {
    return New(fmt::format(f, std::forward<Args>(args)...));
  }

  explicit operator bool() const { return detail_ != nullptr; }
  bool ok() const { return detail_ == nullptr; }
  // The full text; "" for no error.
  std::string Message() const { return detail_ ? detail_->Message() : std::string(); }
  const ErrorDetail* detail() const { return detail_.get(); }
  std::vector<Error> Causes() const;

  // Identity comparison (the same node), as for fixed error values.
  friend bool operator==(const Error& a, const Error& b) { return a.detail_ == b.detail_; }

 private:
  std::shared_ptr<const ErrorDetail> detail_;
};

// "context: cause". Wrapping no error gives no error.
Error Wrap(Error cause, std::string_view context);
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  if (!cause) return cause;
  return Wrap(std::move(cause), fmt::format(f, std::forward<Args>(args)...));
}
// An error with its own text that still wraps a cause (the cause is not in the text).
Error WrapWithMessage(Error cause, std::string message);

// Joins independent failures; empty errors are dropped, none left gives no error, one left is
// returned as it is. The text is the members' texts on separate lines.
Error Join(std::vector<Error> errors);
template <typename... E>
Error Join(E... errors) {
  return Join(std::vector<Error>{std::move(errors)...});
}

// True when target is err or any error err wraps or joins.
bool Is(const Error& err, const Error& target);

// The first error of type T in err's chain, or null.
template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* t = dynamic_cast<const T*>(err.detail())) return t;
  for (const Error& c : err.Causes()) {
    if (auto* t = As<T>(c)) return t;
  }
  return nullptr;
}

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return Fail(Error::New(fmt::format(f, std::forward<Args>(args)...)));
}

namespace detail {
// Carries an error out of TRY into either an Error or a Result<T> return type.
struct Propagated {
  Error err;
  operator Error() && { return std::move(err); }
  template <typename T>
  operator std::expected<T, Error>() && {
    return std::unexpected<Error>(std::move(err));
  }
};
inline bool Failed(const Error& e) { return static_cast<bool>(e); }
template <typename T>
bool Failed(const std::expected<T, Error>& r) { return !r.has_value(); }
inline Error TakeError(Error& e) { return std::move(e); }
template <typename T>
Error TakeError(std::expected<T, Error>& r) { return std::move(r).error(); }
inline void TakeValue(Error&&) {}
template <typename T>
T TakeValue(std::expected<T, Error>&& r) {
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}
}  // namespace detail

}  // namespace ombrel::base

// Returns early with the error of an Error or Result<T> expression; otherwise yields the value.
#define TRY(expr)                                                                          \
  ({                                                                                       \
    auto&& ombrel_try_ = (expr);                                                           \
    if (::ombrel::base::detail::Failed(ombrel_try_))                                       \
      return ::ombrel::base::detail::Propagated{::ombrel::base::detail::TakeError(ombrel_try_)}; \
    ::ombrel::base::detail::TakeValue(std::move(ombrel_try_));                             \
  })

// Like TRY, with a context prefix on the way out: TRY_WRAP(OpenCapture(), "create capture").
#define TRY_WRAP(expr, context)                                                            \
  ({                                                                                       \
    auto&& ombrel_try_ = (expr);                                                           \
    if (::ombrel::base::detail::Failed(ombrel_try_))                                       \
      return ::ombrel::base::detail::Propagated{                                           \
          ::ombrel::base::Wrap(::ombrel::base::detail::TakeError(ombrel_try_), (context))}; \
    ::ombrel::base::detail::TakeValue(std::move(ombrel_try_));                             \
  })

template <>
struct fmt::formatter<ombrel::base::Error> : fmt::formatter<std::string> {
  auto format(const ombrel::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.Message(), ctx);
  }
};
