// Helpers of the bus tests: free loopback ports and a SUB client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <zmq.h>

// A TCP port on 127.0.0.1 that was free a moment ago.
inline std::string KBusFreePort()
{
  const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(S, reinterpret_cast<sockaddr *>(&A), sizeof(A));
  socklen_t L = sizeof(A);
  getsockname(S, reinterpret_cast<sockaddr *>(&A), &L);
  close(S);
  return std::to_string(ntohs(A.sin_port));
}

// A SUB socket on a queue, subscribed to every topic.
class KBusSub {
 public:
  explicit KBusSub(const std::string &Port)
  {
    Ctx = zmq_ctx_new();
    S = zmq_socket(Ctx, ZMQ_SUB);
    const int L = 0;
    zmq_setsockopt(S, ZMQ_LINGER, &L, sizeof(L));
    zmq_setsockopt(S, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(S, ("tcp://127.0.0.1:" + Port).c_str());
  }
  ~KBusSub()
  {
    zmq_close(S);
    zmq_ctx_term(Ctx);
  }
  // One two-frame message within TimeoutMs; false when none came.
  bool Next(std::string &Topic, std::string &Body, int TimeoutMs)
  {
    zmq_setsockopt(S, ZMQ_RCVTIMEO, &TimeoutMs, sizeof(TimeoutMs));
    if (!Part(Topic))
      return false;
    int More = 0;
    size_t N = sizeof(More);
    zmq_getsockopt(S, ZMQ_RCVMORE, &More, &N);
    return More && Part(Body);
  }

 private:
  bool Part(std::string &Out)
  {
    zmq_msg_t M;
    zmq_msg_init(&M);
    const bool Ok = zmq_msg_recv(&M, S, 0) >= 0;
    if (Ok)
      Out.assign(static_cast<const char *>(zmq_msg_data(&M)), zmq_msg_size(&M));
    zmq_msg_close(&M);
    return Ok;
  }
  void *Ctx, *S;
};
