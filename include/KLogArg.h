// One typed argument of a log statement. The value is rendered to text once, when the
// argument is built; the log writer then only copies text. Arguments are built on the
// caller's stack, after the log guard has passed, and live until StandardLog returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "kuvo-job.h"
#include "kuvo-trig.h"
#include "kuvo-vm.h"

struct kjob_t;
struct knode_t;
struct krsv_t;
struct krm_t;
struct ktrig_t;
struct kvm_t;
struct ksched_t;
struct kpar_t;

// Argument kinds; their names are the table KLogArgType (kuvo-const.h).
enum KLogArgTypeEnum {
  klatNONE = 0,       // "[NONE]": the empty argument
  klatVoid,           // "void": a pointer, "%p"
  klatInt,            // "int"
  klatDouble,         // "double": two decimals
  klatUnsignedInt,    // "unsigned int"
  klatLong,           // "long" (also long long)
  klatUnsignedLong,   // "unsigned long" (also unsigned long long and size_t)
  klatChar,           // "char": the character itself
  klatString,         // "string": the text, tabs and line feeds removed; "NULL" for a null pointer
  klatJob,            // "job": the job's Name
  klatNode,           // "node": the node's Name
  klatRsv,            // "reservation": the reservation's Name
  klatRM,             // "rm": the resource manager's Name
  klatTrigger,        // "trigger": the trigger's TName
  klatVM,             // "vm": the virtual machine's VMID
  klatSched,          // "scheduler": the scheduler's Name
  klatPar,            // "partition": the partition's Name
  klatLAST
};

// Texts shorter than this stay inside the argument; longer ones get an exact heap copy. Small,
// because a log statement's arguments are built on its caller's stack: a function that logs
// six arguments reserves six of them in its frame at every call, whether it logs or not.
#define KLOGARG_INLINE 64

// An argument that a catalogued statement passes beyond its message template: it is not put
// into the message but written to the line's argument list (kind:text). Made by KLogExtra;
// KLOGEVENT checks only the other arguments against the template and wants these last.
// Borrows the value: valid for the statement that builds it.
template <typename T>
struct KLogExtraArg {
  const T &Value;
};
template <typename T>
KLogExtraArg<T> KLogExtra(const T &Value)
{
  return KLogExtraArg<T>{Value};
}

// A rendered log argument. Implicit constructors let a log statement pass plain values:
// every integer type, floating types, characters, strings and record pointers convert without
// a cast (bool and small integers print as numbers; other pointers print as addresses).
// Not copyable: it may own a heap copy of a long text.
class LogArg {
 public:
  LogArg(); // the empty argument; fills unused positions
  LogArg(void *P);
  LogArg(const void *P);
  LogArg(std::nullptr_t);
  LogArg(int V);
  LogArg(unsigned int V);
  LogArg(long V);
  LogArg(unsigned long V);
  LogArg(long long V);
  LogArg(unsigned long long V);
  LogArg(double V);
  LogArg(char C);
  LogArg(const char *S);
  LogArg(const std::string &S);
  LogArg(std::string_view S);
  LogArg(const kjob_t *J);
  LogArg(const knode_t *N);
  LogArg(const krsv_t *R);
  LogArg(const krm_t *R);
  LogArg(const ktrig_t *T);
  LogArg(const kvm_t *V);
  LogArg(const ksched_t *S);
  LogArg(const kpar_t *P);
  // An argument beyond a catalogue template renders as its value does.
  template <typename T>
  LogArg(const KLogExtraArg<T> &E) : LogArg(E.Value)
  {
  }
  // An atomic counter or flag logs its current value.
  template <typename T>
  LogArg(const std::atomic<T> &V) : LogArg(V.load(std::memory_order_relaxed))
  {
  }
  ~LogArg();

  LogArg(const LogArg &) = delete;
  LogArg &operator=(const LogArg &) = delete;

  bool IsEmpty() const { return empty; }
  KLogArgTypeEnum GetType() const { return Type; }
  // The rendered text; valid while the argument lives. Never null.
  const char *ToString() const { return largeBuffer != nullptr ? largeBuffer : tmpBuf; }
  // Length of ToString() in bytes.
  std::size_t Length() const { return TextLen; }
  // The job of a job argument (for the message bus); null for every other kind.
  const kjob_t *GetJob() const { return JobPtr; }
  // The value of a number argument (the integer kinds, double and char), for conversions
  // with flags, a width or a precision. IsNumber is false for every other kind, whose
  // values are then 0.
  bool IsNumber() const { return NumBits != 0; }
  long long AsSigned() const;        // the value as a signed integer (a double truncated)
  unsigned long long AsUnsigned() const; // the value in NumBits bits, as printf reads it
  double AsDouble() const;
  int Bits() const { return NumBits; } // 32 or 64 for an integer, 0 for no number

 private:
  void SetNumber(KLogArgTypeEnum Kind, const char *Format, ...)
      __attribute__((format(printf, 3, 4)));
  void SetText(KLogArgTypeEnum Kind, const char *Text, std::size_t Len, bool Sanitise);
  void SetName(KLogArgTypeEnum Kind, const char *Name, std::size_t MaxLen);

  char tmpBuf[KLOGARG_INLINE];  // the text when shorter than KLOGARG_INLINE characters
  char *largeBuffer = nullptr;  // owned heap copy of a longer text (exact length + 1); else null
  std::size_t TextLen = 0;      // length of the rendered text
  bool empty = true;            // true only for the default-constructed argument
  KLogArgTypeEnum Type = klatNONE;
  const kjob_t *JobPtr = nullptr; // borrowed; set only for job arguments
  long long NumI = 0;             // integer kinds and char: the value; double: truncated
  double NumD = 0;                // double: the value; integer kinds: converted
  bool NumIsDouble = false;       // the number is a double
  bool NumUnsigned = false;       // the integer is of an unsigned kind (NumI holds its bits)
  int NumBits = 0;                // 32 or 64 for a number (a double counts as 64); 0 otherwise
};
