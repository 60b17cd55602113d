/*
 * Checks the SHA-1, SHA-256, SHA-512 and HMAC functions in two ways: against fixed published
 * vectors, and against OpenSSL's results for generated input. Small helpers turn strings into byte
 * pointers and digests into lower-case hex, so that most comparisons are between readable strings.
 * Several tests choose which implementation answers, by registering library functions or by
 * switching to the built-in SHA-1. Those choices outlive the call that makes them, so a test that
 * changes them sets them back before it ends, and a new test must do the same.
 */
#include "KUSHA.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "KSecLib.h"
#include "kuvo-base.h"

namespace {

// Takes unsigned bytes so that the shift yields an index from 0 to 15: 0xa9 gives D[10] and D[9],
// written "a9". The length is explicit because a digest may contain zero bytes.
std::string Hex(const unsigned char *P, size_t Len)
{
  static const char D[] = "0123456789abcdef";
  std::string S;
  for (size_t i = 0; i < Len; i++) {
    S += D[P[i] >> 4];
    S += D[P[i] & 0xf];
  }
  return S;
}

// Values such as 0xaa do not fit a signed char; the cast keeps the bit pattern, and U() later
// reads the same byte back as 0xaa.
std::string Repeat(unsigned char C, size_t N)
{
  return std::string(N, (char)C);
}

std::string Bytes(std::initializer_list<int> L)
{
  std::string S;
  for (int V : L)
    S += (char)V;
  return S;
}

// The pointer borrows the string's storage and is valid only as long as the string lives. A
// temporary, as in U(std::string("k")), lasts to the end of the full expression, which is enough
// for a call but not for keeping the pointer in a variable.
const unsigned char *U(const std::string &S)
{
  return (const unsigned char *)S.data();
}

// The reference digest of the cipher library.
std::string EVPHex(const EVP_MD *MD, const std::string &Data)
{
  // Sized for the largest digest OpenSSL can return. EVP_Digest stores the real length in Len, so
  // SHA-1 gives 40 hex digits from the same buffer that gives 128 for SHA-512.
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  EVP_Digest(Data.data(), Data.size(), Out, &Len, MD, nullptr);
  return Hex(Out, Len);
}

// The result comes from whichever SHA-256 implementation is registered at the time of the call, so
// callers set the hooks first and use this one helper for each of them.
std::string Sha256Hex(const std::string &Data)
{
  unsigned char D[KSHA256_DIGEST_SIZE];
  KSecSHA256(U(Data), Data.size(), D);
  return Hex(D, sizeof(D));
}

// A library digest that always fails: the own code must hash instead.
bool FailingDigest(const unsigned char *, size_t, unsigned char *)
{
  // The output buffer is left unwritten, so a correct digest after this call cannot have come from
  // here.
  return false;
}

// Random bytes of every length from 0 to Max.
std::vector<std::string> RandomMessages(size_t Max, unsigned Seed)
{
  // A fixed seed makes a failure repeatable, since the standard defines the sequence mt19937
  // produces.
  std::mt19937 Rng(Seed);
  // Holds Max + 1 messages, and the index of a message equals its length: element 55 has 55 bytes.
  // Callers that pick by index thereby pick a length.
  std::vector<std::string> Out;
  for (size_t Len = 0; Len <= Max; Len++) {
    std::string In(Len, '\0');
    for (char &C : In)
      C = static_cast<char>(Rng() & 0xff);
    Out.push_back(In);
  }
  return Out;
}

std::string Sha1Hex(const std::string &Data)
{
  unsigned char D[KSHA1_DIGEST_SIZE];
  KSecSHA1(U(Data), Data.size(), D);
  return Hex(D, sizeof(D));
}

std::string Sha512Hex(const std::string &Data)
{
  unsigned char D[SHA512_DIGEST_SIZE];
  sha512(U(Data), (unsigned int)Data.size(), D);
  return Hex(D, sizeof(D));
}

} // namespace

TEST(KSecSHA1, ReproducesFIPSExamples)
{
  struct Row { const char *Name; std::string In; const char *Want; };
  // SHA-1 padding adds at least 9 bytes (a marker and the 8-byte length). The 56-byte message
  // needs 65 and so spills into a second 64-byte block. A million bytes are exactly 15625 blocks,
  // which leaves the padding a block of its own.
  const Row Rows[] = {
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // One side is a std::string, so this compares text. Where both sides are char pointers or
    // arrays, EXPECT_EQ would compare addresses, and the tests further down use EXPECT_STREQ.
    EXPECT_EQ(R.Want, Sha1Hex(R.In));
  }
}

