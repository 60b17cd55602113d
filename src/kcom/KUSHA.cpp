// SHA-1, SHA-512, HMAC and the checksum digest wrappers.
//
// Each thread keeps the HMAC key pads of the last key it signed or checked with (KSecHMACSHA1,
// hmac_sha512), so a run of messages under one key hashes the pads once; they are wiped when
// the thread ends.
#include "KUSHA.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "KSecHMACCache.h"
#include "KUCode.h"
#include "KUStr.h"
#include "kuvo-base.h"

// Wipes key-derived bytes; the compiler may not drop it as a dead store.
static void __KSecWipe(void *P, size_t Len)
{
  explicit_bzero(P, Len);
}

// N must lie between 1 and 31: with 0 or 32 one of the two shifts would be by the full width,
// which C++ leaves undefined. The callers pass the constants 1, 5 and 30.
static inline uint32_t __Rol32(uint32_t V, int N)
{
  return (V << N) | (V >> (32 - N));
}

// N must lie between 1 and 63, for the same reason as in __Rol32.
static inline uint64_t __Ror64(uint64_t V, int N)
{
  return (V >> N) | (V << (64 - N));
}

// Reads big-endian, whatever the byte order of the host and without needing P aligned: bytes 01 02
// 03 04 give 0x01020304. P[0] is cast before the shift because it would otherwise be promoted to a
// signed int, which a shift by 24 can overflow.
static inline uint32_t __Load32(const unsigned char *P)
{
  return ((uint32_t)P[0] << 24) | ((uint32_t)P[1] << 16) | ((uint32_t)P[2] << 8) | P[3];
}

// Inverse of __Load32: the most significant byte goes first, as the SHA digests and length fields
// require.
static inline void __Store32(unsigned char *P, uint32_t V)
{
  P[0] = (unsigned char)(V >> 24);
  P[1] = (unsigned char)(V >> 16);
  P[2] = (unsigned char)(V >> 8);
  P[3] = (unsigned char)V;
}

// The first four bytes form the high half, so the whole value is big-endian too. The cast must
// come before the shift, since shifting a 32-bit value by 32 is undefined.
static inline uint64_t __Load64(const unsigned char *P)
{
  return ((uint64_t)__Load32(P) << 32) | __Load32(P + 4);
}

static inline void __Store64(unsigned char *P, uint64_t V)
{
  __Store32(P, (uint32_t)(V >> 32));
  __Store32(P + 4, (uint32_t)V);
}

// -- SHA-1

// The 80 rounds unrolled over a 16-word rolling schedule: the five working words rotate by
// renaming, so no round moves them.
#define KSHA1_W(t)                                                                           \
  (W[(t) & 15] = __Rol32(W[((t) + 13) & 15] ^ W[((t) + 8) & 15] ^ W[((t) + 2) & 15] ^ W[(t) & 15], 1))
// One round changes only e and b. The caller passes the working words one place further round each
// time, which stands in for the usual shuffle of all five.
#define KSHA1_R(a, b, c, d, e, f, k, w)                                                       \
  do {                                                                                       \
    e += __Rol32(a, 5) + (f) + (k) + (w);                                                    \
    b = __Rol32(b, 30);                                                                      \
  } while (0)
// Bitwise choice: where a bit of b is 1 the result is d ^ c ^ d = c, and where it is 0 the result
// is d.
#define KSHA1_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KSHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: a result bit is 1 when at least two of b, c and d have it set.
#define KSHA1_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// After five rounds the names are back in their starting order, so groups can follow one another
// without moving a word. WV is either the loader or the schedule step, and must be evaluated once
// for each t in rising order because it writes W.
#define KSHA1_FIVE(t, F, K, WV)                                                              \
  do {                                                                                       \
    KSHA1_R(A, B, C, D, E, F(B, C, D), K, WV(t));                                            \
    KSHA1_R(E, A, B, C, D, F(A, B, C), K, WV((t) + 1));                                      \
    KSHA1_R(D, E, A, B, C, F(E, A, B), K, WV((t) + 2));                                      \
    KSHA1_R(C, D, E, A, B, F(D, E, A), K, WV((t) + 3));                                      \
    KSHA1_R(B, C, D, E, A, F(C, D, E), K, WV((t) + 4));                                      \
  } while (0)
