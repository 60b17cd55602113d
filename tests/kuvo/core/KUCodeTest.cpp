/*
 * Checks a text coder from the outside in: base64, hexadecimal and a keyed XOR first, then the
 * compressor that builds on them, then its in-place and caller-buffer forms. Compressing turns
 * bytes into a stream of literals, matches and runs, optionally XORs it with a key, and base64
 * encodes the result; decompressing goes the other way. The helpers open that chain at either end:
 * one strips base64 and key so that expected streams can be compared byte by byte, another wraps a
 * hand-made stream so that broken ones reach the decoder. Random data comes from fixed seeds, so
 * each run tests the same input.
 */
#include "KUCode.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kuvo-base.h"

namespace {

// Takes ints so that values above 0x7f and XOR results need no cast inside the braces, and builds
// a counted string, so zero bytes are kept.
std::string Bytes(std::initializer_list<int> L)
{
  std::string S;
  for (int V : L)
    S += (char)V;
  return S;
}

// The nine-byte header of a compressed stream with the given first control word.
std::string Header(unsigned int Ctrl)
{
  // The control word sits in bytes 3 and 4, high byte first: Header(0x4000) is 40 00 00 40 00 00
  // 00 00 00. Ctrl has to fit in 16 bits.
  return Bytes({0x40, 0, 0, (int)(Ctrl >> 8), (int)(Ctrl & 0xff), 0, 0, 0, 0});
}

// The byte stream behind a compressed text (base64 decoded, unscrambled).
std::string StreamOf(const std::string &Text, const char *Key = nullptr)
{
  // Four characters decode to at most three bytes, so the text's own size is room enough.
  std::vector<char> Buf(Text.size());
  int Len = -1;
  EXPECT_EQ(SUCCESS, KSecComp64BitToBufDecoding(Text.data(), (int)Text.size(), Buf.data(), &Len));
  std::string S(Buf.data(), Len);
  // XOR undoes itself, so the call that scrambles also restores the stream.
  if (Key != nullptr)
    KSecEncryption(S.data(), Key, (int)S.size());
  return S;
}

std::string Compress(const std::string &In, const char *Key = nullptr)
{
  std::string Out;
  EXPECT_EQ(SUCCESS, KSecCompressToString((const unsigned char *)In.data(),
                                          (unsigned int)In.size(), Out, Key));
  return Out;
}

// A compressed text holding Stream as it is.
std::string TextOf(const std::string &Stream)
{
  // Adds no key, so such a text has to be decompressed with a null key.
  std::string T;
  KSecBufTo64BitEncoding(Stream.data(), (int)Stream.size(), T);
  return T;
}

// Hands the return code back instead of asserting it, since several tests expect a failure.
int Decompress(const std::string &Text, std::string &Out, const char *Key = nullptr,
               unsigned int Max = KSEC_MAX_DECOMPRESS_SIZE)
{
  return KSecDecompressToString((const unsigned char *)Text.data(), (unsigned int)Text.size(), Out,
                                Key, Max);
}

std::string Random(size_t N, unsigned Seed, int Alphabet = 256)
{
  // The standard fixes the output of mt19937 but not that of the distributions, so plain modulo
  // keeps the data the same with every library.
  std::mt19937 Gen(Seed);
  std::string S(N, '\0');
  for (char &C : S)
    C = (char)(Gen() % Alphabet);
  return S;
}

// Random characters from "!" to "~".
std::string Printable(size_t N, unsigned Seed)
{
  // Values 0 to 93 plus '!' (33) give 33 to 126, the last being '~'.
  std::string S = Random(N, Seed, 94);
  for (char &C : S)
    C = (char)(C + '!');
  return S;
}

std::string XMLLike(size_t N)
{
  // Neighbouring records differ in a few digits only, which gives the coder many long matches. The
  // final cut may fall inside a record, but the size is exactly N.
  std::string S;
  for (int i = 0; S.size() < N; i++)
    S += "<job JobID=\"" + std::to_string(1000 + i) + "\" State=\"Idle\" User=\"user" +
         std::to_string(i % 7) + "\" Class=\"batch\" ReqProcs=\"" + std::to_string(i % 64 + 1) +
         "\"></job>";
  S.resize(N);
  return S;
}

} // namespace

