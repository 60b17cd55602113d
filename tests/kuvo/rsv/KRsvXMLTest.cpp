// The XML form of a reservation: writer, reader and peer export.
#include "KRsvXML.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KTrigDir.h"
#include "KXML.h"

#include "KACL.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvAttrTestModel.h"
#include "KUArray.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The trigger library's XML as far as these tests read it: the id. Registered for the whole
// test binary with the loader of KRsvAttrTest.cpp.
int KRsvXMLTestTrigToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *)
{
  // Both pointers are tested before use, while the attribute list is ignored because only the id
  // is written.
  if (T == nullptr || E == nullptr)
    return FAILURE;
  // A trigger without an id still succeeds and leaves its element without TID.
  if (T->TName != nullptr)
    KXMLSetAttr(E, "TID", T->TName, kdfString);
  return SUCCESS;
}

namespace {

// Drives the three conversions of a reservation: KRsvToXML writes it, KRsvFromXML reads it back,
// and KRsvToExportXML writes the form for a peer. Round trips go through text, with Text
// serialising the element and KXMLFromLocalString parsing it again. Elements belong to the tests,
// which destroy them after use, while triggers made by Trig are held in the global table KTList
// that TearDown resets.
class KRsvXMLTest : public KRsvAttrTestBase {
 protected:
  void TearDown() override
  {
    // The trigger table is emptied before the base fixture is taken down, so Trig's objects do not
    // outlast the test.
    KTListReset();
    KRsvAttrTestBase::TearDown();
  }

  static std::string Text(const kxml_t *E)
  {
    std::string S;
    KXMLToKString(E, S, nullptr, TRUE, FALSE);
    return S;
  }
  static std::string Attr(const kxml_t *E, const char *Name)
  {
    std::string V;
    if (KXMLGetAttrKString(E, Name, nullptr, V) == FAILURE)
      return "<absent>";
    return V;
  }
  static int Children(const kxml_t *E, const char *Name)
  {
    // Tok is the search position. It starts at -1 and must be kept between calls, or the loop
    // would find the first child again and not end.
    int N = 0, Tok = -1;
    kxml_t *C = nullptr;
    while (KXMLGetChild(E, Name, &Tok, &C) == SUCCESS)
      N++;
    return N;
  }
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    return N;
  }
  // A trigger owned by the test's trigger table (freed by KTListReset).
  static ktrig_t *Trig(const char *TName)
  {
    ktrig_t *T = new ktrig_t{};
    T->IsExtant = TRUE;
    // A null TName leaves the id unset, which is how the trigger test makes a template.
    if (TName != nullptr)
      KUStrDup(&T->TName, TName);
    KUStrDup(&T->Name, "t");
    T->OType = kxoRsv;
    if (KTList.Array == nullptr) // the table is made on first use
      KUArrayListCreate(&KTList, sizeof(ktrig_t *), 8);
    KUArrayListAppendPtr(&KTList, T);
    return T;
  }
};

