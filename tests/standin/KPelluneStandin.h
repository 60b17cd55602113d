// A small stand-in of the analytics peer for tests: a PULL socket on the daemon's data port,
// a REP socket (bound on a free loopback port) that answers "handledMessage" with a chosen
// handled id, and a REQ client for "handledMessageRequest" on the daemon's reliability port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KPelluneStandin {
 public:
  // Binds the handshake socket on 127.0.0.1 and an ephemeral port. Throws on failure.
  KPelluneStandin();
  ~KPelluneStandin(); // stops the thread and closes everything

  // "127.0.0.1:<port>": the endpoint the daemon connects its handshake socket to.
  std::string Endpoint() const { return HandshakeEndpoint; }
  // Connects the data socket to Data ("tcp://127.0.0.1:<port>") and starts receiving.
  void Start(const std::string &Data);

  // The id answered in "handledMessageResponse"; AsNumber sends it as a JSON number (wrong).
  std::atomic<uint64_t> HandledId{0};
  std::atomic<bool> AsNumber{false};
  // Applied to each received data text and handshake text (decryption in the bus tests).
  std::function<void(std::string &)> Decode;
  std::function<void(std::string &)> Encode;

  // Waits (at most TimeoutMs) until at least N data texts arrived; the texts so far.
  std::vector<std::string> WaitForData(size_t N, int TimeoutMs);
  std::vector<std::string> Data();
  int HandshakeCount() const { return Handshakes.load(); }
  std::string LastHandshake();
  // Sends Text on the daemon's reliability port (Endpoint "tcp://..."); the reply, or "".
  static std::string Request(const std::string &Endpoint, const std::string &Text, int TimeoutMs);

 private:
  void Loop();

  void *Ctx = nullptr;
  void *Rep = nullptr;  // handshake answers; the thread once started
  void *Pull = nullptr; // data; the thread
  std::string HandshakeEndpoint;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::mutex M;
  std::condition_variable CV;
  std::vector<std::string> Received; // M
  std::string LastHs;                // M
  std::atomic<int> Handshakes{0};
};
