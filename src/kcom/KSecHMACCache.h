// The HMAC key cache shared by the own hashing code (KUSHA.cpp) and the cipher library's
// (KSecLib.cpp). Not installed.
#pragma once

#include <cstddef>
#include <cstring>

// Keys longer than this many bytes are not kept and pay the pads every time.
constexpr size_t KSecHMACCachedKey = 256;

// The inner and outer hash states of the last HMAC key a thread used, so a thread that signs
// many messages under one key absorbs the key pads once instead of twice per message. Ctx is
// the hash state of the code that signs; wiped when the thread ends.
template <typename Ctx> struct KSecHMACKeyCache {
  bool Valid = false;
  size_t KeyLen = 0;
  unsigned char Key[KSecHMACCachedKey];
  Ctx Inner; // key ^ 0x36 absorbed
  Ctx Outer; // key ^ 0x5c absorbed

  // True when Key (KeyLen bytes) is the key the states were made from.
  bool Holds(const unsigned char *K, size_t Len) const
  {
    return Valid && Len == KeyLen && (Len == 0 || memcmp(Key, K, Len) == 0);
  }
  // Remembers K when it fits; the caller then fills Inner and Outer and sets Valid.
  bool Keep(const unsigned char *K, size_t Len)
  {
    Valid = false;
    if (Len > sizeof(Key))
      return false;
    if (Len > 0)
      memcpy(Key, K, Len);
    KeyLen = Len;
    return true;
  }
  ~KSecHMACKeyCache()
  {
    explicit_bzero(Key, sizeof(Key));
    explicit_bzero(&Inner, sizeof(Inner));
    explicit_bzero(&Outer, sizeof(Outer));
  }
};
