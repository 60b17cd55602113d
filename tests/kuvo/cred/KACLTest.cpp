// Access-control lists: list operations, the access test and the text, XML and display forms.
#include "KACL.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCredTestFixture.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KURecPool.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace acl_test {

using KACLTest = KCredFixture;

// One entry of a list written in a test table. Flags are marks: '!' Deny, '^' XOR,
// '*' Required, '~' HPEnable, '&' CredLock, 'C' Conditional.
struct E {
  KAttrEnum Type;
  // The pointer is stored as given and not copied, so the text must outlive the E that holds it.
  // String literals do, and a built string such as Long has to be declared before the table that
  // uses it.
  const char *Name; // name-keyed types
  int64_t LVal;     // value-keyed types
  int Cmp;
  // A string may hold several marks in any order, since Add looks for each one separately; both a
  // null pointer and "" mean no flags.
  const char *Flags;
  int Affinity = knmPositiveAffinity;
};

// A list owned by the test.
struct List {
  // The list owns its entries through this pointer. Tests pass Head straight to the list
  // functions, and those that may change the first entry take &Head, so the destructor frees
  // whatever the list has become.
  kacl_t *Head = nullptr;
  List() = default;
  List(std::initializer_list<E> Entries)
  {
    for (const E &X : Entries)
      Add(X);
  }
  ~List() { KACLFreeList(&Head); }
  // The source is left with a null Head, so the entries are freed once, by the list that received
  // them. Copying is deleted for the same reason: two lists with one Head would both free it.
  List(List &&O) noexcept : Head(O.Head) { O.Head = nullptr; }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  // Builds a zeroed record on the stack and hands it to KACLSetACL, which puts an entry into the
  // list. OPtr is for entries tied to a credential record, such as the QoS and class entries of
  // later tests. The function returns void because ASSERT_EQ needs that; a failed assertion leaves
  // Add only, and the calling test goes on.
  void Add(const E &X, void *OPtr = nullptr)
  {
    kacl_t N{};
    N.Type = X.Type;
    N.Name = const_cast<char *>(X.Name);
    N.LVal = X.LVal;
    N.Cmp = static_cast<unsigned char>(X.Cmp);
    N.Affinity = static_cast<unsigned char>(X.Affinity);
    N.OPtr = OPtr;
    // Each character maps to one flag bit. "!^" therefore sets kaclDeny and kaclXOR, and a
    // character that is not in the table is ignored.
    static const struct { char C; int F; } Marks[] = {{'!', kaclDeny},     {'^', kaclXOR},
                                                      {'*', kaclRequired}, {'~', kaclHPEnable},
                                                      {'&', kaclCredLock}, {'C', kaclConditional}};
    for (const auto &M : Marks) {
      if (X.Flags != nullptr && strchr(X.Flags, M.C) != nullptr)
        bmset(&N.Flags, M.F);
    }
    // With TRUE, a record whose type and name are already in the list updates that entry instead
    // of adding one, so a table that repeats a name gives a shorter list than it has rows.
    ASSERT_EQ(SUCCESS, KACLSetACL(&Head, &N, TRUE));
  }
};

// The name helpers set the string comparison kcmpSEQ and leave LVal at 0, because these types are
// matched by name.
E U(const char *Name, const char *Flags = "") { return {kaUser, Name, 0, kcmpSEQ, Flags}; }
E G(const char *Name, const char *Flags = "") { return {kaGroup, Name, 0, kcmpSEQ, Flags}; }
E Rsv(const char *Name) { return {kaRsv, Name, 0, kcmpSEQ, ""}; }
// The value helpers leave the name null and take the comparison from the caller, since limits and
// floors differ in direction: Dur(kcmpLE, 3600) is an upper limit, Mem(kcmpGE, 2048) a floor.
E Dur(int Cmp, int64_t V) { return {kaDuration, nullptr, V, Cmp, ""}; }
E Mem(int Cmp, int64_t V) { return {kaMemory, nullptr, V, Cmp, ""}; }

// One access decision: the list that guards an object, the credentials of the requester, and both
// results expected from KACLCheckAccess.
struct AccessRow {
  const char *Name;
  std::vector<E> ACL;
  std::vector<E> CL;
  // Inclusive and RC are separate results and must both be checked. An unmatched reservation entry
  // and a matched XOR entry give SUCCESS with Inclusive FALSE.
  kbool_t Inclusive;
  int RC;
};

// Adds the entries in table order and returns the list by value, which works without a copy
// constructor because List can be moved. An empty vector gives a null Head, as in the empty
// credential list row.
List Build(const std::vector<E> &Entries)
{
  List L;
  for (const E &X : Entries)
    L.Add(X);
  return L;
}