// -- base64 and hexadecimal

TEST(KSecBase64, EncodesRFC4648Vectors)
{
  struct Row { const char *In, *Want; };
  const Row Rows[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    // The old content shows that the encoder replaces the string and does not append to it.
    std::string S = "old";
    EXPECT_EQ(SUCCESS, KSecBufTo64BitEncoding(R.In, (int)strlen(R.In), S));
    EXPECT_EQ(R.Want, S);

    char Buf[64];
    // With no zero byte in the buffer beforehand, the comparison below passes only if the encoder
    // writes the terminator itself.
    memset(Buf, 'x', sizeof(Buf));
    EXPECT_EQ(SUCCESS, KSecCompBufTo64BitEncoding(R.In, (int)strlen(R.In), Buf));
    EXPECT_STREQ(R.Want, Buf);
  }
}

TEST(KSecBase64, DecodesRFC4648VectorsWithPaddingCount)
{
  struct Row { const char *In, *Want; };
  const Row Rows[] = {
    {"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},         {"Zm9v", "foo"},
    {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    char Buf[16];
    memset(Buf, '#', sizeof(Buf));
    int Len = -1;
    EXPECT_EQ(SUCCESS, KSecComp64BitToBufDecoding(R.In, (int)strlen(R.In), Buf, &Len));
    EXPECT_EQ(std::string(R.Want), std::string(Buf, Len));
    EXPECT_EQ('#', Buf[Len]) << "wrote past the counted bytes";
  }
}

TEST(KSecBase64, DigestSizesEncodeToFixedLengths)
{
  // 20 bytes are six groups of three and two bytes over: 7 * 4 = 28 characters with one "=". 64
  // bytes are 21 groups and one byte over: 88 characters with two.
  std::string Twenty(20, '\x9c'), SixtyFour(64, '\x01'), Out;

  KSecBufTo64BitEncoding(Twenty.data(), 20, Out);
  EXPECT_EQ(28u, Out.size());
  EXPECT_EQ('=', Out[27]);
  EXPECT_NE('=', Out[26]);

  char Back[32];
  int Len = 0;
  KSecComp64BitToBufDecoding(Out.data(), 28, Back, &Len);
  EXPECT_EQ(20, Len);
  EXPECT_EQ(Twenty, std::string(Back, Len));

  KSecBufTo64BitEncoding(SixtyFour.data(), 64, Out);
  EXPECT_EQ(88u, Out.size());
  EXPECT_EQ("==", Out.substr(86));
}

TEST(KSecBase64, CharactersOutsideTheAlphabetCountAsZero)
{
  char Buf[16];
  int Len = 0;

  // "*" decodes like "A"; an "=" before the last group is a zero, not padding.
  ASSERT_EQ(SUCCESS, KSecComp64BitToBufDecoding("Q*==", 4, Buf, &Len));
  // "Q" is 16 (010000) and "*" counts as 000000, so the first eight bits are 01000000, or 0x40.
  EXPECT_EQ(Bytes({0x40}), std::string(Buf, Len));
  ASSERT_EQ(SUCCESS, KSecComp64BitToBufDecoding("Q===QQ==", 8, Buf, &Len));
  // The first group yields three full bytes, 40 00 00, because only the last group's "=" shortens
  // the output. In "QQ==" the bits 010000 01 make 0x41.
  EXPECT_EQ(Bytes({0x40, 0, 0, 0x41}), std::string(Buf, Len));
  // A trailing partial group is not decoded.
  ASSERT_EQ(SUCCESS, KSecComp64BitToBufDecoding("Zm9vYg", 6, Buf, &Len));
  EXPECT_EQ("foo", std::string(Buf, Len));
}

TEST(KSecBase64, RoundTripsEveryByteValue)
{
  // The sizes leave remainders of 0, 1 and 2 when divided by three, so each form of padding
  // occurs.
  for (size_t N : {1u, 2u, 3u, 255u, 256u, 257u}) {
    SCOPED_TRACE(N);
    std::string In = Random(N, (unsigned)N);
    std::string Enc;
    KSecBufTo64BitEncoding(In.data(), (int)N, Enc);
    std::vector<char> Back(Enc.size());
    int Len = 0;
    KSecComp64BitToBufDecoding(Enc.data(), (int)Enc.size(), Back.data(), &Len);
    EXPECT_EQ(In, std::string(Back.data(), Len));
  }
}

TEST(KSecBase64, NullArguments)
{
  std::string S = "keep";
  char Buf[8];
  int Len = 5;

  // The string form treats null input as success and keeps the old text, while the buffer form
  // below reports a failure.
  EXPECT_EQ(SUCCESS, KSecBufTo64BitEncoding(nullptr, 3, S));
  EXPECT_EQ("keep", S);
  EXPECT_EQ(FAILURE, KSecCompBufTo64BitEncoding(nullptr, 3, Buf));
  EXPECT_EQ(FAILURE, KSecCompBufTo64BitEncoding("abc", 3, nullptr));
  EXPECT_EQ(FAILURE, KSecComp64BitToBufDecoding(nullptr, 4, Buf, &Len));
  // The length was 5 before the call: a failed decode resets it, so a caller does not read a stale
  // count.
  EXPECT_EQ(0, Len);
  EXPECT_EQ(FAILURE, KSecComp64BitToBufDecoding("Zm9v", 4, nullptr, &Len));
}

TEST(GetBase64StringLength, IsEncodedLengthPlusFour)
{
  struct Row { unsigned long In, Want; };
  // One byte encodes to 4 characters, giving 8; 20 bytes encode to 28, giving 32. Zero is the
  // exception and stays 0, without the extra four.
  const Row Rows[] = {{0, 0}, {1, 8}, {2, 8}, {3, 8}, {4, 12}, {20, 32}, {64, 92}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    EXPECT_EQ(R.Want, GetBase64StringLength(R.In));
  }
}

TEST(KSecBufToHexEncoding, WritesTwoLowerCaseDigitsPerByte)
{
  char Buf[32];

  KSecBufToHexEncoding("foobar", 6, Buf);
  EXPECT_STREQ("666f6f626172", Buf);
  // The length is passed by hand because the first byte is zero and strlen would give 0.
  KSecBufToHexEncoding("\x00\xff\x10\xAB", 4, Buf);
  EXPECT_STREQ("00ff10ab", Buf);
  KSecBufToHexEncoding("", 0, Buf);
  EXPECT_STREQ("", Buf);
}

TEST(KSecEncryption, CombinesWithTheKeyInTurnAndUndoesItself)
{
  char Buf[] = "abcde";

  KSecEncryption(Buf, "\x01\x02", 5);
  // The two-byte key starts over at the third byte, so 'c' meets 1 again.
  EXPECT_EQ(Bytes({'a' ^ 1, 'b' ^ 2, 'c' ^ 1, 'd' ^ 2, 'e' ^ 1}), std::string(Buf, 5));
  KSecEncryption(Buf, "\x01\x02", 5);
  EXPECT_STREQ("abcde", Buf);

  KSecEncryption(Buf, "", 5);
  KSecEncryption(Buf, nullptr, 5);
  EXPECT_STREQ("abcde", Buf);
  EXPECT_EQ(5u, strlen(KSecGetCompressionKey()));
}

// -- the coder's stream

TEST(KSecCompressToString, WritesTheExpectedStreams)
{
  // Control bits are read from the highest down, one per item, 16 items to a word: 0 is a literal
  // byte, 1 a match or a run. A match is two bytes, a 12-bit distance and a 4-bit length less 3:
  // 00 1b means distance 1, length 11 + 3 = 14. Distance 0 marks a run, whose next 12 bits hold
  // the length less 16, followed by the byte: 00 00 18 'a' is 24 + 16 = 40 times 'a'.
  struct Row { const char *Name; std::string In, Want; };
  // In the 4095-back row, 0x1800 sets bits four and five: after three literals come a run of
  // 0x0fec + 16 = 4092 and the match ff f0, distance 4095, length 3. The 5000 bytes split into
  // 0xfef + 16 = 4095 and 0x379 + 16 = 905.
  const Row Rows[] = {
    {"empty input is the header alone", "", Header(0)},
    {"40 equal bytes are one run", std::string(40, 'a'), Header(0x8000) + Bytes({0, 0, 24, 'a'})},
    {"15 equal bytes are no run but a literal and an overlapping match",
     std::string(15, 'a') + "bcd", Header(0x4000) + "a" + Bytes({0x00, 0x1b}) + "bcd"},
    {"a 17th item opens a new group with its control word", "ABCDEFGHIJKLMNOPQRST",
     Header(0) + "ABCDEFGHIJKLMNOP" + Bytes({0, 0}) + "QRST"},
    {"a match 4095 bytes back is used", "abc" + std::string(4092, 'q') + "abc",
     Header(0x1800) + "abc" + Bytes({0, 0x0f, 0xec, 'q'}) + Bytes({0xff, 0xf0})},
    {"a match 4096 bytes back is not", "abc" + std::string(4093, 'q') + "abc",
     Header(0x1000) + "abc" + Bytes({0, 0x0f, 0xed, 'q'}) + "abc"},
    {"a run stops at 4095 bytes", std::string(5000, 'z'),
     Header(0xc000) + Bytes({0, 0x0f, 0xef, 'z'}) + Bytes({0, 0x03, 0x79, 'z'})},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Text = Compress(R.In);
    EXPECT_EQ(R.Want, StreamOf(Text));
    std::string Back;
    ASSERT_EQ(SUCCESS, Decompress(Text, Back));
    EXPECT_EQ(R.In, Back);
  }
  // The nine header bytes fill three base64 groups exactly, hence 12 characters and no padding.
  EXPECT_EQ("QAAAAAAAAAAA", Compress(""));
}

TEST(KSecCompressToString, ScramblesTheStreamWithTheKey)
{
  std::string In = XMLLike(5000);
  std::string Plain = Compress(In);
  std::string Scrambled = Compress(In, KSecGetCompressionKey());

  EXPECT_NE(Plain, Scrambled);
  // The key is applied to the stream before base64, so removing it after decoding has to give the
  // unkeyed stream.
  EXPECT_EQ(StreamOf(Plain), StreamOf(Scrambled, KSecGetCompressionKey()));
}

TEST(KSecCompressToString, RoundTripsWithAndWithoutKey)
{
  struct Row { const char *Name; std::string In; };
  std::string Mixed = XMLLike(3000) + std::string(5000, ' ') + Random(2000, 3) + XMLLike(700);
  // Sixteen equal bytes are the shortest run. The long inputs exceed both the 4095-byte reach of a
  // match and the 4095-byte limit of a run, and two of them also pass 65536 bytes.
  const Row Rows[] = {
    {"one byte", "x"},
    {"two bytes", "xy"},
    {"three equal bytes", "aaa"},
    {"sixteen equal bytes", std::string(16, 'k')},
    {"xml", XMLLike(70000)},
    {"random bytes with zeros", Random(10000, 1)},
    {"random text", Random(10000, 2, 4) },
    {"long runs", std::string(10000, '\0') + "end" + std::string(66000, 'r')},
    {"mixed", Mixed},
  };
  for (const Row &R : Rows) {
    // The cast gives all three list elements one type; a bare nullptr would stop the loop's list
    // type from being deduced.
    for (const char *Key : {(const char *)nullptr, KSecGetCompressionKey(), "another"}) {
      SCOPED_TRACE(std::string(R.Name) + " key " + (Key ? Key : "none"));
      std::string Back;
      ASSERT_EQ(SUCCESS, Decompress(Compress(R.In, Key), Back, Key));
      EXPECT_EQ(R.In, Back);
    }
  }
}

TEST(KSecDecompressToString, OtherKeyDoesNotGiveTheTextBack)
{
  std::string In = XMLLike(4000);
  std::string Back;

  int RC = Decompress(Compress(In, KSecGetCompressionKey()), Back, "Zz9!x");
  // The format carries no guarantee that a wrong key is noticed: XOR may break the header or just
  // yield other text, so either outcome passes.
  EXPECT_TRUE(RC == FAILURE || Back != In);
  RC = Decompress(Compress(In, KSecGetCompressionKey()), Back, nullptr);
  EXPECT_TRUE(RC == FAILURE || Back != In);
}

TEST(KSecDecompressToString, RefusesMalformedInput)
{
  struct Row { const char *Name; std::string Text; };
  // Each row gets past the checks before the one it aims at. "hello world!" has 12 characters and
  // decodes to nine bytes, but the first is 0x85 instead of 0x40. 00 13 asks for distance 1 when
  // nothing is written yet, and 00 20 for distance 2 after a single byte.
  const Row Rows[] = {
    {"not a multiple of four", Compress("hello hello hello").substr(1)},
    {"too short for the header", TextOf(Bytes({0x40, 0, 0, 0, 0, 0}))},
    {"plain text, not the compressed form", "hello world!"},
    {"header byte wrong", TextOf(Bytes({0x41, 0, 0, 0, 0, 0, 0, 0, 0}) + "abc")},
    {"run cut short", TextOf(Header(0x8000) + Bytes({0, 0}))},
    {"match cut short", TextOf(Header(0x8000) + Bytes({0x05}))},
    {"match before the start", TextOf(Header(0x8000) + Bytes({0x00, 0x13}))},
    {"match past the output so far", TextOf(Header(0x4000) + "a" + Bytes({0x00, 0x20}))},
    {"control word cut short", TextOf(Header(0) + "ABCDEFGHIJKLMNOP" + Bytes({0}))},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Back = "junk";
    EXPECT_EQ(FAILURE, Decompress(R.Text, Back));
    // A failure also empties the output, so "junk" must not survive.
    EXPECT_EQ("", Back);
  }
  std::string Back;
  EXPECT_EQ(FAILURE, KSecDecompressToString(nullptr, 12, Back, nullptr, 100));
}

TEST(KSecDecompressToString, StopsAtTheOutputCap)
{
  // Two runs, 4095 times 'z' and 0 + 16 times 'y', make 4111 bytes. The cap is inclusive: 4111
  // passes and 4110 fails, although the first run alone would fit.
  std::string Text = TextOf(Header(0xc000) + Bytes({0, 0x0f, 0xef, 'z'}) + Bytes({0, 0, 0, 'y'}));
  std::string Back;

  ASSERT_EQ(SUCCESS, Decompress(Text, Back, nullptr, 4095 + 16));
  EXPECT_EQ(std::string(4095, 'z') + std::string(16, 'y'), Back);
  EXPECT_EQ(FAILURE, Decompress(Text, Back, nullptr, 4095 + 15));
  EXPECT_EQ(FAILURE, Decompress(Text, Back, nullptr, 100));
  EXPECT_EQ("", Back);
}

// -- in-place coder and the decoder's destinations

TEST(KSecCompress, ReplacesALargeTextByItsShorterForm)
{
  std::string In = XMLLike(40000);
  std::vector<unsigned char> Buf(In.begin(), In.end());
  Buf.push_back('\0');

  ASSERT_EQ(SUCCESS,
            KSecCompress(Buf.data(), (unsigned int)In.size(), nullptr, KSecGetCompressionKey()));
  // The shorter text replaces the original in the same buffer and ends with its own terminator,
  // which is how a caller finds the new length.
  size_t Len = strlen((char *)Buf.data());
  EXPECT_LT(Len, In.size());

  unsigned char *Out = nullptr;
  ASSERT_EQ(SUCCESS, KSecDecompress(Buf.data(), (unsigned int)Len, nullptr, 0, &Out,
                                    KSecGetCompressionKey()));
  ASSERT_NE(nullptr, Out);
  EXPECT_EQ(In, std::string((char *)Out));
}

TEST(KSecCompress, LeavesTextThatDoesNotShrinkUntouched)
{
  struct Row { const char *Name; std::string In; };
  // None of these can shrink. Random printable text has few matches, so nearly each byte stays a
  // literal and base64 adds a third; "abc" becomes 9 + 3 = 12 bytes, or 16 characters.
  const Row Rows[] = {
    {"random printable text", Printable(40000, 9)},
    {"empty", ""},
    {"short", "abc"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<unsigned char> Buf(R.In.begin(), R.In.end());
    Buf.push_back('\0');
    std::vector<unsigned char> Before = Buf;

    EXPECT_EQ(FAILURE, KSecCompress(Buf.data(), (unsigned int)R.In.size(), nullptr, nullptr));
    // The copy includes the terminator, so the comparison covers the whole buffer.
    EXPECT_EQ(Before, Buf);
  }
  EXPECT_EQ(FAILURE, KSecCompress(nullptr, 10, nullptr, nullptr));
}

TEST(KSecDecompress, CallerBufferMustHoldTheText)
{
  std::string In = XMLLike(1000);
  std::string Text = Compress(In);
  const unsigned char *T = (const unsigned char *)Text.data();
  unsigned int TL = (unsigned int)Text.size();
  // The 100 spare bytes let a write past the stated size show up as a changed '#'.
  std::vector<unsigned char> Buf(1100, '#');

  // Room for the terminator: it is written.
  ASSERT_EQ(SUCCESS, KSecDecompress(T, TL, Buf.data(), 1001, nullptr, nullptr));
  EXPECT_EQ(In, std::string((char *)Buf.data(), 1000));
  EXPECT_EQ('\0', Buf[1000]);

  // Exactly the text: no terminator, nothing past the buffer.
  std::fill(Buf.begin(), Buf.end(), '#');
  ASSERT_EQ(SUCCESS, KSecDecompress(T, TL, Buf.data(), 1000, nullptr, nullptr));
  // The length is given because no terminator follows the text in this case.
  EXPECT_EQ(In, std::string((char *)Buf.data(), 1000));
  EXPECT_EQ('#', Buf[1000]);

  // Too small: refused, buffer untouched.
  std::fill(Buf.begin(), Buf.end(), '#');
  EXPECT_EQ(FAILURE, KSecDecompress(T, TL, Buf.data(), 999, nullptr, nullptr));
  // Comparing the whole buffer also catches a partial write, so the size has to be settled before
  // the first byte goes out.
  EXPECT_EQ(std::vector<unsigned char>(1100, '#'), Buf);
}

TEST(KSecDecompress, RefusesMissingArguments)
{
  std::string Text = Compress("abcabcabc");
  const unsigned char *T = (const unsigned char *)Text.data();
  // Starts non-null so that the last check proves that a refused call clears the pointer.
  unsigned char *Out = (unsigned char *)"stale";

  EXPECT_EQ(FAILURE, KSecDecompress(nullptr, 12, nullptr, 0, &Out, nullptr));
  EXPECT_EQ(FAILURE, KSecDecompress(T, 0, nullptr, 0, &Out, nullptr));
  EXPECT_EQ(FAILURE, KSecDecompress(T, (unsigned int)Text.size(), nullptr, 0, nullptr, nullptr));
  // Eight characters are valid base64 but decode to six bytes, fewer than the nine of the header.
  EXPECT_EQ(FAILURE, KSecDecompress((const unsigned char *)"abcdefgh", 8, nullptr, 0, &Out,
                                    nullptr));
  EXPECT_EQ(nullptr, Out);
}
