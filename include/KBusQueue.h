// The message bus's relay pipelines and senders (src/kuvo/bus/KBusQueue.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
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
};

// A PUSH socket into one queue, owned by the thread that created it; other threads send
// through a temporary sender of their own.
class KMQMessageSender {
 public:
  KMQMessageSender(void *Context, const std::string &Name);
  ~KMQMessageSender();
  KMQMessageSender(const KMQMessageSender &) = delete;
  KMQMessageSender &operator=(const KMQMessageSender &) = delete;
  int SendMessage(const char *Topic, const std::string &Message, uint64_t MessageId);
  bool IsConnected() const { return m_PushSocketPtr != nullptr; }

 private:
  long m_ThreadId;
  std::string m_SocketName;
  void *m_Context;
  void *m_PushSocketPtr = nullptr;
};

// The senders of the two queues, or null; created and destroyed on the main thread.
KMQMessageSender *KBusMainSender();
KMQMessageSender *KBusDiagSender();