// Valid for t from 0 to 15 only. It stores the word as well as yielding it, since the later
// schedule steps read it from W.
#define KSHA1_WLOAD(t) (W[t] = __Load32(Block + 4 * (t)))

// Adds one 64-byte block to State. It neither pads nor counts; __KSecSHA1Update and
// __KSecSHA1Final see to that. Block may be the context's own buffer or point straight into the
// caller's data.
void __KSecSHA1Transform(uint32_t State[5], const unsigned char Block[KSHA1_BLOCK_SIZE])
{
  uint32_t W[16];
  uint32_t A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];

  KSHA1_FIVE(0, KSHA1_F0, 0x5a827999u, KSHA1_WLOAD);
  KSHA1_FIVE(5, KSHA1_F0, 0x5a827999u, KSHA1_WLOAD);
  KSHA1_FIVE(10, KSHA1_F0, 0x5a827999u, KSHA1_WLOAD);
  // This group is written out because it crosses from loading to computing: round 15 takes the
  // last word of the block, while round 16 already replaces W[0] with the rotated XOR of W[13],
  // W[8], W[2] and the old W[0].
  KSHA1_R(A, B, C, D, E, KSHA1_F0(B, C, D), 0x5a827999u, KSHA1_WLOAD(15));
  KSHA1_R(E, A, B, C, D, KSHA1_F0(A, B, C), 0x5a827999u, KSHA1_W(16));
  KSHA1_R(D, E, A, B, C, KSHA1_F0(E, A, B), 0x5a827999u, KSHA1_W(17));
  KSHA1_R(C, D, E, A, B, KSHA1_F0(D, E, A), 0x5a827999u, KSHA1_W(18));
  KSHA1_R(B, C, D, E, A, KSHA1_F0(C, D, E), 0x5a827999u, KSHA1_W(19));
  KSHA1_FIVE(20, KSHA1_F1, 0x6ed9eba1u, KSHA1_W);
  KSHA1_FIVE(25, KSHA1_F1, 0x6ed9eba1u, KSHA1_W);
  KSHA1_FIVE(30, KSHA1_F1, 0x6ed9eba1u, KSHA1_W);
  KSHA1_FIVE(35, KSHA1_F1, 0x6ed9eba1u, KSHA1_W);
  KSHA1_FIVE(40, KSHA1_F2, 0x8f1bbcdcu, KSHA1_W);
  KSHA1_FIVE(45, KSHA1_F2, 0x8f1bbcdcu, KSHA1_W);
  KSHA1_FIVE(50, KSHA1_F2, 0x8f1bbcdcu, KSHA1_W);
  KSHA1_FIVE(55, KSHA1_F2, 0x8f1bbcdcu, KSHA1_W);
  KSHA1_FIVE(60, KSHA1_F1, 0xca62c1d6u, KSHA1_W);
  KSHA1_FIVE(65, KSHA1_F1, 0xca62c1d6u, KSHA1_W);
  KSHA1_FIVE(70, KSHA1_F1, 0xca62c1d6u, KSHA1_W);
  KSHA1_FIVE(75, KSHA1_F1, 0xca62c1d6u, KSHA1_W);

  // The old state is added back modulo 2^32, so State has to stay untouched during the rounds.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;

  // The schedule holds message words, and for an HMAC the message begins with a key pad.
  __KSecWipe(W, sizeof(W));
}

#undef KSHA1_W
#undef KSHA1_R
#undef KSHA1_F0
#undef KSHA1_F1
#undef KSHA1_F2
#undef KSHA1_FIVE
#undef KSHA1_WLOAD

// Count is in bytes and also tells how much of Buffer is in use, so with Count at 0 the buffer
// needs no clearing.
void __KSecSHA1Init(SHA1_CTX *C)
{
  C->State[0] = 0x67452301;
  C->State[1] = 0xefcdab89;
  C->State[2] = 0x98badcfe;
  C->State[3] = 0x10325476;
  C->State[4] = 0xc3d2e1f0;
  C->Count = 0;
}