// Every length across several blocks, random bytes, whole and in uneven pieces: the same
// digest as the cipher library's.
TEST(KSecSHA1, MatchesTheCipherLibraryAtEveryLengthAndSplit)
{
  // One generator supplies both the message bytes and the split sizes, so an extra draw anywhere
  // changes all the cases after it.
  std::mt19937 Rng(20261217);
  for (size_t Len = 0; Len <= 300; Len++) {
    std::string In(Len, '\0');
    for (char &C : In)
      C = static_cast<char>(Rng() & 0xff);
    SCOPED_TRACE(Len);
    const std::string Want = EVPHex(EVP_sha1(), In);
    EXPECT_EQ(Want, Sha1Hex(In));
    SHA1_CTX C;
    __KSecSHA1Init(&C);
    // For an empty message the loop makes no update at all, so Final must give the right digest
    // straight after Init.
    for (size_t At = 0; At < Len;) {
      // Pieces are 1 to 70 bytes, cut to what remains. The minimum of 1 guarantees progress, and
      // sizes above 64 let one update cover a whole block and more.
      const size_t Take = std::min<size_t>(Len - At, 1 + Rng() % 70);
      __KSecSHA1Update(&C, U(In) + At, Take);
      At += Take;
    }
    unsigned char D[KSHA1_DIGEST_SIZE];
    // The digest comes first and the context second, the reverse of sha512_final.
    __KSecSHA1Final(D, &C);
    EXPECT_EQ(Want, Hex(D, sizeof(D)));
  }
}

// A process that chose the built-in code (the client programs) gets the library's digest.
TEST(KSecSHA1, BuiltInChoiceGivesTheLibrarysDigest)
{
  std::mt19937 Rng(4242);
  // The lengths sit on the padding edges: 55 + 9 bytes fill one 64-byte block exactly, while 56 +
  // 9 need two. 4096 is 64 whole blocks.
  for (size_t Len : {0, 1, 55, 56, 64, 65, 1000, 4096}) {
    std::string In(Len, '\0');
    for (char &C : In)
      C = static_cast<char>(Rng() & 0xff);
    SCOPED_TRACE(Len);
    const std::string Want = EVPHex(EVP_sha1(), In);
    KSecSHA1BuiltIn(true);
    const std::string Got = Sha1Hex(In);
    // The choice is switched off again as soon as the digest is taken, before the comparison.
    KSecSHA1BuiltIn(false);
    EXPECT_EQ(Want, Got);
  }
}

TEST(KSecSHA256, ReproducesFIPSExamples)
{
  // Clears both hooks so that these vectors exercise the own code, whatever was registered before.
  KSecSetLibraryDigests(nullptr, nullptr);
  struct Row {
    const char *Name;
    std::string In, Want;
  };
  const Row Rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", Repeat('a', 1000000),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Sha256Hex(R.In));
  }
}

// Every length across several blocks (the one- and two-block padding edges at 55 and 56
// bytes among them): the own code, the registered library and a failing library all give the
// cipher library's digest, for SHA-1 and SHA-256.
TEST(KSecSHA256, EveryRoadGivesTheCipherLibrarysDigest)
{
  // With Library set, the two function fields are ignored and KSecUseCipherLibrary does the
  // registering; otherwise the fields are registered as they stand, and null means no hook.
  struct Road {
    const char *Name;
    ksecdigestfn_t SHA1, SHA256;
    bool Library;
  };
  const Road Roads[] = {
      {"own code", nullptr, nullptr, false},
      {"registered library", nullptr, nullptr, true},
      {"failing library", FailingDigest, FailingDigest, false},
  };
  // Built once, so that each road hashes the same 301 messages.
  const std::vector<std::string> Msgs = RandomMessages(300, 20261217);
  for (const Road &R : Roads) {
    SCOPED_TRACE(R.Name);
    if (R.Library)
      KSecUseCipherLibrary();
    else
      KSecSetLibraryDigests(R.SHA1, R.SHA256);
    for (const std::string &In : Msgs) {
      SCOPED_TRACE(In.size());
      EXPECT_EQ(EVPHex(EVP_sha256(), In), Sha256Hex(In));
      EXPECT_EQ(EVPHex(EVP_sha1(), In), Sha1Hex(In));
    }
  }
  // The last road leaves FailingDigest registered, so the hooks must be cleared here.
  KSecSetLibraryDigests(nullptr, nullptr);
}

