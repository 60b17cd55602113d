// Typed log arguments: each renders its value to text once, when it is built.
#include "KLogArg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kuvo-const.h"
#include "kuvo.h"

const char *KLogArgType[] = {"[NONE]",        "void",   "int",   "double", "unsigned int",
                             "long",          "unsigned long",   "char",   "string",
                             "job",           "node",   "reservation",     "rm",
                             "trigger",       "vm",     "scheduler",       "partition",
                             nullptr};

static_assert(sizeof(KLogArgType) / sizeof(KLogArgType[0]) == klatLAST + 1,
              "KLogArgType must name every argument kind");

LogArg::LogArg()
{
  tmpBuf[0] = '\0';
}

// Numbers, pointers and characters. A number longer than the inline buffer (a double of
// hundreds of digits) is written again into an exact heap copy.
void LogArg::SetNumber(KLogArgTypeEnum Kind, const char *Format, ...)
{
  va_list Ap;
  va_start(Ap, Format);
  va_list Again;
  va_copy(Again, Ap);
  int N = vsnprintf(tmpBuf, sizeof(tmpBuf), Format, Ap);
  va_end(Ap);
  if (N >= static_cast<int>(sizeof(tmpBuf))) {
    largeBuffer = static_cast<char *>(malloc(static_cast<std::size_t>(N) + 1));
    if (largeBuffer != nullptr)
      vsnprintf(largeBuffer, static_cast<std::size_t>(N) + 1, Format, Again);
    else
      N = static_cast<int>(sizeof(tmpBuf)) - 1; // cut to the inline buffer
  }
  va_end(Again);
  TextLen = (N < 0) ? 0 : static_cast<std::size_t>(N);
  if (N < 0)
    tmpBuf[0] = '\0';
  empty = false;
  Type = Kind;
}

// Copies Len bytes of Text; texts of KLOGARG_INLINE characters or more go to an exact heap
// copy. Strings and object names lose their tabs and line feeds, which would break the line
// layout. Should the heap copy fail, the text is cut to the inline buffer.
void LogArg::SetText(KLogArgTypeEnum Kind, const char *Text, std::size_t Len, bool Sanitise)
{
  empty = false;
  Type = Kind;
  char *Dst = tmpBuf;
  if (Len >= KLOGARG_INLINE) {
    largeBuffer = static_cast<char *>(malloc(Len + 1));
    if (largeBuffer != nullptr)
      Dst = largeBuffer;
    else
      Len = KLOGARG_INLINE - 1;
  }
  std::size_t Out = 0;
  for (std::size_t I = 0; I < Len; I++) {
    char C = Text[I];
    if (Sanitise && (C == '\t' || C == '\n'))
      continue;
    Dst[Out++] = C;
  }
  Dst[Out] = '\0';
  TextLen = Out;
}

void LogArg::SetName(KLogArgTypeEnum Kind, const char *Name, std::size_t MaxLen)
{
  if (Name == nullptr) {
    SetText(Kind, "NULL", 4, false);
    return;
  }
  SetText(Kind, Name, strnlen(Name, MaxLen), true);
}

LogArg::LogArg(void *P) { SetNumber(klatVoid, "%p", P); }
LogArg::LogArg(const void *P) { SetNumber(klatVoid, "%p", P); }
LogArg::LogArg(std::nullptr_t) { SetNumber(klatVoid, "%p", static_cast<void *>(nullptr)); }

// Keeps the value of a number next to its text; signed and unsigned integers of both widths
// keep their bits in NumI, as printf would read them.
#define KLOGARG_NUM(Value, Bits, Unsigned)                                                   \
  do {                                                                                       \
    NumI = static_cast<long long>(Value);                                                    \
    NumD = static_cast<double>(Value);                                                       \
    NumBits = (Bits);                                                                        \
    NumUnsigned = (Unsigned);                                                                \
  } while (0)

LogArg::LogArg(int V) { SetNumber(klatInt, "%d", V); KLOGARG_NUM(V, 32, false); }
LogArg::LogArg(unsigned int V) { SetNumber(klatUnsignedInt, "%u", V); KLOGARG_NUM(V, 32, true); }
LogArg::LogArg(long V) { SetNumber(klatLong, "%ld", V); KLOGARG_NUM(V, 64, false); }
LogArg::LogArg(unsigned long V) { SetNumber(klatUnsignedLong, "%lu", V); KLOGARG_NUM(V, 64, true); }
LogArg::LogArg(long long V) { SetNumber(klatLong, "%lld", V); KLOGARG_NUM(V, 64, false); }
LogArg::LogArg(unsigned long long V)
{
  SetNumber(klatUnsignedLong, "%llu", V);
  KLOGARG_NUM(V, 64, true);
}

LogArg::LogArg(double V)
{
  SetNumber(klatDouble, "%.02f", V);
  // A truncation of a value outside the integer range would be undefined.
  NumI = (V > -9.2e18 && V < 9.2e18) ? static_cast<long long>(V) : 0;
  NumD = V;
  NumIsDouble = true;
  NumBits = 64;
}

long long LogArg::AsSigned() const
{
  if (NumBits == 32)
    return NumUnsigned ? static_cast<long long>(static_cast<unsigned int>(NumI))
                       : static_cast<long long>(static_cast<int>(NumI));
  return NumI;
}

unsigned long long LogArg::AsUnsigned() const
{
  if (NumBits == 32)
    return static_cast<unsigned int>(NumI);
  return static_cast<unsigned long long>(NumI);
}

double LogArg::AsDouble() const
{
  return NumD;
}

LogArg::LogArg(char C)
{
  tmpBuf[0] = C;
  tmpBuf[1] = '\0';
  TextLen = (C == '\0') ? 0 : 1;
  empty = false;
  Type = klatChar;
  KLOGARG_NUM(C, 32, false);
}

LogArg::LogArg(const char *S)
{
  if (S == nullptr)
    SetText(klatString, "NULL", 4, false);
  else
    SetText(klatString, S, strlen(S), true);
}

LogArg::LogArg(const std::string &S) { SetText(klatString, S.data(), S.size(), true); }
LogArg::LogArg(std::string_view S) { SetText(klatString, S.data(), S.size(), true); }

LogArg::LogArg(const kjob_t *J)
{
  SetName(klatJob, J != nullptr ? J->Name : nullptr, sizeof(J->Name));
  JobPtr = J;
}

LogArg::LogArg(const knode_t *N) { SetName(klatNode, N != nullptr ? N->Name : nullptr, sizeof(N->Name)); }
LogArg::LogArg(const krsv_t *R) { SetName(klatRsv, R != nullptr ? R->Name : nullptr, sizeof(R->Name)); }
LogArg::LogArg(const krm_t *R) { SetName(klatRM, R != nullptr ? R->Name : nullptr, sizeof(R->Name)); }
LogArg::LogArg(const kvm_t *V) { SetName(klatVM, V != nullptr ? V->VMID : nullptr, sizeof(V->VMID)); }
LogArg::LogArg(const ksched_t *S) { SetName(klatSched, S != nullptr ? S->Name : nullptr, sizeof(S->Name)); }
LogArg::LogArg(const kpar_t *P) { SetName(klatPar, P != nullptr ? P->Name : nullptr, sizeof(P->Name)); }

// A trigger's id is a heap string of any length.
LogArg::LogArg(const ktrig_t *T)
{
  const char *Id = (T != nullptr) ? T->TName : nullptr;
  if (Id == nullptr)
    SetText(klatTrigger, "NULL", 4, false);
  else
    SetText(klatTrigger, Id, strlen(Id), true);
}

LogArg::~LogArg()
{
  free(largeBuffer);
}
