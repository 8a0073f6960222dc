// How the gateway client obtains bearer tokens. The account service implements these faces
// (directly, or through a small adapter over its own access-token interfaces); the client asks
// for the optional faces at each request.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"

namespace ombrel::gateway {

class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  // The bearer to use now; empty when there is none. Never waits for the network.
  virtual std::string AccessToken() = 0;
  // Re-validates the session after a 401 and gives the token to send once more with.
  virtual base::Result<std::string> RefreshToken() = 0;
};

// Optional: re-validation on behalf of a request that carried its own token.
class RequestTokenRefresher {
 public:
  virtual ~RequestTokenRefresher() = default;
  virtual base::Result<std::string> RefreshTokenForRequest(const std::string& token,
                                                           uint64_t generation) = 0;
  // The session generation the token belongs to; an error when it belongs to none.
  virtual base::Result<uint64_t> RequestTokenGeneration(const std::string& token) = 0;
};

// Optional; the account service gives an empty key, so none is ever sent.
class APIKeyProvider {
 public:
  virtual ~APIKeyProvider() = default;
  virtual std::string APIKey() = 0;
};

}  // namespace ombrel::gateway
