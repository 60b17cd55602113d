// The reliable message daemon: stores each message before it is pushed to the analytics peer
// over ZeroMQ, and resends what the peer has not confirmed (see rmd.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <sys/types.h>

#include "msg_pstore.h"

namespace kwm_rmd {

class rmd {
 public:
  using callback = std::function<void(std::string &)>;

  // Opens the store and binds the data (PUSH), reliability (REP) and wake (PAIR) sockets.
  // Throws a const char * ("ZMQ context initialization failed", "Persistent storage object
  // creation error", "Persistent storage open error", "Error creating socket") or a
  // std::string ("Bind endpoint <endpoint> error <errno>"); nothing is left open then.
  rmd(const std::string &pstore_path, uint64_t pstore_file_size,
      uint64_t pstore_total_size_limit, const std::string &interface, uint32_t kuvo_port,
      uint32_t ctrl_port, const std::string &pellune_endpoint, callback send_callback,
      callback receive_callback);
  virtual ~rmd();
  rmd(const rmd &) = delete;
  rmd &operator=(const rmd &) = delete;

  int run();  // starts the delivery thread: 0, or -1 when it was started already
  int stop(); // asks the thread to end; does not wait
  // Stores, then queues. Above 0: stored. msg_pstore::PSTORE_FULL: the store is full of
  // messages the peer has not handled and this one was refused. Any thread.
  int send_message(const shandle &msg);
  int send_message(uint64_t id, const void *data, size_t data_size);
  int send_message(uint64_t id, const std::string &text);
  int send_message(uint64_t id, zmq_msg_t *zmsg);
  int set_zmq_send_hwm(int num);
  int get_zmq_send_hwm();
  int enable_transmission(bool enable);
  int set_last_handled_id_req_timeout(uint32_t timeout);
  uint64_t get_last_sent_id() const { return static_cast<uint64_t>(last_sent_id.load()); }
  size_t file_count() { return pstore->file_count(); }
  std::list<std::string> file_names() { return pstore->file_names(); }
  std::list<std::pair<uint64_t, uint64_t>> file_ids() { return pstore->file_ids(); }
  // The actual TCP endpoints (ports resolved when 0 was asked for).
  std::string data_endpoint() const { return push_pull_endpoint; }
  std::string ctrl_endpoint() const { return req_rep_endpoint; }
  // Called once per episode of refusals for want of room, with the log text. Set before run.
  void set_alert_callback(std::function<void(const std::string &)> cb) { alert_callback = std::move(cb); }
  uint64_t refused_full_count() const { return refused_full.load(); }

 private:
  void do_run();
  std::string request_last_handled_id(bool forced);
  std::string generate_message_base_text(const std::string &type, const std::string &bodyKey,
                                         const std::string &bodyValue);
  std::string generate_last_handled_id_request();
  std::string generate_last_handled_id_request_response(const std::string &status);

  std::unique_ptr<msg_pstore> pstore;
  std::string interface;
  uint32_t kuvo_port;
  uint32_t ctrl_port;
  std::string pellune_endpoint;
  callback send_callback;
  callback receive_callback;
  std::function<void(const std::string &)> alert_callback;

  std::mutex msg_queue_mutex;
  std::deque<shandle> msg_queue;       // msg_queue_mutex
  static constexpr uint32_t msg_queue_limit = 1000;
  uint64_t queue_last_added_id = 0;    // msg_queue_mutex
  uint64_t pstore_last_stored_id = 0;  // msg_queue_mutex
  std::atomic<int64_t> last_sent_id{0};
  std::atomic<uint64_t> handled_id{0}; // the peer's last handled id, 0 = not known
  std::atomic<uint64_t> refused_full{0};
  std::atomic<bool> full_episode{false};
  std::atomic<bool> handshake_wanted{false};

  void *ctx = nullptr;
  void *new_message_notifier = nullptr; // msg_queue_mutex
  void *push_pull = nullptr;            // delivery thread
  void *req_rep = nullptr;              // delivery thread
  std::string new_message_notifier_endpoint;
  std::string push_pull_endpoint, req_rep_endpoint;
  std::thread *delivery_thread = nullptr;
  std::atomic<bool> _stop{false};
  std::atomic<bool> transmission_enabled{true};
  std::chrono::system_clock::time_point handled_id_ts; // delivery thread
  std::atomic<uint32_t> request_last_handled_id_timeout{10000};
  pid_t ctor_pid;
};

} // namespace kwm_rmd