// A registered digest that succeeds is the answer (the own code does not run after it); the
// SHA-1 hook serves KSecSHA1 and the SHA-256 hook KSecSHA256, unless the process chose the
// own SHA-1 code.
TEST(KSecSHA256, ARegisteredDigestThatSucceedsIsTheAnswer)
{
  // Static, so that the two lambdas below can use it without capturing it.
  static const auto Marked = [](unsigned char Mark, size_t Len, unsigned char *D) {
    memset(D, Mark, Len);
    return true;
  };
  // The two marks differ so that swapped hooks would show. The expected texts are 40 times "1" for
  // SHA-1 and 64 times "2" for SHA-256.
  KSecSetLibraryDigests([](const unsigned char *, size_t, unsigned char *D) { return Marked(0x11, KSHA1_DIGEST_SIZE, D); },
                        [](const unsigned char *, size_t, unsigned char *D) { return Marked(0x22, KSHA256_DIGEST_SIZE, D); });
  EXPECT_EQ(Hex(U(Repeat(0x11, KSHA1_DIGEST_SIZE)), KSHA1_DIGEST_SIZE), Sha1Hex("abc"));
  EXPECT_EQ(Hex(U(Repeat(0x22, KSHA256_DIGEST_SIZE)), KSHA256_DIGEST_SIZE), Sha256Hex("abc"));
  // The SHA-1 hook is still registered here, yet the real digest is expected: the process's own
  // choice outranks the hook.
  KSecSHA1BuiltIn(true);
  EXPECT_EQ(EVPHex(EVP_sha1(), "abc"), Sha1Hex("abc"));
  KSecSHA1BuiltIn(false);
  KSecSetLibraryDigests(nullptr, nullptr);
  // With the hooks gone the real digest must return, which shows that passing null takes effect at
  // once.
  EXPECT_EQ(EVPHex(EVP_sha256(), "abc"), Sha256Hex("abc"));
}

TEST(sha512, ReproducesFIPSExamples)
{
  struct Row { const char *Name; std::string In; const char *Want; };
  // SHA-512 works on 128-byte blocks and pads with at least 17 bytes. The second message has 112
  // bytes, so 129 are needed and a second block follows.
  const Row Rows[] = {
    {"one block", "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"two blocks",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
     "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"empty", "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Sha512Hex(R.In));
  }
}

// Every length around the block and padding boundaries, fed in uneven chunks, agrees with the
// cipher library.
TEST(sha512, ChunkedUpdatesMatchReferenceAtEveryBoundary)
{
  std::mt19937 Gen(7);
  for (size_t Len = 0; Len <= 300; Len++) {
    SCOPED_TRACE(Len);
    std::string Data(Len, '\0');
    for (char &C : Data)
      C = (char)(Gen() & 0xff);

    std::string Want512 = EVPHex(EVP_sha512(), Data);
    std::string Want1 = EVPHex(EVP_sha1(), Data);

    sha512_ctx C512;
    SHA1_CTX C1;
    sha512_init(&C512);
    __KSecSHA1Init(&C1);
    // The step runs 1, 4, 13, 40, 121, 164, and P advances by the old step before the next is
    // worked out. For 300 bytes the chunks start at 0, 1, 5, 18, 58 and 179; the last is cut from
    // 164 to 121 bytes by the min below.
    for (size_t P = 0, Step = 1; P < Len; P += Step, Step = Step * 3 % 200 + 1) {
      size_t N = std::min(Step, Len - P);
      sha512_update(&C512, U(Data) + P, (unsigned int)N);
      __KSecSHA1Update(&C1, U(Data) + P, N);
    }
    unsigned char D512[SHA512_DIGEST_SIZE];
    unsigned char D1[KSHA1_DIGEST_SIZE];
    sha512_final(&C512, D512);
    __KSecSHA1Final(D1, &C1);

    EXPECT_EQ(Want512, Hex(D512, sizeof(D512)));
    EXPECT_EQ(Want1, Hex(D1, sizeof(D1)));
  }
}

