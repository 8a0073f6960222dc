// The desktop application's entry point.
#include <cstdio>

#include "base/version.h"

int main() {
  std::printf("Ombrel %.*s\n", static_cast<int>(ombrel::base::VersionText().size()),
              ombrel::base::VersionText().data());
  return 0;
}
