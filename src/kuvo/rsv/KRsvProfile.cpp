// Reservation profiles (include/KRsvProfile.h).
#include "KRsvProfile.h"

#include <cstring>
#include <string>
#include <utility>

#include "KACL.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KSRConfig.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// *Dst becomes a copy of Src when Src holds a text.
void KRsvProfCopyText(char **Dst, const char *Src)
{
  // A null or empty Src leaves *Dst as it was, so an unset profile text never erases the
  // reservation's own.
  if (Src != nullptr && Src[0] != '\0')
    KUStrDup(Dst, Src);
}

// Frees each name up to the first null or the KMAX_RSV_LIST bound, then the array itself. A null
// list is accepted.
void KRsvProfFreeAList(char ***L)
{
  if (*L == nullptr)
    return;
  for (int I = 0; I < KMAX_RSV_LIST && (*L)[I] != nullptr; I++)
    KUFree(&(*L)[I]);
  KUFree(L);
}

// *Dst is freed and replaced by copies of the names of Src when Src holds any.
void KRsvProfCopyAList(char ***Dst, char *const *Src)
{
  // An empty source returns before anything is freed, so the old names survive.
  if (Src == nullptr || Src[0] == nullptr)
    return;
  // The old list goes before Src is read again, so *Dst and Src must not be the same list.
  KRsvProfFreeAList(Dst);
  int N = 0;
  while (N < KMAX_RSV_LIST && Src[N] != nullptr)
    N++;
  // The same capacity as the attribute setters give, so later additions fit.
  *Dst = static_cast<char **>(
      kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, static_cast<int>(sizeof(char *))));
  // If the allocation fails, the old names are already gone and the list stays null.
  if (*Dst == nullptr)
    return;
  // N is at most KMAX_RSV_LIST and the array has one slot more, which leaves room for the ending
  // null.
  for (int I = 0; I < N; I++)
    KUStrDup(&(*Dst)[I], Src[I]);
}

// The settings of Profile that a standing reservation takes, by the rules of reservations.
int KRsvProfToSR(ksrsv_t *SR, const krsv_t *Profile)
{
  // The group goes into SpecRsvGroup here, and the comment below becomes a message, whereas a
  // plain reservation has both copied into fields of the same name.
  if (Profile->RsvGroup != nullptr && Profile->RsvGroup[0] != '\0')
    KUStrDup(&SR->SpecRsvGroup, Profile->RsvGroup);
  if (Profile->Comment != nullptr && Profile->Comment[0] != '\0')
    KSRAddMessage(SR, Profile->Comment);
  if (Profile->HostExp != nullptr && Profile->HostExp[0] != '\0') {
    std::string HE = Profile->HostExp;
    KSRSetAttr(SR, ksraHostList, reinterpret_cast<void **>(HE.data()), kdfString);
  }

  // This has to be read before the flags are replaced, since the profile's set may lack the bit.
  const bool ApplyRes = bmisset(&SR->Flags, krfApplyProfResources) == TRUE;
  if (bmisclear(&Profile->Flags) == FALSE) {
    // The profile's flags replace the standing reservation's own set instead of adding to it; an
    // empty profile set changes nothing.
    SR->Flags = Profile->Flags;
    if (ApplyRes && bmisset(&Profile->Flags, krfSystemJob) == TRUE)
      bmunset(&SR->Flags, krfSystemJob);
  }
  if (bmisclear(&Profile->ReqFBM) == FALSE)
    SR->FBM = Profile->ReqFBM;
  if (!ApplyRes && Profile->T != nullptr)
    KTListDirCopy(Profile->T, &SR->T, TRUE);
  KRsvProfCopyAList(&SR->RsvAList, Profile->RsvAList);
  KRsvProfCopyText(&SR->SysJobTemplate, Profile->SysJobTemplate);
  if (Profile->ACL != nullptr)
    KACLMerge(&SR->ACL, Profile->ACL);

  // Zero or less means unset in the profile: with ReqNC 0 and ReqTC 8, only ReqTC is overwritten.
  for (auto [Dst, Src] : {std::pair{&SR->ReqOS, Profile->ReqOS}, {&SR->ReqNC, Profile->ReqNC},
                          {&SR->ReqTC, Profile->ReqTC}})
    if (Src > 0)
      *Dst = Src;
  if (Profile->StartTime != 0)
    SR->StartTime = Profile->StartTime;
  if (Profile->EndTime != 0)
    SR->EndTime = Profile->EndTime;
  // The credential pointers are shared with the profile, not duplicated.
  if (Profile->U != nullptr)
    SR->U = Profile->U;
  if (Profile->A != nullptr)
    SR->A = Profile->A;
  return SUCCESS;
}

} // namespace

