// What every subsystem shares: the return convention, one-byte booleans, the
// common buffer sizes, status codes, object types and bit sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------
// Return convention and one-byte booleans
// ---------------------------------------------------------------------------------------

#ifndef SUCCESS
#define SUCCESS 1
#endif
#ifndef FAILURE
#define FAILURE 0
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NOTSET
#define NOTSET 2
#endif

typedef unsigned char kbool_t; // FALSE, TRUE or NOTSET

// Sizes of the common text buffers, terminating NUL included.
#define KMAX_NAME 64     // object names
#define KMAX_LINE 1024   // lines and messages
#define KMAX_BUFFER 65536

// Epoch seconds that stand for "never".
#define KMAX_TIME 2140000000L

// ---------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------

enum KStatusCodeEnum {
  kscNoError = 0,
  kscFuncFailure,
  kscBadParam,
  kscBadState,
  kscNoAuth,
  kscNoEnt,
  kscNoFile,
  kscNoMemory,
  kscRemoteFailure,
  kscRemoteFailureTransient,
  kscSysFailure,
  kscTimeout,
  kscBadRequest,
  kscBadResponse,
  kscNoData,
  kscPartial,
  kscPending,
  kscLAST
};

// ---------------------------------------------------------------------------------------
// Object types (names in KXO / KXOC, kuvo-const.h)
// ---------------------------------------------------------------------------------------

enum KXMLOTypeEnum {
  kxoNONE = 0,
  kxoAcct,
  kxoAM,
  kxoClass,
  kxoCluster,
  kxoGroup,
  kxoJob,
  kxoNode,
  kxoPar,
  kxoQOS,
  kxoQueue,
  kxoRack,
  kxoReq,
  kxoRsv,
  kxoRM,
  kxoSched,
  kxoSRsv,
  kxoSys,
  kxoTNode,
  kxoTrig,
  kxoUser,
  kxoID,
  kxoALL,
  kxoxCJob,
  kxoxCP,
  kxoxDepends,
  kxoxEvent,
  kxoxFS,
  kxoxFSC,
  kxoxGreen,
  kxoxGRes,
  kxoxGMetric,
  kxoxHybrid,
  kxoxImage,
  kxoxLimits,
  kxoxNodeFeature,
  kxoxPriority,
  kxoxRange,
  kxoxSim,
  kxoxStats,
  kxoxTask,
  kxoxTasksPerJob,
  kxoxTJob,
  kxoxPendingAction,
  kxoxTX,
  kxoxVM,
  kxoxVMCR,
  kxoxVPC,
  kxoxJobGroup,
  kxoxTrans,
  kxoxVC,
  kxoxUnused51, // no object type uses this slot
  kxoLAST
};

// ---------------------------------------------------------------------------------------
// Bit sets (core: bit sets)
// ---------------------------------------------------------------------------------------

// A set of small unsigned integers (flags, states, features) embedded by value in records.
// The storage grows on demand to the byte that holds the highest bit set and never shrinks
// until cleared; an empty set holds no storage. Operations: include/KUBitmap.h.
// A set of at most InlineBytes bytes keeps them in the set itself (Inline): its flag tests
// then read the record's own cache lines, and a record made by the thousand (a job) holds
// no heap block for it. A larger set keeps them in one owned block from the system
// allocator (not the tracked one). BM points at whichever holds them, so BM[i] for i < Size
// reads and writes either the same way.
// N.B. BM may point into the set itself: copy or move a set only through its members (never
// memcpy a record that holds one), or BM goes on pointing at the old place.
struct kbitmap_t {
  static constexpr unsigned int InlineBytes = 4; // fits in the padding after Size

  unsigned char *BM = nullptr; // Inline or an owned block; null = empty
  unsigned int Size = 0;       // bytes in use at BM; 0 when BM is null
  mutable unsigned char Inline[InlineBytes] = {}; // the bytes of a small set; mutable: bmunset clears through a const set

  kbitmap_t() = default;
  ~kbitmap_t();
  kbitmap_t(const kbitmap_t &rhs);            // exact copy of rhs's bytes (same Size)
  kbitmap_t(kbitmap_t &&rhs) noexcept;        // takes rhs's bytes; rhs becomes empty
  kbitmap_t &operator=(const kbitmap_t &rhs); // self-assignment leaves the set unchanged
  kbitmap_t &operator=(kbitmap_t &&rhs) noexcept;

  void clear();                          // releases the storage; the set becomes empty
  void Set(unsigned int Bit);            // grows to Bit / 8 + 1 bytes if needed; on allocation failure nothing changes
  std::string ToString() const;          // "<empty>", or the stored bits from bit 0 as '0'/'1', "_" between bytes
  int getbitnumber(int *CTok) const;     // next set bit after *CTok (from 0 when *CTok < 0); -1 at the end
  bool IsInline() const { return BM == Inline; } // the bytes lie in the set itself
};

// A text held in one word, for records made by the thousand whose many text fields are
// mostly empty or short (the object cache's job copies): an empty text holds no storage, a
// text of at most InlineMax bytes lies in the word itself, a longer one is its length and
// bytes in one block from the system allocator. Reads as a std::string does (c_str, size,
// empty, comparisons, a std::string_view or std::string of it); assigning copies the bytes of
// an owned text, so it never shares storage with another. Bytes are kept as given, NULs
// included; c_str is always terminated, and valid until the text changes or goes (as
// std::string's).
// A text that many records hold alike (a user, group, account or class name) may instead be
// set with AssignShared: it then points at one block of a process-wide table that is never
// freed or changed, and its copies point at the same block. A text set with AssignCounted
// (a job's own text, kjtext_t) holds one count of that counted block instead of a copy of its
// bytes, and its copies each take another count; the last holder frees the block.
// Defined with the strings (core/KUStr.cpp).
struct kctext_t {
  static constexpr size_t InlineMax = sizeof(uintptr_t) - 2; // a length byte and a NUL

