// BSON of the exported documents written straight into one reused buffer: the bytes the
// MongoDB driver's builders make (little-endian lengths and numbers, names as C strings, array
// elements named "0", "1", ...), with the builders' names so the section writers read alike,
// but without their per-member checks and calls. Every document the server sends is written
// here; the driver itself is only in module "mongo" (include/KMongoLib.h). A buffer and its
// builders belong to one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "KDocText.h"
#include "KUShortCopy.h"

// The bytes of a document being written: Out[0, Len); past Len is room.
class KBsonBuf {
 public:
  void Reset() { Len = 0; }
  const char *Data() const { return Out.data(); }
  size_t Size() const { return Len; }

  char *Room(size_t N)
  {
    if (Out.size() - Len < N)
      Grow(N);
    return Out.data() + Len;
  }
  // Raw writing: after Room(N) the caller writes at most N bytes (the KBson...At helpers
  // below) and hands their end here. Nothing else may be written in between.
  void Commit(const char *End) { Len = static_cast<size_t>(End - Out.data()); }

 private:
  friend class KBsonObj;
  friend class KBsonArr;
  void Grow(size_t N)
  {
    size_t Size = (Out.capacity() < 1024) ? 1024 : Out.capacity();
    while (Size - Len < N)
      Size *= 2;
    Out.resize(Size);
  }
  // Element head: type byte and name (NameLen bytes and its end); returns where the value goes,
  // with room for VRoom bytes.
  __attribute__((always_inline)) char *Head(char Type, const char *Name, size_t NameLen,
                                            size_t VRoom)
  {
    char *P = Room(NameLen + 2 + VRoom);
    P[0] = Type;
    KUShortCopy(P + 1, Name, NameLen);
    P[NameLen + 1] = '\0';
    Len += NameLen + 2;
    return P + NameLen + 2;
  }
  // Head for a KJsonName: a short name is copied as one block with its zero padding.
  __attribute__((always_inline)) char *Head(char Type, const KJsonName &N, size_t VRoom)
  {
    if (N.Len >= 32)
      return Head(Type, N.Name, N.Len, VRoom);
    char *P = Room(34 + VRoom);
    P[0] = Type;
    memcpy(P + 1, N.Name, 32);
    Len += N.Len + 2;
    return P + N.Len + 2;
  }
  void Put32(char *P, int32_t V) { memcpy(P, &V, 4); }
  std::string Out;
  size_t Len = 0;
};

// An open document (or embedded document) in a buffer: its length is set by done().
class KBsonObj {
 public:
  explicit KBsonObj(KBsonBuf &Buf) : B(Buf), Start(Buf.Len)
  {
    B.Room(4);
    B.Len += 4;
  }
  KBsonObj(const KBsonObj &) = delete;
  // The buffer, for raw writing of members at its end.
  KBsonBuf &Buf() { return B; }
  KBsonObj &operator=(const KBsonObj &) = delete;
  ~KBsonObj()
  {
    if (!Done)
      done();
  }

  KBsonBuf &subobjStart(const char *Name)
  {
    B.Head(0x03, Name, strlen(Name), 0);
    return B;
  }
  KBsonBuf &subarrayStart(const char *Name)
  {
    B.Head(0x04, Name, strlen(Name), 0);
    return B;
  }
  KBsonBuf &subarrayStart(const std::string &Name) { return subarrayStart(Name.c_str()); }
  KBsonBuf &subobjStart(const std::string &Name) { return subobjStart(Name.c_str()); }

