// The persistent message store (see msg_pstore.h).
#include "msg_pstore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <json/json.h>

#include "rmd_util.h"

namespace kwm_rmd {

// -- message

message::message(uint64_t id, zmq_msg_t *zmsg) : msg_id(id)
{
  const size_t N = (zmsg != nullptr) ? KZMQ().msg_size(zmsg) : 0;
  // If memory runs out, the message is left empty but initialised, so the destructor can still
  // close it. The constructor reports nothing; size() is then 0.
  if (KZMQ().msg_init_size(&msg, N) != 0) {
    KZMQ().msg_init(&msg);
    return;
  }
  if (N > 0)
    memcpy(KZMQ().msg_data(&msg), KZMQ().msg_data(zmsg), N);
}

message::message(uint64_t id, const std::string &text) : message(id, text.data(), text.size()) {}

message::message(uint64_t id, const void *data, size_t data_size) : msg_id(id)
{
  if (KZMQ().msg_init_size(&msg, data_size) != 0) {
    KZMQ().msg_init(&msg);
    return;
  }
  if (data_size > 0 && data != nullptr)
    memcpy(KZMQ().msg_data(&msg), data, data_size);
}

message::~message() { KZMQ().msg_close(&msg); }

const void *message::data() const { return KZMQ().msg_data(&msg); }

size_t message::size() const { return KZMQ().msg_size(&msg); }

// out must not hold a message yet, as it is initialised here. After a true result the caller has
// to close it.
bool message::get_msg_copy(zmq_msg_t *out) const
{
  if (out == nullptr || KZMQ().msg_init_size(out, size()) != 0)
    return false;
  if (size() > 0)
    memcpy(KZMQ().msg_data(out), data(), size());
  return true;
}

// Replaces the body and does not keep the old bytes; the new content is undefined until the caller
// fills it, as read_message does. On failure the message is empty but valid.
int message::resize(size_t size)
{
  KZMQ().msg_close(&msg);
  const int rc = KZMQ().msg_init_size(&msg, size);
  if (rc != 0)
    KZMQ().msg_init(&msg);
  return rc;
}

// Takes over the body of zmsg without copying and leaves zmsg empty but valid; the old body is
// released. With a null zmsg only the id changes.
void message::swap(uint64_t id, zmq_msg_t *zmsg)
{
  msg_id = id;
  if (zmsg != nullptr)
    KZMQ().msg_move(&msg, zmsg);
}

bool message::operator==(const message &o) const
{
  return msg_id == o.msg_id && size() == o.size() &&
         (size() == 0 || memcmp(data(), o.data(), size()) == 0);
}

// -- store

static const msg_pstore::pstore_file_info stub_file_info{};

static bool __IsDataFileName(const char *Name)
{
  // "kwm_rmd_" + six characters + ".ps", as mkstemps makes them.
  const size_t N = strlen(Name);
  // The parts add up to 8 + 6 + 3 = 17 characters, so the suffix begins at offset 14.
  return N == 17 && strncmp(Name, "kwm_rmd_", 8) == 0 && strcmp(Name + 14, ".ps") == 0 &&
         strchr(Name + 8, '/') == nullptr;
}

// write may take fewer bytes than asked, so the rest is sent from where it stopped. A false result
// can leave part of the data in the file.
static bool __WriteAll(int Fd, const void *Data, size_t Size)
{
  const char *P = static_cast<const char *>(Data);
  while (Size > 0) {
    const ssize_t N = ::write(Fd, P, Size);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return false;
    P += N;
    Size -= static_cast<size_t>(N);
  }
  return true;
}

// A total limit below the file limit is raised to it: limits of 100 and 40 give 100 for both.
msg_pstore::msg_pstore(const std::string &path, uint64_t file_size_limit,
                       uint64_t total_size_limit)
    : pstore_path(path), pstore_file_size_limit(file_size_limit),
      pstore_total_size_limit(std::max(file_size_limit, total_size_limit))
{
  // The metadata names full paths and open_store compares their directory part as text, so
  // trimming makes /q and /q/ the same store.
  while (pstore_path.size() > 1 && pstore_path.back() == '/')
    pstore_path.pop_back();
  XLOG("Storage file size limit %lu, total storage size limit %lu",
       static_cast<unsigned long>(pstore_file_size_limit),
       static_cast<unsigned long>(pstore_total_size_limit));
}

msg_pstore::~msg_pstore()
{
  // A store that was not opened, or was given up by forget(), must not write metadata over that of
  // another owner.
  if (!opened)
    return;
  {
    std::lock_guard<std::mutex> W(write_mutex);
    // The zlib stream is left without its end mark. That loses nothing, as each stored record was
    // already flushed and the reader accepts the end of the file instead.
    close_write_file(false);
  }
  close_read_file();
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  save_metadata();
}

void msg_pstore::forget()
{
  // The descriptors are the parent's as well: closing ours changes nothing for it, but the
  // metadata and the zlib streams must not be written from here.
  if (wfd >= 0)
    ::close(wfd);
  if (rfd >= 0)
    ::close(rfd);
  wfd = rfd = -1;
  // Ending the streams only releases their memory; no bytes go to the shared files.
  if (zlib_compression_initialized)
    deflateEnd(&z_wstrm);
  if (zlib_decompression_initialized)
    inflateEnd(&z_rstrm);
  zlib_compression_initialized = zlib_decompression_initialized = false;
  opened = false;
}

std::string msg_pstore::get_full_path(const std::string &name) const
{
  return pstore_path + "/" + name;
}

bool msg_pstore::check_directory()
{
  // The directory holds what is resent to a peer: it must be a real directory of ours that
  // nobody else can write to or read. It is opened without following a link.
  const int Fd = open(pstore_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) {
    XLOG("pstore directory %s cannot be opened without following links. errno %d",
         pstore_path.c_str(), errno);
    return false;
  }
  struct stat St;
  bool Ok = (fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == geteuid());
  // Wider permissions are narrowed instead of refused: 0755 has bits within 077 and is set to
  // 0700. The directory is turned down only if that change fails.
  if (Ok && (St.st_mode & 077) != 0)
    Ok = (fchmod(Fd, 0700) == 0);
  close(Fd);
  if (!Ok)
    XLOG("pstore directory %s is not a private directory of this user", pstore_path.c_str());
  return Ok;
}

// Starts with an empty index but leaves data files on disk, which open_store then reads back
// through rebuild_from_data_files. Returns 0 or an errno value.
int msg_pstore::create_store()
{
  if (mkpath(pstore_path, 0700) != 0) {
    const int E = errno;
    XLOG("Error 0x%x creating path:%s", E, pstore_path.c_str());
    return E;
  }
  if (!check_directory())
    return EPERM;
  const std::string Meta = get_full_path(PSTORE_FILE_NAME_META);
  // On a first start there is no metadata to remove, so a failure is logged and passed over.
  if (unlink(Meta.c_str()) != 0)
    XLOG("Error 0x%x removing existing store file:%s", errno, Meta.c_str());
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  pstore_info.clear();
  pstore_total_size = 0;
  opened = true;
  return 0;
}

// Finds a file's id range by decoding it, leaving the reader's descriptor and stream alone. A
// cut-off tail or damaged data ends the scan but keeps the range found so far; false means no
// usable record.
bool msg_pstore::scan_file(const std::string &path, uint64_t *first, uint64_t *last)
{
  // Reads every complete record of one data file with a private stream.
  const int Fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0)
    return false;
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) {
    close(Fd);
    return false;
  }
  std::vector<unsigned char> In(CHUNK);
  std::vector<unsigned char> Out(CHUNK * 4);
  std::vector<unsigned char> Data; // decompressed bytes not yet consumed
  size_t Pos = 0;
  *first = *last = 0;
  bool Any = false, End = false;
  while (!End) {
    const ssize_t N = ::read(Fd, In.data(), In.size());
    if (N <= 0)
      break;
    Z.next_in = In.data();
    Z.avail_in = static_cast<uInt>(N);
    while (Z.avail_in > 0 && !End) {
      Z.next_out = Out.data();
      Z.avail_out = static_cast<uInt>(Out.size());
      const int R = inflate(&Z, Z_SYNC_FLUSH);
      // Z_BUF_ERROR says that no progress was possible with the buffers given, which is not
      // damage, so it does not end the scan here.
      if (R != Z_OK && R != Z_STREAM_END && R != Z_BUF_ERROR) {
        End = true;
        break;
      }
      Data.insert(Data.end(), Out.data(), Out.data() + (Out.size() - Z.avail_out));
      if (R == Z_STREAM_END)
        End = true;
      // Consume complete records.
      for (;;) {
        // A record is 16 bytes of header (id, then body size, in the machine's byte order) and the
        // body. With 40 bytes left and a body of 30, 46 are needed, so the loop waits for more
        // data.
        if (Data.size() - Pos < 16)
          break;
        uint64_t Id, Size;
        memcpy(&Id, Data.data() + Pos, 8);
        memcpy(&Size, Data.data() + Pos + 8, 8);
        // store_message refuses bodies of this size, so the data is damaged, and going on would
        // take body bytes for headers.
        if (Size >= MAX_BODY_SIZE) {
          End = true;
          break;
        }
        if (Data.size() - Pos < 16 + Size)
          break;
        // Only rising ids count, as the reader hands out only those: a record at or below
        // the one before (a damaged file) neither starts nor ends the file's range.
        if (Id > *last) {
          if (!Any)
            *first = Id;
          *last = Id;
          Any = true;
        }
        Pos += 16 + Size;
      }
      // Consumed bytes are erased in batches, since erasing after each record would move the
      // remainder every time.
      if (Pos > CHUNK * 8) {
        Data.erase(Data.begin(), Data.begin() + static_cast<long>(Pos));
        Pos = 0;
      }
      if (R == Z_BUF_ERROR)
        break;
    }
  }
  inflateEnd(&Z);
  close(Fd);
  return Any;
}