TEST_F(KACLTest, CheckAccessDecidesFromTheWholeList)
{
  // Value rows are decided by the comparison of the access entry, with the requester's value on
  // the left: 3601 <= 3600 fails, 1024 >= 2048 fails, and 2048 == 2048 holds although the
  // requester's own entry carries kcmpGE. A Required entry must be matched, but where plain
  // entries exist too, one of them has to match as well.
  const AccessRow Rows[] = {
      {"plain entry, other user", {U("bob")}, {U("alice")}, FALSE, FAILURE},
      {"plain entry, named user", {U("bob")}, {U("bob")}, TRUE, SUCCESS},
      {"one plain match of several", {U("bob"), U("carol"), G("staff")}, {U("carol"), G("x")}, TRUE, SUCCESS},
      {"deny only admits others", {U("bob", "!")}, {U("alice")}, TRUE, SUCCESS},
      {"deny only refuses the named", {U("bob", "!")}, {U("bob")}, FALSE, FAILURE},
      {"deny wins over a plain match", {G("staff"), U("bob", "!")}, {U("bob"), G("staff")}, FALSE, FAILURE},
      {"entry ALL matches any name", {U("ALL")}, {U("carol")}, TRUE, SUCCESS},
      {"requester [ALL] matches any entry", {U("bob")}, {U("[ALL]")}, TRUE, SUCCESS},
      {"names are case-sensitive", {U("Bob")}, {U("bob")}, FALSE, FAILURE},
      {"other types never match", {U("bob")}, {G("bob")}, FALSE, FAILURE},
      {"required missing", {G("staff", "*"), U("bob")}, {U("bob"), G("other")}, FALSE, FAILURE},
      {"required and plain matched", {G("staff", "*"), U("bob")}, {U("bob"), G("staff")}, TRUE, SUCCESS},
      {"required alone matched", {G("staff", "*")}, {G("staff")}, TRUE, SUCCESS},
      {"only a required match is not enough", {G("staff", "*"), U("bob")}, {U("eve"), G("staff")}, FALSE, FAILURE},
      {"reservation entries make no match obligatory", {Rsv("r1")}, {U("bob")}, FALSE, SUCCESS},
      {"reservation entry matched", {Rsv("r1")}, {Rsv("r1")}, TRUE, SUCCESS},
      {"duration at the limit", {Dur(kcmpLE, 3600)}, {Dur(kcmpLE, 3600)}, TRUE, SUCCESS},
      {"duration above the limit", {Dur(kcmpLE, 3600)}, {Dur(kcmpLE, 3601)}, FALSE, FAILURE},
      {"memory below the floor", {Mem(kcmpGE, 2048)}, {Mem(kcmpGE, 1024)}, FALSE, FAILURE},
      {"memory equal", {Mem(kcmpEQ, 2048)}, {Mem(kcmpGE, 2048)}, TRUE, SUCCESS},
      {"memory not equal", {Mem(kcmpNE, 2048)}, {Mem(kcmpGE, 2048)}, FALSE, FAILURE},
      {"xor entry missed opens its type", {U("bob", "^")}, {U("alice")}, TRUE, SUCCESS},
      {"xor entry matched closes its type", {U("bob", "^")}, {U("bob")}, FALSE, SUCCESS},
      {"empty credential list", {U("bob")}, {}, FALSE, FAILURE},
  };
  for (const AccessRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    List A = Build(R.ACL);
    List C = Build(R.CL);
    // 7 is neither TRUE nor FALSE, so a call that returns without writing the result shows up as a
    // mismatch.
    kbool_t Inclusive = 7;
    EXPECT_EQ(R.RC, KACLCheckAccess(A.Head, C.Head, nullptr, nullptr, &Inclusive));
    EXPECT_EQ(R.Inclusive, Inclusive);
  }
}

TEST_F(KACLTest, CheckAccessRefusesBadArgumentsWithoutWriting)
{
  List A{U("bob")};
  List C{U("bob")};
  kbool_t Inclusive = 7;
  // A null access list is refused before the result is written, which the next check sees as the 7
  // still in place.
  EXPECT_EQ(FAILURE, KACLCheckAccess(nullptr, C.Head, nullptr, nullptr, &Inclusive));
  EXPECT_EQ(7, Inclusive);
  // The result pointer is mandatory, so a call without one fails even though both lists would
  // match.
  EXPECT_EQ(FAILURE, KACLCheckAccess(A.Head, C.Head, nullptr, nullptr, nullptr));
}