TEST(KSecHMACSHA1, ReproducesRFC2202Vectors)
{
  struct Row { const char *Name; std::string Key, Data; const char *Want; };
  // Cases 6 and 7 use 80-byte keys, longer than SHA-1's 64-byte block, so the key is first
  // replaced by its 20-byte digest.
  const Row Rows[] = {
    {"case 1", Repeat(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"case 2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"case 3", Repeat(0xaa, 20), Repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"case 4",
     Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
            24, 25}),
     Repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"case 5", Repeat(0x0c, 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"case 6: key hashed first", Repeat(0xaa, 80),
     "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"case 7", Repeat(0xaa, 80),
     "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unsigned char Mac[KSHA1_DIGEST_SIZE];
    KSecHMACSHA1(U(R.Key), R.Key.size(), U(R.Data), R.Data.size(), Mac);
    EXPECT_EQ(R.Want, Hex(Mac, sizeof(Mac)));
  }
}

TEST(hmac_sha512, ReproducesRFC4231Vectors)
{
  struct Row { const char *Name; std::string Key, Data; unsigned int MacSize; const char *Want; };
  const Row Rows[] = {
    {"case 1", Repeat(0x0b, 20), "Hi There", 64,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
     "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"case 2", "Jefe", "what do ya want for nothing?", 64,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"case 3", Repeat(0xaa, 20), Repeat(0xdd, 50), 64,
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
     "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {"case 4",
     Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
            24, 25}),
     Repeat(0xcd, 50), 64,
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
     "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {"case 5: truncated to 128 bits", Repeat(0x0c, 20), "Test With Truncation", 16,
     "415fad6271580a531d4179bc891d87a6"},
    {"case 6: 131-byte key hashed first", Repeat(0xaa, 131),
     "Test Using Larger Than Block-Size Key - Hash Key First", 64,
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
     "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {"case 7", Repeat(0xaa, 131),
     "This is a test using a larger than block-size key and a larger than block-size data. "
     "The key needs to be hashed before being used by the HMAC algorithm.",
     64,
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
     "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unsigned char Mac[SHA512_DIGEST_SIZE];
    // The fill makes a write beyond the requested size visible: with a MacSize of 16, Mac[16] must
    // still be 0xee afterwards.
    memset(Mac, 0xee, sizeof(Mac));
    hmac_sha512(U(R.Key), (unsigned int)R.Key.size(), U(R.Data), (unsigned int)R.Data.size(),
                Mac, R.MacSize);
    EXPECT_EQ(R.Want, Hex(Mac, R.MacSize));
    // For a full 64-byte MAC there is no byte after the end to look at; Mac[64] would lie outside
    // the array.
    if (R.MacSize < sizeof(Mac)) {
      EXPECT_EQ(0xee, Mac[R.MacSize]) << "wrote past mac_size";
    }
  }
}

