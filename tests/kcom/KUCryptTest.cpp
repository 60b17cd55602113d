#include "KUCrypt.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kuvo-base.h"

namespace {

const char BusKey[] = "0123456789abcdef"; // the 16-byte shared key of the message bus

std::string Hex(const std::string &S)
{
  static const char D[] = "0123456789abcdef";
  std::string H;
  for (unsigned char C : S) {
    H += D[C >> 4];
    H += D[C & 0xf];
  }
  return H;
}

std::string Encrypt(const std::string &Plain, const char *K = BusKey, int KeySize = 16)
{
  std::vector<char> Out(Plain.size() + 32, '#');
  EXPECT_EQ(SUCCESS, KSecAESEncryption(Out.data(), Plain.data(), (int)Plain.size(), K, KeySize));
  return std::string(Out.data(), KSecAESCipherSize((int)Plain.size()));
}

} // namespace

TEST(KSecAESEncryption, CiphertextGrowsToTheNextBlock)
{
  struct Row { int In, Want; };
  const Row Rows[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    EXPECT_EQ(R.Want, KSecAESCipherSize(R.In));
    std::vector<char> Out(R.Want + 16, '#');
    std::string Plain(R.In, 'p');
    ASSERT_EQ(SUCCESS, KSecAESEncryption(Out.data(), Plain.data(), R.In, BusKey, 16));
    EXPECT_EQ('#', Out[R.Want]) << "wrote past the ciphertext";
  }
}

// Expected bytes from the cipher library's command line: AES-128-CBC, key = the first 16 bytes,
// IV = MD5 of the key, PKCS #7 padding.
TEST(KSecAESEncryption, WritesTheBytesPeersExpect)
{
  EXPECT_EQ("539573dfd43f8cee63ad965f5a332846473eb14c0010b417735eb20478c76688",
            Hex(Encrypt("hello, message bus")));
  EXPECT_EQ("d422386a0f28d581688b8e2f03ae9d0b68ef7234867991e2539fe92dec919145",
            Hex(Encrypt("0123456789abcdef")));
}

TEST(KSecAESDecryption, RestoresAndTerminatesTheText)
{
  for (const std::string &Plain :
       {std::string(""), std::string("x"), std::string(15, 'a'), std::string(16, 'b'),
        std::string("a longer message that spans several blocks of the cipher")}) {
    SCOPED_TRACE(Plain.size());
    std::string C = Encrypt(Plain);
    std::vector<char> Out(C.size(), '#');
    ASSERT_EQ(SUCCESS, KSecAESDecryption(Out.data(), C.data(), (int)C.size(), BusKey, 16));
    EXPECT_STREQ(Plain.c_str(), Out.data());
  }
}

TEST(KSecAESDecryption, RefusesBadPaddingAndSizes)
{
  std::vector<char> Out(64, '#');

  // The first block alone of a two-block ciphertext decrypts to the data block, whose last
  // byte is no padding length: 'f' (102), then 2 after a 7.
  std::string C = Encrypt("0123456789abcdef");
  EXPECT_EQ(FAILURE, KSecAESDecryption(Out.data(), C.data(), 16, BusKey, 16));
  EXPECT_EQ('\0', Out[0]);

  std::string Bad = std::string(14, 'x') + "\x07\x02";
  C = Encrypt(Bad);
  EXPECT_EQ(FAILURE, KSecAESDecryption(Out.data(), C.data(), 16, BusKey, 16));

  C = Encrypt("hello");
  EXPECT_EQ(FAILURE, KSecAESDecryption(Out.data(), C.data(), 15, BusKey, 16)) << "not whole blocks";
  EXPECT_EQ(FAILURE, KSecAESDecryption(Out.data(), C.data(), 0, BusKey, 16));
  EXPECT_EQ(FAILURE, KSecAESDecryption(Out.data(), C.data(), 16, BusKey, 15)) << "short key";
  EXPECT_EQ(FAILURE, KSecAESDecryption(Out.data(), nullptr, 16, BusKey, 16));
  EXPECT_EQ(FAILURE, KSecAESDecryption(nullptr, C.data(), 16, BusKey, 16));
}

TEST(KSecAESEncryption, KeyBeyondSixteenBytesStillShapesTheIV)
{
  // The AES key is the first 16 bytes, but the IV is the MD5 of all keySize bytes.
  std::string Long = std::string(BusKey) + "tail";
  std::string A = Encrypt("same text", BusKey, 16);
  std::string B = Encrypt("same text", Long.c_str(), (int)Long.size());
  EXPECT_NE(A, B);

  std::vector<char> Out(B.size());
  ASSERT_EQ(SUCCESS,
            KSecAESDecryption(Out.data(), B.data(), (int)B.size(), Long.c_str(), (int)Long.size()));
  EXPECT_STREQ("same text", Out.data());

  std::vector<char> C(32);
  EXPECT_EQ(FAILURE, KSecAESEncryption(C.data(), "x", 1, "short", 5));
  EXPECT_EQ(FAILURE, KSecAESEncryption(C.data(), "x", -1, BusKey, 16));
}