// Applies Profile to R, or to SR when R is null; if both are given, SR is ignored. Set values in
// the profile win over those of the target, unset ones leave it alone, and access lists are
// merged.
int KRsvFromProfile(krsv_t *R, ksrsv_t *SR, const krsv_t *Profile)
{
  if (Profile == nullptr || (R == nullptr && SR == nullptr))
    return FAILURE;
  if (R == nullptr)
    return KRsvProfToSR(SR, Profile);

  // The name of the profile is recorded without the test for empty text that the other texts get.
  KUStrDup(&R->Profile, Profile->Name);
  KRsvProfCopyText(&R->Label, Profile->Label);
  KRsvProfCopyText(&R->RsvGroup, Profile->RsvGroup);
  KRsvProfCopyText(&R->SpecName, Profile->SpecName);
  KRsvProfCopyText(&R->Comment, Profile->Comment);
  KRsvProfCopyText(&R->NodeSetPolicy, Profile->NodeSetPolicy);
  KRsvProfCopyText(&R->SystemID, Profile->SystemID);
  KRsvProfCopyText(&R->SystemRID, Profile->SystemRID);
  KRsvProfCopyText(&R->SysJobTemplate, Profile->SysJobTemplate);

  if (Profile->HostExp != nullptr && Profile->HostExp[0] != '\0') {
    std::string HE = Profile->HostExp; // the setter may split the text in place
    KRsvSetAttr(R, kraHostExp, reinterpret_cast<void **>(HE.data()), kdfString, kSet);
    R->HostExpIsSpecified = TRUE;
  }

  // A reservation that asked for the profile's resources only keeps its own system job and
  // triggers.
  const bool ApplyRes = bmisset(&R->Flags, krfApplyProfResources) == TRUE;
  if (bmisclear(&Profile->Flags) == FALSE) {
    // The setter is called in add mode, so without this the reservation's earlier flags would
    // remain beside the profile's. ApplyRes was read above for the same reason.
    R->Flags.clear();
    KRsvSetAttr(R, kraFlags, reinterpret_cast<void **>(const_cast<kbitmap_t *>(&Profile->Flags)),
                kdfOther, kAdd);
    if (ApplyRes && bmisset(&Profile->Flags, krfSystemJob) == TRUE)
      bmunset(&R->Flags, krfSystemJob);
  }
  if (bmisclear(&Profile->ReqFBM) == FALSE) {
    R->ReqFBM.clear();
    KRsvSetAttr(R, kraReqFeatureList,
                reinterpret_cast<void **>(const_cast<kbitmap_t *>(&Profile->ReqFBM)), kdfOther,
                kSet);
  }
  // KUIRsvInitialize can still drop these triggers afterwards through ResourcesOnly.
  if (!ApplyRes && Profile->T != nullptr)
    KTListDirCopy(Profile->T, &R->T, TRUE);

  KRsvProfCopyAList(&R->RsvAList, Profile->RsvAList);

  if (Profile->ACL != nullptr)
    KACLMerge(&R->ACL, Profile->ACL);
  if (Profile->CL != nullptr)
    KACLMerge(&R->CL, Profile->CL);

  // The first pair names the element type and the others convert to it, so each target field must
  // have the same type as the rest.
  for (auto [Dst, Src] : {std::pair{&R->ReqOS, Profile->ReqOS}, {&R->ReqNC, Profile->ReqNC},
                          {&R->ReqTC, Profile->ReqTC}, {&R->MinReqTC, Profile->MinReqTC},
                          {&R->ReqTPN, Profile->ReqTPN}, {&R->ReqArch, Profile->ReqArch},
                          {&R->ReqMemory, Profile->ReqMemory}, {&R->Duration, Profile->Duration}})
    if (Src > 0)
      *Dst = Src;
  if (Profile->StartTime != 0)
    R->StartTime = Profile->StartTime;
  if (Profile->EndTime != 0)
    R->EndTime = Profile->EndTime;
  if (Profile->ExpireTime != 0)
    R->ExpireTime = Profile->ExpireTime;
  if (Profile->U != nullptr)
    R->U = Profile->U;
  if (Profile->G != nullptr)
    R->G = Profile->G;
  if (Profile->A != nullptr)
    R->A = Profile->A;
  if (Profile->Q != nullptr)
    R->Q = Profile->Q;

  // These four are copied without a test for unset. A reservation with MaxJob 4 ends up with 0 if
  // the profile holds 0.
  R->AllocResPending = Profile->AllocResPending;
  R->EnforceHostExp = Profile->EnforceHostExp;
  R->MaxJob = Profile->MaxJob;
  R->VMUsagePolicy = Profile->VMUsagePolicy;
  return SUCCESS;
}

int KUIRsvInitialize(krsv_t *R, const krsv_t *Profile, kbool_t ResourcesOnly)
{
  if (R == nullptr)
    return FAILURE;
  // The result can be ignored: KRsvFromProfile fails only on a null profile or when it has no
  // target, and both are ruled out here.
  if (Profile != nullptr)
    KRsvFromProfile(R, nullptr, Profile);
  // This runs after the profile is applied, so it removes the triggers the reservation already had
  // as well as those just copied.
  if (ResourcesOnly == TRUE && R->T != nullptr) {
    // The order matters: the entries are cleared while the list can still be walked, then the
    // list's storage is freed, then the list object, and last the pointer is nulled so that
    // nothing reaches it again.
    KTListDirClearObject(R->T, 0);
    KUArrayListFree(R->T);
    delete R->T;
    R->T = nullptr;
  }
  return SUCCESS;
}

void KRsvProfileReset()
{
  // Slot is a reference, so the null written at the end lands in the table itself.
  for (krsv_t *&Slot : KRsvProf) {
    if (Slot == nullptr)
      continue;
    krsv_t *P = Slot;
    // KRsvDestroy takes the address of a pointer and may change it, so it gets a copy while P
    // keeps the address for delete.
    krsv_t *Tmp = P;
    KRsvDestroy(&Tmp, FALSE); // its contents; the record itself is ours
    delete P;
    Slot = nullptr;
  }
}
