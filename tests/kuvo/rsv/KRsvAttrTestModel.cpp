/*
 * Implements a fixture that gives each reservation-attribute test a freshly reset scheduler state
 * and helpers to create, set and print attributes. SetUp and TearDown reset the same global
 * tables, and a stub installed by SetUp answers preemption questions from one global flag that
 * starts out as refused. Reservations made through the fixture stay in its own list, which owns
 * them until TearDown frees their fields and then the records.
 */
#include "KRsvAttrTestModel.h"

#include <cstdio>
#include <vector>

#include "KACL.h"
#include "KCred.h"
#include "KJobPreemptRight.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRsvAttr.h"
#include "KSchedAdmin.h"
#include "KSchedRegister.h"
#include "KTrans.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

bool KRsvTestPreemptAllowed = false;

// The reservation tests steer the preemption test through the rights' seam.
static int __KRsvAttrTestCanPreempt(kjob_t *, kjob_t *, long, const kpar_t *, char *Msg)
{
  // Msg is optional; when given it must have room for KMAX_LINE bytes, the bound passed to
  // snprintf.
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "%s", KRsvTestPreemptAllowed ? "allowed by test" : "refused by test");
  return KRsvTestPreemptAllowed ? SUCCESS : FAILURE;
}

void KRsvAttrTestBase::SetUp()
{
  KRsvTestPreemptAllowed = false;
  kjobpreemptrightcalls_t Calls{};
  Calls.CanPreempt = __KRsvAttrTestCanPreempt;
  KJobPreemptRightSetCalls(&Calls);
  KLogReset();
  KSchedReset();
  KParReset();
  KAListReset();
  KFeaturesReset();
  KCredTableReset();
  KQOSTableReset();
  KTransReset();
  KNodeTableReset();
  KNodeRegister();
  KSchedRegister();
  KCredRegister();
  KSched.Time = KRSVTEST_NOW;
  KSched.M[kxoNode] = 64;
  KSched.TransCounter = 1;
  KSched.LastTransCommitted = -1;
  KPar[0].Index = 0;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
}

void KRsvAttrTestBase::TearDown()
{
  KJobPreemptRightSetCalls(nullptr);
  // FreeFields reads through the records, so it has to run before clear() destroys them.
  for (auto &R : Rsvs)
    FreeFields(R.get());
  Rsvs.clear();
  KTransReset();
  KNodeTableReset();
  KCredTableReset();
  KQOSTableReset();
  KParReset();
  KAListReset();
  KFeaturesReset();
  KLogReset();
  KSchedReset();
}

krsv_t *KRsvAttrTestBase::Rsv(const char *Name)
{
  // Each record sits on the heap behind its own pointer, so pointers handed out earlier stay valid
  // when the vector grows.
  Rsvs.push_back(std::make_unique<krsv_t>());
  krsv_t *R = Rsvs.back().get();
  KUStrCpy(R->Name, Name, sizeof(R->Name));
  return R;
}

static int __FreeText(void **P)
{
  return KUFree(P);
}

static void __FreeNames(char ***L)
{
  if (*L == nullptr)
    return;
  // The list ends at the first null entry or at KMAX_RSV_LIST, so a full array needs no
  // terminator.
  for (int I = 0; I < KMAX_RSV_LIST && (*L)[I] != nullptr; I++)
    KUFree(&(*L)[I]);
  KUFree(L);
}

void KRsvAttrTestBase::FreeFields(krsv_t *R)
{
  for (char **S : {&R->RsvGroup, &R->RsvParent, &R->Profile, &R->Label, &R->SpecName,
                   &R->Comment, &R->NodeSetPolicy, &R->SysJobID, &R->SysJobTemplate,
                   &R->HostExp, &R->RequiredAcctList, &R->RequiredUserList, &R->JName,
                   &R->SystemID, &R->SystemRID, &R->CmdLineArgs})
    KUFree(S);
  KACLFreeList(&R->ACL);
  KACLFreeList(&R->CL);
  __FreeNames(&R->RsvExcludeList);
  __FreeNames(&R->RsvAList);
  KULLFree(&R->Variables, __FreeText);
  KMBFree(&R->MB, TRUE);
  KUFree(&R->VMTaskMap);
}

int KRsvAttrTestBase::Set(krsv_t *R, KRsvAttrEnum A, const char *Text, KObjectSetModeEnum Mode)
{
  if (Text == nullptr)
    return KRsvSetAttr(R, A, nullptr, kdfString, Mode);
  // The setter takes a non-const void **, so the text is copied with its terminator into a
  // writable buffer that lives only for this call.
  std::vector<char> Buf(Text, Text + strlen(Text) + 1);
  return KRsvSetAttr(R, A, reinterpret_cast<void **>(Buf.data()), kdfString, Mode);
}

std::string KRsvAttrTestBase::Show(const krsv_t *R, KRsvAttrEnum A, KFormatModeEnum Mode)
{
  std::string Out;
  if (KRsvAToString(R, A, Out, Mode) == FAILURE)
    return "<failure>";
  return Out;
}