// The same entry and the same requester are used in all four rows; the outcome changes with the
// flags of the entry and with whether the hard policy pass is on.
TEST_F(KACLTest, HardPolicyEntriesCountOnlyInTheHardPolicyPass)
{
  struct Row {
    const char *Name;
    const char *Flags;
    bool HardPass;
    kbool_t Inclusive;
    int RC;
  } Rows[] = {
      {"plain hp entry outside the pass is skipped", "~", false, FALSE, FAILURE},
      {"plain hp entry inside the pass", "~", true, TRUE, SUCCESS},
      {"hp deny outside the pass admits like a plain entry", "~!", false, TRUE, SUCCESS},
      {"hp deny inside the pass refuses", "~!", true, FALSE, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The pass is scheduler-wide state and not an argument of KACLCheckAccess, so each row sets it
    // before its call and does not inherit the value of the row before.
    KSched.InHardPolicySchedulingCycle.V = R.HardPass ? 1 : 0;
    List A{U("bob", R.Flags)};
    List C{U("bob")};
    kbool_t Inclusive = 7;
    EXPECT_EQ(R.RC, KACLCheckAccess(A.Head, C.Head, nullptr, nullptr, &Inclusive));
    EXPECT_EQ(R.Inclusive, Inclusive);
  }
}

TEST_F(KACLTest, ConditionalQOSEntryNeedsItsThresholds)
{
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("express", &Q));
  // Both thresholds have to be met, and reaching them exactly is enough: 599 against 600 fails,
  // 1.5 against 2.0 fails, and 600 with 2.0 passes.
  Q->QTACLThreshold = 600;
  Q->XFACLThreshold = 2.0;
  List A;
  // The entry is given the QoS record as well as its name, so it is tied to the thresholds set
  // above. The 'C' mark makes it conditional.
  A.Add({kaQOS, "express", 0, kcmpSEQ, "C"}, Q);
  List C{{kaQOS, "express", 0, kcmpSEQ, ""}};

  struct Row {
    const char *Name;
    // Tells a call with a null conditions pointer from one with a record. With the null pointer a
    // conditional entry does not match, although the name does.
    bool HasAC;
    kaclcon_t AC;
    kbool_t Inclusive;
  } Rows[] = {
      {"no conditions", false, {}, FALSE},
      {"queue time short", true, {599, 3.0, 0}, FALSE},
      {"expansion factor low", true, {600, 1.5, 0}, FALSE},
      {"both thresholds met", true, {600, 2.0, 0}, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kbool_t Inclusive = 7;
    KACLCheckAccess(A.Head, C.Head, R.HasAC ? &R.AC : nullptr, nullptr, &Inclusive);
    EXPECT_EQ(R.Inclusive, Inclusive);
  }
}

// Both entries match in the first call, negative first and neutral second, and the neutral one is
// reported: a later match overwrites an earlier one.
TEST_F(KACLTest, AffinityComesFromTheLastCountedMatch)
{
  List A{{kaUser, "bob", 0, kcmpSEQ, "", knmNegativeAffinity},
         {kaGroup, "staff", 0, kcmpSEQ, "", knmNeutralAffinity}};
  List Both{U("bob"), G("staff")};
  List Neither{U("eve")};
  // Not checked in this test, but it has to be passed because KACLCheckAccess refuses a null
  // result pointer.
  kbool_t Inclusive = FALSE;

  KNodeAffinityTypeEnum Aff = knmNONE;
  EXPECT_EQ(SUCCESS, KACLCheckAccess(A.Head, Both.Head, nullptr, &Aff, &Inclusive));
  EXPECT_EQ(knmNeutralAffinity, Aff);

  // The variable starts at a value that neither entry carries, so any write made during the failed
  // check would be seen.
  Aff = knmRequired;
  EXPECT_EQ(FAILURE, KACLCheckAccess(A.Head, Neither.Head, nullptr, &Aff, &Inclusive));
  EXPECT_EQ(knmRequired, Aff) << "untouched without a match";

  // Under this policy the starting value matters. The matches are negative and neutral as before,
  // yet the positive affinity passed in comes back unchanged.
  KSched.NAffinityPolicy = knapPositive;
  Aff = knmPositiveAffinity;
  EXPECT_EQ(SUCCESS, KACLCheckAccess(A.Head, Both.Head, nullptr, &Aff, &Inclusive));
  EXPECT_EQ(knmPositiveAffinity, Aff) << "the positive policy keeps a positive affinity";
}

// The last argument of KACLSetACL picks the mode: TRUE updates the entry with the same type and
// name, FALSE drops every entry of that type and then adds the new one.
TEST_F(KACLTest, SetACLUpdatesInPlaceOrReplacesTheType)
{
  List L{U("bob"), U("alice"), G("staff")};
  kacl_t New{};
  New.Type = kaUser;
  New.Name = const_cast<char *>("bob");
  New.Cmp = kcmpSEQ;
  New.Affinity = knmNegativeAffinity;
  bmset(&New.Flags, kaclRequired);

  ASSERT_EQ(SUCCESS, KACLSetACL(&L.Head, &New, TRUE));
  // The count is asserted, not just expected, because the lines below read through Head and would
  // crash on an empty list.
  ASSERT_EQ(3, KACLCount(L.Head));
  EXPECT_STREQ("bob", L.Head->Name) << "an update keeps the entry's place";
  EXPECT_EQ(knmNegativeAffinity, L.Head->Affinity);
  EXPECT_TRUE(bmisset(&L.Head->Flags, kaclRequired));

  // Both users, bob and alice, go and the new bob is added at the end, so three entries become two
  // and the group is now first.
  ASSERT_EQ(SUCCESS, KACLSetACL(&L.Head, &New, FALSE));
  ASSERT_EQ(2, KACLCount(L.Head));
  EXPECT_EQ(kaGroup, L.Head->Type);
  EXPECT_STREQ("bob", L.Head->Next->Name);

  // The record is zeroed, so its name is null. A type keyed by name cannot be stored without one,
  // and the refusal comes before the list is touched.
  kacl_t Nameless{};
  Nameless.Type = kaUser;
  EXPECT_EQ(FAILURE, KACLSetACL(&L.Head, &Nameless, TRUE));
  EXPECT_EQ(2, KACLCount(L.Head)) << "a failed update changes nothing";
  EXPECT_EQ(FAILURE, KACLSetACL(nullptr, &New, TRUE));
}

// An entry keeps its flags in one byte: each flag given in an ordinary bit set (as the
// setters take them) is kept alone, read back by the bit-set operations and as a bit set, and
// named in the text; a bit past the flags in the given set is not kept.
TEST_F(KACLTest, EntryFlagsKeepEachListFlagAndDropOtherBits)
{
  for (unsigned int F = kaclDeny; F < kaclLAST; ++F) {
    SCOPED_TRACE(KACLFlags[F]);
    kbitmap_t Given;
    bmset(&Given, F);
    // This bit is outside the flag range, but the readback loop below runs to kaclLAST + 7, so it
    // would notice if the bit had been kept.
    bmset(&Given, kaclLAST + 5); // no flag: a set of another kind's bits
    List L;
    ASSERT_EQ(SUCCESS, KACLSet(&L.Head, kaUser, "bob", kcmpSEQ, knmPositiveAffinity, &Given, FALSE));
    ASSERT_NE(nullptr, L.Head);
    for (unsigned int O = kaclNONE; O < kaclLAST + 8; ++O)
      EXPECT_EQ(O == F ? TRUE : FALSE, bmisset(&L.Head->Flags, O)) << "bit " << O;
    // The byte of the entry converts to an ordinary bit set here. Comparing whole sets also
    // catches a bit that the loop above does not visit.
    kbitmap_t Back = L.Head->Flags;
    kbitmap_t Want;
    bmset(&Want, F);
    EXPECT_EQ(0, bmcompare(&Want, &Back)) << Back.ToString();
    char Buf[KMAX_LINE];
    // With a single flag set the text is just the flag's name, with no separator; several flags
    // are joined by commas, as in "Deny,XOR".
    ASSERT_EQ(SUCCESS, KACLFlagsToString(L.Head, nullptr, Buf, sizeof(Buf)));
    EXPECT_STREQ(KACLFlags[F], Buf);

    // A copy carries the flags; an update in place replaces them; clearing leaves none.
    kacl_t *Copy = nullptr;
    ASSERT_EQ(SUCCESS, KACLCopy(&Copy, L.Head));
    EXPECT_EQ(TRUE, bmisset(&Copy->Flags, F));
    kbitmap_t None;
    // An empty set is passed, and with TRUE the call finds the existing bob. The old flag must go
    // instead of being merged with the new set, and the count stays at 1.
    ASSERT_EQ(SUCCESS, KACLSet(&Copy, kaUser, "bob", kcmpSEQ, knmPositiveAffinity, &None, TRUE));
    EXPECT_EQ(1, KACLCount(Copy));
    EXPECT_EQ(TRUE, bmisclear(&Copy->Flags));
    // Sets and unsets the same bit directly on the entry's byte, which has to end clear again.
    bmset(&Copy->Flags, F);
    bmunset(&Copy->Flags, F);
    EXPECT_EQ(TRUE, bmisclear(&Copy->Flags));
    KACLFreeList(&Copy);
  }
}

// Entries are made from their slab and go back to it (every list operation frees what it
// made): after a list is built, copied, cut and freed, the slab holds what it held before.
TEST_F(KACLTest, EntriesComeFromTheirSlabAndGoBack)
{
  kurecslab_t &Slab = KURecSlabACL();
  // Taken as a baseline, because the slab is shared and may already hold entries. The checks below
  // compare differences, not absolute counts.
  const long Before = Slab.InUse();
  {
    List L{U("bob"), U("alice"), G("staff", "!"), Dur(kcmpLE, 3600), Mem(kcmpGE, 512)};
    if (Slab.BlockSize() != 0) { // a sanitizer build takes every block from the allocator
      EXPECT_EQ(Before + 5, Slab.InUse());
    }
    kacl_t *Copy = nullptr;
    ASSERT_EQ(SUCCESS, KACLCopy(&Copy, L.Head));
    // A null name removes every entry of the type. Both users go, so the copy shrinks from five
    // entries to three.
    ASSERT_EQ(SUCCESS, KACLRemove(&Copy, kaUser, nullptr));
    EXPECT_EQ(3, KACLCount(Copy));
    if (Slab.BlockSize() != 0) {
      // Five entries of the first list plus three left in the copy make eight. The two removed
      // users must already be back in the slab at this point.
      EXPECT_EQ(Before + 8, Slab.InUse());
    }
    KACLFreeList(&Copy);
  }
  // The inner block has ended, so the destructor of its list has run and the five original entries
  // are back as well.
  EXPECT_EQ(Before, Slab.InUse());
}

TEST_F(KACLTest, SetRemoveCopyMergeAndSubtract)
{
  kacl_t *L = nullptr;
  int64_t V = 3600;
  // An empty name is refused for a type keyed by name, and the list stays empty, as the count of
  // three further down confirms.
  EXPECT_EQ(FAILURE, KACLSet(&L, kaUser, "", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE));
  ASSERT_EQ(SUCCESS, KACLSet(&L, kaUser, "bob", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE));
  // The third argument depends on the type: a value-keyed type takes the address of an int64_t, a
  // name-keyed type the name itself.
  ASSERT_EQ(SUCCESS, KACLSet(&L, kaDuration, &V, kcmpLE, knmPositiveAffinity, nullptr, TRUE));
  ASSERT_EQ(SUCCESS, KACLSet(&L, kaUser, "alice", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE));
  ASSERT_EQ(3, KACLCount(L));
  EXPECT_EQ(3600, L->Next->LVal);
  EXPECT_EQ(nullptr, L->Next->Name) << "value-keyed entries carry no name";

  // Duplicates made by hand all go on removal.
  kacl_t Dup{};
  Dup.Type = kaUser;
  Dup.Name = const_cast<char *>("bob");
  L->Next->Next->Next = nullptr;
  kacl_t *Extra = nullptr;
  ASSERT_EQ(SUCCESS, KACLSetACL(&Extra, &Dup, TRUE));
  // Splices the one-entry list onto the end and so hands its entry over to L. Extra must not be
  // freed separately afterwards.
  L->Next->Next->Next = Extra;
  ASSERT_EQ(4, KACLCount(L));
  // The first and the last entry are both bob, so removal has to go on past its first hit and also
  // move the head. The duration and alice remain.
  EXPECT_EQ(SUCCESS, KACLRemove(&L, kaUser, "bob"));
  EXPECT_EQ(2, KACLCount(L));

  kacl_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KACLCopy(&C, L));
  EXPECT_EQ(2, KACLCount(C));
  ASSERT_STREQ("alice", C->Next->Name);
  // Compares the pointers, not the text. A shared name would be freed twice when both lists are
  // freed at the end.
  EXPECT_NE(L->Next->Name, C->Next->Name) << "a copy owns its names";

  List Other{U("carol"), U("alice")};
  // The copy holds the duration and alice; carol is new and alice is already there, so the result
  // is three entries, not four.
  ASSERT_EQ(SUCCESS, KACLMerge(&C, Other.Head));
  EXPECT_EQ(3, KACLCount(C)) << "alice merges into the existing entry";
  // Subtracting the same list takes away carol and alice. The alice that was there before the
  // merge goes too, since entries are matched by key and not by where they came from.
  ASSERT_EQ(SUCCESS, KACLSubtract(&C, Other.Head));
  ASSERT_EQ(1, KACLCount(C));
  EXPECT_EQ(kaDuration, C->Type);

  // This local pointer hides the struct E for the rest of the test. KACLGet points it at the entry
  // inside the list, so it stays owned by C and must not be freed. A failed lookup sets it to
  // null.
  kacl_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KACLGet(C, kaDuration, &E));
  EXPECT_EQ(C, E);
  EXPECT_EQ(FAILURE, KACLGet(C, kaUser, &E));
  EXPECT_EQ(nullptr, E);

  EXPECT_EQ(SUCCESS, KACLRemove(&L, kaUser, nullptr));
  EXPECT_EQ(1, KACLCount(L));
  KACLFreeList(&L);
  KACLFreeList(&C);
  // KACLFreeList also clears the caller's pointer, which lets the same variable be used for a new
  // list.
  EXPECT_EQ(nullptr, L);
  EXPECT_TRUE(KACLIsEmpty(nullptr));
}