TEST_F(KRsvXMLTest, RoundTripKeepsEveryWrittenField)
{
  krsv_t *R = Rsv("rt.1");
  ASSERT_EQ(SUCCESS, Set(R, kraLabel, "night shift"));
  ASSERT_EQ(SUCCESS, Set(R, kraType, "User"));
  R->StartTime = KRSVTEST_NOW + 100;
  R->EndTime = KRSVTEST_NOW + 3700;
  R->CTime = KRSVTEST_NOW - 50;
  ASSERT_EQ(SUCCESS, Set(R, kraComment, "keep \"this\" = free"));
  ASSERT_EQ(SUCCESS, Set(R, kraFlags, "DEADLINE,IGNIDLEJOBS"));
  ASSERT_EQ(SUCCESS, Set(R, kraAAccount, "physics"));
  ASSERT_EQ(SUCCESS, Set(R, kraAUser, "alice"));
  ASSERT_EQ(SUCCESS, Set(R, kraPriority, "42"));
  ASSERT_EQ(SUCCESS, Set(R, kraSubType, "Idle"));
  ASSERT_EQ(SUCCESS, Set(R, kraHostExp, "node[1-4]"));
  ASSERT_EQ(SUCCESS, Set(R, kraHostExpIsSpecified, "TRUE"));
  ASSERT_EQ(SUCCESS, Set(R, kraRsvGroup, "grp"));
  ASSERT_EQ(SUCCESS, Set(R, kraRsvParent, "nightly"));
  ASSERT_EQ(SUCCESS, Set(R, kraReqTaskCount, "8"));
  // B has no value on purpose: it is in the source but must be missing from the copy, which reads
  // "A=1;".
  ASSERT_EQ(SUCCESS, Set(R, kraVariables, "A=1;B"));
  ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE));
  ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaGroup, "staff", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE));
  ASSERT_EQ(SUCCESS, KMBAdd(&R->MB, "disk swap planned", nullptr, kmbtOther, KRSVTEST_NOW + 9999, 1, nullptr));
  R->CBPS = 7;
  R->TRPS = 9;

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmNONE));
  ASSERT_NE(nullptr, E);
  EXPECT_STREQ("rsv", E->Name);
  // Reading back from text instead of from the live element puts escaping under test too, such as
  // the quotes in the comment.
  const std::string Written = Text(E);
  KXMLDestroyE(&E);

  kxml_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&Back, Written.c_str()));
  // The record starts under another name, so "rt.1" below proves that the name was read.
  krsv_t *C = Rsv("copy");
  char EMsg[KMAX_LINE] = "x";
  ASSERT_EQ(SUCCESS, KRsvFromXML(C, Back, EMsg));
  KXMLDestroyE(&Back);
  // EMsg began as "x". An empty string shows that the reader cleared it and had no problem to
  // report.
  EXPECT_STREQ("", EMsg) << Written;

  EXPECT_STREQ("rt.1", C->Name);
  EXPECT_STREQ("night shift", C->Label);
  EXPECT_EQ(krtUser, C->Type);
  EXPECT_EQ(KRSVTEST_NOW + 100, (long)C->StartTime);
  EXPECT_EQ(KRSVTEST_NOW + 3700, (long)C->EndTime);
  EXPECT_EQ(KRSVTEST_NOW - 50, (long)C->CTime);
  ASSERT_NE(nullptr, C->Comment);
  EXPECT_STREQ("keep \"this\" = free", C->Comment);
  EXPECT_TRUE(bmisset(&C->Flags, krfDeadline));
  EXPECT_TRUE(bmisset(&C->Flags, krfIgnIdleJobs));
  ASSERT_NE(nullptr, C->A);
  EXPECT_STREQ("physics", C->A->Name);
  ASSERT_NE(nullptr, C->U);
  EXPECT_STREQ("alice", C->U->Name);
  EXPECT_EQ(42, C->Priority);
  EXPECT_EQ(krsubIdle, C->SubType);
  EXPECT_STREQ("node[1-4]", C->HostExp);
  EXPECT_EQ(TRUE, C->HostExpIsSpecified);
  EXPECT_STREQ("grp", C->RsvGroup);
  EXPECT_STREQ("nightly", C->RsvParent);
  EXPECT_EQ(8, C->ReqTC);
  EXPECT_EQ(7, C->CBPS);
  EXPECT_EQ(9, C->TRPS);
  // The lists are compared by their rendered text, which covers the entries and their order in one
  // step.
  EXPECT_EQ(Show(R, kraACL), Show(C, kraACL));
  EXPECT_EQ(Show(R, kraCL), Show(C, kraCL));
  EXPECT_EQ("A=1;", Show(C, kraVariables)) << "a variable without a value is not read back";
  ASSERT_NE(nullptr, C->MB);
  EXPECT_STREQ("disk swap planned", C->MB->Data);
}

TEST_F(KRsvXMLTest, BareReservationHasAttributesOnly)
{
  krsv_t *R = Rsv("bare");
  R->StartTime = KRSVTEST_NOW;
  R->EndTime = KRSVTEST_NOW + 60;
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmNONE));
  EXPECT_EQ(0, E->CCount) << Text(E);
  EXPECT_EQ("bare", Attr(E, "Name"));
  EXPECT_EQ(std::to_string(KRSVTEST_NOW), Attr(E, "starttime"));
  // Duration is derived from the two times: 60 seconds from start to end.
  EXPECT_EQ("60", Attr(E, "duration"));
  EXPECT_EQ("<absent>", Attr(E, "Label"));
  EXPECT_EQ("<absent>", Attr(E, "ACL"));
  KXMLDestroyE(&E);
}