// A key of exactly one block is used as it is; one byte more and it is hashed first.
TEST(hmac_sha512, KeyOfBlockSizeIsUsedAndLongerKeyIsHashed)
{
  struct Row { const char *Name; size_t KeyLen; const char *Want; };
  const Row Rows[] = {
    {"128-byte key", 128,
     "db04d9938a8d5907b086db1c4e27fe17e411ff7838ba34cb637c71c615da1754"
     "daea85c8b767b292308dab57d7d20dcc0246bcb1bc17768b2d8c3c599033224b"},
    {"129-byte key", 129,
     "48ed477b73b51bf22331430060e7fbd4dbb78255981b90eb99a18292a619037b"
     "8f640303759053f8a383544dfaf5370b83b8a27d5c4368c792c6199e38222630"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Key(R.KeyLen, 'k');
    unsigned char Mac[SHA512_DIGEST_SIZE];
    // 7 is the length of "payload". The temporary string lives until the call returns.
    hmac_sha512(U(Key), (unsigned int)Key.size(), U(std::string("payload")), 7, Mac, 64);
    EXPECT_EQ(R.Want, Hex(Mac, sizeof(Mac)));
  }
}

// A thread keeps the key pads of the last key it used: every change of key (same length one
// byte apart, empty, hashed long keys, keys too long to keep, the same buffer rewritten in
// place) must give the MAC of the new key, checked against OpenSSL's HMAC.
TEST(KSecHMACSHA1, KeyChangesBetweenMessagesGiveEachKeysMAC)
{
  const std::string A = "site-key-A";
  std::string B = A;
  B.back() = 'B';
  // Neighbours are chosen as pairs: the same key again, a key of equal length differing in the
  // last byte, and a return to an earlier key. Comparing only lengths, or only the first bytes,
  // would pick the wrong pads.
  const std::vector<std::string> Keys = {A,   A, B, A, "", "", Repeat(0xaa, 80), Repeat(0xab, 80),
                                         Repeat(0x11, 300), Repeat(0x11, 300), A, B};
  const std::string Data = "<Body><Request action=\"query\"/></Body>";
  std::string InPlace = A;
  // Twelve listed keys plus two rounds on InPlace give fourteen rounds.
  for (size_t i = 0; i < Keys.size() + 2; i++) {
    SCOPED_TRACE(i);
    // The last two rounds reuse one buffer whose bytes change between the calls.
    const std::string &K = (i < Keys.size()) ? Keys[i] : InPlace;
    unsigned char Want1[EVP_MAX_MD_SIZE], Want512[EVP_MAX_MD_SIZE];
    unsigned int Len1 = 0, Len512 = 0;
    ASSERT_NE(nullptr, HMAC(EVP_sha1(), K.data(), (int)K.size(), U(Data), Data.size(), Want1, &Len1));
    ASSERT_NE(nullptr, HMAC(EVP_sha512(), K.data(), (int)K.size(), U(Data), Data.size(), Want512,
                            &Len512));
    unsigned char Mac1[KSHA1_DIGEST_SIZE], Mac512[SHA512_DIGEST_SIZE];
    KSecHMACSHA1(U(K), K.size(), U(Data), Data.size(), Mac1);
    hmac_sha512(U(K), (unsigned int)K.size(), U(Data), (unsigned int)Data.size(), Mac512, 64);
    EXPECT_EQ(Hex(Want1, Len1), Hex(Mac1, sizeof(Mac1)));
    EXPECT_EQ(Hex(Want512, Len512), Hex(Mac512, sizeof(Mac512)));
    // Turns "site-key-A" into "Site-key-A" after round 12. Round 13 then passes the same address
    // and length with other bytes, so recognising a key by its pointer would give the old MAC.
    if (i >= Keys.size())
      InPlace[0] ^= 0x20;
  }
}

// Every road of HMAC-SHA-1 (own code, the registered library, a failing library, the process's
// choice of its own SHA-1 code) gives the cipher library's HMAC, for keys below, at and above
// the block size and above the kept-key size, messages around the block edges, and keys that
// change between messages (the library road keeps the last key's pads per thread).
TEST(KSecHMACSHA1, EveryRoadGivesTheCipherLibrarysMAC)
{
  // Fn counts only when Library is false, while BuiltIn is applied on each road, so the last one
  // has a registered library that must not change the result.
  struct Road {
    const char *Name;
    ksechmacfn_t Fn;
    bool Library, BuiltIn;
  };
  static const ksechmacfn_t Failing = [](const unsigned char *, size_t, const unsigned char *,
                                         size_t, unsigned char *Mac) {
    // Writes a wrong MAC before reporting failure, so the own code has to overwrite all 20 bytes.
    memset(Mac, 0x5a, KSHA1_DIGEST_SIZE);
    return false;
  };
  const Road Roads[] = {
      {"own code", nullptr, false, false},
      {"registered library", nullptr, true, false},
      {"failing library", Failing, false, false},
      {"library registered, own code chosen", nullptr, true, true},
  };
  // 64 bytes is the longest key used unhashed, and 65 the shortest one hashed. "Jefe" comes back
  // at the end, after other keys have taken its place.
  const std::vector<std::string> Keys = {"",
                                         "Jefe",
                                         Repeat(0x0b, 20),
                                         Repeat(0x0c, 20),
                                         Repeat(0x41, 64),
                                         Repeat(0x42, 65),
                                         Repeat(0xaa, 80),
                                         Repeat(0x11, 256),
                                         Repeat(0x11, 257),
                                         Repeat(0x12, 300),
                                         "Jefe"};
  const std::vector<std::string> Msgs = RandomMessages(140, 20261228);
  for (const Road &R : Roads) {
    SCOPED_TRACE(R.Name);
    if (R.Library)
      KSecUseCipherLibrary();
    else
      KSecSetLibraryHMACSHA1(R.Fn);
    KSecSHA1BuiltIn(R.BuiltIn);
    // Starts at 0, 7, up to 140. With the offsets K + Twice from 0 to 11 added, each message
    // length from 0 to 140 is still reached.
    for (size_t M = 0; M < Msgs.size(); M += 7) {
      for (size_t K = 0; K < Keys.size(); K++) {
        // Each key twice in a row, then the next: the kept pads are used and replaced.
        for (int Twice = 0; Twice < 2; Twice++) {
          const std::string &Key = Keys[K];
          // The message changes even when the key repeats, so reusing the pads must not carry over
          // anything from the previous message. The modulo wraps at 141: 140 + 10 + 1 gives
          // message 10.
          const std::string &In = Msgs[(M + K + Twice) % Msgs.size()];
          SCOPED_TRACE("key " + std::to_string(K) + ", message " + std::to_string(In.size()));
          unsigned char Want[EVP_MAX_MD_SIZE];
          unsigned int WantLen = 0;
          ASSERT_NE(nullptr, HMAC(EVP_sha1(), Key.data(), static_cast<int>(Key.size()), U(In),
                                  In.size(), Want, &WantLen));
          unsigned char Mac[KSHA1_DIGEST_SIZE];
          KSecHMACSHA1(U(Key), Key.size(), U(In), In.size(), Mac);
          EXPECT_EQ(Hex(Want, WantLen), Hex(Mac, sizeof(Mac)));
        }
      }
    }
  }
  KSecSHA1BuiltIn(false);
  KSecSetLibraryHMACSHA1(nullptr);
  KSecSetLibraryDigests(nullptr, nullptr);
}

// Threads that sign at once, each under its own key and switching keys between messages,
// each get their own key's MAC: the library road's kept pads are the calling thread's alone.
TEST(KSecHMACSHA1, ThreadsSigningUnderTheirOwnKeysGetTheirKeysMAC)
{
  // Registered before the threads start and cleared only after they are joined, so the hooks do
  // not change while a thread is signing.
  KSecUseCipherLibrary();
  const std::string Data = "<Body timestamp=\"1798435718\"><Request action=\"query\"/></Body>";
  constexpr int Threads = 4;
  constexpr int Rounds = 400;
  // Each thread counts in its own element and the vector is not resized, so no lock is needed.
  std::vector<int> Wrong(Threads, 0);
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; T++) {
    // T is captured by value because the loop goes on changing it. The other variables are
    // captured by reference and outlive the threads, which are joined below.
    Pool.emplace_back([&, T] {
      // The second key is 70 bytes long, over the block size, so each thread alternates between a
      // key used directly and one that is hashed first.
      const std::string Keys[2] = {"thread-key-" + std::to_string(T), Repeat(0x30 + T, 70)};
      std::string Want[2];
      for (int K = 0; K < 2; K++) {
        unsigned char M[EVP_MAX_MD_SIZE];
        unsigned int Len = 0;
        HMAC(EVP_sha1(), Keys[K].data(), static_cast<int>(Keys[K].size()), U(Data), Data.size(),
             M, &Len);
        Want[K] = Hex(M, Len);
      }
      // R / 3 makes runs of three: rounds 0 to 2 use key 0, 3 to 5 key 1, 6 to 8 key 0 again.
      for (int R = 0; R < Rounds; R++) {
        // Runs of one key, then the other: the pads are kept and replaced within the thread.
        const int K = (R / 3) % 2;
        unsigned char Mac[KSHA1_DIGEST_SIZE];
        KSecHMACSHA1(U(Keys[K]), Keys[K].size(), U(Data), Data.size(), Mac);
        if (Hex(Mac, sizeof(Mac)) != Want[K])
          Wrong[T]++;
      }
    });
  }
  // All threads must be finished before Wrong is read.
  for (std::thread &T : Pool)
    T.join();
  for (int T = 0; T < Threads; T++)
    EXPECT_EQ(0, Wrong[T]) << "thread " << T;
  KSecSetLibraryHMACSHA1(nullptr);
  KSecSetLibraryDigests(nullptr, nullptr);
}

