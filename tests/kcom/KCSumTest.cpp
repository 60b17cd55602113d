/*
 * Checks the checksum functions of the server against fixed expected values, and the external
 * commands that some algorithms run instead of computing in process. Most checks pass through the
 * helpers Checksum and Checksum2, which prefill the result buffers so that a cleared result
 * differs from an untouched one. The tests steer the code through the global KSched, so the
 * fixtures reset it around their tests, and scripts in a temporary directory play the site
 * command, munge and unmunge. A test that searches the log must open it before the call it
 * watches. The last fixture shares one real munged among its tests, which are skipped where it
 * cannot start.
 */
#include "KCSum.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KTestDir.h"
#include "KTestMunged.h"

#include "KLog.h"
#include "KUBitmap.h"
#include "KUKey.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ktest::ReadFile;

namespace {

// Not a number, so it suits the HMAC forms. Tests that expect a value from the CRC-based forms
// must pass a numeric key instead.
const char *TextKey = "kuvo-test-key";

// Truncates an existing file, so a test can replace a script that its fixture wrote. A failed
// ASSERT returns from this helper only; the calling test goes on.
void WriteScript(const std::string &Path, const std::string &Body)
{
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F << "#!/bin/sh\n" << Body;
  // Closing writes out the buffered body and gives up the write handle, without which Linux would
  // refuse to execute the file.
  F.close();
  ASSERT_EQ(0, chmod(Path.c_str(), 0755));
}

// Counts newline characters. The scripts append one line to a "count" file at each start, so the
// result is the number of times a command ran. A last line without a newline would not count.
int Lines(const std::string &Path)
{
  std::string T = ReadFile(Path);
  int N = 0;
  for (char C : T)
    N += (C == '\n');
  return N;
}

// Holds copies of the two C-string results, each cut at its first NUL, so comparing with "" tells
// whether the call cleared the buffer.
struct Sum {
  int RC;
  std::string CS, Digest;
};

// Passes the full size of Buf, so NUL bytes inside it belong to the text. The default key is
// TextKey.
Sum Checksum(const std::string &Buf, KChecksumAlgoEnum Algo, const char *Key = TextKey)
{
  // With this start value, an empty CS afterwards proves that the call cleared it, also when the
  // call failed.
  char CS[KCS_CHECKSUM_SIZE] = "junk";
  char D[KCS_CHECKSUM_SIZE] = "junk";
  int RC = KSecGetChecksum(Buf.c_str(), (int)Buf.size(), CS, D, Algo, Key);
  return {RC, CS, D};
}

// Does the same for a text given in two parts, each with its own size, so that its Sum can be
// compared directly with that of the joined text.
Sum Checksum2(const std::string &A, const std::string &B, KChecksumAlgoEnum Algo,
              const char *Key = TextKey)
{
  char CS[KCS_CHECKSUM_SIZE] = "junk";
  char D[KCS_CHECKSUM_SIZE] = "junk";
  int RC = KSecGetChecksum2(A.c_str(), (int)A.size(), B.c_str(), (int)B.size(), CS, D, Algo, Key);
  return {RC, CS, D};
}

class KCSumTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The three resets give each test the default configuration, whatever an earlier test left in
    // the globals.
    KSchedReset();
    K64Reset();
    KLogReset();
    // Must be a writable array, since mkdtemp replaces the X characters in place with the name it
    // chose.
    char Tmpl[] = "/tmp/kuvo-kcsum-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Dir = Tmpl;
    // Commands run as the server itself, with their temporary files in the test directory.
    KSched.UID = (int)getuid();
    KSched.GID = (int)getgid();
    KUStrCpy(KSched.SpoolDir, Dir.c_str(), sizeof(KSched.SpoolDir));
  }

  void TearDown() override
  {
    // The log file lies in Dir, so the log is reset before the tree is removed.
    KLogReset();
    KSchedReset();
    KTestRemoveTree(Dir);
  }

  // Opens the log with a high threshold and all facilities enabled, so that trace lines reach the
  // file too. Tests that require a text to be absent depend on this: with a quiet log they would
  // pass without proving anything.
  void OpenLog()
  {
    klog.Threshold = 10;
    bmset(&klog.FacilityBM, fALL);
    ASSERT_EQ(SUCCESS, KLogInitialize((Dir + "/kuvo.log").c_str(), -1, 1));
  }

  std::string Log() { return ReadFile(Dir + "/kuvo.log"); }

  std::string Dir;
};

} // namespace

// -- names, defaults, word-size record