// Takes pstore_info_mutex itself, so it must be called without it, as open_store does once
// create_store has returned. The result replaces the index and is saved at once.
bool msg_pstore::rebuild_from_data_files()
{
  DIR *D = opendir(pstore_path.c_str());
  if (D == nullptr)
    return false;
  std::vector<pstore_file_info> Found;
  while (struct dirent *E = readdir(D)) {
    if (!__IsDataFileName(E->d_name))
      continue;
    const std::string Path = get_full_path(E->d_name);
    struct stat St;
    if (lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
      continue;
    pstore_file_info I;
    // A file without a usable record stays on disk but is not listed.
    if (!scan_file(Path, &I.first_id, &I.last_id))
      continue;
    I.filename = Path;
    I.size = static_cast<uint64_t>(St.st_size);
    Found.push_back(I);
  }
  closedir(D);
  // readdir promises no order, while drop_handled, find_storage_file and newest_id rely on the
  // list running from oldest to newest.
  std::sort(Found.begin(), Found.end(),
            [](const pstore_file_info &A, const pstore_file_info &B) { return A.first_id < B.first_id; });
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  pstore_info.assign(Found.begin(), Found.end());
  pstore_total_size = 0;
  for (const pstore_file_info &I : pstore_info)
    pstore_total_size += I.size;
  XLOG("pstore rebuilt from %zu data files in %s", pstore_info.size(), pstore_path.c_str());
  save_metadata();
  return true;
}

int msg_pstore::open_store()
{
  const std::string Meta = get_full_path(PSTORE_FILE_NAME_META);
  // Without metadata the index is built anew from whatever data files are there, so losing the
  // metafile does not lose stored messages.
  if (!is_dir(pstore_path) || !path_exists(Meta)) {
    XLOG("pstore metafile %s doesn't exist", Meta.c_str());
    const int rc = create_store();
    if (rc == 0)
      rebuild_from_data_files();
    return rc;
  }
  if (!check_directory())
    return EPERM;
  Json::Value Root;
  std::string Errs;
  bool Parsed = false;
  const int Fd = open(Meta.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd >= 0) {
    std::string Text;
    char Buf[8192];
    ssize_t N;
    // Limits what is held in memory to about 64 MiB. Text cut short there is no longer complete
    // JSON and leads to the rebuild below.
    while ((N = ::read(Fd, Buf, sizeof(Buf))) > 0 && Text.size() < (64u << 20))
      Text.append(Buf, static_cast<size_t>(N));
    close(Fd);
    // The object test has to come before the lookup of "files", because jsoncpp does not allow a
    // lookup by name on other kinds of value such as arrays.
    Parsed = read_json(Text, &Root, &Errs) && Root.isObject() &&
             Root["files"].isArray();
  }
  if (!Parsed) {
    XLOG("pstore error parsing metafile %s. Error %s. Re-create storage", Meta.c_str(), Errs.c_str());
    const int rc = create_store();
    if (rc == 0)
      rebuild_from_data_files();
    return rc;
  }
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  pstore_info.clear();
  pstore_total_size = 0;
  bool Changed = false;
  for (const Json::Value &F : Root["files"]) {
    pstore_file_info I;
    I.first_id = convert_string<uint64_t>(F["first_id"].asString());
    I.last_id = convert_string<uint64_t>(F["last_id"].asString());
    I.filename = F["filename"].asString();
    // Only data files of this directory are taken: the metadata names full paths.
    const size_t Slash = I.filename.rfind('/');
    if (Slash == std::string::npos || I.filename.substr(0, Slash) != pstore_path ||
        !__IsDataFileName(I.filename.c_str() + Slash + 1)) {
      XLOG("Could not find file %s, remove it from storage", I.filename.c_str());
      Changed = true;
      continue;
    }
    struct stat St;
    if (lstat(I.filename.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) {
      XLOG("Could not find file %s, remove it from storage", I.filename.c_str());
      Changed = true;
      continue;
    }
    // The size is taken from disk, as the saved figure may be older than the last records
    // appended.
    I.size = static_cast<uint64_t>(St.st_size);
    pstore_info.push_back(I);
    pstore_total_size += I.size;
  }
  // The newest file's last id, and any left 0 by a crash, come from the records themselves.
  for (auto It = pstore_info.begin(); It != pstore_info.end();) {
    // store_message saves metadata when it begins a file and when a file reaches its limit, not
    // for each record. After a crash the newest entry can therefore be behind its file, while
    // older entries with a last id are kept without the cost of decoding them.
    if (It->last_id == 0 || std::next(It) == pstore_info.end()) {
      uint64_t First, Last;
      if (!scan_file(It->filename, &First, &Last)) {
        // No complete record: nothing to resend from it.
        pstore_total_size -= It->size;
        // erase returns the following entry, so the increment at the end of the loop must be
        // skipped. The file itself is not deleted.
        It = pstore_info.erase(It);
        Changed = true;
        continue;
      }
      if (It->last_id != Last || It->first_id != First)
        Changed = true;
      It->first_id = First;
      It->last_id = Last;
    }
    ++It;
  }
  if (Changed)
    save_metadata();
  opened = true;
  return 0;
}

// Writes the index to a temporary file and renames it over the metadata, so a crash leaves either
// the old or the new version in full. Callers hold pstore_info_mutex. On -1 the old metadata is
// still in place.
int msg_pstore::save_metadata()
{
  Json::Value Root(Json::objectValue);
  Root["pstore_path"] = pstore_path;
  Root["pstore_file_size_limit"] = Json::UInt64(pstore_file_size_limit);
  Root["pstore_total_size_limit"] = Json::UInt64(pstore_total_size_limit);
  Root["pstore_total_size"] = Json::UInt64(pstore_total_size);
  Json::Value Files(Json::arrayValue);
  for (const pstore_file_info &I : pstore_info) {
    Json::Value F(Json::objectValue);
    // Ids are kept as text, which open_store converts back, so a JSON tool that holds numbers as
    // doubles cannot round ids above 2^53.
    F["first_id"] = std::to_string(I.first_id);
    F["last_id"] = std::to_string(I.last_id);
    F["filename"] = I.filename;
    F["size"] = std::to_string(I.size);
    Files.append(F);
  }
  Root["files"] = Files;
  Json::StreamWriterBuilder B;
  B["indentation"] = "\t";
  const std::string Text = Json::writeString(B, Root) + "\n";

  const std::string Meta = get_full_path(PSTORE_FILE_NAME_META);
  const std::string Tmp = Meta + ".tmp";
  const int Fd = open(Tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) {
    XLOG("Error creating pstore tmp file %s", Tmp.c_str());
    return -1;
  }
  // Without this sync the rename could reach the disk before the contents do.
  const bool Ok = __WriteAll(Fd, Text.data(), Text.size()) && fsync(Fd) == 0;
  close(Fd);
  if (!Ok) {
    XLOG("Error writing pstore tmp file %s", Tmp.c_str());
    unlink(Tmp.c_str());
    return -1;
  }
  if (rename(Tmp.c_str(), Meta.c_str()) != 0) {
    XLOG("Metadata file rename error %d. src %s, dst %s", errno, Tmp.c_str(), Meta.c_str());
    unlink(Tmp.c_str());
    return -1;
  }
  // The rename is a change to the directory, so that is synced too if it is to outlast a power
  // loss. A failure here is not reported.
  const int DFd = open(pstore_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DFd >= 0) {
    fsync(DFd);
    close(DFd);
  }
  return 0;
}

// Ends a stream that is already open, then starts a fresh one, or none when init is false. The
// flag keeps deflateEnd away from a stream that was not set up.
bool msg_pstore::init_zlib_compression(bool init)
{
  if (zlib_compression_initialized)
    deflateEnd(&z_wstrm);
  zlib_compression_initialized = false;
  if (!init)
    return true;
  z_wstrm = z_stream{};
  zlib_compression_initialized = (deflateInit(&z_wstrm, 4) == Z_OK);
  return zlib_compression_initialized;
}

bool msg_pstore::init_zlib_decompression(bool init)
{
  if (zlib_decompression_initialized)
    inflateEnd(&z_rstrm);
  zlib_decompression_initialized = false;
  if (!init)
    return true;
  // Clearing the structure also drops input left over from the previous file: avail_in becomes 0,
  // so read() begins with bytes of the new one.
  z_rstrm = z_stream{};
  const int rc = inflateInit(&z_rstrm);
  if (rc != Z_OK)
    XLOG("Error calling Zlib inflateInit: %d.", rc);
  zlib_decompression_initialized = (rc == Z_OK);
  return zlib_decompression_initialized;
}

// Compresses data into the open file and returns the compressed bytes written, or -1. A result of
// 0 is normal: with Z_NO_FLUSH zlib may hold an 8-byte id back until a later call.
int msg_pstore::write(const void *data, size_t size, int flush)
{
  z_wstrm.next_in = static_cast<Bytef *>(const_cast<void *>(data));
  z_wstrm.avail_in = static_cast<uInt>(size);
  int Written = 0;
  for (;;) {
    z_wstrm.next_out = z_out;
    z_wstrm.avail_out = CHUNK;
    const int rc = deflate(&z_wstrm, flush);
    if (rc == Z_STREAM_ERROR) {
      // A broken stream cannot be trusted to decode: the record counts as not stored.
      XLOG("Zlib deflate error: %d", rc);
      return -1;
    }
    const size_t Have = CHUNK - z_wstrm.avail_out;
    if (Have > 0 && !__WriteAll(wfd, z_out, Have)) {
      XLOG("File write error. errno %d", errno);
      return -1;
    }
    Written += static_cast<int>(Have);
    // Finishing goes on until zlib reports the end of the stream. Otherwise the work is done when
    // the input is used up and output room remains; a completely filled buffer may mean that more
    // is waiting.
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END)
        break;
    } else if (z_wstrm.avail_in == 0 && z_wstrm.avail_out != 0) {
      break;
    }
  }
  return Written;
}

