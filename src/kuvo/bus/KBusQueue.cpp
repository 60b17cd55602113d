// The message bus transport: context, relay pipelines, senders, start-up, close, invalidate,
// the send primitive and payload encryption (include/KBus.h, include/KBusQueue.h).
//
// Any thread may send, only through KBusSendMain, KBusSendDiag and KBusSendToStore: a send
// counts itself in flight before it reads a sender, and closing the bus clears the senders and
// waits for the sends in flight before it frees them. A send on a full queue waits up to a
// second for the relay to make room; once such a wait ran out, sends drop their events at once
// until one finds room again (so a stopped relay costs one wait, not one per event). Each
// relay counts its publishing socket's connections from the socket's events; while a queue has
// none its events are neither formatted nor sent (KBusMainHeard, KBusDirEventHeard). A relay
// that finds only a trickle (a round under KBUS_GATHER_MAX, 256, messages) lets events gather
// for 10 ms before it relays them, so that a subscriber does not cost two thread wake-ups per
// event.
#include "KBusQueue.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "KBus.h"
#include "KBusDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUModule.h"
#include "kzmq.h"
#include "rmd.h"
#include "rmd_util.h"

// -- unit state: written on the main thread by start-up, close and invalidate only

static void *ContextPtr = nullptr;
static KMQMessagePipeline *zmqKwsPipelinePtr = nullptr;
static KMQMessagePipeline *zmqDiagPipelinePtr = nullptr;
// Owned; read by sending threads only inside a BusSendHold (see below).
static std::atomic<KMQMessageSender *> Sender{nullptr};
static std::atomic<KMQMessageSender *> DiagSender{nullptr};
static std::atomic<kwm_rmd::rmd *> PelluneMessageStore{nullptr}; // the analytics daemon
static unsigned char __Key[16];                                  // the decoded key; never logged

// Sends in flight on any thread. A send counts itself before it reads a sender or the daemon;
// the close clears those pointers first, then waits until no send is in flight, and only then
// deletes what they pointed to (and clears the key they encrypt with).
static std::atomic<int> __BusSendsInFlight{0};
static std::atomic<bool> __BusClosing{false}; // a close waits on __BusSendsInFlight

namespace {
class BusSendHold {
 public:
  BusSendHold() { __BusSendsInFlight.fetch_add(1); }
  ~BusSendHold()
  {
    if (__BusSendsInFlight.fetch_sub(1) == 1 && __BusClosing.load())
      __BusSendsInFlight.notify_all();
  }
  BusSendHold(const BusSendHold &) = delete;
  BusSendHold &operator=(const BusSendHold &) = delete;
};
} // namespace

// Waits until every send that may have read a pointer before it was cleared has ended.
static void __BusWaitForSends()
{
  __BusClosing.store(true);
  for (int N = __BusSendsInFlight.load(); N != 0; N = __BusSendsInFlight.load())
    __BusSendsInFlight.wait(N);
  __BusClosing.store(false);
}

static constexpr int KBUS_LINGER_MS = 1000; // longest wait for unsent frames at a close
// Longest wait of one send for room in a full queue (the relay empties it as fast as it can
// publish). A send that ran out of it marks the sender stalled: later sends do not wait, on any
// thread, until one finds room again, so a relay that stopped costs one wait, not one per event.
static constexpr int KBUS_SEND_WAIT_MS = 1000;
static constexpr size_t KBUS_NONCE = 12, KBUS_TAG = 16;
// After it relayed a few messages the relay lets more gather this long before it looks again;
// a round of this many messages or more is followed by no pause (see ProxyThread).
static constexpr int KBUS_GATHER_MS = 10;
static constexpr long KBUS_GATHER_MAX = 256;

// An ALERT of the bus (threshold 1, facility COMM or ALL).
#define KBUSALERT(...)                                                                       \
  do {                                                                                       \
    if (KLOGON(1, fCOMM))                                                                    \
      StandardLog(klALERT, __FILE_NAME__, __func__, __LINE__, 0, __VA_ARGS__);               \
  } while (0)

// -- pipeline

// The socket that stops a relay: a PUSH into its PULL; null when it cannot be opened.
static void *__ClosePush(void *Context, const std::string &InProc)
{
  void *Push = KZMQ().socket(Context, ZMQ_PUSH);
  if (Push == nullptr)
    return nullptr;
  const int Linger = KBUS_LINGER_MS;
  KZMQ().setsockopt(Push, ZMQ_LINGER, &Linger, sizeof(Linger));
  if (KZMQ().connect(Push, InProc.c_str()) != 0) {
    KZMQ().close(Push);
    return nullptr;
  }
  return Push;
}

