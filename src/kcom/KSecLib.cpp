// The cipher library's SHA-1 and SHA-256, registered by the server (KSecUseCipherLibrary).
// Kept apart from the own hashing code so that programs that do not register it (the client
// programs) name no library function and do not load the library at start.
#include "KSecLib.h"

#include <openssl/evp.h>

#include "KUSHA.h"

namespace {

// A digest of the library, fetched once: handing EVP_Digest the built-in name fetches it
// again on every call, which costs more than hashing a short message. Null when the library
// offers none. Kept for the process's life.
const EVP_MD *__KSecEVPMD(const char *Name, const EVP_MD *(*Old)())
{
  EVP_MD *F = EVP_MD_fetch(nullptr, Name, nullptr);
  return (F != nullptr) ? F : Old();
}

// A thread's digest context, kept between messages and freed with the thread.
struct __ksecmdctx_t {
  EVP_MD_CTX *C = EVP_MD_CTX_new();
  __ksecmdctx_t() = default;
  __ksecmdctx_t(const __ksecmdctx_t &) = delete;
  __ksecmdctx_t &operator=(const __ksecmdctx_t &) = delete;
  ~__ksecmdctx_t() { EVP_MD_CTX_free(C); }
};

// The digest MD of a whole message with the calling thread's context (one a digest: a context
// keeps what its last digest set up); false when the library failed or the size is not Size.
template <int Which>
bool __KSecEVPDigest(const EVP_MD *MD, const unsigned char *Data, size_t Len,
                     unsigned char *Digest, unsigned int Size)
{
  thread_local __ksecmdctx_t Ctx;
  unsigned int N = 0;
  return Ctx.C != nullptr && MD != nullptr && EVP_DigestInit_ex(Ctx.C, MD, nullptr) == 1 &&
         EVP_DigestUpdate(Ctx.C, Data, Len) == 1 && EVP_DigestFinal_ex(Ctx.C, Digest, &N) == 1 &&
         N == Size;
}

// The library's SHA-1 of a whole message; false when the library failed.
bool __KSecEVPSHA1(const unsigned char *Data, size_t Len, unsigned char *Digest)
{
  static const EVP_MD *const MD = __KSecEVPMD("SHA1", EVP_sha1);
  return __KSecEVPDigest<1>(MD, Data, Len, Digest, KSHA1_DIGEST_SIZE);
}

// The library's SHA-256 of a whole message; false when the library failed.
bool __KSecEVPSHA256(const unsigned char *Data, size_t Len, unsigned char *Digest)
{
  static const EVP_MD *const MD = __KSecEVPMD("SHA256", EVP_sha256);
  return __KSecEVPDigest<256>(MD, Data, Len, Digest, KSHA256_DIGEST_SIZE);
}

} // namespace

void KSecUseCipherLibrary()
{
  KSecSetLibraryDigests(__KSecEVPSHA1, __KSecEVPSHA256);
}
