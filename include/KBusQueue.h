// The message bus's relay pipelines and senders (src/kuvo/bus/KBusQueue.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Who may hear one queue: the connections its publishing socket holds, as its relay counts
// them from the socket's accept and disconnect events. Senders read it before they format a
// message that nobody would receive. Unwatched (the events could not be had), every message
// counts as heard.
struct KBusAudience {
  std::atomic<bool> Watched{false};
  std::atomic<long> Peers{0}; // accepted minus disconnected
  // TRUE unless the count is known to be zero (a count that went astray reads as heard).
  bool Heard() const
  {
    return !Watched.load(std::memory_order_acquire) ||
           Peers.load(std::memory_order_acquire) != 0;
  }
};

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
  // The subscribers' connections, for the queue's sender; any thread.
  std::shared_ptr<const KBusAudience> Audience() const { return m_Audience; }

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
  std::shared_ptr<KBusAudience> m_Audience = std::make_shared<KBusAudience>();
};

struct KBusSenderState; // the sockets of one sender, shared with the threads' caches

// The PUSH sockets into one queue: each sending thread gets its own socket on its first send
// and keeps it until the thread ends or the sender is destroyed, whichever comes first. The
// destructor closes every thread's socket, so ending the context never waits for a socket a
// live thread still holds. Events of one thread keep their order.
class KMQMessageSender {
 public:
  // Opens the calling thread's socket; Audience (null: always heard) tells who listens.
  KMQMessageSender(void *Context, const std::string &Name,
                   std::shared_ptr<const KBusAudience> Audience = nullptr);
  ~KMQMessageSender();
  KMQMessageSender(const KMQMessageSender &) = delete;
  KMQMessageSender &operator=(const KMQMessageSender &) = delete;
  int SendMessage(const char *Topic, const std::string &Message, uint64_t MessageId); // any thread
  bool IsConnected() const { return m_Connected; }
  uint64_t OpenedSockets() const; // sockets opened so far, one per sending thread
  // FALSE when the queue is known to have no subscriber, so a message would be dropped.
  bool Heard() const { return m_Audience == nullptr || m_Audience->Heard(); }

 private:
  std::shared_ptr<KBusSenderState> m_State;
  std::shared_ptr<const KBusAudience> m_Audience;
  bool m_Connected = false;
};

// The senders of the two queues are created and destroyed on the main thread and reached by
// other threads only through KBusSendMain and KBusSendDiag (include/KBus.h).
