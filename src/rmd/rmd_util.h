// Support of the reliable message daemon and its store: a log hook, a formatter with numbered
// placeholders, whole-message ZeroMQ helpers, directory helpers and a decimal reader. This
// library uses none of the scheduler's own utilities.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace Json {
class Value;
}

namespace kwm_rmd {

// -- log hook

// Under the log lock: turns logging on or off and makes Callback the receiver of each finished
// line (empty: lines go to standard error). Any thread.
void enable_xlogger(bool activate, std::function<void(const std::string &)> callback);

// Writes one line "<file>, <func>, line <n>\t<message>\n" through the hook. Nothing while the
// hook is off. Lines of any length are kept whole.
void __xlog(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// The same with a finished text, not interpreted.
void __xlog(const char *file, const char *func, int line, const std::string &text);

#define XLOG(...) ::kwm_rmd::__xlog(__FILE_NAME__, __func__, __LINE__, __VA_ARGS__)

// -- formatter

// Objects that render themselves; Format is a placeholder's conversion, or null.
class arg_compatible {
 public:
  virtual ~arg_compatible() = default;
  virtual std::string to_string(const char *Format) const = 0;
};

// One typed argument of interp. Texts, strings and objects are referred to, not copied: they
// must outlive the call.
class arg {
 public:
  enum Type { atEmpty = 0, atInt, atUInt, atDouble, atCharPtr, atString, atCompatible };

  arg() : arg_type(atEmpty) { v.int_value = 0; }
  arg(int64_t V) : arg_type(atInt) { v.int_value = V; }
  arg(int32_t V) : arg_type(atInt) { v.int_value = V; }
  arg(int16_t V) : arg_type(atInt) { v.int_value = V; }
  arg(int8_t V) : arg_type(atInt) { v.int_value = V; }
  arg(uint64_t V) : arg_type(atUInt) { v.uint_value = V; }
  arg(uint32_t V) : arg_type(atInt) { v.int_value = static_cast<int64_t>(V); }
  arg(uint16_t V) : arg_type(atInt) { v.int_value = V; }
  arg(uint8_t V) : arg_type(atInt) { v.int_value = V; }
  arg(long long V) : arg_type(atInt) { v.int_value = V; }
  arg(unsigned long long V) : arg_type(atUInt) { v.uint_value = V; }
  arg(double V) : arg_type(atDouble) { v.double_value = V; }
  arg(const char *V) : arg_type(atCharPtr) { v.ptr_value = V; }
  arg(const std::string &V) : arg_type(atString) { v.str_value = &V; }
  arg(const arg_compatible *V) : arg_type(atCompatible) { v.compatible_value = V; }
  arg(const arg_compatible &V) : arg_type(atCompatible) { v.compatible_value = &V; }

  // Appends the argument's text, with Format (a printf conversion) for numbers; returns Txt.
  std::string &append_to(std::string &Txt, const char *Format) const;
  std::string to_string(const char *Format) const;
  Type type() const { return arg_type; }

  static const arg Empty; // stands for a missing argument

 private:
  Type arg_type;
  union {
    int64_t int_value;
    uint64_t uint_value;
    double double_value;
    const char *ptr_value;
    const std::string *str_value;
    const arg_compatible *compatible_value;
  } v;
};

// Appends Format to Txt with "%N" (N = 1 .. MaxArgRef) replaced by argument N, optionally with
// a block "%N{%conv}" or "%N{label:%conv}"; "%%" gives "%".
void interp_into(std::string &Txt, const char *Format, const arg *const *Args, int MaxArgRef);
std::string interp(const char *Format, const arg &A1);
std::string interp(const char *Format, const arg &A1, const arg &A2);
std::string interp(const char *Format, const arg &A1, const arg &A2, const arg &A3);
std::string interp(const char *Format, const arg &A1, const arg &A2, const arg &A3,
                   const arg &A4, const arg &A5 = arg::Empty, const arg &A6 = arg::Empty,
                   const arg &A7 = arg::Empty, const arg &A8 = arg::Empty,
                   const arg &A9 = arg::Empty);

// -- ZeroMQ helpers

constexpr size_t MAX_SIZE_WERE_WILLING_TO_RECEIVE = 8388608; // bytes of one whole message
constexpr size_t BYTES_PER_FRAME = 262144;                     // bytes of one sent frame

// Sets the linger time (ms) and closes Socket; null: nothing.
void zmq_close_now(void *Socket, int Timeout);
// All parts of one message joined; empty when nothing was received. At most 8 MiB: a message
// growing past it is cut there ("Too big message size").
std::string receive_full_msg(void *Socket, int Flags);
// Sends Text in frames of at most 256 KiB; an empty text is one empty frame.
void send_full_msg(void *Socket, const std::string &Text);

// -- JSON

// Nesting depth above which read_json refuses a text.
constexpr int kJsonMaxDepth = 64;

// Reads Text, which comes from a peer or a file, into *Out. false with the reason in *Errs
// (may be null) for text that is not JSON or nests deeper than kJsonMaxDepth; never throws.
bool read_json(const std::string &Text, Json::Value *Out, std::string *Errs);

// -- directories and numbers

bool path_exists(const std::string &Path);
bool is_file(const std::string &Path);
bool is_dir(const std::string &Path);
// 0 when Path is (now) a directory, else -1 with errno (ENOTDIR for another kind of file).
int do_mkdir(const std::string &Path, mode_t Mode);
// Makes Path and its missing parents; 0, or -1 with errno.
int mkpath(const std::string &Path, mode_t Mode);

// The leading decimal number of Text (white space skipped); 0 when there is none or when it
// does not fit T.
template <typename T>
T convert_string(const std::string &Text);

} // namespace kwm_rmd
