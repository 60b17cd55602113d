// A loopback TCP port for the benches that start a server or a bus of their own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback TCP port that was free a moment ago; 0 when none could be had.
inline int BMFreePort()
{
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0)
    return 0;
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof(A);
  int Port = 0;
  if (bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0 &&
      getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &L) == 0)
    Port = ntohs(A.sin_port);
  close(Fd);
  return Port;
}
