// Support of the reliable message daemon (see rmd_util.h).
#include "rmd_util.h"

#include "kzmq.h"

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include <json/json.h>

namespace kwm_rmd {

// -- log hook

static std::mutex xlogger_mutex;
// Both stay under one lock, so a change of hook can't fall in the middle of a line being written.
static bool xlogger_enabled = false;                          // xlogger_mutex
static std::function<void(const std::string &)> xlogger_callback; // xlogger_mutex

void enable_xlogger(bool activate, std::function<void(const std::string &)> callback)
{
  std::lock_guard<std::mutex> Hold(xlogger_mutex);
  xlogger_enabled = activate;
  xlogger_callback = std::move(callback);
}

// Runs with xlogger_mutex held by the caller, which keeps lines of several threads from mixing.
// The mutex is not recursive, so the callback must neither log through XLOG nor call
// enable_xlogger.
static void __Emit(const std::string &Line)
{
  if (xlogger_callback)
    xlogger_callback(Line);
  else
    fwrite(Line.data(), 1, Line.size(), stderr);
}

static std::string __Prefix(const char *file, const char *func, int line)
{
  char Buf[512];
  snprintf(Buf, sizeof(Buf), "%s, %s, line %d\t", file ? file : "", func ? func : "", line);
  return Buf;
}

void __xlog(const char *file, const char *func, int line, const char *fmt, ...)
{
  std::lock_guard<std::mutex> Hold(xlogger_mutex);
  if (!xlogger_enabled || fmt == nullptr)
    return;
  std::string Line = __Prefix(file, func, line);
  char Buf[1024];
  va_list Ap;
  va_start(Ap, fmt);
  const int N = vsnprintf(Buf, sizeof(Buf), fmt, Ap);
  va_end(Ap);
  // vsnprintf returns the length the whole text needs, without the terminator, so 1023 characters
  // still fit and 1024 do not. When it reports an error (N below 0), the prefix is logged alone.
  if (N >= 0 && static_cast<size_t>(N) < sizeof(Buf)) {
    Line += Buf;
  } else if (N >= 0) {
    // Longer than the buffer: format again into one of the right size, so nothing is cut.
    std::string Big(static_cast<size_t>(N) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started anew before the
    // second pass.
    va_start(Ap, fmt);
    vsnprintf(Big.data(), Big.size(), fmt, Ap);
    va_end(Ap);
    Big.resize(static_cast<size_t>(N));
    Line += Big;
  }
  Line += '\n';
  __Emit(Line);
}

// Messages built with interp arrive here, so a "%" inside an argument's text is never taken for a
// printf conversion.
void __xlog(const char *file, const char *func, int line, const std::string &text)
{
  std::lock_guard<std::mutex> Hold(xlogger_mutex);
  if (!xlogger_enabled)
    return;
  __Emit(__Prefix(file, func, line) + text + '\n');
}

// -- formatter

const arg arg::Empty{};

// Rebuilds a placeholder's conversion (at most 6 characters) for a value of one kind: flags,
// width and precision are kept, the length becomes the value's own ("l" for 64-bit integers,
// none for doubles). False when the conversion does not fit the kind (a "%s", a "*" width,
// trailing text), so that the value is written in its default form instead of being passed
// to printf under a type it does not have.
static bool __FitConversion(const char *Format, bool IsDouble, char *Out, size_t OutSize)
{
  // A longer conversion is cut to 6 characters: "%10.3lf" becomes "%10.3l", which has no
  // conversion letter left and is refused below.
  char Conv[7];
  snprintf(Conv, sizeof(Conv), "%s", Format);
  const char *P = Conv;
  if (*P++ != '%')
    return false;
  std::string Kept = "%";
  // strchr also finds the terminating zero of its set, hence the separate test for the end of the
  // text here and at the length letters.
  while (*P != '\0' && strchr("-+ #0", *P) != nullptr)
    Kept += *P++;
  while (isdigit(static_cast<unsigned char>(*P)))
    Kept += *P++;
  if (*P == '.') {
    Kept += *P++;
    while (isdigit(static_cast<unsigned char>(*P)))
      Kept += *P++;
  }
  while (*P != '\0' && strchr("hlLqjzt", *P) != nullptr)
    P++;
  // Exactly one character, the conversion letter, may remain at this point.
  if (*P == '\0' || P[1] != '\0')
    return false;
  const bool Fits = IsDouble ? (strchr("fFeEgGaA", *P) != nullptr)
                             : (strchr("diouxX", *P) != nullptr);
  if (!Fits)
    return false;
  // Matches the casts to long and unsigned long in append_to: "%5d" becomes "%5ld", and "%08llx"
  // becomes "%08lx".
  if (!IsDouble)
    Kept += 'l';
  Kept += *P;
  snprintf(Out, OutSize, "%s", Kept.c_str());
  return true;
}

// Formats one number with a conversion that __FitConversion accepted.
template <typename V>
static void __AppendNumber(std::string &Txt, const char *Conv, V Value)
{
  // Enough for usual numbers. A wide field such as "%30d", or "%f" of a huge double, takes the
  // second pass with a buffer of the exact size.
  char Buf[25];
  const int N = snprintf(Buf, sizeof(Buf), Conv, Value);
  if (N < 0)
    return;
  if (static_cast<size_t>(N) < sizeof(Buf)) {
    Txt.append(Buf, static_cast<size_t>(N));
    return;
  }
  std::string Big(static_cast<size_t>(N) + 1, '\0');
  snprintf(Big.data(), Big.size(), Conv, Value);
  Txt.append(Big.data(), static_cast<size_t>(N));
}

// Only numbers and self-rendering objects see Format; for texts and strings it is ignored. A
// conversion that does not fit the number falls back to the default form, so a wrong placeholder
// still shows the value.
std::string &arg::append_to(std::string &Txt, const char *Format) const
{
  const bool Conv = (Format != nullptr && Format[0] != '\0');
  char Fit[64];
  switch (arg_type) {
  case atEmpty:
    break;
  case atInt:
    if (Conv && __FitConversion(Format, false, Fit, sizeof(Fit)))
      __AppendNumber(Txt, Fit, static_cast<long>(v.int_value));
    else
      Txt += std::to_string(v.int_value);
    break;
  case atUInt:
    if (Conv && __FitConversion(Format, false, Fit, sizeof(Fit)))
      __AppendNumber(Txt, Fit, static_cast<unsigned long>(v.uint_value));
    else
      Txt += std::to_string(v.uint_value);
    break;
  case atDouble:
    if (Conv && __FitConversion(Format, true, Fit, sizeof(Fit)))
      __AppendNumber(Txt, Fit, v.double_value);
    else
      __AppendNumber(Txt, "%f", v.double_value);
    break;
  case atCharPtr:
    Txt += (v.ptr_value != nullptr) ? v.ptr_value : "(null)";
    break;
  case atString:
    Txt += *v.str_value;
    break;
  case atCompatible:
    Txt += (v.compatible_value != nullptr) ? v.compatible_value->to_string(Conv ? Format : nullptr)
                                           : "(null)";
    break;
  }
  return Txt;
}

std::string arg::to_string(const char *Format) const
{
  std::string Out;
  append_to(Out, Format);
  return Out;
}

// Copies Format character by character and replaces the placeholders on the way. With the
// arguments 7 and 12, "%1 of %2{n:%03d}" gives "7 of 012". Argument text is appended and not
// scanned again, so a "%1" inside it stays as it is.
void interp_into(std::string &Txt, const char *Format, const arg *const *Args, int MaxArgRef)
{
  if (Format == nullptr)
    return;
  const size_t Len = strlen(Format);
  Txt.reserve(Txt.size() + 2 * Len);
  for (size_t I = 0; I < Len; I++) {
    const char C = Format[I];
    if (C != '%') {
      Txt += C;
      continue;
    }
    if (I + 1 < Len && Format[I + 1] == '%') {
      Txt += '%';
      I++;
      continue;
    }
    // A reference is one digit: "%12" is argument 1 followed by the text "2". For "%0", a letter,
    // a number above MaxArgRef or a "%" at the very end, the "%" is kept as text and the scan goes
    // on behind it.
    const int N = (I + 1 < Len) ? Format[I + 1] - '0' : 0;
    if (N < 1 || N > MaxArgRef || N > 9) {
      Txt += C;
      continue;
    }
    size_t Next = I + 2; // after the digit
    std::string ConvText;
    if (Next < Len && Format[Next] == '{') {
      if (Next + 1 < Len && Format[Next + 1] == '{') {
        // So "%1{{x}" gives the value followed by "{x}".
        Next++; // "{{": the first brace is consumed, the second is text
      } else {
        const char *Close = strchr(Format + Next, '}');
        // Without a closing brace near enough, Next stays on the "{" and the block is printed as
        // ordinary text after the value.
        if (Close != nullptr && static_cast<size_t>(Close - (Format + Next)) < 64) {
          const std::string Content(Format + Next + 1, Close);
          if (Content.size() > 1 && Content[0] == '%') {
            ConvText = Content;
          } else {
            // In "size:%5d" the colon is at 4 and "%5d" is taken. A block with no conversion, such
            // as "{size}", is still swallowed and the value gets its default form.
            const size_t Colon = Content.find(':');
            if (Colon != std::string::npos && Content.size() - Colon - 1 >= 2 &&
                Content[Colon + 1] == '%')
              ConvText = Content.substr(Colon + 1);
          }
          Next = static_cast<size_t>(Close - Format) + 1;
        }
      }
    }
    const arg *A = Args[N - 1];
    (A != nullptr ? A : &arg::Empty)->append_to(Txt, ConvText.empty() ? nullptr : ConvText.c_str());
    // The loop's own I++ then lands on Next, the first character behind the placeholder.
    I = Next - 1;
  }
}

std::string interp(const char *Format, const arg &A1)
{
  const arg *A[] = {&A1};
  std::string Out;
  interp_into(Out, Format, A, 1);
  return Out;
}

std::string interp(const char *Format, const arg &A1, const arg &A2)
{
  const arg *A[] = {&A1, &A2};
  std::string Out;
  interp_into(Out, Format, A, 2);
  return Out;
}

std::string interp(const char *Format, const arg &A1, const arg &A2, const arg &A3)
{
  const arg *A[] = {&A1, &A2, &A3};
  std::string Out;
  interp_into(Out, Format, A, 3);
  return Out;
}

std::string interp(const char *Format, const arg &A1, const arg &A2, const arg &A3,
                   const arg &A4, const arg &A5, const arg &A6, const arg &A7, const arg &A8,
                   const arg &A9)
{
  // All nine slots count as present, the omitted ones being arg::Empty. An unused "%7" therefore
  // vanishes here, while the shorter overloads leave a number beyond their arguments in the text.
  const arg *A[] = {&A1, &A2, &A3, &A4, &A5, &A6, &A7, &A8, &A9};
  std::string Out;
  interp_into(Out, Format, A, 9);
  return Out;
}

// -- ZeroMQ helpers

void zmq_close_now(void *Socket, int Timeout)
{
  if (Socket == nullptr)
    return;
  // Has to come before the close, because the linger time decides how long unsent messages are
  // still kept for delivery afterwards.
  if (KZMQ().setsockopt(Socket, ZMQ_LINGER, &Timeout, sizeof(Timeout)) != 0)
    XLOG(interp("Attempt to set ZMQ_LINGER to %1 returned %2.", Timeout, errno));
  if (KZMQ().close(Socket) != 0)
    XLOG(interp("Error on zmq_close: error %1.", errno));
}

std::string receive_full_msg(void *Socket, int Flags)
{
  std::string Out;
  zmq_msg_t Part;
  for (;;) {
    KZMQ().msg_init(&Part);
    // With ZMQ_DONTWAIT in Flags this is also the way out when nothing is waiting. The caller gets
    // an empty string then, just as for an empty message.
    if (KZMQ().msg_recv(&Part, Socket, Flags) < 0) {
      KZMQ().msg_close(&Part);
      break;
    }
    const size_t N = KZMQ().msg_size(&Part);
    // Tested before appending, so Out never grows beyond the limit.
    if (Out.size() + N > MAX_SIZE_WERE_WILLING_TO_RECEIVE) {
      KZMQ().msg_close(&Part);
      XLOG("Too big message size");
      break;
    }
    Out.append(static_cast<const char *>(KZMQ().msg_data(&Part)), N);
    KZMQ().msg_close(&Part);
    int More = 0;
    size_t MoreSize = sizeof(More);
    if (KZMQ().getsockopt(Socket, ZMQ_RCVMORE, &More, &MoreSize) != 0 || More == 0)
      break;
  }
  return Out;
}

// A text of 600000 bytes goes out as frames of 262144, 262144 and 75712 bytes, all but the last
// marked ZMQ_SNDMORE, and receive_full_msg joins them again. A length that is an exact multiple of
// the frame size gets no empty frame at the end.
void send_full_msg(void *Socket, const std::string &Text)
{
  size_t Off = 0;
  do {
    const size_t N = std::min(BYTES_PER_FRAME, Text.size() - Off);
    const bool Last = (Off + N >= Text.size());
    zmq_msg_t Frame;
    if (KZMQ().msg_init_size(&Frame, N) != 0) {
      XLOG("Error initializing message");
      return;
    }
    if (N > 0)
      memcpy(KZMQ().msg_data(&Frame), Text.data() + Off, N);
    // A successful send hands the frame over to ZeroMQ; after a failed one it still belongs to
    // this function and must be closed.
    if (KZMQ().msg_send(&Frame, Socket, Last ? 0 : ZMQ_SNDMORE) < 0)
      KZMQ().msg_close(&Frame);
    Off += N;
  } while (Off < Text.size());
}

// -- directories and numbers

bool path_exists(const std::string &Path)
{
  struct stat St;
  return stat(Path.c_str(), &St) == 0;
}

// Anything that exists and is not a directory counts, devices and sockets included; stat follows
// symbolic links.
bool is_file(const std::string &Path)
{
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool is_dir(const std::string &Path)
{
  struct stat St;
  return stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

int do_mkdir(const std::string &Path, mode_t Mode)
{
  struct stat St;
  // EEXIST is accepted because another process may make the directory between the stat and the
  // mkdir.
  if (stat(Path.c_str(), &St) != 0)
    return (mkdir(Path.c_str(), Mode) == 0 || errno == EEXIST) ? 0 : -1;
  if (S_ISDIR(St.st_mode))
    return 0;
  // stat succeeded, so errno has to be set by hand for the caller.
  errno = ENOTDIR;
  return -1;
}

int mkpath(const std::string &Path, mode_t Mode)
{
  int Status = 0;
  // Starts at 1 to pass over a leading "/", and takes a run of slashes once: "/a/b//c" makes "/a",
  // "/a/b" and then the whole path. The first failure ends the loop with its errno.
  for (size_t I = 1; I < Path.size() && Status == 0; I++)
    if (Path[I] == '/' && Path[I - 1] != '/')
      Status = do_mkdir(Path.substr(0, I), Mode);
  if (Status == 0)
    Status = do_mkdir(Path, Mode);
  return Status;
}

template <typename T>
T convert_string(const std::string &Text)
{
  size_t I = 0;
  while (I < Text.size() && isspace(static_cast<unsigned char>(Text[I])))
    I++;
  // from_chars accepts neither white space nor a plus sign, so both are skipped by hand.
  if (I < Text.size() && Text[I] == '+')
    I++;
  T Value = 0;
  const auto R = std::from_chars(Text.data() + I, Text.data() + Text.size(), Value);
  // "12ab" gives 12. For uint32_t, "4294967296" is out of range and gives 0, as does "-5", since
  // an unsigned type takes no minus sign.
  return (R.ec == std::errc()) ? Value : 0;
}

// The template's body is visible in this source only, so another type needs its own line here or
// it will not link.
template uint32_t convert_string<uint32_t>(const std::string &);
template uint64_t convert_string<uint64_t>(const std::string &);

// -- JSON

bool read_json(const std::string &Text, Json::Value *Out, std::string *Errs)
{
  Json::CharReaderBuilder B;
  // The library's own limit throws; a bounded depth keeps the recursion short as well.
  B["stackLimit"] = kJsonMaxDepth;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  std::string Local;
  // The parser and the handler below both write the reason through E, so it must point somewhere
  // even if the caller wants none.
  std::string *E = (Errs != nullptr) ? Errs : &Local;
  try {
    return R->parse(Text.data(), Text.data() + Text.size(), Out, E);
  } catch (const std::exception &X) {
    *E = X.what();
    *Out = Json::Value();
    return false;
  }
}

} // namespace kwm_rmd