// The first record is blank and the second is a real user entry. The list counts two entries and
// still reads as empty, so a blank head hides what follows it.
TEST_F(KACLTest, IsEmptyLooksAtTheFirstEntryOnly)
{
  List L;
  L.Head = new kacl_t{};
  L.Head->Next = new kacl_t{};
  L.Head->Next->Type = kaUser;
  EXPECT_TRUE(KACLIsEmpty(L.Head));
  EXPECT_EQ(2, KACLCount(L.Head));
}

// The entries of a list as compact text: type name, comparison token, key and flags.
std::string Dump(const kacl_t *L)
{
  // Each entry ends with a space, and the slashes stay even when no flag is set: a denied bob
  // reads "USER%=bob/positive/Deny ". Expected texts in the tables must keep that trailing space.
  std::string S;
  for (; L != nullptr; L = L->Next) {
    char Flags[256];
    KACLFlagsToString(L, nullptr, Flags, sizeof(Flags));
    // The key is the name or the number, depending on the type. A null name is written as empty,
    // because building a std::string from a null pointer is undefined.
    S += std::string(KAttrO[L->Type]) + KComp[L->Cmp] +
         (KACLIsNameKeyed(L->Type) ? std::string(L->Name ? L->Name : "") : std::to_string(L->LVal)) +
         "/" + KAffinityType[L->Affinity] + "/" + Flags + " ";
  }
  return S;
}