TEST(KCSAlgoType, NamesEveryAlgorithmAndEndsWithNull)
{
  // The enum value is the index into the name table, so the table must keep the order of the enum.
  struct Row { KChecksumAlgoEnum A; const char *Name; };
  const Row Rows[] = {
    {kcsaNONE, "[NONE]"},   {kcsaDES, "DES"},     {kcsaHMAC, "HMAC"},     {kcsaHMAC64, "HMAC64"},
    {kcsaHMACSHA2, "HMACSHA2"}, {kcsaMD5, "MD5"}, {kcsaMunge, "MUNGE"},   {kcsaUnMunge, "UNMUNGE"},
    {kcsaPasswd, "PASSWD"}, {kcsaRemote, "REMOTE"}, {kcsaX509, "X509"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_STREQ(R.Name, KCSAlgoType[R.A]);
  }
  // The null entry after the last name marks the end of the table for code that walks it without a
  // count.
  EXPECT_EQ(nullptr, KCSAlgoType[kcsaLAST]);
  EXPECT_EQ(kcsaHMAC64, KUGetIndexCI("hmac64", KCSAlgoType, FALSE, kcsaNONE));
  EXPECT_EQ(kcsaUnMunge, KUGetIndexCI("UnMunge", KCSAlgoType, FALSE, kcsaNONE));
}

TEST(KCSAlgoIsClientAuth, AcceptsOnlyTheStrongForms)
{
  // Covers every value below kcsaLAST, so a newly added algorithm is expected to be refused for
  // clients until it is named in Strong.
  for (int A = kcsaNONE; A < kcsaLAST; A++) {
    SCOPED_TRACE(KCSAlgoType[A]);
    bool Strong = (A == kcsaHMAC64 || A == kcsaHMACSHA2 || A == kcsaMunge || A == kcsaUnMunge);
    EXPECT_EQ(Strong ? TRUE : FALSE, KCSAlgoIsClientAuth((KChecksumAlgoEnum)A));
  }
}

TEST_F(KCSumTest, SchedulerDefaultsToHMAC64)
{
  EXPECT_EQ(kcsaHMAC64, KSched.CfgCSAlgo);
  EXPECT_EQ(kcsaHMAC64, KSched.DefaultCSAlgo);
  EXPECT_EQ(3, KSched.AuthTimeout);
  EXPECT_TRUE(KSched.AuthCmd.empty());
}

// The expected values hang together: 1 << 5 is the 32 bits of an int, and 1 << 2 is its 4 bytes.
// The log is opened first because K64Init writes the line that is searched for.
TEST_F(KCSumTest, K64InitFillsTheWordSizes)
{
  OpenLog();
  k64_t K{};
  ASSERT_EQ(SUCCESS, K64Init(&K));
  EXPECT_EQ(FALSE, K.Is64);
  EXPECT_EQ(32, K.INTBC);
  EXPECT_EQ(5, K.INTLBC);
  EXPECT_EQ(4, K.MIntSize);
  EXPECT_EQ(2, K.IntShift);
  EXPECT_NE(std::string::npos, Log().find("64Bit enabled: FALSE  UINT4[4]  UINT8[8]"));
  EXPECT_EQ(FAILURE, K64Init(nullptr));
}

// The global record was filled by every call, racing with threads that read it; it now
// holds its values from load time on and the start-up call writes nothing.
TEST_F(KCSumTest, K64InitOfTheGlobalIsSafeFromAnyThread)
{
  EXPECT_EQ(32, K64.INTBC); // before any K64Init
  std::vector<std::thread> Threads;
  std::atomic<int> Wrong{0};
  for (int T = 0; T < 8; T++) {
    Threads.emplace_back([&Wrong, T]() {
      for (int I = 0; I < 200; I++) {
        // Alternates the roles by thread and round: in its round 0 an even thread calls K64Init
        // while an odd one only reads, and in round 1 it is the reverse. Reads and start-up calls
        // thus overlap.
        if ((T + I) % 2 == 0 && K64Init(&K64) != SUCCESS)
          Wrong++;
        if (K64.Is64 != FALSE || K64.INTBC != 32 || K64.INTLBC != 5 || K64.MIntSize != 4 ||
            K64.IntShift != 2)
          Wrong++;
      }
    });
  }
  // The counter is read only after all threads have been joined, so no late failure is missed. The
  // threads count their failures and leave the assertion to the main thread.
  for (std::thread &T : Threads)
    T.join();
  EXPECT_EQ(0, Wrong.load());
}

// -- HMAC forms (expected values: RFC 2202 and the cipher library's command line tools)

TEST(KSecGetChecksum, HMACReproducesRFC2202InHex)
{
  // Want holds 40 hex digits, the 20 bytes of a SHA-1 value. The key is passed through c_str(), so
  // a row's key must not contain a NUL. The two rows of 'k' keys lie on either side of SHA-1's
  // 64-byte block, where HMAC starts to hash the key first.
  struct Row { const char *Name; std::string Key, Data, Want; };
  const Row Rows[] = {
    {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"case 2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"case 5", std::string(20, '\x0c'), "Test With Truncation",
     "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"case 6", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"64-character key used as it is", std::string(64, 'k'), "payload",
     "a87c016e4e529aa58126fe021c573aa7b8ddafd4"},
    {"65-character key hashed first", std::string(65, 'k'), "payload",
     "0eb723fdd9df5bd04e9da92a357f08d67b246f16"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Sum S = Checksum(R.Data, kcsaHMAC, R.Key.c_str());
    EXPECT_EQ(SUCCESS, S.RC);
    EXPECT_EQ(R.Want, S.CS);
    // The hex form delivers no separate digest but still clears the buffer, which held "junk"
    // before the call.
    EXPECT_EQ("", S.Digest);
  }
}

// For these two forms the digest buffer receives the unkeyed hash of the text, SHA-1 or SHA-512,
// while CS receives the keyed value. Both are base64 text.
TEST(KSecGetChecksum, HMAC64AndHMACSHA2SignTheTextDigest)
{
  std::string Data = "TS=1700000000 AUTH=admin DT=<Request action=\"query\"/>";

  Sum S = Checksum(Data, kcsaHMAC64);
  EXPECT_EQ(SUCCESS, S.RC);
  EXPECT_EQ("OhyqTNkKSwAdbDrwNennGL6whUU=", S.CS);
  EXPECT_EQ("iysw8QEbxo14ehjaQnFDV+I7Aos=", S.Digest);

  S = Checksum(Data, kcsaHMACSHA2);
  EXPECT_EQ(SUCCESS, S.RC);
  EXPECT_EQ("8nSImp1pigFCaTyPU+fkmx6qgPwPN/bWLIKwkqm4cA7objm/iHw4KP3Xyk+Si0w6PiI8qqvEPpZjdY6Btp+mlA==",
            S.CS);
  EXPECT_EQ("KjLlel28aY6gL2v0Q3snt7RQNEmAMEbDgpZhv5WiEzNHVejmr8bGpkNCWb7QFV42KAk+o9HiobqvbE+ZxyTo5Q==",
            S.Digest);
}

TEST(KSecGetChecksum, DigestMayBeAbsent)
{
  char CS[KCS_CHECKSUM_SIZE];
  ASSERT_EQ(SUCCESS, KSecGetChecksum("text", 4, CS, nullptr, kcsaHMAC64, TextKey));
  // Base64 turns every started group of 3 bytes into 4 characters: the 20 bytes of SHA-1 make 7
  // groups and 28 characters, the 64 bytes of SHA-512 make 22 groups and 88 characters.
  EXPECT_EQ(28u, strlen(CS));
  ASSERT_EQ(SUCCESS, KSecGetChecksum("text", 4, CS, nullptr, kcsaHMACSHA2, TextKey));
  EXPECT_EQ(88u, strlen(CS));
}

// The text is BufSize bytes: NUL bytes among them are signed, bytes past them never read.
// Expected values from the cipher library (HMAC-SHA-1, SHA-1, HMAC-SHA-512, SHA-512 over
// exactly the given bytes, key "kuvo-test-key").
TEST(KSecGetChecksum, EveryKeyedFormSignsExactlyTheGivenBytes)
{
  struct Row {
    const char *Name;
    std::string Buf; // what lies in memory (no terminator added)
    int Size;        // what the call is told
    // Hex belongs to kcsaHMAC, CS64 and D64 to kcsaHMAC64, CS512 and D512 to kcsaHMACSHA2, where D
    // is the unkeyed digest.
    const char *Hex, *CS64, *D64, *CS512, *D512;
  };
  // The explicit length of 12 keeps the final NUL, which a plain literal would drop. The row that
  // uses it signs only the first 7 bytes and must therefore give the same values as the
  // unterminated "payload" row.
  const std::string PayloadTail("payloadtail\0", 12);
  const Row Rows[] = {
    {"embedded NUL", std::string("Hi\0There", 8), 8, "ff3361d2fc51ee652afe8a5bfb2471eb058ab876",
     "18LcAbh42l6Bc8abmC+D8Iywzd4=", "uLDezcQYwHMluHJfpZL2I7Nhn0I=",
     "lxj3r6lRzJ+TaStsj2w1YXvwZuuM3IO7yL8yNyI99Y19aybs3nIV8DyTHsPWKg2PUrniqaNaKDoWYz6xOLSjLg==",
     "YRFxeIUqBFrfSIrzskuUKYW7g5c9tU5MUMqkaRpjRmdP0VjlAf+kQHycWfcZGQi3mYj4IlCTABWsCkN7Uh27KA=="},
    {"a lone NUL", std::string(1, '\0'), 1, "a6ec3bcd8345bd5c09823bd0ebb68144b04d6e7f",
     "OKHhOhB2W2p/PGGo4ruM7N7Y6MA=", "W6k8nbDP+T9StSHXQg5D9u2ieE8=",
     "sH+61NlZpYMzzc8CDPiv+gHvGdvq0/71v5tSutMTW5WpQuMjv8xkexHd/M+zj+L+pSaHcHy1KjvjDSUELIyAwA==",
     "uCRNAomB1pOve0Vq+O+kytY9KC4Z/xSULCRuUNk1HSJwSoAqccNYC2Nw3kzrKTwySoQjNCVX1OXDhDjw42kQ7g=="},
    {"NULs inside and last", std::string("a\0\0b\0", 5), 5,
     "60af8fd0b465a5a96b48627932e280549288071b", "ZNaXTSdzr7dg6pnpCXG8LASnlB4=",
     "8sb6Atmwz5s+pA4UZfbAnUSIJYg=",
     "B86+6GX8QEGTD2M4kBzlWIwqhGaUvM0aR0LGIV/SZ6bCOd8Z7Yb6Y1729sRvHQkEth9DJIfzPBB5yFZ2T3pt0g==",
     "cQLLKFdPINhYhQsvvn/ZCirHimARd8JAp9Ct0SL8iSyhn2DGxKGDOkKSugKpKa3hbxOGyhi2C6Svqq2zyKmY0Q=="},
    {"not terminated", "payload", 7, "175d784037d31cd5b4edc0ae1b875b941a06f04d",
     "EAe5OcHJQVGjipW954UEtKqNICs=", "8H5agVYTxavt3EtoIkekxC2Kld8=",
     "07lOIIMA5HJhoEzlsESNAw10p0SprhhDUQHt8Ev5u0dfhJpdknErrbwAYfU5ZACgD+ZkeSbFxtE7Oinj6jI3UQ==",
     "cLM86ckEfjD5F+fqE+Qvd2cAjD9PnJuvSeQ5D8YlVJ6WJe7jm5RUUHTooYJM8/I4RjsRvAPZc0jg/CmZyh//fw=="},
    {"text goes on past the size", PayloadTail, 7, "175d784037d31cd5b4edc0ae1b875b941a06f04d",
     "EAe5OcHJQVGjipW954UEtKqNICs=", "8H5agVYTxavt3EtoIkekxC2Kld8=",
     "07lOIIMA5HJhoEzlsESNAw10p0SprhhDUQHt8Ev5u0dfhJpdknErrbwAYfU5ZACgD+ZkeSbFxtE7Oinj6jI3UQ==",
     "cLM86ckEfjD5F+fqE+Qvd2cAjD9PnJuvSeQ5D8YlVJ6WJe7jm5RUUHTooYJM8/I4RjsRvAPZc0jg/CmZyh//fw=="},
    {"empty, NUL in memory after", std::string(1, '\0'), 0,
     "2ac19af9f097e115ee6909c72200c1f6219fcd98", "KT+oRKTUtIRqxz3srDwfO0yR6pE=",
     "2jmj7l5rSw0yVb/vlWAYkK/YBwk=",
     "PaTgDZVdGm+bRbWZEyUzS7OxH67d+GoOIvBlcPmLJr/pkhvGB8Z6UNRve68V9dCwYEsOWj3/DmfylDvj+QFtjA==",
     "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A buffer of exactly the row's bytes: a read past them is a read past the allocation.
    std::unique_ptr<char[]> Buf(new char[R.Buf.size()]);
    memcpy(Buf.get(), R.Buf.data(), R.Buf.size());

    char CS[KCS_CHECKSUM_SIZE] = "junk";
    char D[KCS_CHECKSUM_SIZE] = "junk";
    // The same two buffers serve all calls of a row, so each call must overwrite what the previous
    // one left.
    ASSERT_EQ(SUCCESS, KSecGetChecksum(Buf.get(), R.Size, CS, D, kcsaHMAC, TextKey));
    EXPECT_STREQ(R.Hex, CS);
    EXPECT_STREQ("", D);
    ASSERT_EQ(SUCCESS, KSecGetChecksum(Buf.get(), R.Size, CS, D, kcsaHMAC64, TextKey));
    EXPECT_STREQ(R.CS64, CS);
    EXPECT_STREQ(R.D64, D);
    ASSERT_EQ(SUCCESS, KSecGetChecksum(Buf.get(), R.Size, CS, D, kcsaHMACSHA2, TextKey));
    EXPECT_STREQ(R.CS512, CS);
    EXPECT_STREQ(R.D512, D);

    // The keyed CRC: the CRC-16 of the same bytes mixed with the key.
    uint32_t L = KSecCRC16(reinterpret_cast<const unsigned char *>(R.Buf.data()),
                           static_cast<size_t>(R.Size));
    // Must be the same number as the key text given to kcsaDES below.
    uint32_t K = 0x12345678;
    // Mixes both words in place: the left one starts as the 16-bit CRC, the right one as the key.
    // Printed as 8 hex digits each, they form the 16-character checksum.
    __KSecPSDES(&L, &K);
    char Want[32];
    snprintf(Want, sizeof(Want), "%08x%08x", L, K);
    ASSERT_EQ(SUCCESS, KSecGetChecksum(Buf.get(), R.Size, CS, D, kcsaDES, "0x12345678"));
    EXPECT_STREQ(Want, CS);
  }
}

// A NUL-terminated text gives what it gave before: the same value as its string length, and
// the joined form of the same text agrees.
TEST(KSecGetChecksum, TerminatedTextsKeepTheirValues)
{
  const std::string Text = "TS=1700000000 AUTH=admin DT=<Request action=\"query\"/>";
  for (KChecksumAlgoEnum Algo : {kcsaHMAC, kcsaHMAC64, kcsaHMACSHA2, kcsaDES, kcsaPasswd}) {
    SCOPED_TRACE(KCSAlgoType[Algo]);
    // The two CRC-based forms read the key as a number and would refuse TextKey; the HMAC forms
    // take any text.
    const char *Key = (Algo == kcsaDES || Algo == kcsaPasswd) ? "0x12345678" : TextKey;
    Sum A = Checksum(Text, Algo, Key);
    // The cut after 10 characters falls inside the timestamp, giving "TS=1700000" and "000
    // AUTH=...", so the parts need not end at a word.
    Sum B = Checksum2(Text.substr(0, 10), Text.substr(10), Algo, Key);
    EXPECT_EQ(SUCCESS, A.RC);
    // Without this check two empty results would count as agreement.
    EXPECT_NE("", A.CS);
    EXPECT_EQ(A.CS, B.CS);
    EXPECT_EQ(A.Digest, B.Digest);
  }
}

// The size is signed, so -1 can arrive. The call fails and still clears CS, so a caller that
// ignores the return code does not find an old value there.
TEST(KSecGetChecksum, RefusesANegativeSize)
{
  char CS[KCS_CHECKSUM_SIZE] = "junk";
  EXPECT_EQ(FAILURE, KSecGetChecksum("x", -1, CS, nullptr, kcsaHMAC64, TextKey));
  EXPECT_STREQ("", CS);
}

// -- keyed CRC

TEST(KSecCRC16, MatchesTheXModemParameters)
{
  struct Row { std::string In; unsigned short Want; };
  // The empty input gives 0, which fits a CRC that starts at zero. The last row needs its explicit
  // length of 2 to keep the NUL, and its 0xff byte would show an error in handling bytes above
  // 0x7f.
  const Row Rows[] = {{"123456789", 0x31c3}, {"A", 0x58e5}, {"", 0}, {std::string("\xff\x00", 2), 0x03ff}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    EXPECT_EQ(R.Want, KSecCRC16((const unsigned char *)R.In.data(), R.In.size()));
  }
}

// With the tables printed in Numerical Recipes the mix reproduces the book's check values.
TEST(__KSecPSDES, ReproducesPublishedCheckValuesWithTheBookTables)
{
  // The tables are passed in here, so this test checks the mixing steps on their own. Calls with
  // two arguments use the tables the function supplies, and their values are not covered by these
  // rows.
  const uint32_t C1[4] = {0xbaa96887, 0x1e17d32c, 0x03bcdc3c, 0x0f33d1b2};
  const uint32_t C2[4] = {0x4b0f3b58, 0xe874f0c3, 0x6955c5a6, 0x55a7ca46};
  struct Row { uint32_t L, R, WantL, WantR; };
  const Row Rows[] = {
    {1, 1, 0x604d1dce, 0x509c0c23},
    {1, 99, 0xd97f8571, 0xa66cb41a},
    {99, 1, 0x7822309d, 0x64300984},
    {99, 99, 0xd7f376f0, 0x59ba89eb},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.L << "," << R.R);
    // The mix overwrites both words through its pointers, so it works on copies of the constant
    // row.
    uint32_t L = R.L, Rw = R.R;
    __KSecPSDES(&L, &Rw, C1, C2);
    EXPECT_EQ(R.WantL, L);
    EXPECT_EQ(R.WantR, Rw);
  }
}

TEST(KSecGetChecksum, DESMixesTheCRCWithTheNumericKey)
{
  // 0x31c3 is the CRC of "123456789", as the CRC test above expects, so this ties the two steps
  // together without calling the CRC function.
  uint32_t L = 0x31c3, R = 0x12345678;
  __KSecPSDES(&L, &R);
  char Want[32];
  snprintf(Want, sizeof(Want), "%08x%08x", L, R);

  Sum S = Checksum("123456789", kcsaDES, "0x12345678");
  EXPECT_EQ(SUCCESS, S.RC);
  EXPECT_EQ(Want, S.CS);
  EXPECT_EQ("", S.Digest);
}

TEST(KSecGetChecksum, DESKeyNotationsAgree)
{
  std::string Want = Checksum("some message", kcsaDES, "305419896").CS;
  ASSERT_EQ(16u, Want.size());
  EXPECT_EQ(std::string::npos, Want.find_first_not_of("0123456789abcdef"));

  // All of these name 305419896, in hex with either prefix case and in octal with a leading 0. The
  // last one exceeds 32 bits: only its low 32 bits count, and these are 0x12345678 again.
  for (const char *Key : {"0x12345678", "0X12345678", "02215053170", "0x112345678"}) {
    SCOPED_TRACE(Key);
    Sum S = Checksum("some message", kcsaDES, Key);
    EXPECT_EQ(SUCCESS, S.RC);
    EXPECT_EQ(Want, S.CS);
  }
}

// These algorithms have no computation of their own here: each gives the value of kcsaDES for the
// same text and numeric key.
TEST(KSecGetChecksum, CRCFormsShareTheDESComputation)
{
  std::string Want = Checksum("payload", kcsaDES, "4242").CS;
  for (KChecksumAlgoEnum A : {kcsaNONE, kcsaPasswd, kcsaX509}) {
    SCOPED_TRACE(KCSAlgoType[A]);
    Sum S = Checksum("payload", A, "4242");
    EXPECT_EQ(SUCCESS, S.RC);
    EXPECT_EQ(Want, S.CS);
  }
}

TEST_F(KCSumTest, DESRefusesKeysThatAreNotNonZeroNumbers)
{
  OpenLog();
  // "abc" is no number without a 0x prefix. 0x100000000 is not zero as written, but its low 32
  // bits are, and the check applies to the reduced value.
  for (const char *Key : {"abc", "0", "0x0", "", "0x100000000"}) {
    SCOPED_TRACE(Key);
    Sum S = Checksum("payload", kcsaDES, Key);
    EXPECT_EQ(FAILURE, S.RC);
    EXPECT_EQ("", S.CS);
  }
  EXPECT_NE(std::string::npos,
            Log().find("invalid keystring specified for DES authentication - string must be hex, "
                       "octal, or decimal value"));
}

// -- common behaviour of the in-process algorithms

TEST(KSecGetChecksum, MD5GivesAnEmptyValue)
{
  Sum S = Checksum("challenge", kcsaMD5);
  EXPECT_EQ(SUCCESS, S.RC);
  EXPECT_EQ("", S.CS);
  EXPECT_EQ("", S.Digest);
}

TEST(KSecGetChecksum, RefusesMissingArguments)
{
  char CS[KCS_CHECKSUM_SIZE] = "junk";
  EXPECT_EQ(FAILURE, KSecGetChecksum(nullptr, 0, CS, nullptr, kcsaHMAC64, TextKey));
  // CS is cleared even though the text pointer was refused, so the output is reset on this path as
  // well.
  EXPECT_STREQ("", CS);
  EXPECT_EQ(FAILURE, KSecGetChecksum("x", 1, nullptr, nullptr, kcsaHMAC64, TextKey));
  EXPECT_EQ(FAILURE, KSecGetChecksum("x", 1, CS, nullptr, kcsaHMAC64, nullptr));
  EXPECT_EQ(FAILURE, KSecGetChecksum2(nullptr, 0, "x", 1, CS, nullptr, kcsaHMAC, TextKey));
  EXPECT_EQ(FAILURE, KSecGetChecksum2("x", 1, nullptr, 0, CS, nullptr, kcsaHMAC, TextKey));
  EXPECT_EQ(FAILURE, KSecGetChecksum2("x", -1, "y", 1, CS, nullptr, kcsaHMAC, TextKey));
}

// A changed byte of the text or of the key changes the value: a receiver detects either.
TEST(KSecGetChecksum, DetectsAChangedTextOrKey)
{
  const std::string Text = "TS=1700000000 AUTH=admin DT=<Request action=\"cancel\" job=\"42\"/>";
  std::string Altered = Text;
  // The text ends in 42"/>, so the fifth character from the end is the 4, and the job number
  // changes from 42 to 32 with the length unchanged.
  Altered[Altered.size() - 5] = '3';

  for (KChecksumAlgoEnum A : {kcsaDES, kcsaHMAC, kcsaHMAC64, kcsaHMACSHA2, kcsaNONE}) {
    SCOPED_TRACE(KCSAlgoType[A]);
    // Works for every algorithm in the list: the CRC-based ones read it as a number, the HMAC ones
    // as text. Changing its last digit alters it in both readings.
    const char *Key = "0x5eed1234";
    Sum Base = Checksum(Text, A, Key);
    ASSERT_EQ(SUCCESS, Base.RC);
    EXPECT_EQ(Base.CS, Checksum(Text, A, Key).CS) << "not repeatable";
    EXPECT_NE(Base.CS, Checksum(Altered, A, Key).CS);
    EXPECT_NE(Base.CS, Checksum(Text, A, "0x5eed1235").CS);
  }
}

TEST(KSecGetChecksum2, EqualsTheChecksumOfTheJoinedText)
{
  const std::string Head = "TS=1700000000 AUTH=admin DT=";
  const std::string Body = "<Request action=\"query\"/>";

  // For kcsaMD5 the comparison holds because both forms give an empty value. The numeric key is
  // needed for the CRC-based forms in the list.
  for (KChecksumAlgoEnum A : {kcsaNONE, kcsaDES, kcsaHMAC, kcsaHMAC64, kcsaHMACSHA2, kcsaMD5,
                              kcsaPasswd, kcsaX509}) {
    SCOPED_TRACE(KCSAlgoType[A]);
    Sum One = Checksum(Head + Body, A, "0x0badcafe");
    Sum Two = Checksum2(Head, Body, A, "0x0badcafe");
    EXPECT_EQ(One.RC, Two.RC);
    EXPECT_EQ(One.CS, Two.CS);
    EXPECT_EQ(One.Digest, Two.Digest);
  }

  // Each part ends at its size, or at a NUL before it.
  for (KChecksumAlgoEnum A : {kcsaHMAC, kcsaDES}) {
    SCOPED_TRACE(KCSAlgoType[A]);
    const char *Key = (A == kcsaDES) ? "0x0badcafe" : TextKey;
    char CS[KCS_CHECKSUM_SIZE];
    // The sizes cut off "XYZ" and "Q", leaving "abcdef" and "ghi".
    ASSERT_EQ(SUCCESS, KSecGetChecksum2("abcdefXYZ", 6, "ghiQ", 3, CS, nullptr, A, Key));
    EXPECT_EQ(Checksum("abcdefghi", A, Key).CS, CS);
    // Sizes 7 and 4 reach past the NULs, yet only "abc" and "gh" count. This differs from the
    // single-buffer HMAC and DES forms, which sign NUL bytes like any others.
    ASSERT_EQ(SUCCESS, KSecGetChecksum2("abc\0def", 7, "gh\0i", 4, CS, nullptr, A, Key));
    EXPECT_EQ(Checksum("abcgh", A, Key).CS, CS);
  }
}

// The joined form has no MUNGE path: it fails with an empty value and leaves a log line, for which
// the log is opened first.
TEST_F(KCSumTest, Checksum2RefusesMUNGE)
{
  OpenLog();
  for (KChecksumAlgoEnum A : {kcsaMunge, kcsaUnMunge}) {
    SCOPED_TRACE(KCSAlgoType[A]);
    Sum S = Checksum2("host ", "4000", A);
    EXPECT_EQ(FAILURE, S.RC);
    EXPECT_EQ("", S.CS);
  }
  EXPECT_NE(std::string::npos, Log().find("MUNGE should never execute this code"));
}

// -- the site's checksum command

TEST_F(KCSumTest, ChecksumCommandGetsLengthTextAndEnvironment)
{
  // The script reports its arguments, two environment variables and its standard input. The form
  // ${NAME-unset} prints "unset" only for a variable that is not defined, so an empty value would
  // look different.
  WriteScript(Dir + "/kauth",
              "printf 'args=%s algo=%s home=%s in=' \"$*\" \"${KUVOCSALGO-unset}\" "
              "\"${KUVOHOMEDIR-unset}\"\ncat\n");
  KSched.AuthCmd = Dir + "/kauth";

  char CS[KCS_CHECKSUM_SIZE];
  // Told 5 of the 11 bytes, the call passes 5 as the argument and "hello" as input. Under the
  // default settings neither variable is set for the child.
  ASSERT_EQ(SUCCESS, KAuthCallForChecksum("hello world", 5, CS));
  EXPECT_STREQ("args=5 algo=unset home=unset in=hello", CS);

  // With another algorithm configured and VarDir filled in, both variables appear in the child.
  // The algorithm passed is the configured one, not the kcsaRemote of the call.
  KSched.CfgCSAlgo = kcsaHMACSHA2;
  KUStrCpy(KSched.VarDir, Dir.c_str(), sizeof(KSched.VarDir));
  Sum S = Checksum("hello world", kcsaRemote);
  EXPECT_EQ(SUCCESS, S.RC);
  EXPECT_EQ("args=11 algo=HMACSHA2 home=" + Dir + " in=hello world", S.CS);

  // The values reach the child only: the server's own environment is left alone.
  EXPECT_EQ(nullptr, getenv("KUVOCSALGO"));
}

// The command gets the given bytes only; a NUL among them would cut its input short and
// leave the rest unchecked, so such a text is refused without running it.
TEST_F(KCSumTest, ChecksumCommandGetsTheGivenBytesOnly)
{
  // Each run adds a line to "count" beside the script, found through $0, so the test can tell a
  // refusal before the start from a command that ran and failed.
  WriteScript(Dir + "/kauth",
              "echo run >> \"$(dirname \"$0\")/count\"\nprintf 'args=%s in=' \"$*\"\ncat\n");
  KSched.AuthCmd = Dir + "/kauth";

  char CS[KCS_CHECKSUM_SIZE] = "junk";
  ASSERT_EQ(SUCCESS, KSecGetChecksum("hello world", 5, CS, nullptr, kcsaRemote, TextKey));
  EXPECT_STREQ("args=5 in=hello", CS);

  EXPECT_EQ(FAILURE, KSecGetChecksum("hel\0lo", 6, CS, nullptr, kcsaRemote, TextKey));
  EXPECT_STREQ("", CS);
  // The count stays at 1, from the first call: the text with the NUL was refused before any
  // command started.
  EXPECT_EQ(1, Lines(Dir + "/count"));
}

TEST_F(KCSumTest, ChecksumCommandRunsWithoutAShell)
{
  WriteScript(Dir + "/kauth", "printf '%s|' \"$@\"\n");
  // The command string is split at spaces only. The script receives ";touch", the path and "$(id)"
  // as plain arguments, followed by the text length 1, and prints each one with a bar after it.
  KSched.AuthCmd = Dir + "/kauth ;touch " + Dir + "/pwned $(id)";

  char CS[KCS_CHECKSUM_SIZE];
  ASSERT_EQ(SUCCESS, KAuthCallForChecksum("x", 1, CS));
  EXPECT_EQ(";touch|" + Dir + "/pwned|$(id)|1|", std::string(CS));
  EXPECT_NE(0, access((Dir + "/pwned").c_str(), F_OK));
}

// KAuthCallForChecksum runs a failing command once more before giving up, so "count" has two
// lines. What the command wrote to standard error does not end up in CS.
TEST_F(KCSumTest, FailingChecksumCommandIsTriedTwice)
{
  WriteScript(Dir + "/kauth", "echo run >> \"$(dirname \"$0\")/count\"\necho nope >&2\nexit 1\n");
  KSched.AuthCmd = Dir + "/kauth";

  char CS[KCS_CHECKSUM_SIZE] = "junk";
  EXPECT_EQ(FAILURE, KAuthCallForChecksum("x", 1, CS));
  EXPECT_STREQ("", CS);
  EXPECT_EQ(2, Lines(Dir + "/count"));

  // The joined form runs it once.
  unlink((Dir + "/count").c_str());
  EXPECT_EQ(FAILURE, Checksum2("a", "b", kcsaRemote).RC);
  EXPECT_EQ(1, Lines(Dir + "/count"));
}

// Only a failure causes a second run. An exit code of 0 without output counts as success, with an
// empty checksum and a single run.
TEST_F(KCSumTest, SilentSuccessLeavesChecksumEmpty)
{
  WriteScript(Dir + "/kauth", "echo run >> \"$(dirname \"$0\")/count\"\nexit 0\n");
  KSched.AuthCmd = Dir + "/kauth";

  char CS[KCS_CHECKSUM_SIZE] = "junk";
  EXPECT_EQ(SUCCESS, KAuthCallForChecksum("x", 1, CS));
  EXPECT_STREQ("", CS);
  EXPECT_EQ(1, Lines(Dir + "/count"));
}

TEST_F(KCSumTest, ChecksumCommandOutputIsCutTo1023Characters)
{
  // Produces 5000 'z' characters. The excess is dropped and the call still succeeds; with its
  // closing NUL the result fills 1024 bytes.
  WriteScript(Dir + "/kauth", "head -c 5000 /dev/zero | tr '\\000' z\n");
  KSched.AuthCmd = Dir + "/kauth";

  char CS[KCS_CHECKSUM_SIZE];
  ASSERT_EQ(SUCCESS, KAuthCallForChecksum("x", 1, CS));
  EXPECT_EQ(std::string(1023, 'z'), CS);
}

TEST_F(KCSumTest, JoinedRemoteChecksumGetsJoinedTextAndLength)
{
  WriteScript(Dir + "/kauth", "printf '%s:' \"$1\"\ncat\n");
  KSched.AuthCmd = Dir + "/kauth";

  Sum S = Checksum2("head ", "body", kcsaRemote);
  EXPECT_EQ(SUCCESS, S.RC);
  // 9 is the joint length of "head " (5) and "body" (4), so the command cannot tell the joined
  // form from a single text.
  EXPECT_EQ("9:head body", S.CS);
}

// The checksum and MUNGE commands ran through a private child runner that searched PATH and
// kept its own environment rules; they now run through the shared KUReadPipe2: a bare
// program name is looked for on the server's path list, and no temporary file stays behind.
TEST_F(KCSumTest, ChecksumCommandRunsThroughTheSharedRunner)
{
  ASSERT_EQ(0, mkdir((Dir + "/tools").c_str(), 0755));
  ASSERT_EQ(0, mkdir((Dir + "/spool").c_str(), 0700));
  // A spool directory of its own keeps the scripts out of the count below, so any entry found
  // there was left by the runner.
  KUStrCpy(KSched.SpoolDir, (Dir + "/spool").c_str(), sizeof(KSched.SpoolDir));
  WriteScript(Dir + "/tools/kauth", "printf 'tool:%s:' \"$1\"\ncat\n");

  // AuthCmd stays empty in this test, so the command falls back to the bare name "kauth", which
  // has to be found on the path list.
  char CS[KCS_CHECKSUM_SIZE] = "junk";
  EXPECT_EQ(FAILURE, KAuthCallForChecksum("abc", 3, CS)); // "kauth" is on no list yet
  ASSERT_EQ(SUCCESS, KUAddToPathList((Dir + "/tools").c_str()));
  ASSERT_EQ(SUCCESS, KAuthCallForChecksum("abc", 3, CS));
  EXPECT_STREQ("tool:3:abc", CS);

  DIR *D = opendir((Dir + "/spool").c_str());
  ASSERT_NE(nullptr, D);
  int Left = 0;
  // Skips "." and "..", which every directory listing contains, and counts the rest.
  while (dirent *E = readdir(D))
    Left += (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0);
  closedir(D);
  EXPECT_EQ(0, Left);
}

TEST_F(KCSumTest, MissingChecksumCommandFails)
{
  KSched.AuthCmd = Dir + "/no-such-command";
  char CS[KCS_CHECKSUM_SIZE] = "junk";
  EXPECT_EQ(FAILURE, KAuthCallForChecksum("x", 1, CS));
  EXPECT_STREQ("", CS);
}

// -- MUNGE through stand-in programs

class KCSumMungeTest : public KCSumTest {
 protected:
  // The base SetUp must run first because it creates Dir. The munge script shows its options
  // inside enc(...) and its input in the second pair of parentheses; the unmunge script prints a
  // status line, its options and its input.
  void SetUp() override
  {
    KCSumTest::SetUp();
    ASSERT_EQ(0, mkdir((Dir + "/bin").c_str(), 0755));
    WriteScript(Dir + "/bin/munge", "printf 'MUNGE:enc(%s)(' \"$*\"\ncat\nprintf '):'\n");
    WriteScript(Dir + "/bin/unmunge",
                "printf 'STATUS: Success (0)\\nargs=%s\\ncred=' \"$*\"\ncat\n");
  }
};

TEST_F(KCSumMungeTest, EncoderGetsNoInputAndTheOptions)
{
  KSched.AuthCmd = Dir + "/bin/munge";
  Sum S = Checksum("host 4000", kcsaMunge);
  EXPECT_EQ(SUCCESS, S.RC);
  // Both pairs of parentheses are empty: the text "host 4000" reaches the encoder neither as an
  // argument nor as input.
  EXPECT_EQ("MUNGE:enc()():", S.CS);

  KSched.AuthCmdOptions = "-S /run/other.socket";
  EXPECT_EQ("MUNGE:enc(-S /run/other.socket)():", Checksum("host 4000", kcsaMunge).CS);
}

TEST_F(KCSumMungeTest, DecoderIsTheUnmungeBesideTheEncoder)
{
  // Only the munge script exists, not MUNGE, yet both settings work for decoding: the last part of
  // the path is matched without regard to case and replaced by unmunge in the same directory.
  for (const char *Name : {"/bin/munge", "/bin/MUNGE"}) {
    SCOPED_TRACE(Name);
    KSched.AuthCmd = Dir + Name;
    KSched.AuthCmdOptions = "-S /run/other.socket";
    Sum S = Checksum("MUNGE:abc:", kcsaUnMunge);
    EXPECT_EQ(SUCCESS, S.RC);
    // The fixed -k field list comes before the site's own options, and the credential arrives
    // unchanged on standard input.
    EXPECT_EQ("STATUS: Success (0)\nargs=-k STATUS,UID,GID -S /run/other.socket\ncred=MUNGE:abc:",
              S.CS);
  }
}

TEST_F(KCSumMungeTest, DecoderGetsTheGivenBytesAndNoTextWithANul)
{
  KSched.AuthCmd = Dir + "/bin/munge";
  char CS[KCS_CHECKSUM_SIZE] = "junk";
  // Size 10 covers exactly "MUNGE:abc:", so "tail" must not reach the decoder.
  ASSERT_EQ(SUCCESS, KSecGetChecksum("MUNGE:abc:tail", 10, CS, nullptr, kcsaUnMunge, TextKey));
  EXPECT_STREQ("STATUS: Success (0)\nargs=-k STATUS,UID,GID\ncred=MUNGE:abc:", CS);

  EXPECT_EQ(FAILURE, KSecGetChecksum("MUNGE:a\0bc:", 11, CS, nullptr, kcsaUnMunge, TextKey));
  EXPECT_STREQ("", CS);
}

TEST_F(KCSumMungeTest, FailedDecoderFails)
{
  // Replaces the fixture's decoder. Its exit code decides the outcome, and the status text it
  // printed is not handed to the caller.
  WriteScript(Dir + "/bin/unmunge", "echo 'STATUS: Invalid credential (15)'\nexit 15\n");
  KSched.AuthCmd = Dir + "/bin/munge";
  Sum S = Checksum("MUNGE:abc:", kcsaUnMunge);
  EXPECT_EQ(FAILURE, S.RC);
  EXPECT_EQ("", S.CS);
}

TEST_F(KCSumMungeTest, HungEncoderFailsAtTheTimeLimit)
{
  // With exec, sleep takes over the shell's process, so ending the child ends the sleep too and no
  // process is left behind.
  WriteScript(Dir + "/bin/munge", "exec sleep 60\n");
  KSched.AuthCmd = Dir + "/bin/munge";
  KSched.AuthTimeout = 1;
  EXPECT_EQ(FAILURE, Checksum("host 4000", kcsaMunge).RC);
}

// The credential given to the decoder is its standard input: the runner's trace names only
// its size.
TEST_F(KCSumMungeTest, DecoderInputStaysOutOfTheRunnerTrace)
{
  WriteScript(Dir + "/bin/unmunge", "cat >/dev/null\nprintf 'STATUS: Success (0)\\n'\n");
  KSched.AuthCmd = Dir + "/bin/munge";
  OpenLog();
  EXPECT_EQ(SUCCESS, Checksum("MUNGE:TopSecretCred:", kcsaUnMunge).RC);
  std::string L = Log();
  // Shows that the runner did write a trace, without which the absence check below would prove
  // nothing. The 20 bytes are the length of "MUNGE:TopSecretCred:".
  EXPECT_NE(std::string::npos, L.find("KUReadPipe2(")) << "runner not traced";
  EXPECT_NE(std::string::npos, L.find("<20 bytes>"));
  EXPECT_EQ(std::string::npos, L.find("TopSecretCred"));
}

TEST_F(KCSumMungeTest, KeysAndCredentialsStayOutOfTheLog)
{
  WriteScript(Dir + "/bin/munge", "printf 'MUNGE:SeCrEtCrEd:'\n");
  WriteScript(Dir + "/bin/unmunge", "cat >/dev/null\nprintf 'STATUS: Success (0)\\n'\n");
  KSched.AuthCmd = Dir + "/bin/munge";
  OpenLog();

  const char *Key = "0x7a5c3e1f";
  // The key is numeric so that kcsaDES accepts it, and the same text serves as key for the other
  // algorithms, so one search of the log covers them all.
  for (KChecksumAlgoEnum A : {kcsaDES, kcsaHMAC, kcsaHMAC64, kcsaHMACSHA2, kcsaMD5})
    EXPECT_EQ(SUCCESS, Checksum("payload", A, Key).RC);
  // The credential passes through the code twice, as output of the encoder here and as input of
  // the decoder in the next call, so both directions are checked.
  EXPECT_EQ("MUNGE:SeCrEtCrEd:", Checksum("host 4000", kcsaMunge, Key).CS);
  EXPECT_EQ(SUCCESS, Checksum("MUNGE:SeCrEtCrEd:", kcsaUnMunge, Key).RC);

  std::string L = Log();
  EXPECT_NE(std::string::npos, L.find("KSecGetChecksum")) << "log not written";
  // Searched without the 0x prefix, so the key is found whether it was logged as given or as bare
  // hex digits.
  EXPECT_EQ(std::string::npos, L.find("7a5c3e1f"));
  EXPECT_EQ(std::string::npos, L.find("SeCrEtCrEd"));
}

// -- MUNGE with the real daemon on a private socket

class KCSumRealMungeTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. On a failure it leaves Started false instead of failing, and
  // SetUp then skips each test.
  static void SetUpTestSuite()
  {
    Started = false;
    char Tmpl[] = "/tmp/kuvo-munge-XXXXXX";
    if (mkdtemp(Tmpl) == nullptr)
      return;
    SDir = Tmpl;
    // munged wants its socket directory searchable by all and not writable by others.
    chmod(SDir.c_str(), 0755);
    std::string Why;
    MungedPid = ktest::StartMunged(SDir, SDir + "/sock", &Why);
    Started = MungedPid > 0;
  }

  static void TearDownTestSuite()
  {
    // The daemon is stopped before the tree is removed because its socket lies inside SDir.
    ktest::StopMunged(MungedPid);
    MungedPid = -1;
    if (!SDir.empty())
      KTestRemoveTree(SDir);
    SDir.clear();
  }

  void SetUp() override
  {
    // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does.
    if (!Started)
      GTEST_SKIP() << "munged cannot start here";
    KSchedReset();
    KSched.UID = (int)getuid();
    KSched.GID = (int)getgid();
    // The bare "munge" is looked for on the server's path list.
    KUInitPathList("/usr/bin:/bin");
    // The same option goes to both munge and unmunge, so both talk to the private daemon rather
    // than to one the system may run.
    KSched.AuthCmdOptions = "--socket=" + SDir + "/sock";
  }

  void TearDown() override { KSchedReset(); }

  static std::string SDir;
  static bool Started;
  static pid_t MungedPid; // the private munged, a child of the test; -1 when none runs
};

std::string KCSumRealMungeTest::SDir;
bool KCSumRealMungeTest::Started = false;
pid_t KCSumRealMungeTest::MungedPid = -1;

TEST_F(KCSumRealMungeTest, CredentialDecodesToSuccessWithOurIds)
{
  // The empty key is accepted because MUNGE takes no key from the caller.
  Sum Enc = Checksum("127.0.0.1 4000", kcsaMunge, "");
  ASSERT_EQ(SUCCESS, Enc.RC);
  ASSERT_EQ(0u, Enc.CS.find("MUNGE:"));

  Sum Dec = Checksum(Enc.CS, kcsaUnMunge, "");
  ASSERT_EQ(SUCCESS, Dec.RC);
  EXPECT_NE(std::string::npos, Dec.CS.find("STATUS:"));
  EXPECT_NE(std::string::npos, Dec.CS.find("Success"));
  // unmunge prints the numeric id in parentheses after the name, so this shows that the credential
  // carries the user of this process.
  EXPECT_NE(std::string::npos, Dec.CS.find("(" + std::to_string(getuid()) + ")"));
}

TEST_F(KCSumRealMungeTest, EncoderPathNamesTheDecoder)
{
  // With a full path the decoder is taken from the same directory, here /usr/bin/unmunge, instead
  // of being looked up on the path list.
  KSched.AuthCmd = "/usr/bin/munge";
  Sum Enc = Checksum("127.0.0.1 4000", kcsaMunge, "");
  ASSERT_EQ(SUCCESS, Enc.RC);
  Sum Dec = Checksum(Enc.CS, kcsaUnMunge, "");
  ASSERT_EQ(SUCCESS, Dec.RC);
  EXPECT_NE(std::string::npos, Dec.CS.find("Success"));
}

TEST_F(KCSumRealMungeTest, TamperedCredentialIsRefused)
{
  Sum Enc = Checksum("127.0.0.1 4000", kcsaMunge, "");
  ASSERT_EQ(SUCCESS, Enc.RC);
  std::string Bad = Enc.CS;
  // The middle lies in the encoded body, away from the "MUNGE:" prefix and the closing colon. The
  // replacement always differs from the old character and stays in the base64 alphabet, so the
  // credential keeps its form and only its content changes.
  size_t Mid = Bad.size() / 2;
  Bad[Mid] = (Bad[Mid] == 'A') ? 'B' : 'A';

  Sum Dec = Checksum(Bad, kcsaUnMunge, "");
  EXPECT_EQ(FAILURE, Dec.RC);
  EXPECT_EQ(std::string::npos, Dec.CS.find("Success"));
}