TEST_F(KRsvXMLTest, ChildrenFollowInOrderAndListsAreNotAttributes)
{
  krsv_t *R = Rsv("kids");
  KMBAdd(&R->MB, "hello", nullptr, kmbtOther, KRSVTEST_NOW + 60, 1, nullptr);
  KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  KACLSet(&R->CL, kaAcct, "chem", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  Set(R, kraVariables, "V=1");
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmNONE));
  // The children have a fixed order: messages, access, credentials, variables. The writer leaves
  // these lists out of the attributes, as the checks below confirm.
  ASSERT_EQ(4, E->CCount) << Text(E);
  EXPECT_STREQ("Messages", E->C[0]->Name);
  EXPECT_STREQ("ACL", E->C[1]->Name);
  EXPECT_STREQ("CL", E->C[2]->Name);
  EXPECT_STREQ("Variables", E->C[3]->Name);
  EXPECT_EQ("<absent>", Attr(E, "ACL"));
  EXPECT_EQ("<absent>", Attr(E, "CL"));
  EXPECT_EQ("<absent>", Attr(E, "Variable"));
  KXMLDestroyE(&E);

  // Without "Variable" in the list, no variables are written.
  const KRsvAttrEnum List[] = {kraName, kraACL, kraNONE};
  // The list governs children as well: it names kraACL but not the variables, so one is written
  // and the other is not.
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, List, kfmNONE));
  EXPECT_EQ(0, Children(E, "Variables"));
  EXPECT_EQ(1, Children(E, "ACL"));
  KXMLDestroyE(&E);
}

TEST_F(KRsvXMLTest, TriggersAreChildrenOfRealTriggersUnlessProfile)
{
  krsv_t *R = Rsv("trig");
  // This array holds pointers to triggers owned by KTList. The test therefore frees the array and
  // its header at the end, but not the triggers.
  R->T = new karray_t{};
  KUArrayListCreate(R->T, sizeof(ktrig_t *), 4);
  ktrig_t *Real = Trig("1");
  ktrig_t *Template = Trig(nullptr); // no id: a template under the current trigger rules
  KUArrayListAppendPtr(R->T, Real);
  KUArrayListAppendPtr(R->T, Template);
  const KRsvAttrEnum List[] = {kraName, kraTrigger, kraNONE};
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, List, kfmNONE));
  EXPECT_EQ("<absent>", Attr(E, "Trigger"));
  // Of the two triggers, only Real has an id and is written. The template is skipped for an
  // ordinary reservation.
  EXPECT_EQ(1, Children(E, "trig")) << Text(E);
  KXMLDestroyE(&E);

  bmset(&R->IFlags, krifReservationProfile);
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, List, kfmNONE));
  // A reservation profile writes its templates too, which gives 2 instead of 1.
  EXPECT_EQ(2, Children(E, "trig")) << Text(E);
  KXMLDestroyE(&E);

  // The default list does not name triggers.
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmNONE));
  EXPECT_EQ(0, Children(E, "trig"));
  KXMLDestroyE(&E);
  KUArrayListFree(R->T);
  delete R->T;
  // The pointer is cleared because the reservation lives on after its array has been deleted.
  R->T = nullptr;
}

TEST_F(KRsvXMLTest, DerivedHostExpressionIsLeftOutWhileNodesAreHeld)
{
  knode_t *N = Node("n1");
  struct Row {
    const char *Name;
    // This is a number rather than a yes or no: 2 marks an expression derived from the node list,
    // beside FALSE and TRUE.
    unsigned char Specified;
    bool HoldsNodes;
    const char *Want;
  };
  // Only value 2 together with held nodes leaves the expression out. The other three combinations
  // write "^n1$".
  const Row Rows[] = {
      {"derived, holds nodes", 2, true, "<absent>"},
      {"derived, no nodes", 2, false, "^n1$"},
      {"given by the user, holds nodes", TRUE, true, "^n1$"},
      {"not given, holds nodes", FALSE, true, "^n1$"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    krsv_t *R = Rsv(Rw.Name);
    KUStrDup(&R->HostExp, "^n1$");
    R->HostExpIsSpecified = Rw.Specified;
    if (Rw.HoldsNodes)
      KNLAdd(&R->NL, N, 1);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmNONE));
    EXPECT_EQ(Rw.Want, Attr(E, "HostExp"));
    KXMLDestroyE(&E);
  }
}

TEST_F(KRsvXMLTest, UnrenderableAttributeIsLoggedAndSkipped)
{
  CaptureLog(9);
  krsv_t *R = Rsv("odd");
  // The attribute that fails comes first, so finding Name in the element proves that the writer
  // went on after it.
  const KRsvAttrEnum List[] = {kraIsActive, kraName, kraNONE};
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, List, kfmNONE));
  EXPECT_EQ("odd", Attr(E, "Name"));
  EXPECT_EQ("<absent>", Attr(E, "IsActive"));
  KXMLDestroyE(&E);
  EXPECT_NE(std::string::npos,
            LogText().find("Reservation 'odd' attribute 'IsActive' could not be converted to a string."));
}