// The caller holds write_mutex but not pstore_info_mutex, which the finishing branch takes itself.
// Does nothing when no file is open.
void msg_pstore::close_write_file(bool finish)
{
  if (wfd < 0)
    return;
  if (finish && zlib_compression_initialized) {
    const int rc = write(nullptr, 0, Z_FINISH);
    if (rc > 0) {
      wpos += static_cast<uint64_t>(rc);
      std::lock_guard<std::mutex> Hold(pstore_info_mutex);
      pstore_total_size += static_cast<uint64_t>(rc);
      if (!pstore_info.empty() && pstore_info.back().first_id == wfile_first_id)
        pstore_info.back().size = wpos;
    }
  }
  fsync(wfd);
  ::close(wfd);
  wfd = -1;
  // Zero tells drop_handled that no file is being written, so this one may go once its messages
  // are handled.
  wfile_open_first = 0;
  init_zlib_compression(false);
}

// Appends one record and returns its compressed bytes, PSTORE_FULL, or -1. write_mutex is held
// throughout and pstore_info_mutex only for index updates, taken second; keep that order, or two
// threads could deadlock.
int msg_pstore::store_message(const message &msg)
{
  // read_message rejects the same sizes, so a record it would refuse is not written in the first
  // place.
  if (msg.size() == 0 || msg.size() >= MAX_BODY_SIZE) {
    XLOG("Refusing message %lu of %zu bytes", static_cast<unsigned long>(msg.id()), msg.size());
    return -1;
  }
  std::lock_guard<std::mutex> W(write_mutex);
  {
    std::lock_guard<std::mutex> Hold(pstore_info_mutex);
    // The new message's size is not counted in. With a limit of 1000 and 990 stored, a record that
    // compresses to 50 is accepted and makes 1040; the next one is refused.
    if (pstore_total_size >= pstore_total_size_limit)
      return PSTORE_FULL; // nothing stored is ever dropped for room
  }
  if (wfd < 0) {
    std::string Templ = get_full_path("kwm_rmd_XXXXXX.ps");
    // The 3 is the length of the suffix .ps behind the six X characters. Templ holds the real file
    // name afterwards.
    wfd = mkostemps(Templ.data(), 3, O_CLOEXEC);
    if (wfd < 0) {
      XLOG("mkstemp error. filepath %s errno %d", Templ.c_str(), errno);
      return -1;
    }
    if (!init_zlib_compression(true)) {
      ::close(wfd);
      wfd = -1;
      unlink(Templ.c_str());
      return -1;
    }
    wpos = 0;
    wfile_first_id = msg.id();
    // Set before the entry is listed, so drop_handled recognises the file as being written from
    // the moment it can see it.
    wfile_open_first = msg.id();
    std::lock_guard<std::mutex> Hold(pstore_info_mutex);
    // A last id of 0 marks a file without a complete record. Saving now means that after a crash
    // the file is listed and gets scanned.
    pstore_info.push_back(pstore_file_info{msg.id(), 0, Templ, 0});
    save_metadata();
  }
  const uint64_t Id = msg.id(), Size = msg.size();
  int A = write(&Id, 8, Z_NO_FLUSH);
  int B = (A >= 0) ? write(&Size, 8, Z_NO_FLUSH) : -1;
  // The flush after the body pushes out the id and size held back before it, so a reader can
  // decode the whole record while the file is still open.
  int C = (B >= 0) ? write(msg.data(), msg.size(), Z_PARTIAL_FLUSH) : -1;
  if (A < 0 || B < 0 || C < 0) {
    // The file may hold part of the record: it is ended here, unfinished, and the reader stops
    // at its last complete record. The next message begins a new file.
    fsync(wfd);
    ::close(wfd);
    wfd = -1;
    wfile_open_first = 0;
    init_zlib_compression(false);
    return -1;
  }
  int Result = A + B + C;
  wpos += static_cast<uint64_t>(Result);
  {
    std::lock_guard<std::mutex> Hold(pstore_info_mutex);
    // Matching the first id makes sure that the entry updated belongs to the file just written.
    if (!pstore_info.empty() && pstore_info.back().first_id == wfile_first_id) {
      pstore_info.back().last_id = Id;
      pstore_info.back().size = wpos;
    }
    pstore_total_size += static_cast<uint64_t>(Result);
  }
  // Tested after the record is written, so the file ends with the record that crosses the limit
  // and no record is split between two files.
  if (wpos > pstore_file_size_limit) {
    const int rc = write(nullptr, 0, Z_FINISH);
    if (rc >= 0)
      Result += rc;
    if (rc >= 0)
      wpos += static_cast<uint64_t>(rc);
    {
      std::lock_guard<std::mutex> Hold(pstore_info_mutex);
      if (rc > 0)
        pstore_total_size += static_cast<uint64_t>(rc);
      if (!pstore_info.empty() && pstore_info.back().first_id == wfile_first_id)
        pstore_info.back().size = wpos;
      save_metadata();
    }
    fsync(wfd);
    ::close(wfd);
    wfd = -1;
    wfile_open_first = 0;
    init_zlib_compression(false);
  }
  return Result;
}