TEST(KSecHMACGetDigest, OnePassHexIsPlainHMAC)
{
  std::string Key = "Jefe";
  std::string Data = "what do ya want for nothing?";
  char CS[KMAX_LINE] = "junk";
  char Digest[KMAX_LINE] = "untouched";

  // The 20 is the number of MAC bytes to keep. The first flag asks for two passes, the second for
  // base64 instead of hex.
  ASSERT_EQ(SUCCESS, KSecHMACGetDigest(U(Key), 4, U(Data), (int)Data.size(), CS, 20, Digest,
                                       FALSE, FALSE));
  EXPECT_STREQ("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", CS);
  EXPECT_STREQ("untouched", Digest) << "one pass writes no digest";
}

TEST(KSecHMACGetDigest, TwoPassBase64SignsTheSHA1OfTheData)
{
  // Expected values from the cipher library's command line tools.
  std::string Key = "kuvo-test-key";
  std::string Data = "TS=1700000000 AUTH=admin DT=<Request action=\"query\"/>";
  char CS[KMAX_LINE];
  char Digest[KMAX_LINE];

  ASSERT_EQ(SUCCESS, KSecHMACGetDigest(U(Key), (int)Key.size(), U(Data), (int)Data.size(), CS,
                                       20, Digest, TRUE, TRUE));
  // 20 bytes encode to 28 base64 characters, the last one a single "=".
  EXPECT_STREQ("iysw8QEbxo14ehjaQnFDV+I7Aos=", Digest);
  EXPECT_STREQ("OhyqTNkKSwAdbDrwNennGL6whUU=", CS);

  // The same with hexadecimal output: the digest is the SHA-1 itself.
  ASSERT_EQ(SUCCESS, KSecHMACGetDigest(U(Key), (int)Key.size(), U(Data), (int)Data.size(), CS,
                                       20, Digest, TRUE, FALSE));
  EXPECT_EQ(EVPHex(EVP_sha1(), Data), Digest);
  EXPECT_EQ(40u, strlen(CS));
}