// Without a comparison in the text each type has its own default: names use kcmpSEQ, durations and
// processor counts "<=", memory ">=". Durations are turned into seconds, so "2:00:00" becomes
// 7200, and "0x10" is read as 16.
TEST_F(KACLTest, ValueListsReadMarksComparisonsAndDefaults)
{
  struct Row {
    const char *Name;
    KAttrEnum Type;
    const char *Text;
    int RC;
    const char *Want;
  } Rows[] = {
      {"plain names", kaUser, "bob,alice", SUCCESS, "USER%=bob/positive/ USER%=alice/positive/ "},
      {"colon and bar separate", kaUser, "bob:alice|carol", SUCCESS,
       "USER%=bob/positive/ USER%=alice/positive/ USER%=carol/positive/ "},
      {"leading colon skipped", kaGroup, ":staff", SUCCESS, "GROUP%=staff/positive/ "},
      {"deny before", kaUser, "!dave", SUCCESS, "USER%=dave/positive/Deny "},
      {"deny after", kaUser, "dave!", SUCCESS, "USER%=dave/positive/Deny "},
      {"credlock", kaUser, "erin&", SUCCESS, "USER%=erin/positive/CredLock "},
      {"required neutral", kaUser, "frank*=", SUCCESS, "USER%=frank/neutral/Required "},
      {"marks combine either side", kaUser, "&*bob", SUCCESS, "USER%=bob/positive/Required,CredLock "},
      {"trailing marks read from the end: credlock then deny", kaUser, "bob!&", SUCCESS, "USER%=bob/positive/Deny "},
      {"trailing marks read from the end: deny then credlock", kaUser, "bob&!", SUCCESS, "USER%=bob/positive/CredLock "},
      {"leading deny is read after trailing credlock", kaUser, "!bob&", SUCCESS, "USER%=bob/positive/Deny "},
      {"equality token", kaUser, "==bob", SUCCESS, "USER%=bob/positive/ "},
      {"inequality token", kaUser, "!=bob", SUCCESS, "USER%!bob/positive/ "},
      {"add token on an object type", kaUser, "+=carol", SUCCESS, "USER%=carol/positive/ "},
      {"duration default", kaDuration, "<=1:00:00", SUCCESS, "DURATION<=3600/positive/ "},
      {"duration colons are one value", kaDuration, "2:00:00", SUCCESS, "DURATION<=7200/positive/ "},
      {"memory default", kaMemory, "2048", SUCCESS, "MEMORY>=2048/positive/ "},
      {"proc default", kaProc, "16", SUCCESS, "PROC<=16/positive/ "},
      {"hex value", kaTask, ">0x10", SUCCESS, "TASK>16/positive/ "},
      {"negative affinity", kaGroup, "staff-", SUCCESS, "GROUP%=staff/negative/ "},
      {"lone equals is an empty value", kaUser, "=", FAILURE, ""},
      {"value out of range is refused", kaProc, "<=99999999999999999999", FAILURE, ""},
      {"entries before a bad value stay", kaProc, "8,<=99999999999999999999", FAILURE, "PROC<=8/positive/ "},
      {"none leaves the list", kaUser, "bob,[NONE]", SUCCESS, ""},
      {"empty text", kaUser, "", SUCCESS, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kacl_t *L = nullptr;
    char Buf[256];
    // KACLFromString takes a writable buffer, so the literal of the row is copied before it is
    // passed.
    snprintf(Buf, sizeof(Buf), "%s", R.Text);
    EXPECT_EQ(R.RC, KACLFromString(&L, Buf, 0, R.Type, kSet, nullptr, FALSE));
    // Checked for failing rows too. A bad value does not undo the entries read before it:
    // "8,<=99999999999999999999" fails and leaves the entry for 8.
    EXPECT_EQ(R.Want, Dump(L));
    KACLFreeList(&L);
  }
}

TEST_F(KACLTest, ValueListsFindOrCreateTheNamedCredentials)
{
  kacl_t *L = nullptr;
  char Text[] = "newuser";
  ASSERT_EQ(SUCCESS, KACLFromString(&L, Text, 0, kaUser, kSet, nullptr, FALSE));
  kgcred_t *U = nullptr;
  // Reading the list has a side effect: a user that did not exist is created, and the entry points
  // at that very record and not at a duplicate.
  ASSERT_EQ(SUCCESS, KUserFind("newuser", &U));
  EXPECT_EQ(U, L->OPtr);
  KACLFreeList(&L);

  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("gated", &Q));
  // One threshold is enough to mark the entry conditional, although the text itself carries no
  // mark.
  Q->BLACLThreshold = 10;
  char QText[] = "gated";
  ASSERT_EQ(SUCCESS, KACLFromString(&L, QText, 0, kaQOS, kSet, nullptr, FALSE));
  EXPECT_EQ(Q, L->OPtr);
  EXPECT_TRUE(bmisset(&L->Flags, kaclConditional)) << "a QoS with thresholds gives a conditional entry";
  KACLFreeList(&L);

  char HP[] = "bob~";
  // Cleared first so that the check below can tell that reading the '~' mark raised it. The flag
  // is scheduler-wide, not part of the list.
  KSched.HPEnabledRsvExists = FALSE;
  ASSERT_EQ(SUCCESS, KACLFromString(&L, HP, 0, kaUser, kSet, nullptr, FALSE));
  EXPECT_TRUE(bmisset(&L->Flags, kaclHPEnable));
  EXPECT_EQ(TRUE, KSched.HPEnabledRsvExists);
  KACLFreeList(&L);
}

TEST_F(KACLTest, ValueListsReplaceOrAddByMode)
{
  kacl_t *L = nullptr;
  // The lambda captures L by reference, so each step works on the list left by the step before.
  // The text is copied into a fresh writable buffer for every call.
  auto Read = [&](const char *T, KAttrEnum Type, KObjectSetModeEnum Mode) {
    char Buf[128];
    snprintf(Buf, sizeof(Buf), "%s", T);
    return KACLFromString(&L, Buf, 0, Type, Mode, nullptr, FALSE);
  };
  ASSERT_EQ(SUCCESS, Read("bob", kaUser, kSet));
  ASSERT_EQ(SUCCESS, Read("bob", kaUser, kSet));
  EXPECT_EQ(1, KACLCount(L)) << "read twice keeps one entry";
  // The "+=" in the text overrides the kSet mode passed in, so bob stays and alice is added.
  ASSERT_EQ(SUCCESS, Read("+=alice", kaUser, kSet));
  EXPECT_EQ(2, KACLCount(L)) << "+= adds without replacing";
  ASSERT_EQ(SUCCESS, Read("carol", kaUser, kAdd));
  EXPECT_EQ(3, KACLCount(L));
  ASSERT_EQ(SUCCESS, Read("dave", kaUser, kSet));
  EXPECT_EQ("USER%=dave/positive/ ", Dump(L)) << "a plain list replaces the type's entries";

  ASSERT_EQ(SUCCESS, Read("1:00:00", kaDuration, kAdd));
  // Even in add mode the second duration takes the place of the first, so 3600 gives way to 7200.
  ASSERT_EQ(SUCCESS, Read("2:00:00", kaDuration, kAdd));
  EXPECT_EQ("USER%=dave/positive/ DURATION<=7200/positive/ ", Dump(L))
      << "a list holds one duration";

  // The result is dave, the duration and one peer entry. Splitting at the colons would have given
  // five entries.
  ASSERT_EQ(SUCCESS, Read("peer:a:b", kaUser, kAdd));
  EXPECT_EQ(3, KACLCount(L)) << "a text with peer: is not split at its colons";
  KACLFreeList(&L);
}

