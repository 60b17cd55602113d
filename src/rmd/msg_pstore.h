// The persistent message store of the reliable message daemon: an append-only log of
// messages in a directory, as zlib-compressed data files listed by a JSON metadata file.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <zlib.h>

#include "kzmq.h"

namespace kwm_rmd {

// One message: an id chosen by the caller and its body. The body is owned by the record.
class message {
 public:
  message(uint64_t id, zmq_msg_t *zmsg);
  message(uint64_t id, const std::string &text);
  message(uint64_t id, const void *data, size_t data_size);
  ~message();
  message(const message &) = delete;
  message &operator=(const message &) = delete;

  uint64_t id() const { return msg_id; }
  void set_id(uint64_t id) { msg_id = id; }
  const void *data() const;
  size_t size() const;
  zmq_msg_t *get_msg() { return &msg; } // N.B. sending it hands the body to ZeroMQ
  // A new ZeroMQ message holding a copy of the body (close it after use); false on failure.
  bool get_msg_copy(zmq_msg_t *out) const;
  int resize(size_t size);
  void swap(uint64_t id, zmq_msg_t *zmsg);
  bool operator==(const message &o) const;

 private:
  uint64_t msg_id;
  mutable zmq_msg_t msg;
};

using shandle = std::shared_ptr<message>;

class msg_pstore {
 public:
  struct pstore_file_info {
    uint64_t first_id = 0; // id of the first record
    uint64_t last_id = 0;  // id of the last record; 0 while not known
    std::string filename;  // full path
    uint64_t size = 0;     // bytes on disk
  };

  // A refused store: the total limit is reached (the caller may free room and retry).
  static constexpr int PSTORE_FULL = -28;
  // Bodies of this many bytes or more are refused: the reader takes such a size for damage.
  static constexpr uint64_t MAX_BODY_SIZE = 1048576;
  static constexpr size_t CHUNK = 16384;

  // Total limit = the larger of the two. Nothing is opened yet.
  msg_pstore(const std::string &path, uint64_t file_size_limit, uint64_t total_size_limit);
  // Closes both files (the write file synced) and writes the metadata. Only in the process
  // that opened the store; call forget() first in a forked child.
  virtual ~msg_pstore();

  // Loads the store (metadata, or the data files present when the metadata is lost) or makes
  // an empty one. 0, or an errno value (EPERM: the directory is a link, not ours or open to
  // others).
  int open_store();
  int create_store();

  // Appends msg: bytes written (> 0), or 0 / below on failure: PSTORE_FULL when the total limit
  // is reached, -1 for an empty or too large body or an I/O or compression failure (nothing
  // of the message counts as stored then). Writers are serialised; any thread.
  int store_message(const message &msg);
  // Up to limit messages with ids above next_after_id, oldest first. One reader thread.
  std::deque<shandle> read_messages(uint32_t limit, uint64_t next_after_id);
  // Deletes the oldest files whose every record is at or below handled_id (never the file
  // being written). Returns the bytes freed.
  uint64_t drop_handled(uint64_t handled_id);

  size_t file_count();
  std::list<std::string> file_names();
  std::list<std::pair<uint64_t, uint64_t>> file_ids();
  uint64_t total_size();
  uint64_t total_size_limit() const { return pstore_total_size_limit; }
  uint64_t newest_id(); // id of the newest record stored, 0 when none
  // In a forked child: forget files and streams without touching them.
  void forget();

  static constexpr const char *PSTORE_FILE_NAME_META = "kwm_rmd.ps";

 private:
  int save_metadata(); // pstore_info_mutex held
  bool rebuild_from_data_files();
  bool scan_file(const std::string &path, uint64_t *first, uint64_t *last);
  bool check_directory();
  bool find_storage_file(uint64_t id, pstore_file_info &info);
  bool get_next_storage_file(uint64_t first_id, pstore_file_info &info);
  int open_storage_file(const pstore_file_info &info);
  void close_read_file();
  void close_write_file(bool finish);
  int write(const void *data, size_t size, int flush);
  int read(void *data, size_t size);
  shandle read_message();
  bool init_zlib_compression(bool init);
  bool init_zlib_decompression(bool init);
  std::string get_full_path(const std::string &name) const;

  std::string pstore_path;
  uint64_t pstore_file_size_limit;
  uint64_t pstore_total_size_limit;
  uint64_t pstore_total_size = 0;          // pstore_info_mutex

  std::mutex pstore_info_mutex;
  std::list<pstore_file_info> pstore_info; // pstore_info_mutex; oldest first
  pstore_file_info pstore_rfile_info;      // pstore_info_mutex

  std::mutex write_mutex;                  // one writer at a time
  int wfd = -1;                            // write_mutex
  uint64_t wfile_first_id = 0;             // first id of the write file; write_mutex
  uint64_t wpos = 0;                       // bytes in the write file; write_mutex
  z_stream z_wstrm{};
  bool zlib_compression_initialized = false;
  unsigned char z_out[CHUNK];

  int rfd = -1;                            // reader thread only
  z_stream z_rstrm{};
  bool zlib_decompression_initialized = false;
  bool rfile_ended = false;
  unsigned char z_in[CHUNK];
  std::atomic<bool> close_rfile{false};
  std::atomic<uint64_t> last_read_id{0};
  std::atomic<uint64_t> wfile_open_first{0}; // first id of the write file, 0 = none
  bool opened = false;
};

} // namespace kwm_rmd