// Deletes whole files from the oldest end and returns the bytes freed. With files 1 to 30 and 31
// to 60, a handled_id of 50 removes the first and keeps the second, since 51 to 60 may still have
// to be resent.
uint64_t msg_pstore::drop_handled(uint64_t handled_id)
{
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  uint64_t Freed = 0;
  bool Changed = false;
  const uint64_t Writing = wfile_open_first.load();
  while (!pstore_info.empty()) {
    const pstore_file_info &I = pstore_info.front();
    // The file being written stays even if everything in it is handled, because store_message goes
    // on appending to it.
    if (I.last_id == 0 || I.last_id > handled_id || (Writing != 0 && I.first_id == Writing))
      break;
    if (unlink(I.filename.c_str()) != 0 && errno != ENOENT)
      XLOG("Pstore. Error removing file %s. Errno %d", I.filename.c_str(), errno);
    // read_messages decodes without this mutex, so its file is only flagged here and the reader
    // closes it itself.
    if (I.first_id == pstore_rfile_info.first_id && !pstore_rfile_info.filename.empty())
      close_rfile = true;
    XLOG("Dropping handled messages [%lu, %lu]", static_cast<unsigned long>(I.first_id),
         static_cast<unsigned long>(I.last_id));
    Freed += I.size;
    // The minimum keeps the unsigned total from wrapping round below zero.
    pstore_total_size -= std::min(pstore_total_size, I.size);
    pstore_info.pop_front();
    Changed = true;
  }
  if (Changed)
    save_metadata();
  return Freed;
}

