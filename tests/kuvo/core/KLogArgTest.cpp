/*
 * Checks how a LogArg takes a value, which kind it records for it and which text it renders, first
 * with compile-time conversion asserts and then at run time. The rendering cases go through
 * CheckRender, which compares kind, text and length of one argument with a row of expected values.
 * The record tests build zeroed structs and fill in just the name that is to be rendered. The
 * tests share no state, so they can run in any order.
 */
#include "KLogArg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "kuvo-const.h"
#include "kuvo.h"

// Common argument types convert without casts and without ambiguity.
enum __KLogArgTestEnum { klateA, klateB };
// is_convertible_v asks for an implicit conversion, so an explicit constructor or two equally good
// overloads stop the build here instead of at a log statement.
static_assert(std::is_convertible_v<std::size_t, LogArg>);
static_assert(std::is_convertible_v<bool, LogArg>);
static_assert(std::is_convertible_v<long long, LogArg>);
static_assert(std::is_convertible_v<unsigned long long, LogArg>);
static_assert(std::is_convertible_v<int64_t, LogArg>);
static_assert(std::is_convertible_v<uint32_t, LogArg>);
static_assert(std::is_convertible_v<short, LogArg>);
static_assert(std::is_convertible_v<unsigned char, LogArg>);
static_assert(std::is_convertible_v<float, LogArg>);
static_assert(std::is_convertible_v<char *, LogArg>);
static_assert(std::is_convertible_v<int *, LogArg>);
static_assert(std::is_convertible_v<const int *, LogArg>);
static_assert(std::is_convertible_v<kjob_t *, LogArg>);
static_assert(std::is_convertible_v<__KLogArgTestEnum, LogArg>);
static_assert(std::is_convertible_v<std::nullptr_t, LogArg>);
// Asked for by const reference because std::atomic cannot be copied.
static_assert(std::is_convertible_v<const std::atomic<int> &, LogArg>);

TEST(LogArg, DefaultIsTheEmptyArgument)
{
  LogArg A;
  EXPECT_TRUE(A.IsEmpty());
  EXPECT_EQ(klatNONE, A.GetType());
  // The text is an empty C string and not a null pointer, so it can be printed without a test.
  EXPECT_STREQ("", A.ToString());
  EXPECT_EQ(nullptr, A.GetJob());
}

namespace {

struct RenderRow {
  const char *Name;
  KLogArgTypeEnum Type;
  const char *Want;
};

// Takes the argument by reference, so a temporary built in the call lives until the checks are
// done. Length is compared with strlen, so it counts bytes without the terminator, and Want must
// hold no zero byte.
static void CheckRender(const RenderRow &R, const LogArg &A)
{
  SCOPED_TRACE(R.Name);
  // Emptiness belongs to the kind and not to the text: an argument made from an empty string
  // passes here too.
  EXPECT_FALSE(A.IsEmpty());
  EXPECT_EQ(R.Type, A.GetType());
  EXPECT_STREQ(R.Want, A.ToString());
  EXPECT_EQ(strlen(R.Want), A.Length());
}

} // namespace