TEST_F(KRsvXMLTest, ArgumentChecks)
{
  krsv_t *R = Rsv("a");
  kxml_t *E = nullptr;
  char EMsg[KMAX_LINE] = "old";
  EXPECT_EQ(FAILURE, KRsvToXML(nullptr, &E, nullptr, kfmNONE));
  EXPECT_EQ(FAILURE, KRsvToXML(R, nullptr, nullptr, kfmNONE));
  EXPECT_EQ(FAILURE, KRsvToExportXML(nullptr, &E, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KRsvToExportXML(R, nullptr, nullptr, nullptr));
  // The refused calls must not leave an element behind, or E would no longer be null.
  EXPECT_EQ(nullptr, E);
  EXPECT_EQ(FAILURE, KRsvFromXML(R, nullptr, EMsg));
  // The message buffer is cleared even when the element is null, so "old" cannot pass for this
  // call's error.
  EXPECT_STREQ("", EMsg);
  // A given element is filled, not replaced.
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "mine"));
  // E already points to an element, so the writer adds to it and keeps its name "mine" instead of
  // creating one named "rsv".
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmNONE));
  EXPECT_STREQ("mine", E->Name);
  EXPECT_EQ("a", Attr(E, "Name"));
  KXMLDestroyE(&E);
}

TEST_F(KRsvXMLTest, ReaderReportsFirstProblemAndAppliesTheRest)
{
  struct Row {
    const char *Name, *XML, *Msg;
  };
  // Label and Priority accompany the bad attributes in these rows, so the checks below can tell
  // that reading went on past a problem.
  const Row Rows[] = {
      {"misspelt name", "<rsv Labell=\"x\" Label=\"ok\" Priority=\"5\"/>",
       "cannot process unknown rsv attribute 'Labell'"},
      {"refused value", "<rsv Label=\"ok\" Priority=\"5\" ReqMemory=\"lots\"/>",
       "cannot set rsv attribute ReqMemory to 'lots'"},
      {"first of two problems", "<rsv Aaa=\"1\" Label=\"ok\" Priority=\"5\" ReqMemory=\"lots\"/>",
       "cannot process unknown rsv attribute 'Aaa'"},
      {"any case", "<rsv LABEL=\"ok\" priority=\"5\"/>", ""},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, Rw.XML));
    krsv_t *R = Rsv(Rw.Name);
    char EMsg[KMAX_LINE] = "stale";
    // The result is SUCCESS even with bad attributes. A caller that wants to know of them has to
    // look at EMsg.
    EXPECT_EQ(SUCCESS, KRsvFromXML(R, E, EMsg));
    KXMLDestroyE(&E);
    // The first problem is kept: with both Aaa and ReqMemory wrong, the message names Aaa.
    EXPECT_STREQ(Rw.Msg, EMsg);
    EXPECT_STREQ("ok", R->Label);
    EXPECT_EQ(5, R->Priority);
  }
}

TEST_F(KRsvXMLTest, ReaderRestoresStatisticsAndRefusesBadOnes)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E,
      "<rsv StatCBPS=\"10\" StatCRPS=\"20\" StatTBPS=\"30\" StatTRPS=\"x\"/>"));
  krsv_t *R = Rsv("s");
  // A value set beforehand shows that the refused text "x" leaves the field at 4 instead of
  // zeroing it.
  R->TRPS = 4;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KRsvFromXML(R, E, EMsg));
  KXMLDestroyE(&E);
  EXPECT_EQ(10, R->CBPS);
  EXPECT_EQ(20, R->CRPS);
  EXPECT_EQ(30, R->TBPS);
  EXPECT_EQ(4, R->TRPS);
  EXPECT_STREQ("cannot set rsv attribute StatTRPS to 'x'", EMsg);
}

TEST_F(KRsvXMLTest, ReaderCreatesNamedPartition)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, "<rsv Partition=\"gpu\"/>"));
  krsv_t *R = Rsv("p");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KRsvFromXML(R, E, EMsg));
  KXMLDestroyE(&E);
  EXPECT_STREQ("", EMsg);
  // The index must be above zero before it is used to look up the partition's name in KPar.
  ASSERT_GT(R->PtIndex, 0);
  EXPECT_STREQ("gpu", KPar[R->PtIndex].Name);
}