// Looks for the file holding the first message after id; the caller holds pstore_info_mutex. With
// files 10 to 20, 25 to 40 and 41 to 60, id 15 gives the first file, 20 and 22 give the second,
// and 60 gives none.
bool msg_pstore::find_storage_file(uint64_t id, pstore_file_info &info)
{
  if (pstore_info.empty())
    return false;
  const pstore_file_info &Oldest = pstore_info.front();
  const pstore_file_info &Newest = pstore_info.back();
  const pstore_file_info *Found = nullptr;
  if (id <= Oldest.first_id) {
    Found = &Oldest;
  } else if (id >= Newest.first_id) {
    // A newest file with last id 0 has no known end, so it is tried instead of being ruled out.
    if (Newest.last_id != 0 && id >= Newest.last_id) {
      XLOG("Finding id %lu. Not found", static_cast<unsigned long>(id));
      return false;
    }
    Found = &Newest;
  } else {
    Found = &Oldest;
    for (const pstore_file_info &I : pstore_info) {
      if (I.first_id <= id) {
        Found = &I;
        continue;
      }
      if (Found->last_id == 0 || Found->last_id > id)
        break;
      Found = &I; // id fell into a gap: the first file after it
      break;
    }
  }
  info = *Found;
  XLOG("Finding id %lu. Found file %s [%lu,%lu]", static_cast<unsigned long>(id),
       info.filename.c_str(), static_cast<unsigned long>(info.first_id),
       static_cast<unsigned long>(info.last_id));
  return true;
}

