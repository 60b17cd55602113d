// Shared pieces of the fuzz targets: a connected socket pair carrying one input to a socket
// record, and the check that fails a fuzz run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kfuzz {

// Largest input the socket targets pass through a socket pair: it is written whole before
// the reader runs, so it must fit the pair's buffers.
constexpr size_t MaxSocketInput = 65536;

// Stops the run with a message when a property of the code under test does not hold: the
// fuzzer records the input as a crash.
#define KFUZZ_CHECK(Cond, ...)                                                                  \
  do {                                                                                          \
    if (!(Cond)) {                                                                              \
      fprintf(stderr, "fuzz check failed: %s: ", #Cond);                                        \
      fprintf(stderr, __VA_ARGS__);                                                             \
      fputc('\n', stderr);                                                                      \
      abort();                                                                                  \
    }                                                                                           \
  } while (0)

// A connected pair of stream sockets: Near is handed to the code under test, Far plays the
// other side. Both close with the object unless taken.
struct SocketPair {
  int Near = -1;
  int Far = -1;

  SocketPair()
  {
    int FD[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD) != 0)
      return;
    Near = FD[0];
    Far = FD[1];
    int Size = 4 * static_cast<int>(MaxSocketInput);
    for (int S : FD) {
      setsockopt(S, SOL_SOCKET, SO_SNDBUF, &Size, sizeof(Size));
      setsockopt(S, SOL_SOCKET, SO_RCVBUF, &Size, sizeof(Size));
    }
  }
  ~SocketPair()
  {
    if (Near >= 0)
      close(Near);
    if (Far >= 0)
      close(Far);
  }
  SocketPair(const SocketPair &) = delete;
  SocketPair &operator=(const SocketPair &) = delete;

  bool Ok() const { return Near >= 0 && Far >= 0; }

  // Writes all of Data on Far, then ends Far's sending direction, so a reader on Near sees
  // the bytes and then the end of the stream, never a wait.
  bool SendAndClose(const uint8_t *Data, size_t Size)
  {
    size_t Done = 0;
    while (Done < Size) {
      ssize_t N = send(Far, Data + Done, Size - Done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (N <= 0)
        return false;
      Done += static_cast<size_t>(N);
    }
    shutdown(Far, SHUT_WR);
    return true;
  }

  // Reads what has arrived on Far without waiting.
  std::string Drain()
  {
    std::string Out;
    char Buf[4096];
    for (;;) {
      pollfd P{Far, POLLIN, 0};
      if (poll(&P, 1, 0) <= 0)
        break;
      ssize_t N = recv(Far, Buf, sizeof(Buf), MSG_DONTWAIT);
      if (N <= 0)
        break;
      Out.append(Buf, static_cast<size_t>(N));
    }
    return Out;
  }
};

// A private directory under /tmp for the files a target writes, removed when the process
// exits. Prefix names the target in the directory's name.
inline const std::string &PrivateDir(const char *Prefix = nullptr)
{
  static std::string Dir;
  if (Dir.empty() && Prefix != nullptr) {
    std::string Template = std::string("/tmp/") + Prefix + ".XXXXXX";
    KFUZZ_CHECK(mkdtemp(Template.data()) != nullptr, "a private directory");
    Dir = Template;
    atexit([] {
      std::error_code EC;
      std::filesystem::remove_all(Dir, EC);
    });
  }
  return Dir;
}

} // namespace kfuzz
