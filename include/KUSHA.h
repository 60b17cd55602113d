// SHA-1 (FIPS 180-1), SHA-512 (FIPS 180-2) and their keyed forms (HMAC, RFC 2104), and the
// digest wrappers of the HMAC, HMAC64 and HMACSHA2 checksum algorithms.
//
// The hashes are the system's own code, so client and server compute them the same way on
// every platform. All state lives in the caller's context records: every routine may run on
// any thread. Nothing here logs; key material left in contexts and pad blocks on the stack is
// wiped before the routines return.
#pragma once

#include <cstddef>
#include <cstdint>

#define KSHA1_DIGEST_SIZE 20
#define KSHA1_BLOCK_SIZE 64
#define SHA512_DIGEST_SIZE 64
#define SHA512_BLOCK_SIZE 128

// -- SHA-1

struct SHA1_CTX {
  uint32_t State[5];                   // running hash
  uint64_t Count;                      // bytes hashed so far
  unsigned char Buffer[KSHA1_BLOCK_SIZE]; // partial block; Count % 64 bytes are valid
};

// Starts a hash with the initial values of FIPS 180-1.
void __KSecSHA1Init(SHA1_CTX *C);
// Adds Len bytes; whole blocks go through __KSecSHA1Transform, the rest is buffered.
void __KSecSHA1Update(SHA1_CTX *C, const unsigned char *Data, size_t Len);
// Pads, writes the 20-byte digest and wipes the context.
void __KSecSHA1Final(unsigned char Digest[KSHA1_DIGEST_SIZE], SHA1_CTX *C);
// Mixes one 64-byte block into State.
void __KSecSHA1Transform(uint32_t State[5], const unsigned char Block[KSHA1_BLOCK_SIZE]);

// One-call SHA-1 of Len bytes: the cipher library's code (vector instructions where the
// processor has them) when the process registered it (KSecSetLibraryDigests), else the code
// above, which also hashes where the library fails or the process chose it
// (KSecSHA1BuiltIn). The digest is the same either way.
void KSecSHA1(const unsigned char *Data, size_t Len, unsigned char Digest[KSHA1_DIGEST_SIZE]);
// BuiltIn true: KSecSHA1 uses the code above only, so the cipher library is never set up for
// it. A short-lived program that hashes a message or two (a client program signing its
// request) saves the library's set-up, which costs more than the program's whole request
// otherwise. Process-wide; call before other threads hash.
void KSecSHA1BuiltIn(bool BuiltIn);

// -- SHA-256

#define KSHA256_DIGEST_SIZE 32

// One-call SHA-256 (FIPS 180-4) of Len bytes: the registered library's code when there is
// one and it succeeds, else this system's own. The digest is the same either way.
void KSecSHA256(const unsigned char *Data, size_t Len, unsigned char Digest[KSHA256_DIGEST_SIZE]);

// -- the cipher library's digests

// A digest of Len bytes into Digest; false when it could not be made.
using ksecdigestfn_t = bool (*)(const unsigned char *Data, size_t Len, unsigned char *Digest);
// Hands KSecSHA1 and KSecSHA256 the library's code (null: the own code only). The code here
// names no library function, so a program that never registers (the client programs) does
// not load the cipher library at start; the server registers it (KSecUseCipherLibrary).
// Process-wide; call before other threads hash.
void KSecSetLibraryDigests(ksecdigestfn_t SHA1, ksecdigestfn_t SHA256);

// An HMAC-SHA-1 of Len bytes under Key into Mac; false when it could not be made.
using ksechmacfn_t = bool (*)(const unsigned char *Key, size_t KeyLen, const unsigned char *Data,
                              size_t Len, unsigned char *Mac);
// Hands KSecHMACSHA1 the library's code (null: the own code only), as KSecSetLibraryDigests
// does for the digests. Process-wide; call before other threads sign.
void KSecSetLibraryHMACSHA1(ksechmacfn_t HMACSHA1);