TEST(LogArg, RendersNumbersAndCharacters)
{
  CheckRender({"int", klatInt, "-42"}, LogArg(-42));
  // The same 32 bits read as a signed int would print -1, so the row fails if the signedness is
  // lost.
  CheckRender({"unsigned max prints unsigned", klatUnsignedInt, "4294967295"}, LogArg(4294967295u));
  CheckRender({"long", klatLong, "-9000000000"}, LogArg(-9000000000L));
  CheckRender({"unsigned long max", klatUnsignedLong, "18446744073709551615"},
              LogArg(18446744073709551615UL));
  // sizeof yields a size_t; with a four-byte int the value is 4 * 3 = 12.
  CheckRender({"size_t", klatUnsignedLong, "12"}, LogArg(sizeof(int) * 3));
  CheckRender({"long long", klatLong, "-5"}, LogArg(-5LL));
  CheckRender({"unsigned long long", klatUnsignedLong, "7"}, LogArg(7ULL));
  CheckRender({"bool is an int", klatInt, "1"}, LogArg(true));
  // klateB is the second enumerator, hence 1.
  CheckRender({"enum is an int", klatInt, "1"}, LogArg(klateB));
  CheckRender({"double two decimals", klatDouble, "2.50"}, LogArg(2.5));
  CheckRender({"double rounds", klatDouble, "3.14"}, LogArg(3.14159));
  CheckRender({"float", klatDouble, "0.25"}, LogArg(0.25f));
  CheckRender({"char", klatChar, "x"}, LogArg('x'));
  // A single tab character is kept although strings lose theirs, so the removal depends on the
  // kind.
  CheckRender({"tab char kept", klatChar, "\t"}, LogArg('\t'));
  // The address is made up and must only be printed, never read through.
  CheckRender({"pointer", klatVoid, "0x1234"}, LogArg(reinterpret_cast<void *>(0x1234)));
  CheckRender({"null pointer", klatVoid, "(nil)"}, LogArg(nullptr));
  std::atomic<int> Counter{17};
  CheckRender({"atomic", klatInt, "17"}, LogArg(Counter));
}

TEST(LogArg, RendersStringsWithoutTabsAndLineFeeds)
{
  // A typed null char pointer selects the string kind and prints NULL, whereas the bare nullptr
  // above selects the pointer kind and prints (nil).
  const char *Null = nullptr;
  char Mutable[] = "m\tu\nt";
  CheckRender({"tab and line feed removed", klatString, "abc"}, LogArg("a\tb\nc"));
  CheckRender({"other control characters stay", klatString, "a\rb\x01"}, LogArg("a\rb\x01"));
  CheckRender({"null string", klatString, "NULL"}, LogArg(Null));
  CheckRender({"empty string is not empty arg", klatString, ""}, LogArg(""));
  CheckRender({"char array", klatString, "mut"}, LogArg(Mutable));
  CheckRender({"std::string", klatString, "xy"}, LogArg(std::string("x\ty")));
  // The view covers two characters with no terminator behind them; reading on to the terminator
  // would give abcdef.
  CheckRender({"string_view", klatString, "ab"}, LogArg(std::string_view("abcdef", 2)));
}

TEST(LogArg, RendersRecordNames)
{
  kjob_t J{};
  strcpy(J.Name, "job\t42");
  knode_t N{};
  strcpy(N.Name, "node01");
  krsv_t R{};
  strcpy(R.Name, "rsv.1");
  krm_t RM{};
  strcpy(RM.Name, "pbs1");
  kvm_t VM{};
  strcpy(VM.VMID, "vm\n7");
  ksched_t *S = new ksched_t{};
  strcpy(S->Name, "kuvo");
  kpar_t P{};
  strcpy(P.Name, "ALL");
  // The trigger holds a pointer to its name and no buffer, so Id has to outlive the use of T.
  char Id[] = "trig.3";
  ktrig_t T{};
  T.TName = Id;

  LogArg JA(&J);
  CheckRender({"job", klatJob, "job42"}, JA);
  EXPECT_EQ(&J, JA.GetJob());
  CheckRender({"node", klatNode, "node01"}, LogArg(&N));
  CheckRender({"reservation", klatRsv, "rsv.1"}, LogArg(&R));
  CheckRender({"rm", klatRM, "pbs1"}, LogArg(&RM));
  CheckRender({"vm", klatVM, "vm7"}, LogArg(&VM));
  CheckRender({"scheduler", klatSched, "kuvo"}, LogArg(S));
  CheckRender({"partition", klatPar, "ALL"}, LogArg(&P));
  CheckRender({"trigger", klatTrigger, "trig.3"}, LogArg(&T));
  // The record is freed only after the last argument that points to it is gone.
  delete S;

  // A name that fills its whole buffer without a terminator is read up to the buffer's end.
  memset(N.Name, 'n', sizeof(N.Name));
  // Want has exactly sizeof(N.Name) letters, so a read one byte too far or too short changes the
  // length.
  CheckRender({"unterminated name", klatNode, std::string(sizeof(N.Name), 'n').c_str()}, LogArg(&N));
}

