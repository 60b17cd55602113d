// The reliable message daemon (see rmd.h). Each message is written to the store before it is
// queued; a delivery thread pushes the queue to the peer and refills it from the store, and
// the handled-id handshake moves the position back to what the peer has confirmed.
#include "rmd.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <unistd.h>

#include <json/json.h>

#include "rmd_util.h"

namespace kwm_rmd {

static std::string __Compact(const Json::Value &V)
{
  Json::StreamWriterBuilder B;
  B["indentation"] = "";
  return Json::writeString(B, V) + "\n";
}

static void __Throw(void *&Ctx, void *Socks[], int N, msg_pstore *Store, const char *Text)
{
  for (int I = 0; I < N; I++)
    zmq_close_now(Socks[I], 0);
  if (Ctx != nullptr)
    KZMQ().ctx_term(Ctx);
  Ctx = nullptr;
  (void)Store;
  throw Text;
}

rmd::rmd(const std::string &pstore_path, uint64_t pstore_file_size,
         uint64_t pstore_total_size_limit, const std::string &interface_, uint32_t kuvo_port_,
         uint32_t ctrl_port_, const std::string &pellune_endpoint_, callback send_callback_,
         callback receive_callback_)
    : interface(interface_), kuvo_port(kuvo_port_), ctrl_port(ctrl_port_),
      pellune_endpoint(pellune_endpoint_), send_callback(std::move(send_callback_)),
      receive_callback(std::move(receive_callback_)),
      handled_id_ts(std::chrono::system_clock::now()), ctor_pid(getpid())
{
  ctx = KZMQ().ctx_new();
  if (ctx == nullptr) {
    XLOG("zmq_ctx_new errno %d", errno);
    throw "ZMQ context initialization failed";
  }
  pstore.reset(new (std::nothrow) msg_pstore(pstore_path, pstore_file_size, pstore_total_size_limit));
  if (!pstore) {
    KZMQ().ctx_term(ctx);
    throw "Persistent storage object creation error";
  }
  if (pstore->open_store() != 0) {
    XLOG("Persistent storage open error");
    pstore.reset();
    KZMQ().ctx_term(ctx);
    throw "Persistent storage open error";
  }
  // A message sent before the first refill must not pass the older ones still stored: the
  // queue takes new messages directly only once the refills have caught up with this id.
  pstore_last_stored_id = pstore->newest_id();

  new_message_notifier = KZMQ().socket(ctx, ZMQ_PAIR);
  push_pull = KZMQ().socket(ctx, ZMQ_PUSH);
  req_rep = KZMQ().socket(ctx, ZMQ_REP);
  void *Socks[] = {new_message_notifier, push_pull, req_rep};
  if (new_message_notifier == nullptr || push_pull == nullptr || req_rep == nullptr) {
    XLOG("Error creating socket errno %d", errno);
    pstore.reset();
    __Throw(ctx, Socks, 3, nullptr, "Error creating socket");
  }
  // Replies and pushes never hold a shutdown for long.
  const int Linger = 0;
  for (void *S : Socks)
    KZMQ().setsockopt(S, ZMQ_LINGER, &Linger, sizeof(Linger));

  new_message_notifier_endpoint = "inproc://rmd_" + std::to_string(getpid());
  const std::string Ends[] = {new_message_notifier_endpoint,
                              interp("tcp://%1:%2", interface, kuvo_port),
                              interp("tcp://%1:%2", interface, ctrl_port)};
  for (int I = 0; I < 3; I++) {
    if (KZMQ().bind(Socks[I], Ends[I].c_str()) != 0) {
      const std::string Text = interp("Bind endpoint %1 error %2", Ends[I], errno);
      XLOG(Text);
      pstore.reset();
      for (void *S : Socks)
        zmq_close_now(S, 0);
      KZMQ().ctx_term(ctx);
      ctx = nullptr;
      throw Text;
    }
  }
  char Buf[256];
  size_t Len = sizeof(Buf);
  if (KZMQ().getsockopt(push_pull, ZMQ_LAST_ENDPOINT, Buf, &Len) == 0)
    push_pull_endpoint = Buf;
  Len = sizeof(Buf);
  if (KZMQ().getsockopt(req_rep, ZMQ_LAST_ENDPOINT, Buf, &Len) == 0)
    req_rep_endpoint = Buf;
}

rmd::~rmd()
{
  if (getpid() != ctor_pid) {
    // A forked child: the thread, sockets, context and files are the parent's. Only the
    // child's memory goes; the thread object is left alone (it has no thread here).
    if (pstore)
      pstore->forget();
    return;
  }
  _stop = true;
  if (delivery_thread != nullptr) {
    try {
      delivery_thread->join();
    } catch (...) {
      XLOG("got exception on thread joining, terminate");
    }
    delete delivery_thread;
    delivery_thread = nullptr;
  }
  zmq_close_now(new_message_notifier, 0);
  zmq_close_now(push_pull, 0);
  zmq_close_now(req_rep, 0);
  if (ctx != nullptr)
    KZMQ().ctx_term(ctx);
  msg_queue.clear();
  pstore.reset();
}

int rmd::run()
{
  if (delivery_thread != nullptr)
    return -1;
  _stop = false;
  delivery_thread = new std::thread(&rmd::do_run, this);
  return 0;
}

int rmd::stop()
{
  _stop = true;
  return 0;
}

int rmd::send_message(const shandle &msg)
{
  if (!msg)
    return -1;
  int rc = pstore->store_message(*msg);
  if (rc == msg_pstore::PSTORE_FULL && handled_id.load() != 0) {
    // Files the peer has handled may go; nothing it has not confirmed is ever dropped.
    if (pstore->drop_handled(handled_id.load()) > 0)
      rc = pstore->store_message(*msg);
  }
  if (rc == msg_pstore::PSTORE_FULL) {
    refused_full++;
    handshake_wanted = true; // ask the peer how far it is, so handled files can go
    if (!full_episode.exchange(true)) {
      char Text[256];
      snprintf(Text, sizeof(Text), "Pellune store full (%lu MiB): message %lu not stored",
               static_cast<unsigned long>(pstore->total_size_limit() >> 20),
               static_cast<unsigned long>(msg->id()));
      XLOG("%s", Text);
      if (alert_callback)
        alert_callback(Text);
    }
    std::lock_guard<std::mutex> Hold(msg_queue_mutex);
    KZMQ().send(new_message_notifier, "", 0, ZMQ_DONTWAIT);
    return rc;
  }
  if (rc <= 0) {
    XLOG("Pstore storing message error %d", rc);
    return rc;
  }
  full_episode = false;
  std::lock_guard<std::mutex> Hold(msg_queue_mutex);
  if (pstore_last_stored_id == queue_last_added_id && msg_queue.size() < msg_queue_limit) {
    msg_queue.push_back(msg);
    queue_last_added_id = msg->id();
    KZMQ().send(new_message_notifier, "", 0, ZMQ_DONTWAIT);
  }
  pstore_last_stored_id = msg->id();
  return rc;
}

int rmd::send_message(uint64_t id, const void *data, size_t data_size)
{
  return send_message(std::make_shared<message>(id, data, data_size));
}

int rmd::send_message(uint64_t id, const std::string &text)
{
  return send_message(std::make_shared<message>(id, text));
}

int rmd::send_message(uint64_t id, zmq_msg_t *zmsg)
{
  return send_message(std::make_shared<message>(id, zmsg));
}

int rmd::set_zmq_send_hwm(int num)
{
  return KZMQ().setsockopt(push_pull, ZMQ_SNDHWM, &num, sizeof(num));
}

int rmd::get_zmq_send_hwm()
{
  int V = 0;
  size_t L = sizeof(V);
  return (KZMQ().getsockopt(push_pull, ZMQ_SNDHWM, &V, &L) == 0) ? V : 0;
}

int rmd::enable_transmission(bool enable)
{
  transmission_enabled = enable;
  return 0;
}

int rmd::set_last_handled_id_req_timeout(uint32_t timeout)
{
  request_last_handled_id_timeout = timeout;
  return 0;
}

std::string rmd::generate_message_base_text(const std::string &type, const std::string &bodyKey,
                                            const std::string &bodyValue)
{
  Json::Value V(Json::objectValue);
  char Host[1024] = "";
  if (gethostname(Host, sizeof(Host) - 1) != 0)
    Host[0] = '\0';
  V["senderId"] = std::string("kwm@") + Host;
  char Date[64] = "0000-00-00T00:00:00";
  const time_t Now = time(nullptr);
  struct tm Tm;
  if (localtime_r(&Now, &Tm) != nullptr)
    strftime(Date, sizeof(Date), "%Y-%m-%dT%H:%M:%S", &Tm);
  V["sentDate"] = Date;
  V["ttl"] = "3000";
  V["messageType"] = type;
  V["body"] = Json::Value(Json::objectValue);
  V["body"][bodyKey] = bodyValue;
  return __Compact(V);
}

std::string rmd::generate_last_handled_id_request()
{
  return generate_message_base_text("handledMessage", "message", "Get latest handled message ID");
}

std::string rmd::generate_last_handled_id_request_response(const std::string &status)
{
  return generate_message_base_text("handledMessageRequestResponse", "message", status);
}

std::string rmd::request_last_handled_id(bool forced)
{
  const uint32_t Limit = request_last_handled_id_timeout.load();
  if (!forced && Limit != 0 &&
      std::chrono::system_clock::now() - handled_id_ts < std::chrono::milliseconds(Limit))
    return "Ok";
  void *Req = KZMQ().socket(ctx, ZMQ_REQ);
  if (Req == nullptr) {
    XLOG("Socket creation error errno %d", errno);
    return "Error";
  }
  std::string Status = "Error";
  const int Timeout = 10000;
  int rc = KZMQ().connect(Req, ("tcp://" + pellune_endpoint).c_str());
  if (rc != 0) {
    XLOG("zmq_connect ret %d errno %d", rc, errno);
  } else if ((rc = KZMQ().setsockopt(Req, ZMQ_SNDTIMEO, &Timeout, sizeof(Timeout))) != 0 ||
             (rc = KZMQ().setsockopt(Req, ZMQ_RCVTIMEO, &Timeout, sizeof(Timeout))) != 0) {
    XLOG("zmq_setsockopt ret %d errno %d", rc, errno);
  } else {
    std::string Text = generate_last_handled_id_request();
    if (send_callback)
      send_callback(Text);
    rc = KZMQ().send(Req, Text.data(), Text.size(), 0);
    if (rc <= 0) {
      XLOG("zmq_send ret %d errno %d", rc, errno);
    } else {
      std::string Reply = receive_full_msg(Req, 0);
      if (Reply.empty()) {
        XLOG("Response timeout or receive error");
        Status = "Timeout";
      } else {
        if (receive_callback)
          receive_callback(Reply);
        Json::Value V;
        std::string Errs;
        if (read_json(Reply, &V, &Errs) && V.isObject() &&
            V["body"].isObject() && V["body"]["messageId"].isString() &&
            V["messageType"].isString() && V["messageType"].asString() == "handledMessageResponse") {
          const uint64_t Id = convert_string<uint64_t>(V["body"]["messageId"].asString());
          {
            std::lock_guard<std::mutex> Hold(msg_queue_mutex);
            queue_last_added_id = Id;
            msg_queue.clear();
            XLOG(interp("Got last handled id from pellune %1", Id));
          }
          handled_id = Id;
          handled_id_ts = std::chrono::system_clock::now();
          Status = "Ok";
          if (pstore->total_size() >= pstore->total_size_limit())
            pstore->drop_handled(Id);
        } else {
          XLOG(interp("Json response parse error. Json:%1", Reply));
        }
      }
    }
  }
  zmq_close_now(Req, 0);
  return Status;
}

void rmd::do_run()
{
  request_last_handled_id(false);
  void *Wake = KZMQ().socket(ctx, ZMQ_PAIR);
  int rc = (Wake != nullptr) ? KZMQ().connect(Wake, new_message_notifier_endpoint.c_str()) : -1;
  if (rc != 0) {
    XLOG("zmq_connect ret %d errno %d", rc, errno);
    zmq_close_now(Wake, 0);
    return;
  }
  zmq_pollitem_t Items[3] = {{req_rep, 0, ZMQ_POLLIN, 0},
                             {Wake, 0, ZMQ_POLLIN, 0},
                             {push_pull, 0, 0, 0}};
  long TimeoutMs = 1000;
  for (;;) {
    if (_stop) {
      zmq_close_now(Wake, 0);
      return;
    }
    if (handshake_wanted.exchange(false))
      request_last_handled_id(true);
    rc = KZMQ().poll(Items, 3, TimeoutMs);
    if (rc < 0) {
      if (errno == EINTR)
        continue;
      XLOG("Fatal error poll failed ret %d errno %d. Exit", rc, errno);
      zmq_close_now(Wake, 0);
      return;
    }
    if (rc > 0) {
      if (Items[0].revents & ZMQ_POLLIN) {
        std::string Req = receive_full_msg(req_rep, 0);
        if (receive_callback)
          receive_callback(Req);
        Json::Value V;
        std::string Errs;
        std::string Status = "Error";
        if (read_json(Req, &V, &Errs) && V.isObject() &&
            V["messageType"].isString() && V["messageType"].asString() == "handledMessageRequest") {
          XLOG("Got request from Pellune to get latest handled id");
          Status = request_last_handled_id(false);
        }
        std::string Text = generate_last_handled_id_request_response(Status);
        if (send_callback)
          send_callback(Text);
        send_full_msg(req_rep, Text);
      } else if (Items[1].revents & ZMQ_POLLIN) {
        char B;
        while (KZMQ().recv(Wake, &B, 1, ZMQ_DONTWAIT) > 0) {
        }
      } else if (Items[2].revents & ZMQ_POLLOUT) {
        Items[2].events = 0;
      }
    }
    if (!transmission_enabled) {
      TimeoutMs = 1000;
      continue;
    }
    bool Blocked = false;
    {
      std::lock_guard<std::mutex> Hold(msg_queue_mutex);
      while (!msg_queue.empty()) {
        const shandle &M = msg_queue.front();
        zmq_msg_t Copy;
        if (!M->get_msg_copy(&Copy)) {
          Blocked = true;
          break;
        }
        if (KZMQ().msg_send(&Copy, push_pull, ZMQ_DONTWAIT) < 0) {
          KZMQ().msg_close(&Copy);
          Blocked = true;
          break;
        }
        last_sent_id = static_cast<int64_t>(M->id());
        msg_queue.pop_front();
      }
      if (msg_queue.empty() &&
          (queue_last_added_id < pstore_last_stored_id || queue_last_added_id == 0 ||
           pstore_last_stored_id == 0)) {
        msg_queue = pstore->read_messages(msg_queue_limit, queue_last_added_id);
        if (!msg_queue.empty())
          queue_last_added_id = msg_queue.back()->id();
      }
      TimeoutMs = (!Blocked && !msg_queue.empty()) ? 0 : 1000;
    }
    if (Blocked)
      Items[2].events = ZMQ_POLLOUT;
  }
}

} // namespace kwm_rmd