TEST_F(KRsvXMLTest, ReaderTakesOnlyNamedVariablesWithText)
{
  kxml_t *E = nullptr;
  // Only A and C qualify. B has no text, the third entry has no name and the last is not a
  // variable element, while the spelling VARIABLE shows that case is ignored.
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E,
      "<rsv><Variables><Variable name=\"A\">one</Variable><Variable name=\"B\"></Variable>"
      "<variable>noname</variable><VARIABLE name=\"C\">three</VARIABLE>"
      "<Other name=\"D\">four</Other></Variables></rsv>"));
  krsv_t *R = Rsv("v");
  // The message buffer is optional: a null pointer is accepted.
  EXPECT_EQ(SUCCESS, KRsvFromXML(R, E, nullptr));
  KXMLDestroyE(&E);
  EXPECT_EQ("A=one;C=three;", Show(R, kraVariables));
}

TEST_F(KRsvXMLTest, ReaderReadsAccessAndCredentialEntries)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E,
      "<rsv><ACL name=\"bob\" type=\"USER\" cmp=\"%=\"/><ACL name=\"staff\" type=\"GROUP\" cmp=\"%=\"/>"
      "<CL name=\"chem\" type=\"ACCT\" cmp=\"%=\"/></rsv>"));
  krsv_t *R = Rsv("acl");
  EXPECT_EQ(SUCCESS, KRsvFromXML(R, E, nullptr));
  KXMLDestroyE(&E);
  int N = 0;
  for (const kacl_t *A = R->ACL; A != nullptr; A = A->Next)
    N++;
  EXPECT_EQ(2, N);
  ASSERT_NE(nullptr, R->CL);
  EXPECT_EQ(kaAcct, R->CL->Type);
  EXPECT_STREQ("chem", R->CL->Name);
  // The credential entry stands alone, so neither access entry has ended up in this list.
  EXPECT_EQ(nullptr, R->CL->Next);
}

// The lists as "type:name" words in list order.
static std::string __RsvXMLListWords(const kacl_t *L)
{
  std::string Out;
  // Words are separated by one blank with none in front, e.g. "USER:bob GROUP:staff". An empty
  // list gives an empty string.
  for (; L != nullptr; L = L->Next)
    Out += std::string(Out.empty() ? "" : " ") + KAttrO[L->Type] + ":" +
           (L->Name != nullptr ? L->Name : "");
  return Out;
}

TEST_F(KRsvXMLTest, AccessAndCredentialListsInAnyOrderSurviveASecondRead)
{
  struct Row {
    const char *Name, *XML, *ACL, *CL;
  };
  const Row Rows[] = {
      {"access list first",
       "<rsv><ACL name=\"bob\" type=\"USER\" cmp=\"%=\"/><CL name=\"chem\" type=\"ACCT\" cmp=\"%=\"/></rsv>",
       "USER:bob", "ACCT:chem"},
      {"credential list first",
       "<rsv><CL name=\"chem\" type=\"ACCT\" cmp=\"%=\"/><ACL name=\"bob\" type=\"USER\" cmp=\"%=\"/></rsv>",
       "USER:bob", "ACCT:chem"},
      {"interleaved",
       "<rsv><CL name=\"chem\" type=\"ACCT\" cmp=\"%=\"/><ACL name=\"bob\" type=\"USER\" cmp=\"%=\"/>"
       "<CL name=\"ann\" type=\"USER\" cmp=\"%=\"/><ACL name=\"staff\" type=\"GROUP\" cmp=\"%=\"/></rsv>",
       "USER:bob GROUP:staff", "ACCT:chem USER:ann"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv(W.Name);
    // The second pass reads into the same reservation. The lists must be replaced, since appending
    // would give "USER:bob USER:bob".
    for (int Pass = 1; Pass <= 2; Pass++) {
      SCOPED_TRACE(Pass == 1 ? "first read" : "second read");
      kxml_t *E = nullptr;
      ASSERT_EQ(SUCCESS, KXMLFromLocalString(&E, W.XML));
      EXPECT_EQ(SUCCESS, KRsvFromXML(R, E, nullptr));
      KXMLDestroyE(&E);
      EXPECT_EQ(W.ACL, __RsvXMLListWords(R->ACL));
      EXPECT_EQ(W.CL, __RsvXMLListWords(R->CL));
    }
  }
}

TEST_F(KRsvXMLTest, WrittenListsReadBackOnceIntoTheSameReservation)
{
  krsv_t *R = Rsv("twice");
  ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE));
  ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, kaGroup, "staff", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE));
  ASSERT_EQ(SUCCESS, Set(R, kraAAccount, "physics"));
  // The expected words are taken before writing, so both passes are held to the original lists and
  // not to the result of the first read.
  const std::string ACL = __RsvXMLListWords(R->ACL), CL = __RsvXMLListWords(R->CL);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmNONE));
  const std::string Written = Text(E);
  KXMLDestroyE(&E);
  for (int Pass = 1; Pass <= 2; Pass++) {
    SCOPED_TRACE(Pass);
    kxml_t *Back = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromLocalString(&Back, Written.c_str()));
    EXPECT_EQ(SUCCESS, KRsvFromXML(R, Back, nullptr));
    KXMLDestroyE(&Back);
    // Element and reservation hold the same entries here, so a reader that kept the old ones would
    // show duplicates on the first pass.
    EXPECT_EQ(ACL, __RsvXMLListWords(R->ACL)) << Written;
    EXPECT_EQ(CL, __RsvXMLListWords(R->CL)) << Written;
  }
}

