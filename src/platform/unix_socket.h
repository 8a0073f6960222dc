// Connecting a local stream socket to a socket file's address, again when a signal interrupts.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>

namespace ombrel::platform {

// 0: connected; otherwise the errno of the connect.
inline int ConnectUnixSocket(int fd, const sockaddr_un& addr) {
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace ombrel::platform
