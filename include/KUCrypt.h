// AES-128-CBC encryption of message-bus payloads under a shared key: the AES key is the
// first 16 bytes of the key, the initialisation vector the MD5 digest of the whole key, the
// padding PKCS #7 (1 to 16 bytes, each holding the padding length). Peers read exactly these
// bytes. State lives on the caller's stack: any thread. Nothing here logs the key.
#pragma once

// Ciphertext size of DataSize bytes of plain text: the next multiple of 16 above DataSize
// (a full block of padding when DataSize is a multiple of 16).
int KSecAESCipherSize(int DataSize);

// Writes KSecAESCipherSize(dataSize) bytes of ciphertext into encryptedData. The key must
// hold at least 16 bytes (keySize >= 16). SUCCESS; FAILURE for null arguments, a negative
// size, a short key or a failure of the cipher library (nothing useful is then written).
int KSecAESEncryption(char *encryptedData, const char *dataToEncrypt, int dataSize,
                      const char *key, int keySize);

// Decrypts dataSize bytes (a positive multiple of 16) into decryptedData (dataSize bytes)
// and terminates the plain text in front of the padding. FAILURE, with decryptedData
// emptied, for null arguments, a short key, a bad size, or padding that is not 1 to 16
// bytes each holding its length (a wrong key or damaged data).
int KSecAESDecryption(char *decryptedData, const char *dataToDecrypt, int dataSize,
                      const char *key, int keySize);