TEST_F(KACLTest, ConfigLinesAreAllOrNothing)
{
  // The one list runs through all the rows, so every Want is the state built up so far and the
  // order of the rows matters. The three failing rows must leave "keep" alone even where their
  // first token is valid.
  List L{U("keep")};
  struct Row {
    const char *Name;
    const char *Line;
    KObjectSetModeEnum Mode;
    int RC;
    const char *Want;
  } Rows[] = {
      {"unknown type name", "USERS=bob", kSet, FAILURE, "USER%=keep/positive/ "},
      {"one bad token spoils the line", "USER==bob GROUP=", kSet, FAILURE, "USER%=keep/positive/ "},
      {"bad value", "USER==bob,USER==", kAdd, FAILURE, "USER%=keep/positive/ "},
      {"add several types", "USER==bob:alice;GROUP=staff DURATION<=4:00:00", kAdd, SUCCESS,
       "USER%=keep/positive/ USER%=bob/positive/ USER%=alice/positive/ GROUP%=staff/positive/ "
       "DURATION<=14400/positive/ "},
      {"subtract", "USER==alice,DURATION<=4:00:00", kDecr, SUCCESS,
       "USER%=keep/positive/ USER%=bob/positive/ GROUP%=staff/positive/ "},
      {"replace", "qos=high& class=batch", kSet, SUCCESS,
       "QOS%=high/positive/CredLock CLASS%=batch/positive/ "},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[256];
    snprintf(Buf, sizeof(Buf), "%s", R.Line);
    // The mode applies to the whole line. kDecr removes the named entries, with 4:00:00 matching
    // the stored 14400, while kSet in the last row clears all types and not just the two it names.
    EXPECT_EQ(R.RC, KACLLoadConfigLine(&L.Head, Buf, R.Mode, nullptr, FALSE));
    EXPECT_EQ(R.Want, Dump(L.Head));
  }
}

// The text written without building the element is the text of the element KACLToXML builds
// with every attribute, written by the XML writers: every type, comparison, affinity and flag,
// empty fields, names that need escaping (markup, quotes, control and non-ASCII characters,
// bytes that are not UTF-8) and a long name, for ACL and CL elements.
TEST_F(KACLTest, TextFormIsTheElementsText)
{
  // Longer than a line buffer of KMAX_LINE characters, so a writer that went through such a buffer
  // would cut the name.
  const std::string Long(1500, 'n');
  const E Entries[] = {
      {kaUser, "bob", 0, kcmpSEQ, "*"},
      {kaGroup, "staff", 0, kcmpEQ, ""},
      {kaAcct, "a<b>&\"c'", 0, kcmpSEQ, "!^", knmNegativeAffinity},
      {kaClass, "tab\there\nnew", 0, kcmpSEQ, "&~", knmNeutralAffinity},
      {kaQOS, "caf\xc3\xa9 \xff\x01", 0, kcmpSEQ, "C", knmNONE},
      {kaJob, "job.42", 0, kcmpSEQ, "", knmRequired},
      {kaDuration, nullptr, 14400, kcmpLE, ""},
      {kaMemory, nullptr, 4096, kcmpGE, "!^*~&C"},
      {kaTask, nullptr, -3, kcmpLT, ""},
      {kaUser, "", 0, kcmpNONE, "", knmUnavailable},
      {kaUser, Long.c_str(), 0, kcmpSEQ, ""},
      {kaNONE, nullptr, 0, kcmpNONE, ""},
  };
  for (const E &X : Entries) {
    for (kbool_t IsCL : {FALSE, TRUE}) {
      List L;
      L.Add(X);
      SCOPED_TRACE(Dump(L.Head) + (IsCL == TRUE ? " CL" : " ACL"));
      kxml_t *El = nullptr;
      // A null attribute list asks for every attribute, which is the form that KACLToXMLText has
      // to reproduce.
      ASSERT_EQ(SUCCESS, KACLToXML(L.Head, &El, nullptr, IsCL));
      std::string Tree;
      ASSERT_EQ(SUCCESS, KXMLToKString(El, Tree, nullptr, TRUE, FALSE));
      KXMLDestroyE(&El);
      // The prefix shows that the text is appended to what the string already holds. On failure
      // the string has to stay as it was, which is checked after the loop.
      std::string Text = "kept:";
      ASSERT_EQ(SUCCESS, KACLToXMLText(L.Head, IsCL, Text));
      EXPECT_EQ("kept:" + Tree, Text);
    }
  }
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KACLToXMLText(nullptr, FALSE, Out));
  EXPECT_EQ("kept", Out);
}

// The names of fixed tables (types, comparisons, affinities) are written as the tables hold
// them at each call: a table entry pointed elsewhere between two calls, to a text that needs
// escaping, is written anew and escaped, and written as before once it is put back.
TEST_F(KACLTest, TextFormFollowsTheNameTables)
{
  struct Case {
    const char **Entry;  // the table entry changed between the calls
    const char *Other;   // its text meanwhile
    const char *Attr;    // the attribute it gives
  };
  const Case Cases[] = {
      {&KAttrO[kaUser], "U<S>&\"R", "type"},
      {&KComp[kcmpEQ], "=<>=", "cmp"},
      {&KAffinityType[knmPositiveAffinity], "pos&itive", "aff"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Other);
    List L;
    L.Add({kaUser, "bob", 0, kcmpEQ, ""});
    // The element's text as the XML writers give it, for the tables as they are now.
    const auto Tree = [&L] {
      kxml_t *El = nullptr;
      EXPECT_EQ(SUCCESS, KACLToXML(L.Head, &El, nullptr, FALSE));
      std::string T;
      EXPECT_EQ(SUCCESS, KXMLToKString(El, T, nullptr, TRUE, FALSE));
      KXMLDestroyE(&El);
      return T;
    };
    // Lambdas that return a value cannot use ASSERT_EQ, so both helpers use EXPECT_EQ and return
    // whatever text they have.
    const auto Text = [&L] {
      std::string T;
      EXPECT_EQ(SUCCESS, KACLToXMLText(L.Head, FALSE, T));
      return T;
    };
    const std::string Before = Text();
    EXPECT_EQ(Tree(), Before);
    // The tables are global, so the entry must be put back before the test can end. No ASSERT
    // stands between the change and the restore, because an early return there would leave the
    // altered name to later tests.
    const char *Kept = *C.Entry;
    *C.Entry = C.Other;
    const std::string During = Text();
    const std::string DuringTree = Tree();
    *C.Entry = Kept;
    EXPECT_EQ(DuringTree, During);
    // A text remembered from the first call would fail here, as only the table entry has changed
    // and not the access entry.
    EXPECT_NE(Before, During);
    EXPECT_NE(std::string::npos, During.find(std::string(C.Attr) + "=\"")) << During;
    EXPECT_EQ(std::string::npos, During.find(C.Other)) << "not escaped: " << During;
    EXPECT_EQ(Before, Text());
  }
}