// HMAC-SHA-1 (block length 64; a key longer than 64 bytes is replaced by its SHA-1): the
// registered library's code when there is one, it succeeds and the process did not choose the
// own SHA-1 code (KSecSHA1BuiltIn), else this system's own. The MAC is the same either way.
void KSecHMACSHA1(const unsigned char *Key, size_t KeyLen, const unsigned char *Data,
                  size_t DataLen, unsigned char Mac[KSHA1_DIGEST_SIZE]);

// -- SHA-512

struct sha512_ctx {
  uint64_t h[8];                             // running hash
  uint64_t tot_len;                          // bytes already processed in whole blocks
  unsigned int len;                          // bytes waiting in block (< 128)
  unsigned char block[2 * SHA512_BLOCK_SIZE]; // partial block; room for the final padding
};

struct hmac_sha512_ctx {
  sha512_ctx ctx_inside;  // inner hash, key ^ 0x36 already absorbed
  sha512_ctx ctx_outside; // outer hash, key ^ 0x5c already absorbed
};

void sha512_init(sha512_ctx *ctx);
void sha512_update(sha512_ctx *ctx, const unsigned char *message, unsigned int len);
// Pads, writes the 64-byte digest and wipes the context.
void sha512_final(sha512_ctx *ctx, unsigned char *digest);
// Processes block_nb consecutive 128-byte blocks of message.
void sha512_transf(sha512_ctx *ctx, const unsigned char *message, unsigned int block_nb);
void sha512(const unsigned char *message, unsigned int len, unsigned char *digest);

// A key longer than 128 bytes is replaced by its SHA-512.
void hmac_sha512_init(hmac_sha512_ctx *ctx, const unsigned char *key, unsigned int key_size);
void hmac_sha512_update(hmac_sha512_ctx *ctx, const unsigned char *message,
                        unsigned int message_len);
// Writes the first mac_size bytes (at most 64) of the MAC and wipes the context.
void hmac_sha512_final(hmac_sha512_ctx *ctx, unsigned char *mac, unsigned int mac_size);
void hmac_sha512(const unsigned char *key, unsigned int key_size, const unsigned char *message,
                 unsigned int message_len, unsigned char *mac, unsigned int mac_size);

// -- checksum wrappers

// The first MaxLen bytes (0 to 20) of a 20-byte HMAC: the number of bytes kept.
int KSecHMACTruncate(const unsigned char *Mac, int MaxLen, unsigned char *Out);

// HMAC-SHA-1 of DataLen bytes under the CSKeyLen-byte key into CSString, base64 when
// Use64BitEncoding is TRUE (28 characters for 20 bytes), else lower-case hexadecimal (40).
// With TwoPass TRUE the data is first replaced by its SHA-1, which is also written into
// DigestString (same encoding; skipped when DigestString is null). Only the first
// MaxCSStringLen bytes of the MAC are kept (at most 20). CSString must hold 41 bytes,
// DigestString 41. SUCCESS; FAILURE only for a null CSString.
int KSecHMACGetDigest(const unsigned char *CSKeyString, int CSKeyLen,
                      const unsigned char *DataString, int DataLen, char *CSString,
                      int MaxCSStringLen, char *DigestString, unsigned char TwoPass,
                      unsigned char Use64BitEncoding);

// The HMACSHA2 checksum: DigestString (may be null) = base64(SHA-512(DataString)),
// CSString = base64(HMAC-SHA-512(key, SHA-512(DataString))); 88 characters each, copied with
// a bound of 1024 bytes. SUCCESS; FAILURE for a null DataString or CSString.
int KSecHMACSHA2GetDigest(const unsigned char *CSKeyString, int CSKeyLen, const char *DataString,
                          char *CSString, char *DigestString);

// As above over DataLen bytes of Data (NUL bytes included; nothing past them read).
// FAILURE also for DataLen above UINT_MAX.
int KSecHMACSHA2GetDigest(const unsigned char *CSKeyString, int CSKeyLen, const char *Data,
                          size_t DataLen, char *CSString, char *DigestString);