KMQMessagePipeline::KMQMessagePipeline(void *Context, const std::string &Address,
                                       const std::string &Name)
    : m_Context(Context), m_Address(Address)
{
  if (m_Context == nullptr) {
    KBUSALERT("MessagePipleline called with NULL context\n");
    return;
  }
  m_InProcAddress = "inproc://" + Name;
  std::unique_lock<std::mutex> Hold(m_Mutex);
  m_ProxyThread = new std::thread(&KMQMessagePipeline::ProxyThread, this);
  pthread_setname_np(m_ProxyThread->native_handle(), Name.substr(0, 15).c_str());
  m_StartSignal.wait(Hold, [this] { return m_Started; });
  if (m_PullSocketPtr != nullptr && m_PubSocketPtr != nullptr)
    m_ClosePushPtr = __ClosePush(m_Context, m_InProcAddress);
}

// Watches the publishing socket Pub for accepted and lost connections: the PAIR socket that
// receives its events, or null when they cannot be had. Set up before the bind, so that no
// connection goes uncounted.
static void *__WatchPeers(void *Context, void *Pub, const std::string &InProc)
{
  const std::string At = InProc + ".peers";
  if (KZMQ().socket_monitor(Pub, At.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
    return nullptr;
  void *Pair = KZMQ().socket(Context, ZMQ_PAIR);
  if (Pair != nullptr && KZMQ().connect(Pair, At.c_str()) != 0) {
    KZMQ().close(Pair);
    Pair = nullptr;
  }
  if (Pair == nullptr)
    KZMQ().socket_monitor(Pub, nullptr, 0);
  return Pair;
}

// Counts the connection events waiting on Watch into A; false once the watch is broken.
static bool __CountPeers(void *Watch, KBusAudience *A)
{
  for (;;) {
    zmq_msg_t Head, Where;
    KZMQ().msg_init(&Head);
    if (KZMQ().msg_recv(&Head, Watch, ZMQ_DONTWAIT) < 0) {
      KZMQ().msg_close(&Head);
      return errno == EAGAIN;
    }
    // An event is two frames: its number (16 bits) and value (32 bits), then the endpoint.
    uint16_t Event = 0;
    if (KZMQ().msg_size(&Head) >= sizeof(Event))
      memcpy(&Event, KZMQ().msg_data(&Head), sizeof(Event));
    const bool More = KZMQ().msg_more(&Head) != 0;
    KZMQ().msg_close(&Head);
    if (More) {
      KZMQ().msg_init(&Where);
      KZMQ().msg_recv(&Where, Watch, 0);
      KZMQ().msg_close(&Where);
    }
    if (Event == ZMQ_EVENT_ACCEPTED)
      A->Peers.fetch_add(1, std::memory_order_acq_rel);
    else if (Event == ZMQ_EVENT_DISCONNECTED)
      A->Peers.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void KMQMessagePipeline::ProxyThread()
{
  void *Pull = KZMQ().socket(m_Context, ZMQ_PULL);
  if (Pull != nullptr && KZMQ().bind(Pull, m_InProcAddress.c_str()) != 0) {
    KBUSALERT("Unable to bind PULL socket to (%s)\n", m_InProcAddress.c_str());
    KZMQ().close(Pull);
    Pull = nullptr;
  }
  void *Pub = nullptr;
  void *Watch = nullptr; // the PUB socket's connection events
  if (Pull != nullptr) {
    // A PULL socket that cannot bind leaves no way to stop the relay: it is not started.
    Pub = KZMQ().socket(m_Context, ZMQ_PUB);
    const int Linger = KBUS_LINGER_MS;
    if (Pub != nullptr) {
      KZMQ().setsockopt(Pub, ZMQ_LINGER, &Linger, sizeof(Linger));
      Watch = __WatchPeers(m_Context, Pub, m_InProcAddress);
    }
    if (Pub == nullptr || KZMQ().bind(Pub, m_Address.c_str()) != 0) {
      KBUSALERT("Unable to bind PUB socket to (%s)\n", m_Address.c_str());
      if (Watch != nullptr)
        KZMQ().close(Watch);
      Watch = nullptr;
      if (Pub != nullptr)
        KZMQ().close(Pub);
      Pub = nullptr;
    } else {
      char Buf[256];
      size_t Len = sizeof(Buf);
      if (KZMQ().getsockopt(Pub, ZMQ_LAST_ENDPOINT, Buf, &Len) == 0)
        m_BoundAddress = Buf;
    }
  }
  {
    std::lock_guard<std::mutex> Hold(m_Mutex);
    m_PullSocketPtr = Pull;
    m_PubSocketPtr = Pub;
    m_Audience->Watched.store(Watch != nullptr, std::memory_order_release);
    m_Started = true;
    m_StartSignal.notify_all();
  }
  if (Pull != nullptr && Pub != nullptr) {
    zmq_msg_t Frame;
    KZMQ().msg_init(&Frame);
    bool InMessage = false; // the previous frame announced more
    int Flags = 0;          // ZMQ_DONTWAIT once "CLOSE" came
    long Relayed = 0;       // messages relayed since the queue was last found empty
    zmq_pollitem_t Items[2] = {{Pull, 0, ZMQ_POLLIN, 0}, {Watch, 0, ZMQ_POLLIN, 0}};
    for (;;) {
      // Frames are taken as long as any are queued; once none are, the relay waits on the
      // queue and on the connection events (counted when they come).
      if (KZMQ().msg_recv(&Frame, Pull, ZMQ_DONTWAIT) < 0) {
        if (errno == EAGAIN && Flags == 0) {
          // A quiet queue is waited on; one that just carried a few messages is left to
          // gather more for a moment, so a steady trickle of events (one per served request)
          // wakes this thread and the publishing socket's I/O thread once per pause rather
          // than once per event. A heavy burst is relayed on without a pause, so senders
          // never wait for room because of it.
          const bool Gather = Relayed > 0 && Relayed < KBUS_GATHER_MAX;
          Relayed = 0;
          zmq_pollitem_t *Wait = Gather ? &Items[1] : &Items[0];
          const int Count = (Watch != nullptr ? 1 : 0) + (Gather ? 0 : 1);
          Items[0].revents = Items[1].revents = 0;
          if (KZMQ().poll(Wait, Count, Gather ? KBUS_GATHER_MS : -1) < 0 && errno == ETERM)
            break;
          if (Watch != nullptr && (Items[1].revents & ZMQ_POLLIN) != 0 &&
              !__CountPeers(Watch, m_Audience.get())) {
            // A broken watch counts nothing more: from now on every message is heard.
            m_Audience->Watched.store(false, std::memory_order_release);
            KZMQ().close(Watch);
            Watch = nullptr;
            Items[1].socket = nullptr;
          }
          continue;
        }
        if (errno == ETERM || errno == ENOTSOCK || errno == EAGAIN)
          break;
        continue;
      }
      int More = 0;
      size_t MoreSize = sizeof(More);
      if (KZMQ().getsockopt(Pull, ZMQ_RCVMORE, &More, &MoreSize) != 0)
        continue;
      // Only a message of the single frame "CLOSE" stops the relay, never a frame that is
      // part of a published message.
      if (!InMessage && More == 0 && KZMQ().msg_size(&Frame) == 5 &&
          memcmp(KZMQ().msg_data(&Frame), m_CloseMessage, 5) == 0) {
        // Other threads' pipes may still hold messages sent before the close: they are
        // relayed until nothing is left.
        Flags = ZMQ_DONTWAIT;
        continue;
      }
      InMessage = (More != 0);
      if (More == 0)
        Relayed++;
      if (KZMQ().msg_send(&Frame, Pub, More ? ZMQ_SNDMORE : 0) < 0 && errno == ENOTSOCK)
        break;
    }
    KZMQ().msg_close(&Frame);
  }
  m_Audience->Watched.store(false, std::memory_order_release);
  if (Watch != nullptr) {
    KZMQ().socket_monitor(Pub, nullptr, 0);
    KZMQ().close(Watch);
  }
  if (Pull != nullptr)
    KZMQ().close(Pull);
  if (Pub != nullptr)
    KZMQ().close(Pub);
}

KMQMessagePipeline::~KMQMessagePipeline()
{
  if (m_PullSocketPtr != nullptr && m_PubSocketPtr != nullptr) {
    void *Push = (m_ClosePushPtr != nullptr) ? m_ClosePushPtr : __ClosePush(m_Context, m_InProcAddress);
    if (Push != nullptr) {
      // The socket's own pipe carries nothing else, so the send does not find it full.
      KZMQ().send(Push, m_CloseMessage, 5, ZMQ_DONTWAIT);
      KZMQ().close(Push);
    }
  }
  if (m_ProxyThread != nullptr) {
    m_ProxyThread->join();
    delete m_ProxyThread;
  }
}

// -- sender

// Sends Topic and Message on the PUSH Socket; with Wait a full queue is waited on for the
// socket's send time-out (KBUS_SEND_WAIT_MS for a sender's sockets), else the message is
// dropped at once. *Full tells whether it was refused for want of room.
static int __BusSend(const char *Topic, const std::string &Message, void *Socket, bool Wait,
                     bool *Full)
{
  *Full = false;
  if (Message.empty() || Socket == nullptr || Topic == nullptr)
    return FAILURE;
  // A clear body is sent as it is; only a sealed one needs a copy.
  const std::string *Body = &Message;
  std::string Sealed;
  if (encryptData) {
    Sealed = Message;
    if (!__EncryptMessage(Sealed))
      return FAILURE;
    Body = &Sealed;
  }
  // Room is counted in whole messages: once the topic is in, the body never waits.
  const int Flags = Wait ? 0 : ZMQ_DONTWAIT;
  if (KZMQ().send(Socket, Topic, strlen(Topic), ZMQ_SNDMORE | Flags) < 0) {
    *Full = (errno == EAGAIN);
    return FAILURE;
  }
  if (KZMQ().send(Socket, Body->data(), Body->size(), Flags) < 0)
    return FAILURE;
  return SUCCESS;
}

// One thread's socket into one queue. The thread holds Lock while it sends; the sender's
// destructor and the thread's end hold it while they close the socket.
struct KBusSenderSlot {
  std::mutex Lock;
  void *Socket = nullptr; // Lock
};

struct KBusSenderState {
  void *Context = nullptr;
  std::string InProc;
  std::atomic<uint64_t> Opened{0};
  std::atomic<bool> Stalled{false}; // the last send found no room within KBUS_SEND_WAIT_MS
  std::mutex Lock;
  bool Closed = false;                                // Lock
  std::vector<std::shared_ptr<KBusSenderSlot>> Slots; // Lock: every open thread socket
};

// The calling thread's sockets, one per sender it has sent through. The sender is referred to
// weakly: an entry whose sender is gone is dropped (its socket was closed by the sender).
struct KBusThreadSockets {
  struct Entry {
    std::weak_ptr<KBusSenderState> State;
    std::shared_ptr<KBusSenderSlot> Slot;
  };
  std::vector<Entry> Entries;
  pid_t Pid = getpid();
  ~KBusThreadSockets()
  {
    // A forked child inherits the thread's sockets but not the context's I/O threads: they
    // belong to the parent and are left alone.
    if (getpid() != Pid)
      return;
    for (Entry &E : Entries) {
      {
        std::lock_guard<std::mutex> Hold(E.Slot->Lock);
        if (E.Slot->Socket != nullptr)
          KZMQ().close(E.Slot->Socket);
        E.Slot->Socket = nullptr;
      }
      if (std::shared_ptr<KBusSenderState> State = E.State.lock()) {
        std::lock_guard<std::mutex> Hold(State->Lock);
        std::erase(State->Slots, E.Slot);
      }
    }
  }
};

static thread_local KBusThreadSockets BusThreadSockets;

// The calling thread's socket of a sender, opened and registered on first use; null when it
// cannot be opened or the sender is closing.
static KBusSenderSlot *__ThreadSlot(const std::shared_ptr<KBusSenderState> &State)
{
  std::vector<KBusThreadSockets::Entry> &E = BusThreadSockets.Entries;
  for (size_t I = 0; I < E.size();) {
    if (!E[I].State.owner_before(State) && !State.owner_before(E[I].State))
      return E[I].Slot.get();
    if (E[I].State.expired()) {
      E[I] = std::move(E.back());
      E.pop_back();
      continue;
    }
    I++;
  }
  void *S = KZMQ().socket(State->Context, ZMQ_PUSH);
  if (S == nullptr)
    return nullptr;
  State->Opened++;
  // Linger does not hold back what is already queued on an inproc pipe: the relay still reads
  // it after the close. No wait at a close, then.
  const int Linger = 0;
  KZMQ().setsockopt(S, ZMQ_LINGER, &Linger, sizeof(Linger));
  const int Wait = KBUS_SEND_WAIT_MS; // a send without ZMQ_DONTWAIT waits this long for room
  KZMQ().setsockopt(S, ZMQ_SNDTIMEO, &Wait, sizeof(Wait));
  if (KZMQ().connect(S, State->InProc.c_str()) != 0) {
    KZMQ().close(S);
    return nullptr;
  }
  auto Slot = std::make_shared<KBusSenderSlot>();
  Slot->Socket = S;
  {
    std::lock_guard<std::mutex> Hold(State->Lock);
    if (State->Closed) {
      KZMQ().close(S);
      return nullptr;
    }
    State->Slots.push_back(Slot);
  }
  E.push_back({State, Slot});
  return Slot.get();
}

KMQMessageSender::KMQMessageSender(void *Context, const std::string &Name,
                                   std::shared_ptr<const KBusAudience> Audience)
    : m_State(std::make_shared<KBusSenderState>()), m_Audience(std::move(Audience))
{
  m_State->Context = Context;
  m_State->InProc = "inproc://" + Name;
  if (Context == nullptr)
    return;
  if (__ThreadSlot(m_State) == nullptr) {
    KBUSALERT("Unable to bind PUSH socket to (%s)\n", m_State->InProc.c_str());
    return;
  }
  m_Connected = true;
}

KMQMessageSender::~KMQMessageSender()
{
  // Every thread's socket is closed here, whether or not the thread still lives, so ending
  // the context afterwards does not wait for them.
  std::vector<std::shared_ptr<KBusSenderSlot>> Slots;
  {
    std::lock_guard<std::mutex> Hold(m_State->Lock);
    m_State->Closed = true;
    Slots.swap(m_State->Slots);
  }
  for (const std::shared_ptr<KBusSenderSlot> &Slot : Slots) {
    std::lock_guard<std::mutex> Hold(Slot->Lock);
    if (Slot->Socket != nullptr && KZMQ().close(Slot->Socket) != 0 && KLOGON(1, fCOMM))
      StandardLog(klALERT, __FILE_NAME__, __func__, __LINE__, 0,
                  "Could not properly close inproc message socket of %s\n", m_State->InProc.c_str());
    Slot->Socket = nullptr;
  }
}

int KMQMessageSender::SendMessage(const char *Topic, const std::string &Message, uint64_t /*MessageId*/)
{
  if (!m_Connected)
    return FAILURE;
  KBusSenderSlot *Slot = __ThreadSlot(m_State);
  if (Slot == nullptr)
    return FAILURE;
  std::lock_guard<std::mutex> Hold(Slot->Lock);
  if (Slot->Socket == nullptr)
    return FAILURE; // the sender is closing
  const bool Wait = !m_State->Stalled.load(std::memory_order_relaxed);
  bool Full = false;
  const int RC = __BusSend(Topic, Message, Slot->Socket, Wait, &Full);
  if (RC == SUCCESS && !Wait)
    m_State->Stalled.store(false, std::memory_order_relaxed); // room again: sends wait again
  else if (Full && Wait)
    m_State->Stalled.store(true, std::memory_order_relaxed);
  return RC;
}

uint64_t KMQMessageSender::OpenedSockets() const { return m_State->Opened.load(); }

// -- key and encryption

unsigned long GetBase64Length(unsigned long N) { return (N == 0) ? 0 : ((N - 1) / 3) * 4 + 4; }

int DecodeSecretKey(const char *Text)
{
  encryptData = false;
  validKey = true;
  if (Text == nullptr || Text[0] == '\0')
    return SUCCESS;
  validKey = false;
  const size_t Len = strlen(Text);
  for (size_t I = 0; I < Len; I++) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (!isalnum(C) && C != '+' && C != '/' && C != '=') {
      KBUSALERT("The message queue is not encrypted because MESSAGEQUEUESECRETKEY is not a valid Base64 string.\n");
      return FAILURE;
    }
  }
  unsigned char Out[24];
  const int N = (Len == GetBase64Length(16))
                    ? EVP_DecodeBlock(Out, reinterpret_cast<const unsigned char *>(Text), 24)
                    : -1;
  // EVP_DecodeBlock counts the two padding characters as zero bytes: 16 bytes give 18.
  if (N != 18 || Text[22] != '=' || Text[23] != '=' || Text[21] == '=') {
    if (KLOGON(1, fCOMM))
      StandardLog(klALERT, __FILE_NAME__, __func__, __LINE__, 0,
                  "The message queue is not encrypted because the decoded MESSAGEQUEUESECRETKEY is not %d bits.\n",
                  128);
    return FAILURE;
  }
  memcpy(__Key, Out, 16);
  OPENSSL_cleanse(Out, sizeof(Out));
  encryptData = true;
  validKey = true;
  return SUCCESS;
}

bool __EncryptMessage(std::string &Text)
{
  if (!encryptData)
    return true;
  std::string Raw(KBUS_NONCE + Text.size() + KBUS_TAG, '\0');
  unsigned char *P = reinterpret_cast<unsigned char *>(Raw.data());
  bool Ok = RAND_bytes(P, KBUS_NONCE) == 1;
  EVP_CIPHER_CTX *C = Ok ? EVP_CIPHER_CTX_new() : nullptr;
  int L1 = 0, L2 = 0;
  Ok = C != nullptr && EVP_EncryptInit_ex(C, EVP_aes_128_gcm(), nullptr, __Key, P) == 1 &&
       EVP_EncryptUpdate(C, P + KBUS_NONCE, &L1, reinterpret_cast<const unsigned char *>(Text.data()),
                         static_cast<int>(Text.size())) == 1 &&
       EVP_EncryptFinal_ex(C, P + KBUS_NONCE + L1, &L2) == 1 &&
       EVP_CIPHER_CTX_ctrl(C, EVP_CTRL_GCM_GET_TAG, KBUS_TAG, P + KBUS_NONCE + Text.size()) == 1;
  EVP_CIPHER_CTX_free(C);
  if (!Ok) {
    Text.clear(); // never sent in clear
    return false;
  }
  std::string B64(4 * ((Raw.size() + 2) / 3) + 1, '\0');
  const int N = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(B64.data()), P,
                                static_cast<int>(Raw.size()));
  B64.resize(static_cast<size_t>(N));
  Text.swap(B64);
  return true;
}

bool __EncryptMessageWithLog(std::string &Text)
{
  KLOG(7, fSTRUCT, klTRACE2, "Sending message via RMD: %s\n", Text.c_str());
  return __EncryptMessage(Text);
}

bool __DecryptMessage(std::string &Text)
{
  if (encryptData) {
    KLOG(7, fSTRUCT, klTRACE3, "Received encrypted message via RMD: %s\n", Text.c_str());
    // Sizes first: a body holds at least nonce and tag, and its Base64 length is whole groups.
    const size_t Len = Text.size();
    if (Len % 4 != 0 || Len < GetBase64Length(KBUS_NONCE + KBUS_TAG) || Len > (16u << 20)) {
      Text.clear();
      return false;
    }
    std::string Raw(Len / 4 * 3, '\0');
    int N = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(Raw.data()),
                            reinterpret_cast<const unsigned char *>(Text.data()), static_cast<int>(Len));
    if (N < 0) {
      Text.clear();
      return false;
    }
    N -= (Text[Len - 1] == '=') + (Len > 1 && Text[Len - 2] == '=');
    if (N < static_cast<int>(KBUS_NONCE + KBUS_TAG)) {
      Text.clear();
      return false;
    }
    const unsigned char *P = reinterpret_cast<const unsigned char *>(Raw.data());
    const int CLen = N - static_cast<int>(KBUS_NONCE + KBUS_TAG);
    std::string Plain(static_cast<size_t>(CLen), '\0');
    EVP_CIPHER_CTX *C = EVP_CIPHER_CTX_new();
    int L1 = 0, L2 = 0;
    unsigned char Tag[KBUS_TAG];
    memcpy(Tag, P + KBUS_NONCE + CLen, KBUS_TAG);
    const bool Ok =
        C != nullptr && EVP_DecryptInit_ex(C, EVP_aes_128_gcm(), nullptr, __Key, P) == 1 &&
        EVP_DecryptUpdate(C, reinterpret_cast<unsigned char *>(Plain.data()), &L1, P + KBUS_NONCE, CLen) == 1 &&
        EVP_CIPHER_CTX_ctrl(C, EVP_CTRL_GCM_SET_TAG, KBUS_TAG, Tag) == 1 &&
        EVP_DecryptFinal_ex(C, reinterpret_cast<unsigned char *>(Plain.data()) + L1, &L2) == 1;
    EVP_CIPHER_CTX_free(C);
    if (!Ok) {
      Text.clear(); // a text failing authentication reads as nothing
      return false;
    }
    Text.swap(Plain);
  }
  KLOG(7, fSTRUCT, klTRACE2, "Received message via RMD: %s\n", Text.c_str());
  return true;
}

void __LogRmdMessage(const std::string &Text)
{
  KLOG(7, fSTRUCT, klTRACE2, "%s", Text.c_str());
}

// -- send primitive

int __SendMessage(const char *Topic, const std::string &Message, void *Socket, uint64_t MessageId)
{
  kwm_rmd::rmd *Store = PelluneMessageStore.load();
  if (Socket == nullptr || Socket != static_cast<void *>(Store)) {
    bool Full = false;
    return __BusSend(Topic, Message, Socket, false, &Full);
  }
  if (Message.empty())
    return FAILURE;
  std::string Copy = Message;
  if (!__EncryptMessage(Copy))
    return FAILURE;
  return (Store->send_message(MessageId, Copy) > 0) ? SUCCESS : FAILURE;
}

// -- start-up, close, invalidate

// A port text as a number 1 .. 65535; 0 when it is not one.
static int __Port(const char *Text)
{
  if (Text == nullptr || Text[0] == '\0')
    return 0;
  long V = 0;
  const char *End = Text + strlen(Text);
  const auto R = std::from_chars(Text, End, V);
  return (R.ec == std::errc() && R.ptr == End && V >= 1 && V <= 65535) ? static_cast<int>(V) : 0;
}

static bool __IsLoopback(const char *Address)
{
  return strcmp(Address, "127.0.0.1") == 0 || strcmp(Address, "localhost") == 0 ||
         strcmp(Address, "::1") == 0 || strncmp(Address, "127.", 4) == 0;
}

static void __StartQueue(const char *Address, const char *Port, const char *Name,
                         KMQMessagePipeline **P, std::atomic<KMQMessageSender *> *Out,
                         const char *OpenText, const char *BindText)
{
  if (Port == nullptr || Port[0] == '\0')
    return;
  const std::string Endpoint = std::string("tcp://") + Address + ":" + Port;
  if (__Port(Port) == 0) {
    KBUSALERT(OpenText, Endpoint.c_str());
    return;
  }
  *P = new KMQMessagePipeline(ContextPtr, Endpoint, Name);
  if (!(*P)->IsConnected()) {
    KBUSALERT(OpenText, Endpoint.c_str());
    delete *P;
    *P = nullptr;
    return;
  }
  KMQMessageSender *S = new KMQMessageSender(ContextPtr, Name, (*P)->Audience());
  if (!S->IsConnected()) {
    KBUSALERT(BindText, Endpoint.c_str());
    delete S;
    delete *P;
    *P = nullptr;
    return;
  }
  Out->store(S);
}

static const char *__OrNull(const char *T) { return (T != nullptr && T[0] != '\0') ? T : "NULL"; }

int KInitializeMessageQueue(const char *Address, const char *Port, const char *DiagPort,
                            const char *PelluneHost, const char *PellunePort,
                            const char *PelluneReliabilityPort, const char *PelluneEndPoint,
                            const char *StoreDir, int StoreSizeMB, const char *SecretKey)
{
  if (KLOGON(2, fSTRUCT))
    StandardLog(klTRACE1, __FILE_NAME__, __func__, __LINE__, 0,
                "%s(%s,%s,%s,%s,%s,%s,%s,%s,%d,SecretKey)\n", __func__, __OrNull(Address),
                __OrNull(Port), __OrNull(DiagPort), __OrNull(PelluneHost), __OrNull(PellunePort),
                __OrNull(PelluneReliabilityPort), __OrNull(PelluneEndPoint), __OrNull(StoreDir),
                StoreSizeMB);
  if (DecodeSecretKey(SecretKey) == FAILURE) {
    // A bad key must not turn into clear text: nothing is started.
    KBUSALERT("Message queue and Pellune daemon not started: invalid key\n");
    return SUCCESS;
  }
  const bool Given = PelluneHost != nullptr && PelluneHost[0] != '\0' && PellunePort != nullptr &&
                     PellunePort[0] != '\0' && PelluneReliabilityPort != nullptr &&
                     PelluneReliabilityPort[0] != '\0' && PelluneEndPoint != nullptr &&
                     PelluneEndPoint[0] != '\0' && StoreDir != nullptr && StoreDir[0] != '\0' &&
                     StoreSizeMB > 0;
  const bool Publish = Address != nullptr && Address[0] != '\0';
  if (!Publish && !Given) {
    // No bus configured: ZeroMQ is not even loaded.
    zmqKwsPipeline = (Sender.load() != nullptr);
    zmqDiagPipeline = (DiagSender.load() != nullptr);
    KLOGEVENT(KWM_STARTED_MESSAGE_QUEUE);
    return SUCCESS;
  }
  if (KZMQGetLib() == nullptr) {
    char Why[KMAX_LINE] = "";
    const auto *L = static_cast<const kzmqlib_t *>(KUModuleLoad("zmq", Why));
    if (L == nullptr) {
      KBUSALERT("Message queue and Pellune daemon not started: %s\n", Why);
      return SUCCESS;
    }
    KZMQSetLib(L);
  }
  int Major, Minor, Patch;
  KZMQ().version(&Major, &Minor, &Patch);
  if (KLOGON(2, fSTRUCT))
    StandardLog(klTRACE1, __FILE_NAME__, __func__, __LINE__, 0,
                "Using ZeroMQ Version: %d.%d.%d\n", Major, Minor, Patch);

  if (Publish) {
    if (!encryptData && !__IsLoopback(Address) && KLOGON(1, fCOMM))
      StandardLog(klWARNING, __FILE_NAME__, __func__, __LINE__, 0,
                  "Message queue publishes unencrypted on %s: set MESSAGEQUEUESECRETKEY in the private configuration file\n",
                  Address);
    ContextPtr = KZMQ().ctx_new();
    if (ContextPtr != nullptr) {
      __StartQueue(Address, Port, "MainQueue", &zmqKwsPipelinePtr, &Sender,
                   "Could not open socket to address %s for message queue\n",
                   "Could not bind socket to address %s for message queue\n");
      __StartQueue(Address, DiagPort, "DiagQueue", &zmqDiagPipelinePtr, &DiagSender,
                   "Could not open socket to address %s for diag message queue\n",
                   "Could not bind socket to address %s for diag message queue\n");
    }
  }
  zmqKwsPipeline = (Sender.load() != nullptr);
  zmqDiagPipeline = (DiagSender.load() != nullptr);

  if (Given) {
    const int DataPort = __Port(PellunePort), CtrlPort = __Port(PelluneReliabilityPort);
    if (DataPort == 0 || CtrlPort == 0 || StoreSizeMB > 1048576) {
      KBUSALERT("Could not open socket for port %s or Pellune endpoint %s for the Pellune message queue: %s\n",
              PellunePort, PelluneEndPoint, "port or store size out of range");
    } else {
      kwm_rmd::enable_xlogger(true, __LogRmdMessage);
      const uint64_t Size = static_cast<uint64_t>(StoreSizeMB);
      try {
        if (kwm_rmd::rmd *Old = PelluneMessageStore.exchange(nullptr)) {
          __BusWaitForSends();
          delete Old;
        }
        // Published only once running; one that fails to run is freed here.
        auto Store = std::make_unique<kwm_rmd::rmd>(
            StoreDir, std::min<uint64_t>(Size * 262144, 134217728), Size * 1048576, PelluneHost,
            static_cast<uint32_t>(DataPort), static_cast<uint32_t>(CtrlPort), PelluneEndPoint,
            [](std::string &T) { __EncryptMessageWithLog(T); },
            [](std::string &T) { __DecryptMessage(T); });
        Store->set_alert_callback([](const std::string &T) {
          if (KLOGON(1, fCOMM))
            StandardLog(klALERT, __FILE_NAME__, "KInitializeMessageQueue", __LINE__, 0, "%s\n", T.c_str());
        });
        Store->run();
        PelluneMessageStore.store(Store.release());
        zmqPelluneBound = true;
      } catch (const char *E) {
        KBUSALERT("Could not open socket for port %s or Pellune endpoint %s for the Pellune message queue: %s\n",
                PellunePort, PelluneEndPoint, E);
      } catch (const std::string &E) {
        KBUSALERT("Could not open socket for port %s or Pellune endpoint %s for the Pellune message queue: %s\n",
                PellunePort, PelluneEndPoint, E.c_str());
      } catch (...) {
        KBUSALERT("Could not open socket for port %s or Pellune endpoint %s for the Pellune message queue\n",
                PellunePort, PelluneEndPoint);
      }
    }
  }
  KLOGEVENT(KWM_STARTED_MESSAGE_QUEUE);
  return SUCCESS;
}

int KCloseMessageQueue()
{
  // No new send reaches these once the pointers are cleared; sends already under way end first.
  KMQMessageSender *Main = Sender.exchange(nullptr), *Diag = DiagSender.exchange(nullptr);
  kwm_rmd::rmd *Store = PelluneMessageStore.exchange(nullptr);
  __BusWaitForSends();
  delete Main;
  delete zmqKwsPipelinePtr;
  zmqKwsPipelinePtr = nullptr;
  delete Diag;
  delete zmqDiagPipelinePtr;
  zmqDiagPipelinePtr = nullptr;
  delete Store;
  zmqPelluneBound = zmqKwsPipeline = zmqDiagPipeline = false;
  if (ContextPtr != nullptr) {
    int rc = KZMQ().ctx_term(ContextPtr);
    if (rc != 0 && errno == EINTR)
      rc = KZMQ().ctx_term(ContextPtr);
    if (rc != 0)
      KBUSALERT("Could not properly destroy message queue context\n");
  }
  ContextPtr = nullptr;
  OPENSSL_cleanse(__Key, sizeof(__Key));
  encryptData = false;
  return SUCCESS;
}

int KInvalidateMessageQueue()
{
  // The parent's objects are left as they are: the child must not touch them.
  ContextPtr = nullptr;
  zmqKwsPipelinePtr = zmqDiagPipelinePtr = nullptr;
  Sender.store(nullptr);
  DiagSender.store(nullptr);
  zmqKwsPipeline = zmqDiagPipeline = false;
  return SUCCESS;
}

// -- state for the other units and tests

kwm_rmd::rmd *KBusPelluneStore() { return PelluneMessageStore.load(); }
void *KBusContext() { return ContextPtr; }
bool KBusHasMainQueue() { return Sender.load() != nullptr; }
bool KBusHasDiagQueue() { return DiagSender.load() != nullptr; }

// -- sends from any thread

static int __BusSendOn(std::atomic<KMQMessageSender *> &Which, const char *Topic,
                       const std::string &Message, uint64_t MessageId)
{
  BusSendHold Hold;
  KMQMessageSender *S = Which.load();
  return (S != nullptr) ? S->SendMessage(Topic, Message, MessageId) : FAILURE;
}

static bool __BusHeardOn(std::atomic<KMQMessageSender *> &Which)
{
  BusSendHold Hold;
  KMQMessageSender *S = Which.load();
  return S == nullptr || S->Heard();
}

bool KBusMainHeard() { return __BusHeardOn(Sender); }
bool KBusDiagHeard() { return __BusHeardOn(DiagSender); }

int KBusSendMain(const char *Topic, const std::string &Message, uint64_t MessageId)
{
  return __BusSendOn(Sender, Topic, Message, MessageId);
}

int KBusSendDiag(const char *Topic, const std::string &Message, uint64_t MessageId)
{
  return __BusSendOn(DiagSender, Topic, Message, MessageId);
}

int KBusSendToStore(const std::string &Message, uint64_t MessageId)
{
  BusSendHold Hold;
  kwm_rmd::rmd *Store = PelluneMessageStore.load();
  return (Store != nullptr) ? __SendMessage(nullptr, Message, Store, MessageId) : FAILURE;
}

void KBusReset()
{
  KCloseMessageQueue();
  validKey = false;
}
