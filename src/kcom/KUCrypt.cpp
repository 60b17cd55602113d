// AES-128-CBC through OpenSSL's EVP interface.
#include "KUCrypt.h"

#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "kuvo-base.h"

enum { kcAESKeySize = 16, kcAESBlock = 16 };

// The IV of a key: MD5 of its keySize bytes.
static bool __KSecAESIV(const char *Key, int KeySize, unsigned char IV[kcAESBlock])
{
  unsigned int Len = 0;

  return EVP_Digest(Key, (size_t)KeySize, IV, &Len, EVP_md5(), nullptr) == 1 &&
         Len == kcAESBlock;
}

// Runs the cipher over InLen bytes into Out (OutMax bytes); padding is added when
// encrypting and checked and stripped when decrypting. OutLen receives the bytes written.
// The library may want a block more room than the result needs, so it writes to a scratch
// buffer first.
static bool __KSecAESRun(bool Encrypt, const char *In, int InLen, unsigned char *Out,
                         int OutMax, int *OutLen, const char *Key, int KeySize)
{
  unsigned char IV[kcAESBlock];
  std::vector<unsigned char> Tmp((size_t)InLen + 2 * kcAESBlock);
  bool OK = false;
  int Len1 = 0;
  int Len2 = 0;

  EVP_CIPHER_CTX *C = EVP_CIPHER_CTX_new();
  if (C == nullptr)
    return false;

  if (__KSecAESIV(Key, KeySize, IV) &&
      EVP_CipherInit_ex(C, EVP_aes_128_cbc(), nullptr, (const unsigned char *)Key, IV,
                        Encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(C, 1) == 1 &&
      EVP_CipherUpdate(C, Tmp.data(), &Len1, (const unsigned char *)In, InLen) == 1 &&
      EVP_CipherFinal_ex(C, Tmp.data() + Len1, &Len2) == 1 && Len1 + Len2 <= OutMax) {
    *OutLen = Len1 + Len2;
    memcpy(Out, Tmp.data(), (size_t)*OutLen);
    OK = true;
  }

  EVP_CIPHER_CTX_free(C);
  explicit_bzero(IV, sizeof(IV));
  explicit_bzero(Tmp.data(), Tmp.size());
  return OK;
}

int KSecAESCipherSize(int DataSize)
{
  if (DataSize < 0)
    return 0;
  return (DataSize / kcAESBlock + 1) * kcAESBlock;
}

int KSecAESEncryption(char *encryptedData, const char *dataToEncrypt, int dataSize,
                      const char *key, int keySize)
{
  if (encryptedData == nullptr || (dataToEncrypt == nullptr && dataSize > 0) || dataSize < 0 ||
      key == nullptr || keySize < kcAESKeySize)
    return FAILURE;

  int Len = 0;
  if (!__KSecAESRun(true, (dataToEncrypt != nullptr) ? dataToEncrypt : "", dataSize,
                    (unsigned char *)encryptedData, KSecAESCipherSize(dataSize), &Len, key,
                    keySize) ||
      Len != KSecAESCipherSize(dataSize))
    return FAILURE;

  return SUCCESS;
}

int KSecAESDecryption(char *decryptedData, const char *dataToDecrypt, int dataSize,
                      const char *key, int keySize)
{
  if (decryptedData == nullptr)
    return FAILURE;
  if (dataSize > 0)
    decryptedData[0] = '\0';
  if (dataToDecrypt == nullptr || dataSize <= 0 || dataSize % kcAESBlock != 0 ||
      key == nullptr || keySize < kcAESKeySize)
    return FAILURE;

  // The library checks that the last byte p is 1 to 16 and that the last p bytes all hold
  // p; the plain text (dataSize - p bytes) is copied out only then.
  int Len = 0;
  if (!__KSecAESRun(false, dataToDecrypt, dataSize, (unsigned char *)decryptedData, dataSize,
                    &Len, key, keySize) ||
      Len < 0 || Len >= dataSize)
    return FAILURE;

  decryptedData[Len] = '\0';
  return SUCCESS;
}
