#include "base/crypto/openssl_error.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

namespace ombrel::base {

Error OpenSslError(std::string_view op) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error::Format("{}: failed", op);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error::Format("{}: {}", op, buf);
}

void OpenSslFatal(std::string_view op) {
  std::string text = OpenSslError(op).Message();
  std::fprintf(stderr, "fatal: %s\n", text.c_str());
  std::abort();
}

}  // namespace ombrel::base