// The same over random entries: any type, comparison, affinity, flag set, value and
// fractional value, and names of any length around the line size.
TEST_F(KACLTest, TextFormIsTheElementsTextForRandomEntries)
{
  // The seed is fixed and the values are drawn with plain remainders, so every run goes through
  // the same 2000 entries and a failing case number can be repeated.
  std::mt19937 G(1219);
  static const char *const Pieces[] = {"a", "Z", "0", ".", " ", "<", ">", "&", "\"", "'",
                                       "\t", "\xc3\xa9", "\xff"};
  for (int Case = 0; Case < 2000; Case++) {
    kacl_t N{};
    // The remainder runs from 0 up to and including kaLAST, so the end marker itself is tried as a
    // type. The comparison on the next line is drawn the same way.
    N.Type = static_cast<KAttrEnum>(G() % (kaLAST + 1));
    N.Cmp = static_cast<unsigned char>(G() % (kcmpLAST + 1));
    N.Affinity = static_cast<unsigned char>(G() % (knmNONE + 1));
    // One draw in three is zero. The others shift a 32-bit number down by 2147483648, which gives
    // values from -2147483648 to 2147483647 and so covers both signs.
    N.LVal = (G() % 3 == 0) ? 0 : static_cast<int64_t>(G()) - (1L << 31);
    N.DVal = (G() % 3 == 0) ? 0.0 : static_cast<double>(G() % 100000) / 7.0;
    for (int F = 0; F < kaclLAST; F++)
      if (G() % 5 == 0)
        bmset(&N.Flags, F);
    std::string Name;
    // Shape 0 leaves the name pointer null, 1 joins up to eleven pieces, 2 gives a length around
    // KMAX_LINE, and 3 keeps an empty but non-null name.
    const int Shape = static_cast<int>(G() % 4);
    if (Shape == 1)
      for (int I = static_cast<int>(G() % 12); I > 0; I--)
        Name += Pieces[G() % (sizeof(Pieces) / sizeof(Pieces[0]))];
    else if (Shape == 2)
      Name.assign(KMAX_LINE - 2 + G() % 4, 'n'); // 1022 to 1025 characters
    // The pointer is taken after the string is complete, because appending may move its storage.
    // The record only borrows it and is never passed to KACLFreeList.
    if (Shape != 0)
      N.Name = Name.data();
    SCOPED_TRACE("case " + std::to_string(Case));
    for (kbool_t IsCL : {FALSE, TRUE}) {
      kxml_t *El = nullptr;
      ASSERT_EQ(SUCCESS, KACLToXML(&N, &El, nullptr, IsCL));
      std::string Tree;
      ASSERT_EQ(SUCCESS, KXMLToKString(El, Tree, nullptr, TRUE, FALSE));
      KXMLDestroyE(&El);
      std::string Text = "kept:";
      ASSERT_EQ(SUCCESS, KACLToXMLText(&N, IsCL, Text));
      ASSERT_EQ("kept:" + Tree, Text);
    }
  }
}

TEST_F(KACLTest, XMLFormRoundTrips)
{
  List L;
  L.Add({kaUser, "bob", 0, kcmpSEQ, "*"});
  kxml_t *X = nullptr;
  ASSERT_EQ(SUCCESS, KACLToXML(L.Head, &X, nullptr, FALSE));
  char Buf[512];
  ASSERT_EQ(SUCCESS, KXMLToString(X, Buf, sizeof(Buf), nullptr, TRUE, FALSE));
  // Attributes come out in alphabetical order, and the '%' comparison needs no escaping. An entry
  // without a value has no val attribute.
  EXPECT_STREQ("<ACL aff=\"positive\" cmp=\"%=\" flag=\"Required\" name=\"bob\" type=\"USER\"/>", Buf);

  kacl_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KACLFromXML(&Back, X, TRUE));
  // Compared through Dump, since the entry read back is a separate record with its own pointers.
  EXPECT_EQ(Dump(L.Head), Dump(Back));
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("bob", &U)) << "CreateCreds makes the user";
  EXPECT_EQ(U, Back->OPtr);
  KACLFreeList(&Back);
  KXMLDestroyE(&X);

  List V;
  V.Add({kaMemory, nullptr, 4096, kcmpGE, "!^"});
  // The list of attributes ends at kaclaNONE. It selects what is written but not the order: flags
  // are named last here and come first in the text.
  const KACLAttrEnum Some[] = {kaclaType, kaclaValue, kaclaFlags, kaclaNONE};
  ASSERT_EQ(SUCCESS, KACLToXML(V.Head, &X, Some, TRUE));
  ASSERT_EQ(SUCCESS, KXMLToString(X, Buf, sizeof(Buf), nullptr, TRUE, FALSE));
  EXPECT_STREQ("<CL flag=\"Deny,XOR\" type=\"MEMORY\" val=\"4096\"/>", Buf);
  KXMLDestroyE(&X);

  // Affinity and flag names are read without regard to case, and flags may stand in brackets. The
  // unknown comparison falls back to kcmpNONE and the unknown flag does not fail the call.
  ASSERT_EQ(SUCCESS, KXMLFromString(&X, "<ACL name=\"x\" aff=\"NEGATIVE\" cmp=\"bogus\" "
                                        "flag=\"[deny] [xor] nosuch\" val=\"12\"/>"));
  ASSERT_EQ(SUCCESS, KACLFromXML(&Back, X, FALSE));
  EXPECT_EQ(kaNONE, Back->Type);
  EXPECT_TRUE(KACLIsEmpty(Back)) << "no type attribute gives an empty record";
  EXPECT_EQ(knmNegativeAffinity, Back->Affinity);
  EXPECT_EQ(kcmpNONE, Back->Cmp);
  EXPECT_EQ(12, Back->LVal);
  EXPECT_TRUE(bmisset(&Back->Flags, kaclDeny));
  EXPECT_TRUE(bmisset(&Back->Flags, kaclXOR));
  KACLFreeList(&Back);
  KXMLDestroyE(&X);

  ASSERT_EQ(SUCCESS, KXMLFromString(&X, "<CL type=\"PROC\" val=\"99999999999999999999\"/>"));
  // The call still succeeds for a number too large for the field. Only the value is dropped, so it
  // keeps its initial 0.
  ASSERT_EQ(SUCCESS, KACLFromXML(&Back, X, FALSE));
  EXPECT_EQ(kaProc, Back->Type);
  EXPECT_EQ(0, Back->LVal) << "a value out of range is refused, not cut";
  KACLFreeList(&Back);
  KXMLDestroyE(&X);
}

