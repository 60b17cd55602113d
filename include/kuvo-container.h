// Containers: named lists, hash tables, arrays, queues, trees and strings.
#pragma once

#include <cstddef>

#include "kuvo-base.h"

// ---------------------------------------------------------------------------------------
// Containers: hash tables, arrays, queues, trees, named lists, strings (core)
// ---------------------------------------------------------------------------------------

// Releases the object a pointer refers to and clears the pointer (KUFree has this form).
// Containers with untyped payloads take one per call; null leaves the objects alone.
typedef int (*kfreefn_t)(void **);

// One entry of a named list; a list is a pointer to its first node (the head). Operations:
// include/KULL.h.
struct kln_t {
  char *Name = nullptr;   // owned heap copy; null in an unnamed placeholder node
  int NameLen = 0;        // strlen(Name); set with every name, compared before the bytes
  void *Ptr = nullptr;    // payload; released only through the free function a caller passes
  int ListSize = 0;       // named entries of the list; valid in the head node only
  kbitmap_t BM;           // flag bits of the entry; empty when the node is made
  kln_t *Next = nullptr;  // next node; null at the end
};

// String-keyed dictionary: 2^HashSize buckets, each a named list (kln_t). Zeroed = not
// initialised; the first KUHTAdd creates it. Operations: include/KUHash.h.
struct khash_t {
  int NumCollisions = 0; // insertions of a new name into a non-empty bucket (statistic)
  int LongestChain = 0;  // longest bucket seen since the table was (re)built; removal keeps it
  int HashSize = 0;      // log2 of the bucket count; 0 = not initialised
  int NumItems = 0;      // entries
  kln_t **Table = nullptr; // owned bucket array of 2^HashSize list heads (null = empty bucket)
};

// Iteration cursor over a khash_t, owned by the caller; KUHTIterInit resets it.
struct khashiter_t {
  unsigned int Bucket = 0; // next bucket to look at
  kln_t *LLNode = nullptr; // next entry to return; null = scan from Bucket
};

// Growable array of fixed-size elements, copied in by value. A pointer list holds pointers;
// there the value 1 marks an emptied slot. Operations: include/KUArray.h.
struct karray_t {
  int ArraySize = 0;       // capacity in elements
  int NumItems = 0;        // elements in use, at 0 .. NumItems - 1
  int ElementSize = 0;     // bytes per element
  int EmptyTable[5] = {};  // reserved table of emptied slots; zeroed at creation
  int NumEmptyItems = 0;   // count belonging to EmptyTable; zeroed at creation
  unsigned char *Array = nullptr; // owned; ArraySize * ElementSize bytes; null = not created
};

// One node of a kdllist_t.
struct kdlnode_t {
  void *Data = nullptr;      // the item; borrowed, never released by the queue
  kdlnode_t *Prev = nullptr; // node in front; set on append, not otherwise read
  kdlnode_t *Next = nullptr; // node behind; null at the tail
  long Tag = 0;              // the owner's word kept with the item (KUDLListAppendTagged); 0 else
};

// First-in, first-out queue of untyped items. Not locked: the owner's mutex guards it.
struct kdllist_t {
  int Size = 0;              // items
  kdlnode_t *Head = nullptr; // next to leave; null when empty
  kdlnode_t *Tail = nullptr; // last in; null when empty
  // Nodes of items taken off, kept for the next appends (KUDLListKeepSpares): a queue that
  // items pass through steadily then allocates nothing. Freed with the queue.
  kdlnode_t *Spare = nullptr; // chain through Next; null when none is kept
  int SpareCount = 0;         // nodes on the Spare chain
  int SpareMax = 0;           // most nodes kept; 0 = none (each node is freed when taken off)
};

// Scratch array of one byte per node index, sized by KSched.M[kxoNode] at construction.
// Scoped: made on entry to a scheduling routine, released on exit. Not copyable.
class kmap_t {
 public:
  kmap_t();
  ~kmap_t();
  kmap_t(const kmap_t &) = delete;
  kmap_t &operator=(const kmap_t &) = delete;

  char *operator[](int Index) { return &Map[Index]; } // N.B. no bounds check
  void Init();                    // every byte 0
  void Init(char Value);          // every byte Value
  void Copy(const kmap_t &Src);   // this map's Size bytes from Src (maps of one size)

  char *Map = nullptr; // owned; Size bytes
  int Size = 0;        // bytes; the node table size when constructed
};

// One node of an unbalanced search tree keyed by (text, type); nodes live in an array the
// caller provides. Operations: include/KUArray.h.
struct ktree_t {
  ktree_t *L = nullptr;        // keys that sort before this one
  ktree_t *R = nullptr;        // keys that sort after, or the same text with another type
  char SBuf[KMAX_NAME] = {};   // the key text, at most 63 characters
  void *Key = nullptr;         // reserved; not used by the tree operations
  int Type = 0;                // the key's type (a KXMLOTypeEnum for the access display)
};

// Text in a buffer of explicit capacity (system allocator), NUL-terminated at BPtr.
// Invariant: the text is CString .. BPtr, BSpace = CStringSize - text length.
// Operations: include/KString.h.
class kstring_t {
 public:
  static const std::size_t npos = static_cast<std::size_t>(-1);

  explicit kstring_t(int Size = 1024); // Size zeroed bytes (none when Size <= 0)
  kstring_t(const char *String);       // copy of String (empty for null)
  kstring_t(const kstring_t &Src);     // capacity of Src + 32 bytes, same text
  kstring_t &operator=(const kstring_t &Src); // copies the text
  ~kstring_t();

  int reinitInstance(int Size);        // new empty zeroed buffer of Size bytes (1024 when <= 0)
  kstring_t &operator=(const char *S); // null changes nothing
  kstring_t &operator+=(const char *S); // null changes nothing; unchanged when growth fails
  std::size_t reserve(std::size_t ResArg); // see KString.h
  void clear();                        // empties the text, keeps the buffer
  const char *c_str() const { return CString != nullptr ? CString : ""; }
  std::size_t size() const { return length(); }
  std::size_t length() const { return CString != nullptr ? (std::size_t)(BPtr - CString) : 0; }
  std::size_t capacity() const { return (std::size_t)CStringSize; }
  bool empty() const { return length() == 0; }
  char &operator[](std::size_t Index) { return CString[Index]; }             // N.B. no bounds check
  const char &operator[](std::size_t Index) const { return CString[Index]; }
  char &operator[](int Index) { return CString[Index]; }
  const char &operator[](int Index) const { return CString[Index]; }
  char *getBPtr() const { return BPtr; }
  int getBSpace() const { return BSpace; }
  int setCStringSize(int Size);        // grows the buffer to at least Size bytes

  char *CString = nullptr; // owned; null before the first allocation
  int CStringSize = 0;     // bytes at CString, terminator included
  char *BPtr = nullptr;    // end of the text (its terminator)
  int BSpace = 0;          // CStringSize - text length
};