  // Members named by a KJsonName: its length is known.
  KBsonBuf &subobjStart(const KJsonName &N)
  {
    B.Head(0x03, N, 0);
    return B;
  }
  KBsonBuf &subarrayStart(const KJsonName &N)
  {
    B.Head(0x04, N, 0);
    return B;
  }
  void append(const KJsonName &N, const char *V) { StrV(B.Head(0x02, N, 0), V, strlen(V)); }
  void append(const KJsonName &N, const std::string &V)
  {
    StrV(B.Head(0x02, N, 0), V.data(), V.size());
  }
  void append(const KJsonName &N, int V) { NumV(B.Head(0x10, N, 4), &V, 4); }
  void append(const KJsonName &N, long long V) { NumV(B.Head(0x12, N, 8), &V, 8); }
  void append(const KJsonName &N, double V) { NumV(B.Head(0x01, N, 8), &V, 8); }
  void appendBool(const KJsonName &N, bool V)
  {
    const char C = V ? 1 : 0;
    NumV(B.Head(0x08, N, 1), &C, 1);
  }
  void appendNull(const KJsonName &N) { B.Head(0x0a, N, 0); }
  void appendDate(const KJsonName &N, unsigned long long Ms) { NumV(B.Head(0x09, N, 8), &Ms, 8); }
  // Members whose name length the caller knows.
  void append(const char *Name, size_t NameLen, const char *V) { Str(Name, NameLen, V, strlen(V)); }
  void appendNull(const char *Name, size_t NameLen) { B.Head(0x0a, Name, NameLen, 0); }

  // Numbers take exactly the types below: any other arithmetic type (long, unsigned, char, ...)
  // is refused at compile time, so that no call picks a member type by a silent conversion.
  template <typename T>
    requires std::is_arithmetic_v<T>
  void append(const char *Name, T V) = delete;
  template <typename T>
    requires std::is_arithmetic_v<T>
  void append(const std::string &Name, T V) = delete;

  void append(const char *Name, const char *V) { Str(Name, strlen(Name), V, strlen(V)); }
  // A std::string counts its own length, as the driver's builder does.
  void append(const char *Name, const std::string &V) { Str(Name, strlen(Name), V.data(), V.size()); }
  void append(const char *Name, int V) { Num(0x10, Name, &V, 4); }
  void append(const char *Name, long long V) { Num(0x12, Name, &V, 8); }
  void append(const char *Name, double V) { Num(0x01, Name, &V, 8); }
  void append(const char *Name, bool V) { appendBool(Name, V); }
  void appendBool(const char *Name, bool V)
  {
    const char C = V ? 1 : 0;
    Num(0x08, Name, &C, 1);
  }
  void appendNull(const char *Name) { B.Head(0x0a, Name, strlen(Name), 0); }
  // Members named by a std::string, as by its text (names hold no NUL byte).
  void append(const std::string &Name, const char *V) { append(Name.c_str(), V); }
  void append(const std::string &Name, const std::string &V) { append(Name.c_str(), V); }
  void append(const std::string &Name, int V) { append(Name.c_str(), V); }
  void append(const std::string &Name, long long V) { append(Name.c_str(), V); }
  void append(const std::string &Name, double V) { append(Name.c_str(), V); }
  void appendBool(const std::string &Name, bool V) { appendBool(Name.c_str(), V); }
  void appendNull(const std::string &Name) { appendNull(Name.c_str()); }
  // A date of Ms milliseconds since the epoch.
  void appendDate(const char *Name, unsigned long long Ms) { Num(0x09, Name, &Ms, 8); }
  // An empty embedded document.
  void appendEmptyObject(const char *Name)
  {
    char *P = B.Head(0x03, Name, strlen(Name), 5);
    B.Put32(P, 5);
    P[4] = '\0';
    B.Len += 5;
  }

  void done()
  {
    if (Done)
      return;
    Done = true;
    *B.Room(1) = '\0';
    B.Len++;
    B.Put32(B.Out.data() + Start, static_cast<int32_t>(B.Len - Start));
  }

 private:
  friend class KBsonArr;
  void Str(const char *Name, size_t NameLen, const char *V, size_t VLen)
  {
    char *P = B.Head(0x02, Name, NameLen, VLen + 5);
    B.Put32(P, static_cast<int32_t>(VLen + 1));
    KUShortCopy(P + 4, V, VLen);
    P[4 + VLen] = '\0';
    B.Len += VLen + 5;
  }
  // The value of a text member whose head ends at P.
  void StrV(char *P, const char *V, size_t VLen)
  {
    B.Room(VLen + 5);
    P = B.Out.data() + B.Len;
    B.Put32(P, static_cast<int32_t>(VLen + 1));
    KUShortCopy(P + 4, V, VLen);
    P[4 + VLen] = '\0';
    B.Len += VLen + 5;
  }
  void NumV(char *P, const void *V, size_t N)
  {
    memcpy(P, V, N);
    B.Len += N;
  }
  void Num(char Type, const char *Name, const void *V, size_t N)
  {
    Num(Type, Name, strlen(Name), V, N);
  }
  void Num(char Type, const char *Name, size_t NameLen, const void *V, size_t N)
  {
    char *P = B.Head(Type, Name, NameLen, N);
    memcpy(P, V, N);
    B.Len += N;
  }
  KBsonBuf &B;
  size_t Start;
  bool Done = false;
};