TEST(KSecHMACGetDigest, KeepsOnlyTheFirstMaxBytes)
{
  std::string Key = "Jefe";
  std::string Data = "what do ya want for nothing?";
  char CS[KMAX_LINE];

  // Ten bytes become 20 hex digits. With one pass no digest is written, so a null Digest is
  // accepted.
  KSecHMACGetDigest(U(Key), 4, U(Data), (int)Data.size(), CS, 10, nullptr, FALSE, FALSE);
  EXPECT_STREQ("effcdf6ae5eb2fa2d274", CS);
  KSecHMACGetDigest(U(Key), 4, U(Data), (int)Data.size(), CS, 99, nullptr, FALSE, FALSE);
  EXPECT_STREQ("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", CS) << "never more than 20 bytes";
}

TEST(KSecHMACSHA2GetDigest, SignsTheSHA512OfTheText)
{
  // Expected values from the cipher library's command line tools.
  std::string Key = "kuvo-test-key";
  char CS[KMAX_LINE];
  char Digest[KMAX_LINE];

  // The text is passed without a length, unlike in KSecHMACGetDigest, so it ends at its
  // terminating zero.
  ASSERT_EQ(SUCCESS, KSecHMACSHA2GetDigest(U(Key), (int)Key.size(),
                                           "TS=1700000000 AUTH=admin DT=<Request action=\"query\"/>",
                                           CS, Digest));
  EXPECT_STREQ("KjLlel28aY6gL2v0Q3snt7RQNEmAMEbDgpZhv5WiEzNHVejmr8bGpkNCWb7QFV42KAk+o9HiobqvbE+"
               "ZxyTo5Q==",
               Digest);
  EXPECT_STREQ("8nSImp1pigFCaTyPU+fkmx6qgPwPN/bWLIKwkqm4cA7objm/iHw4KP3Xyk+Si0w6PiI8qqvEPpZjdY6B"
               "tp+mlA==",
               CS);
}

TEST(KSecHMACSHA2GetDigest, EmptyTextDigestIsSHA512OfNothing)
{
  char CS[KMAX_LINE];
  char Digest[KMAX_LINE];

  ASSERT_EQ(SUCCESS, KSecHMACSHA2GetDigest(U(std::string("k")), 1, "", CS, Digest));
  EXPECT_STREQ("z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+"
               "SfaPg==",
               Digest);
  // 64 bytes are 21 groups of three and one byte over, so base64 gives 22 * 4 = 88 characters,
  // ending in "==" from index 86.
  EXPECT_EQ(88u, strlen(CS));
  EXPECT_EQ("==", std::string(CS + 86));

  // A null text is an error, whereas the empty text above is signed normally.
  EXPECT_EQ(FAILURE, KSecHMACSHA2GetDigest(U(std::string("k")), 1, nullptr, CS, Digest));
}
