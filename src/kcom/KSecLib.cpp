// The cipher library's SHA-1, SHA-256 and HMAC-SHA-1, registered by the server
// (KSecUseCipherLibrary). Kept apart from the own hashing code so that programs that do not
// register it (the client programs) name no library function and do not load the library at
// start.
//
// The library's direct hash functions are used, not its digest envelope: for messages of a
// few hundred bytes (a request, its reply) the envelope's set-up and dispatch cost more than
// the hashing, while the direct functions run the same block code (vector or hash
// instructions where the processor has them). They are marked deprecated in the library's
// headers (the warning is turned off for this unit's code only); they stay supported and give
// the same digests.
#include "KSecLib.h"

#include <openssl/sha.h>

#include <cstring>

#include "KSecHMACCache.h"
#include "KUSHA.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The library's SHA-1 of a whole message; false when the library failed.
bool __KSecOSSLSHA1(const unsigned char *Data, size_t Len, unsigned char *Digest)
{
  SHA_CTX C;
  const bool OK = SHA1_Init(&C) == 1 && SHA1_Update(&C, Data, Len) == 1 && SHA1_Final(Digest, &C) == 1;
  explicit_bzero(&C, sizeof(C));
  return OK;
}

// The library's SHA-256 of a whole message; false when the library failed.
bool __KSecOSSLSHA256(const unsigned char *Data, size_t Len, unsigned char *Digest)
{
  SHA256_CTX C;
  const bool OK =
      SHA256_Init(&C) == 1 && SHA256_Update(&C, Data, Len) == 1 && SHA256_Final(Digest, &C) == 1;
  explicit_bzero(&C, sizeof(C));
  return OK;
}

// The states after the pads of Key (a key longer than a block stands for its SHA-1).
bool __KSecOSSLPads(const unsigned char *Key, size_t KeyLen, SHA_CTX *Inner, SHA_CTX *Outer)
{
  unsigned char Block[KSHA1_BLOCK_SIZE] = {0};
  unsigned char Pad[KSHA1_BLOCK_SIZE];
  bool OK = true;
  if (KeyLen > KSHA1_BLOCK_SIZE)
    OK = __KSecOSSLSHA1(Key, KeyLen, Block);
  else if (KeyLen > 0)
    memcpy(Block, Key, KeyLen);
  for (int I = 0; I < KSHA1_BLOCK_SIZE; I++)
    Pad[I] = Block[I] ^ 0x36;
  OK = OK && SHA1_Init(Inner) == 1 && SHA1_Update(Inner, Pad, sizeof(Pad)) == 1;
  for (int I = 0; I < KSHA1_BLOCK_SIZE; I++)
    Pad[I] = Block[I] ^ 0x5c;
  OK = OK && SHA1_Init(Outer) == 1 && SHA1_Update(Outer, Pad, sizeof(Pad)) == 1;
  explicit_bzero(Block, sizeof(Block));
  explicit_bzero(Pad, sizeof(Pad));
  return OK;
}

// The library's HMAC-SHA-1 of a whole message; false when the library failed.
bool __KSecOSSLHMACSHA1(const unsigned char *Key, size_t KeyLen, const unsigned char *Data,
                       size_t Len, unsigned char *Mac)
{
  thread_local KSecHMACKeyCache<SHA_CTX> Kept;
  SHA_CTX I, O;
  if (Kept.Holds(Key, KeyLen)) {
    I = Kept.Inner;
    O = Kept.Outer;
  } else {
    if (!__KSecOSSLPads(Key, KeyLen, &I, &O))
      return false;
    if (Kept.Keep(Key, KeyLen)) {
      Kept.Inner = I;
      Kept.Outer = O;
      Kept.Valid = true;
    }
  }
  unsigned char Inner[KSHA1_DIGEST_SIZE];
  const bool OK = SHA1_Update(&I, Data, Len) == 1 && SHA1_Final(Inner, &I) == 1 &&
                  SHA1_Update(&O, Inner, sizeof(Inner)) == 1 && SHA1_Final(Mac, &O) == 1;
  explicit_bzero(Inner, sizeof(Inner));
  explicit_bzero(&I, sizeof(I));
  explicit_bzero(&O, sizeof(O));
  return OK;
}

} // namespace

#pragma GCC diagnostic pop

void KSecUseCipherLibrary()
{
  KSecSetLibraryDigests(__KSecOSSLSHA1, __KSecOSSLSHA256);
  KSecSetLibraryHMACSHA1(__KSecOSSLHMACSHA1);
}