TEST_F(KRsvXMLTest, ExportListsNodesWithTaskCountsAndJoinsAccessEntries)
{
  krsv_t *R = Rsv("ex");
  KNLAdd(&R->NL, Node("n1"), 4);
  KNLAdd(&R->NL, Node("n2"), 4);
  KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  KACLSet(&R->ACL, kaGroup, "staff", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToExportXML(R, &E, nullptr, nullptr));
  EXPECT_EQ(0, E->CCount);
  // Items have the form name:count, with a comma after the last one as well.
  EXPECT_EQ("n1:4,n2:4,", Attr(E, "HostExp"));
  EXPECT_EQ("2", Attr(E, "ReqNodeCount"));
  // The counts come from the node list: 2 nodes with 4 tasks apiece give 8 tasks.
  EXPECT_EQ("8", Attr(E, "ReqTaskCount"));
  EXPECT_EQ("1", Attr(E, "ReqTPN"));
  const std::string ACL = Attr(E, "ACL");
  const size_t Semi = ACL.find(';');
  // The separator must be present before the two substr calls, which split the text at that
  // position.
  ASSERT_NE(std::string::npos, Semi) << ACL;
  EXPECT_NE(std::string::npos, ACL.substr(0, Semi).find("bob")) << ACL;
  EXPECT_NE(std::string::npos, ACL.substr(Semi + 1).find("staff")) << ACL;
  // Two entries need exactly one ";", so there is none after the last, unlike the comma in
  // HostExp.
  EXPECT_EQ(std::string::npos, ACL.find(';', Semi + 1)) << ACL;
  EXPECT_EQ("<absent>", Attr(E, "Name"));
  KXMLDestroyE(&E);
}

TEST_F(KRsvXMLTest, ExportTranslatesNodeNamesThroughThePeersMap)
{
  krsv_t *R = Rsv("map");
  KNLAdd(&R->NL, Node("n1"), 2);
  auto Map = std::make_unique<komap_t>();
  Map->OType[0] = kxoNode;
  // The map takes non-const pointers, but these are string literals and must be neither written to
  // nor freed.
  Map->SpecName[0] = const_cast<char *>("n1");
  Map->TransName[0] = const_cast<char *>("peer-n1");
  // The flag for node objects is set along with the name pair at index 0, so the map is marked as
  // holding node names.
  Map->IsMapped[kxoNode] = TRUE;
  krm_t Peer{};
  Peer.OMap = Map.get();
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToExportXML(R, &E, nullptr, &Peer));
  // The name is translated while the task count of 2 is kept.
  EXPECT_EQ("peer-n1:2,", Attr(E, "HostExp"));
  KXMLDestroyE(&E);
  // No nodes: no host expression and no counts.
  krsv_t *Empty = Rsv("none");
  ASSERT_EQ(SUCCESS, KRsvToExportXML(Empty, &E, nullptr, &Peer));
  EXPECT_EQ("<absent>", Attr(E, "HostExp"));
  EXPECT_EQ("<absent>", Attr(E, "ReqNodeCount"));
  KXMLDestroyE(&E);
  // The literals are taken out before Map is destroyed, so its cleanup finds no pointer to them.
  Map->SpecName[0] = Map->TransName[0] = nullptr;
}

} // namespace
