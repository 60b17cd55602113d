// The analytics peer stand-in (see KPelluneStandin.h).
#include "KPelluneStandin.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <json/json.h>
#include <zmq.h>

KPelluneStandin::KPelluneStandin()
{
  Ctx = zmq_ctx_new();
  Rep = zmq_socket(Ctx, ZMQ_REP);
  const int Linger = 0;
  zmq_setsockopt(Rep, ZMQ_LINGER, &Linger, sizeof(Linger));
  if (zmq_bind(Rep, "tcp://127.0.0.1:*") != 0)
    throw std::runtime_error("stand-in cannot bind");
  char Buf[256];
  size_t Len = sizeof(Buf);
  zmq_getsockopt(Rep, ZMQ_LAST_ENDPOINT, Buf, &Len);
  HandshakeEndpoint = Buf + strlen("tcp://");
}

KPelluneStandin::~KPelluneStandin()
{
  Stop = true;
  if (Thread.joinable())
    Thread.join();
  if (Pull != nullptr)
    zmq_close(Pull);
  zmq_close(Rep);
  zmq_ctx_term(Ctx);
}

void KPelluneStandin::Start(const std::string &Data)
{
  Pull = zmq_socket(Ctx, ZMQ_PULL);
  const int Linger = 0;
  zmq_setsockopt(Pull, ZMQ_LINGER, &Linger, sizeof(Linger));
  zmq_connect(Pull, Data.c_str());
  Thread = std::thread(&KPelluneStandin::Loop, this);
}

static std::string __Recv(void *S)
{
  zmq_msg_t M;
  zmq_msg_init(&M);
  std::string Out;
  if (zmq_msg_recv(&M, S, ZMQ_DONTWAIT) >= 0)
    Out.assign(static_cast<const char *>(zmq_msg_data(&M)), zmq_msg_size(&M));
  zmq_msg_close(&M);
  return Out;
}

void KPelluneStandin::Loop()
{
  zmq_pollitem_t Items[2] = {{Pull, 0, ZMQ_POLLIN, 0}, {Rep, 0, ZMQ_POLLIN, 0}};
  while (!Stop) {
    if (zmq_poll(Items, 2, 20) <= 0)
      continue;
    if (Items[0].revents & ZMQ_POLLIN) {
      std::string T = __Recv(Pull);
      if (Decode)
        Decode(T);
      std::lock_guard<std::mutex> Hold(M);
      Received.push_back(T);
      CV.notify_all();
    }
    if (Items[1].revents & ZMQ_POLLIN) {
      std::string T = __Recv(Rep);
      if (Decode)
        Decode(T);
      {
        std::lock_guard<std::mutex> Hold(M);
        LastHs = T;
      }
      Json::Value V(Json::objectValue);
      V["messageType"] = "handledMessageResponse";
      V["body"] = Json::Value(Json::objectValue);
      if (AsNumber)
        V["body"]["messageId"] = Json::UInt64(HandledId.load());
      else
        V["body"]["messageId"] = std::to_string(HandledId.load());
      Json::StreamWriterBuilder B;
      B["indentation"] = "";
      std::string Reply = Json::writeString(B, V) + "\n";
      if (Encode)
        Encode(Reply);
      zmq_send(Rep, Reply.data(), Reply.size(), 0);
      Handshakes++;
    }
  }
}

std::vector<std::string> KPelluneStandin::WaitForData(size_t N, int TimeoutMs)
{
  std::unique_lock<std::mutex> Hold(M);
  CV.wait_for(Hold, std::chrono::milliseconds(TimeoutMs), [&] { return Received.size() >= N; });
  return Received;
}

std::vector<std::string> KPelluneStandin::Data()
{
  std::lock_guard<std::mutex> Hold(M);
  return Received;
}

std::string KPelluneStandin::LastHandshake()
{
  std::lock_guard<std::mutex> Hold(M);
  return LastHs;
}

std::string KPelluneStandin::Request(const std::string &Endpoint, const std::string &Text,
                                     int TimeoutMs)
{
  void *C = zmq_ctx_new();
  void *S = zmq_socket(C, ZMQ_REQ);
  const int Linger = 0;
  zmq_setsockopt(S, ZMQ_LINGER, &Linger, sizeof(Linger));
  zmq_setsockopt(S, ZMQ_RCVTIMEO, &TimeoutMs, sizeof(TimeoutMs));
  zmq_setsockopt(S, ZMQ_SNDTIMEO, &TimeoutMs, sizeof(TimeoutMs));
  std::string Out;
  if (zmq_connect(S, Endpoint.c_str()) == 0 && zmq_send(S, Text.data(), Text.size(), 0) >= 0) {
    zmq_msg_t M;
    zmq_msg_init(&M);
    if (zmq_msg_recv(&M, S, 0) >= 0)
      Out.assign(static_cast<const char *>(zmq_msg_data(&M)), zmq_msg_size(&M));
    zmq_msg_close(&M);
  }
  zmq_close(S);
  zmq_ctx_term(C);
  return Out;
}