// Between calls Buffer holds the last Count % 64 bytes and is never full. For example, with Count
// at 60 and 100 new bytes, 4 complete the buffered block, 64 are hashed directly from Data and 32
// are buffered; Count becomes 160, and 160 % 64 is 32.
void __KSecSHA1Update(SHA1_CTX *C, const unsigned char *Data, size_t Len)
{
  // Lets an empty message come with a null Data, which must not reach memcpy.
  if (Len == 0)
    return;

  // Taken before Count grows, as it is the fill level left by the previous call.
  size_t Have = (size_t)(C->Count % KSHA1_BLOCK_SIZE);
  C->Count += Len;

  if (Have > 0) {
    size_t Take = KSHA1_BLOCK_SIZE - Have;
    if (Take > Len)
      Take = Len;
    memcpy(C->Buffer + Have, Data, Take);
    Data += Take;
    Len -= Take;
    // The block is still incomplete and all the input has been taken, so there is nothing to
    // transform yet.
    if (Have + Take < KSHA1_BLOCK_SIZE)
      return;
    __KSecSHA1Transform(C->State, C->Buffer);
  }

  for (; Len >= KSHA1_BLOCK_SIZE; Data += KSHA1_BLOCK_SIZE, Len -= KSHA1_BLOCK_SIZE)
    __KSecSHA1Transform(C->State, Data);

  if (Len > 0)
    memcpy(C->Buffer, Data, Len);
}

// Pads, writes the digest and wipes the context, so the context must go through __KSecSHA1Init
// before it is used again.
void __KSecSHA1Final(unsigned char Digest[KSHA1_DIGEST_SIZE], SHA1_CTX *C)
{
  // The length field counts message bits only, so it is fixed before the padding is added.
  uint64_t Bits = C->Count * 8;
  size_t Have = (size_t)(C->Count % KSHA1_BLOCK_SIZE);

  C->Buffer[Have++] = 0x80;
  // The last 8 bytes of a block are kept for the length. With 55 buffered bytes the mark makes 56
  // and the length just fits; with 56 the mark makes 57, so this block is zero-filled and hashed
  // and the length goes into another one.
  if (Have > KSHA1_BLOCK_SIZE - 8) {
    memset(C->Buffer + Have, 0, KSHA1_BLOCK_SIZE - Have);
    __KSecSHA1Transform(C->State, C->Buffer);
    Have = 0;
  }
  memset(C->Buffer + Have, 0, KSHA1_BLOCK_SIZE - 8 - Have);
  __Store64(C->Buffer + KSHA1_BLOCK_SIZE - 8, Bits);
  __KSecSHA1Transform(C->State, C->Buffer);

  for (int i = 0; i < 5; i++)
    __Store32(Digest + 4 * i, C->State[i]);

  __KSecWipe(C, sizeof(*C));
}

// The cipher library's SHA-1 and SHA-256, when the process registered them
// (KSecUseCipherLibrary): null otherwise, and the code here hashes.
static std::atomic<ksecdigestfn_t> __KSecLibSHA1{nullptr};
// Held apart from the SHA-1 pointer, so either digest can come from the library while the other is
// built in.
static std::atomic<ksecdigestfn_t> __KSecLibSHA256{nullptr};

// Passing null for a digest brings back the built-in code for it. The two stores are separate
// steps, which does no harm because each hash function reads only its own pointer.
void KSecSetLibraryDigests(ksecdigestfn_t SHA1, ksecdigestfn_t SHA256)
{
  __KSecLibSHA1.store(SHA1);
  __KSecLibSHA256.store(SHA256);
}

// The process hashes with the built-in code only (KSecSHA1BuiltIn).
static std::atomic<bool> __KSecSHA1OwnCode{false};

// Overrides the library for KSecSHA1 and KSecHMACSHA1 without forgetting the registered functions,
// so passing false brings them back into use. KSecSHA256 does not consult this switch.
void KSecSHA1BuiltIn(bool BuiltIn)
{
  __KSecSHA1OwnCode.store(BuiltIn);
}

void KSecSHA1(const unsigned char *Data, size_t Len, unsigned char Digest[KSHA1_DIGEST_SIZE])
{
  const ksecdigestfn_t Lib = __KSecLibSHA1.load(std::memory_order_relaxed);
  // A library function that returns false has not done the job; the built-in code then hashes the
  // same input from the start and writes Digest itself.
  if (Lib != nullptr && !__KSecSHA1OwnCode.load(std::memory_order_relaxed) && Lib(Data, Len, Digest))
    return;
  SHA1_CTX C;

  __KSecSHA1Init(&C);
  __KSecSHA1Update(&C, Data, Len);
  __KSecSHA1Final(Digest, &C);
}