// A null record keeps its kind, which is why the pointers are typed: a bare nullptr would become a
// void pointer.
TEST(LogArg, NullRecordsRenderNULL)
{
  const kjob_t *J = nullptr;
  ktrig_t NoId{};
  LogArg JA(J);
  CheckRender({"null job", klatJob, "NULL"}, JA);
  EXPECT_EQ(nullptr, JA.GetJob());
  CheckRender({"null node", klatNode, "NULL"}, LogArg(static_cast<const knode_t *>(nullptr)));
  CheckRender({"null vm", klatVM, "NULL"}, LogArg(static_cast<const kvm_t *>(nullptr)));
  CheckRender({"null trigger", klatTrigger, "NULL"}, LogArg(static_cast<const ktrig_t *>(nullptr)));
  // The zeroed trigger has a null TName, so a valid record without a name prints NULL as well.
  CheckRender({"trigger without id", klatTrigger, "NULL"}, LogArg(&NoId));
}

TEST(LogArg, KeepsLongTextsWhole)
{
  struct Row {
    const char *Name;
    std::size_t Len;
  };
  // KLOGARG_INLINE - 1 characters and the terminator fill the inline buffer; one character more no
  // longer fits.
  const Row Rows[] = {{"just inline", KLOGARG_INLINE - 1},
                      {"first heap size", KLOGARG_INLINE},
                      {"a former inline size", 1023},
                      {"large", 5000}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Text(R.Len, 'a');
    // The last letter differs, so a text cut at its end does not pass.
    Text.back() = 'z';
    LogArg A(Text);
    EXPECT_EQ(R.Len, A.Length());
    EXPECT_EQ(Text, A.ToString());
  }
  // Sanitising a long text shortens it.
  std::string Tabs;
  // Each third character is a tab: 500 of the 1500 go and 1000 letters remain.
  for (int I = 0; I < 1500; I++)
    Tabs += (I % 3 == 0) ? '\t' : 'b';
  LogArg T(Tabs.c_str());
  EXPECT_EQ(1000u, T.Length());
  EXPECT_EQ(std::string(1000, 'b'), T.ToString());
}

// A number of more digits than the inline buffer holds is written whole, as printf writes it.
TEST(LogArg, KeepsLongNumbersWhole)
{
  const double Values[] = {1e300, -1.7976931348623157e308, 12345678901234567890.0, 0.5};
  for (double V : Values) {
    SCOPED_TRACE(V);
    // The longest value needs 313 characters: a sign, 309 digits, the point and two decimals.
    char Want[512];
    snprintf(Want, sizeof(Want), "%.02f", V);
    LogArg A(V);
    EXPECT_STREQ(Want, A.ToString());
    EXPECT_EQ(strlen(Want), A.Length());
    EXPECT_DOUBLE_EQ(V, A.AsDouble());
  }
  LogArg Big(18446744073709551615ULL);
  EXPECT_STREQ("18446744073709551615", Big.ToString());
}

TEST(LogArg, KindNamesTable)
{
  // The table is indexed by the kind, so a kind added without its name at the same position shifts
  // the entries after it. The null at klatLAST ends the table.
  EXPECT_STREQ("[NONE]", KLogArgType[klatNONE]);
  EXPECT_STREQ("void", KLogArgType[klatVoid]);
  EXPECT_STREQ("unsigned int", KLogArgType[klatUnsignedInt]);
  EXPECT_STREQ("unsigned long", KLogArgType[klatUnsignedLong]);
  EXPECT_STREQ("string", KLogArgType[klatString]);
  EXPECT_STREQ("reservation", KLogArgType[klatRsv]);
  EXPECT_STREQ("scheduler", KLogArgType[klatSched]);
  EXPECT_STREQ("partition", KLogArgType[klatPar]);
  EXPECT_EQ(nullptr, KLogArgType[klatLAST]);
}
