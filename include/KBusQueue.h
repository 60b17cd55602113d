// The message bus's relay pipelines and senders (src/kuvo/bus/KBusQueue.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One publishing queue: a relay thread owns the queue's PULL (inproc) and PUB (TCP) sockets,
// so no ZeroMQ socket is used by two threads.
class KMQMessagePipeline {
 public:
  // Starts the relay and returns once it has bound (or failed to bind) its sockets.
  KMQMessagePipeline(void *Context, const std::string &Address, const std::string &Name);
  ~KMQMessagePipeline(); // stops and joins the relay
  KMQMessagePipeline(const KMQMessagePipeline &) = delete;
  KMQMessagePipeline &operator=(const KMQMessagePipeline &) = delete;
  bool IsConnected() const { return m_PubSocketPtr != nullptr; }
  std::string BoundAddress() const { return m_BoundAddress; } // the actual endpoint

 private:
  void ProxyThread();

  void *m_Context;
  void *m_PullSocketPtr = nullptr; // relay thread
  void *m_PubSocketPtr = nullptr;  // relay thread; set before the start signal
  std::string m_InProcAddress;
  std::string m_Address;
  std::string m_BoundAddress;
  const char *m_CloseMessage = "CLOSE";
  std::thread *m_ProxyThread = nullptr; // owned
  std::mutex m_Mutex;
  std::condition_variable m_StartSignal;
  bool m_Started = false; // m_Mutex
  // Opened with the relay, so that stopping it does not depend on a socket still to be opened
  // (the context may have none left while many closed sockets are reaped).
  void *m_ClosePushPtr = nullptr;
};

struct KBusSenderState; // the sockets of one sender, shared with the threads' caches

// The PUSH sockets into one queue: each sending thread gets its own socket on its first send
// and keeps it until the thread ends or the sender is destroyed, whichever comes first. The
// destructor closes every thread's socket, so ending the context never waits for a socket a
// live thread still holds. Events of one thread keep their order.
class KMQMessageSender {
 public:
  KMQMessageSender(void *Context, const std::string &Name); // opens the calling thread's socket
  ~KMQMessageSender();
  KMQMessageSender(const KMQMessageSender &) = delete;
  KMQMessageSender &operator=(const KMQMessageSender &) = delete;
  int SendMessage(const char *Topic, const std::string &Message, uint64_t MessageId); // any thread
  bool IsConnected() const { return m_Connected; }
  uint64_t OpenedSockets() const; // sockets opened so far, one per sending thread

 private:
  std::shared_ptr<KBusSenderState> m_State;
  bool m_Connected = false;
};

// The senders of the two queues are created and destroyed on the main thread and reached by
// other threads only through KBusSendMain and KBusSendDiag (include/KBus.h).