  kctext_t() = default;
  kctext_t(const char *S) { assign(S); }                   // null = empty
  kctext_t(const std::string &S) { assign(S.data(), S.size()); }
  kctext_t(std::string_view S) { assign(S.data(), S.size()); }
  kctext_t(const kctext_t &O) { *this = O; }
  kctext_t(kctext_t &&O) noexcept : W(O.W) { O.W = 0; }
  ~kctext_t() { clear(); }
  kctext_t &operator=(const kctext_t &O);
  kctext_t &operator=(kctext_t &&O) noexcept;
  kctext_t &operator=(const char *S) { assign(S); return *this; }
  kctext_t &operator=(const std::string &S) { assign(S.data(), S.size()); return *this; }
  kctext_t &operator=(std::string_view S) { assign(S.data(), S.size()); return *this; }

  // Replaces the text by N bytes at S (S may point into this text). On allocation failure
  // the text becomes empty.
  void assign(const char *S, size_t N);
  void assign(const char *S) { assign(S, S != nullptr ? strlen(S) : 0); }
  void clear() noexcept;                      // releases the storage; the text becomes empty
  // As assign, but a text of the shared table (made there on first use) when it is longer
  // than the word holds; an owned block as assign makes once the table is full.
  void AssignShared(const char *S, size_t N);
  void AssignShared(const char *S) { AssignShared(S, S != nullptr ? strlen(S) : 0); }
  bool IsShared() const { return (W & 3) == 2; } // points at the shared table
  // As assign, but a text longer than the word holds takes one count of the counted block of
  // Counted (KUCountedDup) instead of a copy. N.B. Counted must be a counted text or null.
  void AssignCounted(const char *Counted);
  bool IsCounted() const { return (W & 7) == 4; } // holds a count of a counted block

  const char *c_str() const
  {
    if (W & 1)
      return reinterpret_cast<const char *>(&W) + 1;
    return W != 0 ? __Block()->Text : "";
  }
  const char *data() const { return c_str(); }
  size_t size() const
  {
    if (W & 1)
      return (W & 0xFF) >> 1;
    return W != 0 ? __Block()->Len : 0;
  }
  size_t length() const { return size(); }
  bool empty() const { return W == 0; }
  char operator[](size_t I) const { return c_str()[I]; }
  const char *begin() const { return c_str(); }
  const char *end() const { return c_str() + size(); }
  std::string_view view() const { return std::string_view(c_str(), size()); }
  std::string str() const { return std::string(c_str(), size()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  static constexpr size_t npos = std::string::npos;
  size_t find(std::string_view S, size_t Pos = 0) const { return view().find(S, Pos); }
  size_t find(char C, size_t Pos = 0) const { return view().find(C, Pos); }
  size_t rfind(char C, size_t Pos = npos) const { return view().rfind(C, Pos); }
  int compare(std::string_view S) const { return view().compare(S); }
  std::string substr(size_t Pos, size_t N = npos) const { return std::string(view().substr(Pos, N)); }
  // Bytes of storage held apart from the word: 0 when empty, held in the word or shared.
  size_t HeldBytes() const;

  friend bool operator==(const kctext_t &A, const kctext_t &O) { return A.view() == O.view(); }
  friend bool operator==(const kctext_t &A, std::string_view O) { return A.view() == O; }
  friend bool operator==(const kctext_t &A, const std::string &O) { return A.view() == O; }
  friend bool operator==(const kctext_t &A, const char *O) { return A.view() == O; }
  friend auto operator<=>(const kctext_t &A, const kctext_t &O) { return A.view() <=> O.view(); }
  friend auto operator<=>(const kctext_t &A, std::string_view O) { return A.view() <=> O; }
  friend std::string operator+(const kctext_t &A, std::string_view O)
  {
    std::string R(A.view());
    R.append(O);
    return R;
  }
  friend std::string operator+(std::string_view A, const kctext_t &O)
  {
    std::string R(A);
    R.append(O.view());
    return R;
  }

 private:
  struct Block {
    unsigned int Len; // bytes of Text before its terminating NUL; above InlineMax
    char Text[1];     // Len bytes and a NUL
  };
  // 0 = empty; low bit set: the text in the word (low byte 2 * length + 1, the bytes from the
  // next byte on, NULs after them; needs a little-endian word); else a Block (aligned, so its
  // three low bits are clear): owned, or with bit 1 set one of the shared table's; or bit 2
  // alone set: the Len member of a counted block, whose count lies in the four bytes before.
  uintptr_t W = 0;
  const Block *__Block() const { return reinterpret_cast<const Block *>(W & ~uintptr_t{2}); }
};

// Counted texts: a text in one block with a count of its holders, which a job's own texts
// (kjtext_t) and the object cache's copies of the job (kctext_t::AssignCounted) share instead
// of each keeping the bytes. A block never changes once made; its count is atomic, so holders
// on any thread take and drop counts; the last to drop one frees the block.
// KUCountedDup: a new block of the N bytes at S and a NUL, with one count; its text, or null
// for a null S or a block that cannot be made.
char *KUCountedDup(const char *S, size_t N);
// KUCountedTake: one more count of the counted text T (null: nothing).
void KUCountedTake(const char *T) noexcept;
// KUCountedDrop: drops one count of the counted text T (null: nothing); the last frees it.
void KUCountedDrop(const char *T) noexcept;

// How a set of required features is matched against the available ones (names: KCLogic).
enum KCLogicEnum {
  kclAND = 0, // every required feature present
  kclOR,      // at least one present
  kclNOT      // none present
};