// -- SHA-256 (FIPS 180-4)

static const uint32_t __KSecSHA256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// N must lie between 1 and 31, as in __Rol32.
static inline uint32_t __Ror32(uint32_t V, int N)
{
  return (V >> N) | (V << (32 - N));
}

// Mixes one 64-byte block into State.
static void __KSecSHA256Transform(uint32_t State[8], const unsigned char *Block)
{
  uint32_t W[64];
  for (int t = 0; t < 16; t++)
    W[t] = __Load32(Block + 4 * t);
  // Each new word depends on words 2, 7, 15 and 16 places back, so the expansion has to run
  // upwards from 16.
  for (int t = 16; t < 64; t++) {
    const uint32_t S0 = __Ror32(W[t - 15], 7) ^ __Ror32(W[t - 15], 18) ^ (W[t - 15] >> 3);
    const uint32_t S1 = __Ror32(W[t - 2], 17) ^ __Ror32(W[t - 2], 19) ^ (W[t - 2] >> 10);
    W[t] = W[t - 16] + S0 + W[t - 7] + S1;
  }
  uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
  uint32_t E = State[4], F = State[5], G = State[6], H = State[7];
  // T1 and T2 are computed from the old words before any of them moves. The moves then run from H
  // back to A so that each value is read before it is overwritten.
  for (int t = 0; t < 64; t++) {
    const uint32_t T1 = H + (__Ror32(E, 6) ^ __Ror32(E, 11) ^ __Ror32(E, 25)) + ((E & F) ^ (~E & G)) +
                        __KSecSHA256K[t] + W[t];
    const uint32_t T2 = (__Ror32(A, 2) ^ __Ror32(A, 13) ^ __Ror32(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
}

// Hashes the whole message in one call, with no context kept between calls. The library function
// is tried first, and the built-in code takes over when there is none or it returns false.
void KSecSHA256(const unsigned char *Data, size_t Len, unsigned char Digest[KSHA256_DIGEST_SIZE])
{
  const ksecdigestfn_t Lib = __KSecLibSHA256.load(std::memory_order_relaxed);
  if (Lib != nullptr && Lib(Data, Len, Digest))
    return;
  uint32_t State[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Must be computed before the loop below, which counts Len down to the remainder.
  const uint64_t Bits = static_cast<uint64_t>(Len) * 8;
  for (; Len >= 64; Data += 64, Len -= 64)
    __KSecSHA256Transform(State, Data);
  // The last bytes, the 0x80 mark and the bit length: one block, or two when they do not fit.
  unsigned char Tail[128] = {};
  if (Len > 0)
    memcpy(Tail, Data, Len);
  Tail[Len] = 0x80;
  // One byte for the mark and eight for the length must fit behind the data: 55 remaining bytes
  // need 55 + 9 = 64 and take one block, 56 need 65 and take two. Tail starts zeroed, so the gap
  // in between is already correct padding.
  const size_t Blocks = (Len + 1 + 8 <= 64) ? 1 : 2;
  __Store64(Tail + 64 * Blocks - 8, Bits);
  for (size_t B = 0; B < Blocks; B++)
    __KSecSHA256Transform(State, Tail + 64 * B);
  for (int i = 0; i < 8; i++)
    __Store32(Digest + 4 * i, State[i]);
}

// The SHA-1 states after the key pads of Key.
static void __KSecHMACSHA1Pads(const unsigned char *Key, size_t KeyLen, SHA1_CTX *Inner,
                               SHA1_CTX *Outer)
{
  // The zero fill matters: HMAC extends a short key with zeros to a full block, and a hashed key
  // fills only the first 20 bytes.
  unsigned char KeyBlock[KSHA1_BLOCK_SIZE] = {0};
  unsigned char Pad[KSHA1_BLOCK_SIZE];

  // A key of exactly 64 bytes is used as it stands; from 65 bytes on its SHA-1 digest takes its
  // place.
  if (KeyLen > KSHA1_BLOCK_SIZE)
    KSecSHA1(Key, KeyLen, KeyBlock);
  else if (KeyLen > 0)
    memcpy(KeyBlock, Key, KeyLen);

  for (int i = 0; i < KSHA1_BLOCK_SIZE; i++)
    Pad[i] = KeyBlock[i] ^ 0x36;
  // The pad is exactly one block, so it is transformed at once and the saved state has no bytes
  // waiting in its buffer. That state depends on the key alone, which is what makes it reusable
  // for other messages.
  __KSecSHA1Init(Inner);
  __KSecSHA1Update(Inner, Pad, sizeof(Pad));

  for (int i = 0; i < KSHA1_BLOCK_SIZE; i++)
    Pad[i] = KeyBlock[i] ^ 0x5c;
  __KSecSHA1Init(Outer);
  __KSecSHA1Update(Outer, Pad, sizeof(Pad));

  __KSecWipe(KeyBlock, sizeof(KeyBlock));
  __KSecWipe(Pad, sizeof(Pad));
}

static std::atomic<ksechmacfn_t> __KSecLibHMACSHA1{nullptr};

// Null returns KSecHMACSHA1 to the built-in code.
void KSecSetLibraryHMACSHA1(ksechmacfn_t HMACSHA1)
{
  __KSecLibHMACSHA1.store(HMACSHA1);
}

void KSecHMACSHA1(const unsigned char *Key, size_t KeyLen, const unsigned char *Data,
                  size_t DataLen, unsigned char Mac[KSHA1_DIGEST_SIZE])
{
  // When the library produces the MAC, the key cache below is neither read nor filled.
  const ksechmacfn_t Lib = __KSecLibHMACSHA1.load(std::memory_order_relaxed);
  if (Lib != nullptr && !__KSecSHA1OwnCode.load(std::memory_order_relaxed) &&
      Lib(Key, KeyLen, Data, DataLen, Mac))
    return;
  // One cache per thread, so it needs no lock.
  thread_local KSecHMACKeyCache<SHA1_CTX> Cache;
  unsigned char Inner[KSHA1_DIGEST_SIZE];
  SHA1_CTX I, O;

  // The states are copied out rather than used in place, because __KSecSHA1Final wipes the context
  // it is given and would destroy the cached one.
  if (Cache.Holds(Key, KeyLen)) {
    I = Cache.Inner;
    O = Cache.Outer;
  } else {
    __KSecHMACSHA1Pads(Key, KeyLen, &I, &O);
    if (Cache.Keep(Key, KeyLen)) {
      Cache.Inner = I;
      Cache.Outer = O;
      Cache.Valid = true;
    }
  }

  __KSecSHA1Update(&I, Data, DataLen);
  __KSecSHA1Final(Inner, &I);
  // The outer hash covers the outer pad and then the 20 raw bytes of the inner digest, so the
  // inner hash must be finished first.
  __KSecSHA1Update(&O, Inner, sizeof(Inner));
  __KSecSHA1Final(Mac, &O);

  __KSecWipe(Inner, sizeof(Inner));
}

// -- SHA-512

static const uint64_t __SHA512K[80] = {
  0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
  0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
  0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
  0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
  0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
  0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
  0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
  0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
  0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
  0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
  0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
  0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
  0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
  0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
  0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
  0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
  0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
  0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
  0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
  0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// Hashes block_nb consecutive blocks into ctx->h and leaves len and tot_len to the caller. A count
// of 0 leaves the state unchanged, which sha512_update relies on when no whole block remains.
void sha512_transf(sha512_ctx *ctx, const unsigned char *message, unsigned int block_nb)
{
  uint64_t W[80];

  for (unsigned int b = 0; b < block_nb; b++) {
    // The cast makes the offset a size_t product, so it does not wrap at 32 bits on a 64-bit
    // platform.
    const unsigned char *Block = message + (size_t)b * SHA512_BLOCK_SIZE;

    for (int t = 0; t < 16; t++)
      W[t] = __Load64(Block + 8 * t);
    for (int t = 16; t < 80; t++) {
      uint64_t S0 = __Ror64(W[t - 15], 1) ^ __Ror64(W[t - 15], 8) ^ (W[t - 15] >> 7);
      uint64_t S1 = __Ror64(W[t - 2], 19) ^ __Ror64(W[t - 2], 61) ^ (W[t - 2] >> 6);
      W[t] = W[t - 16] + S0 + W[t - 7] + S1;
    }

    // Named bb because b is already the block counter.
    uint64_t a = ctx->h[0], bb = ctx->h[1], c = ctx->h[2], d = ctx->h[3];
    uint64_t e = ctx->h[4], f = ctx->h[5], g = ctx->h[6], h = ctx->h[7];

    // As in SHA-256, T1 and T2 use the old words, and the moves from h back to a keep each value
    // until it has been read.
    for (int t = 0; t < 80; t++) {
      uint64_t T1 = h + (__Ror64(e, 14) ^ __Ror64(e, 18) ^ __Ror64(e, 41)) +
                    ((e & f) ^ (~e & g)) + __SHA512K[t] + W[t];
      uint64_t T2 = (__Ror64(a, 28) ^ __Ror64(a, 34) ^ __Ror64(a, 39)) +
                    ((a & bb) ^ (a & c) ^ (bb & c));
      h = g;
      g = f;
      f = e;
      e = d + T1;
      d = c;
      c = bb;
      bb = a;
      a = T1 + T2;
    }

    ctx->h[0] += a;
    ctx->h[1] += bb;
    ctx->h[2] += c;
    ctx->h[3] += d;
    ctx->h[4] += e;
    ctx->h[5] += f;
    ctx->h[6] += g;
    ctx->h[7] += h;
  }

  // The schedule may hold words of a key pad, as hmac_sha512_init hashes its pads through here.
  __KSecWipe(W, sizeof(W));
}

// tot_len counts the bytes already transformed and len those waiting in block, so the message
// length is the sum of the two.
void sha512_init(sha512_ctx *ctx)
{
  static const uint64_t H0[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
  };

  memcpy(ctx->h, H0, sizeof(H0));
  ctx->tot_len = 0;
  ctx->len = 0;
}

// For example, with len at 100 and 200 new bytes, 28 complete the first block, one whole block is
// hashed from the message and 44 bytes stay buffered. tot_len grows by 256, and 256 + 44 is the
// 300 bytes seen so far.
void sha512_update(sha512_ctx *ctx, const unsigned char *message, unsigned int len)
{
  if (len == 0)
    return;

  unsigned int Take = SHA512_BLOCK_SIZE - ctx->len;
  if (Take > len)
    Take = len;
  memcpy(ctx->block + ctx->len, message, Take);

  // The bytes are already in the buffer from the copy above, so only the fill level moves; tot_len
  // waits until a block is transformed.
  if (ctx->len + len < SHA512_BLOCK_SIZE) {
    ctx->len += len;
    return;
  }

  // One full block from the buffer, then whole blocks straight from the message.
  sha512_transf(ctx, ctx->block, 1);
  message += Take;
  len -= Take;

  unsigned int Blocks = len / SHA512_BLOCK_SIZE;
  sha512_transf(ctx, message, Blocks);

  unsigned int Rest = len % SHA512_BLOCK_SIZE;
  memcpy(ctx->block, message + (size_t)Blocks * SHA512_BLOCK_SIZE, Rest);
  ctx->len = Rest;
  // The extra 1 is the block completed in the buffer.
  ctx->tot_len += (uint64_t)(Blocks + 1) * SHA512_BLOCK_SIZE;
}

// Pads inside ctx->block, which therefore has to hold two blocks. It wipes the context at the end,
// so sha512_init must come before any further use.
void sha512_final(sha512_ctx *ctx, unsigned char *digest)
{
  // The length field is 128 bits; messages here stay far below 2^61 bytes.
  uint64_t Bits = (ctx->tot_len + ctx->len) * 8;
  // The mark takes 1 byte and the length field 16. With 111 buffered bytes 111 + 17 = 128 fits one
  // block; with 112 a second is needed.
  unsigned int Blocks = (ctx->len > SHA512_BLOCK_SIZE - 17) ? 2 : 1;
  unsigned int PadLen = Blocks * SHA512_BLOCK_SIZE;

  // The fill starts at the position of the mark, so it must come before the 0x80 is written. It
  // also zeroes the upper half of the length field, of which only the low 8 bytes are set below.
  memset(ctx->block + ctx->len, 0, PadLen - ctx->len);
  ctx->block[ctx->len] = 0x80;
  __Store64(ctx->block + PadLen - 8, Bits);
  sha512_transf(ctx, ctx->block, Blocks);

  for (int i = 0; i < 8; i++)
    __Store64(digest + 8 * i, ctx->h[i]);

  __KSecWipe(ctx, sizeof(*ctx));
}

void sha512(const unsigned char *message, unsigned int len, unsigned char *digest)
{
  sha512_ctx ctx;

  sha512_init(&ctx);
  sha512_update(&ctx, message, len);
  sha512_final(&ctx, digest);
}

// Prepares both hashes with their pads; hmac_sha512_update may then run any number of times before
// hmac_sha512_final. Keys longer than a block are replaced by their SHA-512 digest, and shorter
// ones are extended with zeros.
void hmac_sha512_init(hmac_sha512_ctx *ctx, const unsigned char *key, unsigned int key_size)
{
  unsigned char KeyBlock[SHA512_BLOCK_SIZE] = {0};
  unsigned char Pad[SHA512_BLOCK_SIZE];

  if (key_size > SHA512_BLOCK_SIZE)
    sha512(key, key_size, KeyBlock);
  else if (key_size > 0)
    memcpy(KeyBlock, key, key_size);

  for (int i = 0; i < SHA512_BLOCK_SIZE; i++)
    Pad[i] = KeyBlock[i] ^ 0x36;
  sha512_init(&ctx->ctx_inside);
  sha512_update(&ctx->ctx_inside, Pad, SHA512_BLOCK_SIZE);

  for (int i = 0; i < SHA512_BLOCK_SIZE; i++)
    Pad[i] = KeyBlock[i] ^ 0x5c;
  sha512_init(&ctx->ctx_outside);
  sha512_update(&ctx->ctx_outside, Pad, SHA512_BLOCK_SIZE);

  __KSecWipe(KeyBlock, sizeof(KeyBlock));
  __KSecWipe(Pad, sizeof(Pad));
}

void hmac_sha512_update(hmac_sha512_ctx *ctx, const unsigned char *message,
                        unsigned int message_len)
{
  sha512_update(&ctx->ctx_inside, message, message_len);
}

// Finishes the inner hash, feeds its digest to the outer one and returns the leading mac_size
// bytes. Both contexts are wiped on the way, so another message needs hmac_sha512_init again or
// fresh copies of the states.
void hmac_sha512_final(hmac_sha512_ctx *ctx, unsigned char *mac, unsigned int mac_size)
{
  unsigned char Inner[SHA512_DIGEST_SIZE];
  unsigned char Outer[SHA512_DIGEST_SIZE];

  sha512_final(&ctx->ctx_inside, Inner);
  sha512_update(&ctx->ctx_outside, Inner, SHA512_DIGEST_SIZE);
  sha512_final(&ctx->ctx_outside, Outer);

  // A request for more than the 64 digest bytes is cut to 64, and the rest of mac is left as it
  // was.
  if (mac_size > SHA512_DIGEST_SIZE)
    mac_size = SHA512_DIGEST_SIZE;
  memcpy(mac, Outer, mac_size);

  __KSecWipe(Inner, sizeof(Inner));
  __KSecWipe(Outer, sizeof(Outer));
}

void hmac_sha512(const unsigned char *key, unsigned int key_size, const unsigned char *message,
                 unsigned int message_len, unsigned char *mac, unsigned int mac_size)
{
  thread_local KSecHMACKeyCache<sha512_ctx> Cache;
  hmac_sha512_ctx ctx;

  // The working context gets copies, since hmac_sha512_final wipes its states and the cached ones
  // must survive for the next message.
  if (Cache.Holds(key, key_size)) {
    ctx.ctx_inside = Cache.Inner;
    ctx.ctx_outside = Cache.Outer;
  } else {
    hmac_sha512_init(&ctx, key, key_size);
    // The states have to be saved here, before the message is added, while they still depend on
    // the key alone.
    if (Cache.Keep(key, key_size)) {
      Cache.Inner = ctx.ctx_inside;
      Cache.Outer = ctx.ctx_outside;
      Cache.Valid = true;
    }
  }
  hmac_sha512_update(&ctx, message, message_len);
  hmac_sha512_final(&ctx, mac, mac_size);
}

// -- checksum wrappers

int KSecHMACTruncate(const unsigned char *Mac, int MaxLen, unsigned char *Out)
{
  // Limits the result to between 0 and 20 bytes: -5 gives 0 and 50 gives 20. The returned count is
  // what the caller must encode, as Out is not filled beyond it.
  if (MaxLen < 0)
    MaxLen = 0;
  if (MaxLen > KSHA1_DIGEST_SIZE)
    MaxLen = KSHA1_DIGEST_SIZE;
  memcpy(Out, Mac, MaxLen);
  return MaxLen;
}

// Base64 or lower-case hexadecimal of Len bytes into Out (at least 2 * Len + 1 bytes).
static void __KSecEncode(const unsigned char *In, int Len, char *Out, bool Use64)
{
  if (Use64)
    KSecCompBufTo64BitEncoding((const char *)In, Len, Out);
  else
    KSecBufToHexEncoding((const char *)In, Len, Out);
}

// MaxCSStringLen limits the bytes of the MAC before encoding, not the characters written: 10 keeps
// 10 bytes, which make 20 hexadecimal characters. DigestString is written only in two-pass mode.
int KSecHMACGetDigest(const unsigned char *CSKeyString, int CSKeyLen,
                      const unsigned char *DataString, int DataLen, char *CSString,
                      int MaxCSStringLen, char *DigestString, unsigned char TwoPass,
                      unsigned char Use64BitEncoding)
{
  if (CSString == nullptr)
    return FAILURE;

  // Set first so that CSString is a valid string before any work is done.
  CSString[0] = '\0';
  // A missing key or missing data counts as empty, and the MAC is still computed.
  if (CSKeyLen < 0 || CSKeyString == nullptr)
    CSKeyLen = 0;
  if (DataLen < 0 || DataString == nullptr)
    DataLen = 0;

  bool Use64 = (Use64BitEncoding == TRUE);
  unsigned char Hash[KSHA1_DIGEST_SIZE];

  if (TwoPass == TRUE) {
    KSecSHA1(DataString, (size_t)DataLen, Hash);
    if (DigestString != nullptr)
      __KSecEncode(Hash, KSHA1_DIGEST_SIZE, DigestString, Use64);
    // In two-pass mode the MAC covers the 20 raw bytes of the digest, not the encoded text given
    // back in DigestString.
    DataString = Hash;
    DataLen = KSHA1_DIGEST_SIZE;
  }

  unsigned char Mac[KSHA1_DIGEST_SIZE];
  unsigned char Kept[KSHA1_DIGEST_SIZE];

  KSecHMACSHA1(CSKeyString, (size_t)CSKeyLen, DataString, (size_t)DataLen, Mac);
  int KeptLen = KSecHMACTruncate(Mac, MaxCSStringLen, Kept);
  __KSecEncode(Kept, KeptLen, CSString, Use64);

  return SUCCESS;
}

int KSecHMACSHA2GetDigest(const unsigned char *CSKeyString, int CSKeyLen, const char *DataString,
                          char *CSString, char *DigestString)
{
  // Checked here as well as in the overload below, because strlen must not see a null pointer.
  if (DataString == nullptr || CSString == nullptr)
    return FAILURE;
  return KSecHMACSHA2GetDigest(CSKeyString, CSKeyLen, DataString, strlen(DataString), CSString,
                               DigestString);
}

// Signs the raw SHA-512 digest of the data rather than the data itself. Taking an explicit length
// lets the data contain zero bytes, where the overload above stops at the first one.
int KSecHMACSHA2GetDigest(const unsigned char *CSKeyString, int CSKeyLen, const char *Data,
                          size_t DataLen, char *CSString, char *DigestString)
{
  // sha512 takes an unsigned int length, so a larger DataLen would be cut by the cast and only
  // part of the data hashed.
  if (Data == nullptr || CSString == nullptr || DataLen > UINT_MAX)
    return FAILURE;

  if (CSKeyLen < 0 || CSKeyString == nullptr)
    CSKeyLen = 0;

  unsigned char Hash[SHA512_DIGEST_SIZE];
  unsigned char Mac[SHA512_DIGEST_SIZE];
  std::string Text;

  sha512((const unsigned char *)Data, (unsigned int)DataLen, Hash);

  if (DigestString != nullptr) {
    KSecBufTo64BitEncoding((const char *)Hash, SHA512_DIGEST_SIZE, Text);
    KUStrCpy(DigestString, Text.c_str(), KMAX_LINE);
  }

  hmac_sha512(CSKeyString, (unsigned int)CSKeyLen, Hash, SHA512_DIGEST_SIZE, Mac,
              SHA512_DIGEST_SIZE);
  KSecBufTo64BitEncoding((const char *)Mac, SHA512_DIGEST_SIZE, Text);
  KUStrCpy(CSString, Text.c_str(), KMAX_LINE);

  return SUCCESS;
}