// Searches by first id and not by list position, so it works even if the current file has been
// dropped from the list. The caller holds pstore_info_mutex.
bool msg_pstore::get_next_storage_file(uint64_t first_id, pstore_file_info &info)
{
  for (const pstore_file_info &I : pstore_info)
    if (I.first_id > first_id) {
      info = I;
      return true;
    }
  XLOG("No storage file with first id > %lu found", static_cast<unsigned long>(first_id));
  return false;
}

int msg_pstore::open_storage_file(const pstore_file_info &info)
{
  close_read_file();
  rfd = open(info.filename.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (rfd < 0) {
    XLOG("Error openning file %s", info.filename.c_str());
    return -1;
  }
  rfile_ended = false;
  // A failed start is not checked here: read() returns 0 when there is no decompression stream.
  init_zlib_decompression(true);
  // A copy is kept, because drop_handled may remove the list entry while the file is being read.
  pstore_rfile_info = info;
  return 0;
}

void msg_pstore::close_read_file()
{
  if (rfd >= 0)
    ::close(rfd);
  rfd = -1;
  init_zlib_decompression(false);
}

// All or nothing: returns size, or 0 if not all bytes could be had, and data may then be partly
// filled. After a 0 the stream can be in mid-record, so read_messages closes the file and does not
// retry.
int msg_pstore::read(void *data, size_t size)
{
  if (!zlib_decompression_initialized || rfile_ended)
    return 0;
  z_rstrm.next_out = static_cast<Bytef *>(data);
  z_rstrm.avail_out = static_cast<uInt>(size);
  while (z_rstrm.avail_out > 0) {
    if (z_rstrm.avail_in == 0) {
      const ssize_t N = ::read(rfd, z_in, CHUNK);
      if (N <= 0) {
        if (N == 0)
          XLOG("file EOF reached");
        else
          XLOG("Error reading from storage file %d", errno);
        return 0;
      }
      z_rstrm.next_in = z_in;
      z_rstrm.avail_in = static_cast<uInt>(N);
    }
    const int rc = inflate(&z_rstrm, Z_SYNC_FLUSH);
    // The stream ended before the buffer was full, so the bytes asked for are not there. If it
    // ends just as the buffer fills, this read succeeds and rfile_ended makes the next one return
    // 0.
    if (rc == Z_STREAM_END && z_rstrm.avail_out > 0) {
      rfile_ended = true;
      return 0;
    }
    // Z_BUF_ERROR with no input left only means that more of the file must be read; with input
    // left, decoding is stuck.
    if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ||
        (rc == Z_BUF_ERROR && z_rstrm.avail_in > 0)) {
      XLOG("zlib decompression error %d, avail_in %u avail_out %u", rc, z_rstrm.avail_in,
           z_rstrm.avail_out);
      return 0;
    }
    if (rc == Z_STREAM_END)
      rfile_ended = true;
  }
  return static_cast<int>(size);
}