// An open array in a buffer: elements are named by their index.
class KBsonArr {
 public:
  explicit KBsonArr(KBsonBuf &Buf) : O(Buf) {}

  void append(const char *V)
  {
    Name();
    O.Str(Idx, IdxLen, V, strlen(V));
  }
  void append(const std::string &V)
  {
    Name();
    O.Str(Idx, IdxLen, V.data(), V.size());
  }
  KBsonBuf &subobjStart()
  {
    Name();
    O.B.Head(0x03, Idx, IdxLen, 0);
    return O.B;
  }
  KBsonBuf &subarrayStart()
  {
    Name();
    O.B.Head(0x04, Idx, IdxLen, 0);
    return O.B;
  }
  void done() { O.done(); }

 private:
  // The next element's name.
  void Name()
  {
    char T[24];
    char *E = T + sizeof(T);
    char *P = E;
    unsigned long V = N++;
    do {
      *--P = static_cast<char>('0' + V % 10);
      V /= 10;
    } while (V != 0);
    IdxLen = static_cast<size_t>(E - P);
    KUShortCopy(Idx, P, IdxLen);
    Idx[IdxLen] = '\0';
  }
  KBsonObj O;
  unsigned long N = 0;
  char Idx[24];
  size_t IdxLen = 0;
};

// -- raw writing helpers: each writes at P, which has the room stated, and returns the end.

// Element head: type byte, then the name of N and its end; room N.Len + 34 (a short name
// is copied as one block with its zero padding).
inline char *KBsonHeadAt(char *P, char Type, const KJsonName &N)
{
  P[0] = Type;
  if (N.Len < 32) {
    memcpy(P + 1, N.Name, 32);
  } else {
    memcpy(P + 1, N.Name, N.Len);
    P[N.Len + 1] = '\0';
  }
  return P + N.Len + 2;
}

// Element head of a name of NameLen bytes; room NameLen + 2.
inline char *KBsonHeadAt(char *P, char Type, const char *Name, size_t NameLen)
{
  P[0] = Type;
  KUShortCopy(P + 1, Name, NameLen);
  P[NameLen + 1] = '\0';
  return P + NameLen + 2;
}

// Element head of array element I (named by its decimal index); room 23.
inline char *KBsonIndexHeadAt(char *P, char Type, unsigned long I)
{
  P[0] = Type;
  if (I < 10) {
    P[1] = static_cast<char>('0' + I);
    P[2] = '\0';
    return P + 3;
  }
  char T[24];
  char *E = T + sizeof(T);
  char *D = E;
  do {
    *--D = static_cast<char>('0' + I % 10);
    I /= 10;
  } while (I != 0);
  const size_t N = static_cast<size_t>(E - D);
  KUShortCopy(P + 1, D, N);
  P[N + 1] = '\0';
  return P + N + 2;
}

inline char *KBsonInt32At(char *P, int32_t V)
{
  memcpy(P, &V, 4);
  return P + 4;
}

inline char *KBsonInt64At(char *P, int64_t V)
{
  memcpy(P, &V, 8);
  return P + 8;
}

// A text value of N bytes: its length with the end, the bytes, the end; room N + 5.
inline char *KBsonStrValAt(char *P, const char *V, size_t N)
{
  const int32_t L = static_cast<int32_t>(N + 1);
  memcpy(P, &L, 4);
  KUShortCopy(P + 4, V, N);
  P[4 + N] = '\0';
  return P + N + 5;
}

// Ends a document whose length field stands at Start: the end byte, then the length.
inline char *KBsonEndAt(char *P, char *Start)
{
  *P++ = '\0';
  const int32_t L = static_cast<int32_t>(P - Start);
  memcpy(Start, &L, 4);
  return P;
}
