// A server stand-in for client tests: answers each connection on a free loopback port with
// one canned reply (keyword or SSS form) and records the requests it read.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// A server stand-in on a free loopback port: answers each connection in turn with one canned
// reply, recording the request it read. Stopped (and its thread joined) when it goes.
class KCStandIn {
 public:
  enum Kind { Keyword, SSS, Drop };
  struct Reply {
    Reply(Kind KIn, std::string TextIn, long CodeIn = 0, std::string MsgIn = "")
      : K(KIn), Text(std::move(TextIn)), Code(CodeIn), Msg(std::move(MsgIn))
    {
    }
    Kind K;
    std::string Text; // keyword: the whole reply text; SSS: the reply data (text or "<Data>")
    long Code;        // SSS status code
    std::string Msg;  // SSS status message
  };

  explicit KCStandIn(std::vector<Reply> Replies) : Replies_(std::move(Replies))
  {
    Listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = 0;
    socklen_t L = sizeof(A);
    if (Listen_ < 0 || bind(Listen_, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 ||
        listen(Listen_, 8) != 0 ||
        getsockname(Listen_, reinterpret_cast<sockaddr *>(&A), &L) != 0)
      return;
    Port = ntohs(A.sin_port);
    Thread_ = std::thread([this] { Serve(); });
  }
  ~KCStandIn() { Stop(); }

  void Stop()
  {
    Stopping_ = true;
    if (Thread_.joinable())
      Thread_.join();
    if (Listen_ >= 0)
      close(Listen_);
    Listen_ = -1;
  }
  std::vector<std::string> Requests()
  {
    std::lock_guard<std::mutex> G(M_);
    return Requests_;
  }

  int Port = 0;

 private:
  void Serve()
  {
    for (const Reply &R : Replies_) {
      int FD = -1;
      // Waits for the client in short polls so that Stop ends the thread promptly.
      while (!Stopping_ && FD < 0) {
        pollfd P{Listen_, POLLIN, 0};
        if (poll(&P, 1, 100) > 0)
          FD = accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
      }
      if (FD < 0)
        return;
      ksocket_t *S = nullptr;
      KSUCreate(&S);
      S->sd = FD;
      // The stand-in signs with the key the clients use.
      S->CSAlgo = KSched.DefaultCSAlgo;
      S->CSKey.Set(KSched.DefaultCSKey);
      KStatusCodeEnum SC = kscNoError;
      char EMsg[KMAX_LINE] = "";
      std::string Got;
      if (KSURecvData(S, 5000000, TRUE, &SC, EMsg) == SUCCESS && S->RBuffer != nullptr)
        Got = S->RBuffer;
      {
        std::lock_guard<std::mutex> G(M_);
        Requests_.push_back(Got);
      }
      if (R.K == Keyword) {
        std::string Text = R.Text;
        S->WireProtocol = kwpNONE;
        S->SBuffer = Text.data();
        S->SBufSize = static_cast<long>(Text.size());
        KSUSendData(S, 5000000, TRUE, TRUE, nullptr, nullptr);
        S->SBuffer = nullptr;
      } else if (R.K == SSS) {
        S->WireProtocol = kwpS32;
        S->StatusCode = R.Code;
        if (!R.Msg.empty())
          KUStrDup(&S->SMsg, R.Msg.c_str());
        std::string Data = R.Text;
        // Reply data written as XML ("<Data>...") travels as elements, as a handler's does.
        if (Data.compare(0, 5, "<Data") == 0 && KXMLFromString(&S->SDE, Data.c_str()) == SUCCESS)
          Data.clear();
        S->SPtr = Data.empty() ? nullptr : Data.data();
        KXMLDestroyE(&S->SE);
        KSUSendData(S, 5000000, TRUE, TRUE, nullptr, nullptr);
        S->SPtr = nullptr;
      }
      KSUFree(S);
      KUFree(&S);
    }
  }

  std::vector<Reply> Replies_;
  int Listen_ = -1;
  std::thread Thread_;
  std::mutex M_;
  std::vector<std::string> Requests_;
  std::atomic<bool> Stopping_{false};
};