// Null stands for the ordinary end of a file as well as for damage; the caller goes on to the next
// file either way.
shandle msg_pstore::read_message()
{
  uint64_t Id = 0, Size = 0;
  if (read(&Id, 8) != 8 || read(&Size, 8) != 8)
    return nullptr;
  // Tested before the body is allocated, so a damaged size cannot ask for an enormous block.
  if (Size >= MAX_BODY_SIZE || Size == 0) {
    XLOG("Decompression issue, message size too big %lu", static_cast<unsigned long>(Size));
    return nullptr;
  }
  auto M = std::make_shared<message>(Id, nullptr, 0);
  if (M->resize(Size) != 0) {
    XLOG("Insufficient storage space is available");
    return nullptr;
  }
  if (read(const_cast<void *>(M->data()), Size) != static_cast<int>(Size)) {
    XLOG("Message decompression error id %lu size %lu", static_cast<unsigned long>(Id),
         static_cast<unsigned long>(Size));
    return nullptr;
  }
  return M;
}

// Returns up to limit messages with ids above next_after_id, moving from file to file. With files
// 1 to 30 and 31 to 60, limit 10 and next_after_id 25, the first file is decoded from its start, 1
// to 25 are passed over and 26 to 35 are returned. Fewer come back when the stored messages run
// out.
std::deque<shandle> msg_pstore::read_messages(uint32_t limit, uint64_t next_after_id)
{
  std::deque<shandle> Out;
  {
    std::lock_guard<std::mutex> Hold(pstore_info_mutex);
    if (pstore_info.empty()) {
      XLOG("Pstore doesn't have files yet");
      return Out;
    }
    // Reading resumes where the last call stopped only if the caller continues from last_read_id.
    // Any other id, or a dropped file, needs a new search, as a zlib stream cannot be wound back.
    if (rfd < 0 || next_after_id != last_read_id || close_rfile) {
      close_rfile = false;
      pstore_file_info I;
      if (!find_storage_file(next_after_id, I) || open_storage_file(I) != 0) {
        pstore_rfile_info = stub_file_info;
        close_read_file();
        return Out;
      }
    }
  }
  // Ids handed out only rise: a record at or below the last one given (a damaged or reordered
  // file) is passed over, so the peer never gets a message twice or out of order.
  uint64_t Above = next_after_id;
  while (rfd >= 0 && Out.size() < limit) {
    // Decoding runs without pstore_info_mutex so that it does not hold up writers. drop_handled
    // may raise the flag meanwhile, so it is looked at before each record.
    shandle M = close_rfile ? nullptr : read_message();
    if (M) {
      if (M->id() > Above) {
        Above = M->id();
        Out.push_back(std::move(M));
      }
      // Set for passed-over records too, so a following call with the same id goes on from here
      // and does not reopen the file.
      last_read_id = Above;
      continue;
    }
    std::lock_guard<std::mutex> Hold(pstore_info_mutex);
    if (close_rfile) {
      XLOG("File we trying to read from %s [%lu,%lu] was already rotated",
           pstore_rfile_info.filename.c_str(), static_cast<unsigned long>(pstore_rfile_info.first_id),
           static_cast<unsigned long>(pstore_rfile_info.last_id));
      close_rfile = false;
    }
    close_read_file();
    pstore_file_info Next;
    // pstore_rfile_info still describes the file just closed, and its first id leads to the next.
    // If there is none, rfd stays -1 and the next call searches again, which also finds records
    // added to the newest file in the meantime.
    if (!get_next_storage_file(pstore_rfile_info.first_id, Next) || open_storage_file(Next) != 0) {
      pstore_rfile_info = stub_file_info;
      close_read_file();
      break;
    }
  }
  return Out;
}

size_t msg_pstore::file_count()
{
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  return pstore_info.size();
}

std::list<std::string> msg_pstore::file_names()
{
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  std::list<std::string> Out;
  for (const pstore_file_info &I : pstore_info)
    Out.push_back(I.filename);
  return Out;
}

std::list<std::pair<uint64_t, uint64_t>> msg_pstore::file_ids()
{
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  std::list<std::pair<uint64_t, uint64_t>> Out;
  // The second number is 0 for a file that has no complete record yet.
  for (const pstore_file_info &I : pstore_info)
    Out.emplace_back(I.first_id, I.last_id);
  return Out;
}

uint64_t msg_pstore::total_size()
{
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  // Counts compressed bytes, not the sizes of the messages.
  return pstore_total_size;
}

// Goes back from the newest file, since one just begun has last id 0 until its first record is
// stored. Returns 0 if no file has a record.
uint64_t msg_pstore::newest_id()
{
  std::lock_guard<std::mutex> Hold(pstore_info_mutex);
  for (auto It = pstore_info.rbegin(); It != pstore_info.rend(); ++It)
    if (It->last_id != 0)
      return It->last_id;
  return 0;
}

} // namespace kwm_rmd