TEST_F(KACLTest, DisplayTextOfEntriesAndLists)
{
  kbitmap_t Human, HumanVerbose, AVP;
  bmset(&Human, kfmHuman);
  bmset(&HumanVerbose, kfmHuman);
  bmset(&HumanVerbose, kfmVerbose);
  bmset(&AVP, kfmAVP);

  List Bob;
  Bob.Add({kaUser, "bob", 0, kcmpSEQ, "*"});
  char Line[KMAX_LINE];
  EXPECT_STREQ("==bob", KACLShow(Bob.Head, &Human, FALSE, nullptr, FALSE, Line));
  // Verbose adds the affinity and flag marks after the name: '+' for positive affinity and '*' for
  // Required. Passing TRUE as the third argument also puts the type name in front, in lower case.
  EXPECT_STREQ("==bob+*", KACLShow(Bob.Head, &HumanVerbose, FALSE, nullptr, FALSE, Line));
  EXPECT_STREQ("user==bob+*", KACLShow(Bob.Head, &HumanVerbose, TRUE, nullptr, FALSE, Line));
  EXPECT_STREQ("%=bob", KACLShow(Bob.Head, nullptr, FALSE, nullptr, FALSE, Line));
  // The text is written into the caller's buffer, so without a buffer there is nothing to return
  // but null.
  EXPECT_EQ(nullptr, KACLShow(Bob.Head, &Human, FALSE, nullptr, FALSE, nullptr));

  List D{Dur(kcmpLE, 3600)};
  EXPECT_STREQ("<=1:00:00", KACLShow(D.Head, &Human, FALSE, nullptr, FALSE, Line));
  EXPECT_STREQ("<=3600", KACLShow(D.Head, nullptr, FALSE, nullptr, FALSE, Line));

  List L{U("bob"), U("alice"), G("staff")};
  char Buf[256];
  ASSERT_EQ(SUCCESS, KACLListShow(L.Head, kaNONE, &Human, Buf, sizeof(Buf)));
  EXPECT_STREQ("USER==bob:==alice GROUP==staff ", Buf);
  ASSERT_EQ(SUCCESS, KACLListShow(L.Head, kaUser, &Human, Buf, sizeof(Buf)));
  // When one type is asked for, its name and the comparison of the first entry are left out, while
  // the following entries keep theirs.
  EXPECT_STREQ("bob:==alice ", Buf);
  ASSERT_EQ(SUCCESS, KACLListShow(L.Head, kaGroup, &AVP, Buf, sizeof(Buf)));
  EXPECT_STREQ("%=staff;", Buf);
  // Eight bytes hold seven characters and the terminator, so the text stops after "USER=%=".
  // Cutting it short still counts as success.
  ASSERT_EQ(SUCCESS, KACLListShow(L.Head, kaNONE, &AVP, Buf, 8));
  EXPECT_STREQ("USER=%=", Buf) << "the bounded display stops at its size";

  std::string S = "x:";
  // The string version appends, so the text already in S stays in front.
  ASSERT_EQ(SUCCESS, KACLListShowKString(L.Head, kaGroup, &Human, &S));
  EXPECT_EQ("x:staff ", S);

  List Empty;
  // A single blank record stands for an empty list and is shown as "[NONE]", whereas a null list
  // is an error.
  Empty.Head = new kacl_t{};
  ASSERT_EQ(SUCCESS, KACLListShow(Empty.Head, kaNONE, &AVP, Buf, sizeof(Buf)));
  EXPECT_STREQ("[NONE]", Buf);
  EXPECT_EQ(FAILURE, KACLListShow(nullptr, kaNONE, &AVP, Buf, sizeof(Buf)));
}

TEST_F(KACLTest, RemoveCredLockReleasesTheNamedCredential)
{
  kgcred_t *Locked = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("locked", &Locked));
  // ReqRsv is the field that the call under test clears. It is set on a user and on a class, to
  // cover one entry known by name and one that carries the record's pointer.
  KUStrDup(&Locked->F.ReqRsv, "rsv.1");
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  KUStrDup(&C->F.ReqRsv, "rsv.1");

  List ByName{U("locked", "&")};
  EXPECT_EQ(SUCCESS, KACLRemoveCredLock(ByName.Head));
  EXPECT_EQ(nullptr, Locked->F.ReqRsv);

  List ByPtr;
  ByPtr.Add({kaClass, "batch", 0, kcmpSEQ, "&"}, C);
  EXPECT_EQ(SUCCESS, KACLRemoveCredLock(ByPtr.Head));
  EXPECT_EQ(nullptr, C->F.ReqRsv);

  // No such user exists, and that is not an error: there is nothing to release. A job entry, in
  // contrast, fails because of its type.
  List Gone{U("nobody", "&")};
  EXPECT_EQ(SUCCESS, KACLRemoveCredLock(Gone.Head));
  List Job{{kaJob, "j1", 0, kcmpSEQ, "&"}};
  EXPECT_EQ(FAILURE, KACLRemoveCredLock(Job.Head));
  EXPECT_EQ(FAILURE, KACLRemoveCredLock(nullptr));
}

} // namespace acl_test
