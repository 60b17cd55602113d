// Node displays: the node side of the reservation display and the node debug line
// (include/KNodeShow.h).
#include "KNodeShow.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KCredDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KRsvDir.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Adds the element *EP to DE, or frees it when it cannot be added.
static void __KNodeShowAdd(kxml_t *DE, kxml_t **EP)
{
  if (*EP != nullptr && KXMLAddE(DE, *EP) == FAILURE)
    KXMLDestroyE(EP);
  *EP = nullptr;
}

// Whether the node is up enough to offer free time.
static bool __KNodeShowIsUp(const knode_t *N)
{
  return N->State != knsNONE && N->State != knsNone && N->State != knsDown &&
         N->State != knsDrained;
}

// The element of N for the listing: the first start event whose reservation U may see.
// NR is the named reservation (may be null); *Found is set once N carries it.
static void __KNodeShowNode(knode_t *N, kgcred_t *U, krsv_t *NR, bool Overlap, bool Verbose,
                            kxml_t *DE, bool *Found)
{
  KLOG(5, fSTRUCT, klTRACE2, "checking reservations for node '%s'\n", N->Name);
  bool Searched = false;
  for (auto It = N->RE.begin(); It != N->RE.end(); ++It) {
    if (It->second->Type != kreStart)
      continue;
    krsv_t *R = KRsvDirEventRsv(It->second);
    if (R == nullptr)
      continue;
    if (NR != nullptr && !Searched) {
      // Does this node carry the named reservation at all, from here on?
      Searched = true;
      bool Has = false;
      for (auto S = It; S != N->RE.end() && !Has; ++S) {
        const krsv_t *SR = KRsvDirEventRsv(S->second);
        Has = SR != nullptr && strcmp(SR->Name, NR->Name) == 0;
      }
      if (Has)
        *Found = true;
      else if (!Verbose)
        return;
    }
    if (Overlap && NR != nullptr &&
        KRsvDirHasOverlap(R, NR, TRUE, &NR->NL, nullptr, nullptr) == FALSE)
      continue;
    if (NR != nullptr && !Verbose && strcmp(R->Name, NR->Name) != 0)
      continue;
    if (KUICheckAuthorization(U, nullptr, R, kxoRsv, kcsRsvShow, krcmQuery, nullptr, nullptr, 0) ==
        FALSE)
      continue;
    KLOG(7, fSTRUCT, klTRACE3, "displaying rsv '%s' on node %s\n", R->Name, N->Name);
    kxml_t *NE = nullptr;
    KRsvDirNodeToString(N, Verbose ? nullptr : NR, FALSE, &NE, nullptr, 0);
    __KNodeShowAdd(DE, &NE);
    return;
  }
}

int KNodeShowRsv(const char *Auth, const char *RID, kpar_t *P, kbitmap_t *DFlags, kxml_t *DE,
                 char *EMsg)
{
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,%s,P,DE)\n", __func__, (Auth != nullptr) ? Auth : "NULL",
       (RID != nullptr) ? RID : "NULL");
  if (DE == nullptr || EMsg == nullptr)
    return FAILURE;
  EMsg[0] = '\0';

  const bool Named = RID != nullptr && RID[0] != '\0' && strcmp(RID, "[NONE]") != 0;
  krsv_t *NR = nullptr;
  if (Named) {
    const char *Look = (RID[0] == '!') ? RID + 1 : RID;
    if (KRsvDirFind(Look, &NR) == FAILURE || NR == nullptr) {
      snprintf(EMsg, KMAX_LINE, "ERROR:  cannot locate reservation '%.900s'\n", RID);
      KLOGEVENT(KWM_CANNOT_LOCATE_RESOURCE, "reservation", RID);
      return FAILURE;
    }
  }
  bool Found = !Named;

  // The requestor is looked up, never created: a display request must not grow the table.
  kgcred_t *U = nullptr;
  if (Auth == nullptr || KCredDirUserFind(Auth, &U) == FAILURE || U == nullptr) {
    KUStrCpy(EMsg, "INFO:     no reservation info available\n", KMAX_LINE);
    return FAILURE;
  }

  const bool ShowFree = DFlags != nullptr && bmisset(DFlags, kcmNonBlock);
  const bool Overlap = DFlags != nullptr && bmisset(DFlags, kcmOverlap);
  const bool Verbose = DFlags != nullptr && bmisset(DFlags, kcmVerbose);
  node_iter Iter;
  knode_t *N = nullptr;
  while (Iter.get_next(&N) == SUCCESS) {
    if (P != nullptr && P->Index > 0 && P->Index != N->PtIndex)
      continue;
    if (!ShowFree) {
      __KNodeShowNode(N, U, NR, Overlap, Verbose, DE, &Found);
      continue;
    }
    if (!__KNodeShowIsUp(N))
      continue;
    if (!N->RE.empty()) {
      const kre_t *First = N->RE.begin()->second;
      if (First->Type == kreStart && First->Time <= KSched.Time)
        continue; // reserved now: no free time
    }
    kxml_t *NE = nullptr;
    KRsvDirNodeToString(N, NR, TRUE, &NE, nullptr, 0);
    __KNodeShowAdd(DE, &NE);
  }

  if (!Found) {
    KUStrCpy(EMsg, "ERROR:  cannot locate reservation", KMAX_LINE);
    KLOGEVENT(KWM_CANNOT_LOCATE_RESOURCE, "reservation", RID);
    return FAILURE;
  }
  // The scheduler element carries the present time ("time").
  static const int AList[] = {ksysatime, 0};
  static const int CList[] = {kxoNONE};
  kxml_t *SE = nullptr;
  if (KStatDirSysToXML(&KSched, &SE, AList, CList, TRUE) == SUCCESS)
    __KNodeShowAdd(DE, &SE);
  return SUCCESS;
}

int KNodeShow(const knode_t *N)
{
  if (!KLOGON(9, fSTRUCT))
    return SUCCESS;
  KLOG(9, fSTRUCT, klDEBUG, "%s(%s)\n", __func__,
       (N != nullptr && N->Name[0] != '\0') ? N->Name : "NONE");
  if (N == nullptr)
    return SUCCESS;

  auto Name = [](int Row, int I) -> const char * {
    return (I > 0 && I < KMAX_ATTR) ? KAList[Row][I] : "";
  };
  const char *State = "";
  for (int I = 0; KNodeState[I] != nullptr; I++)
    if (I == N->State)
      State = KNodeState[I];
  std::string Classes;
  if (bmisclear(&N->Classes) != TRUE)
    KCredDirClassListToString(&N->Classes, &Classes, nullptr);
  if (Classes.empty())
    Classes = "[NONE]";
  KLOG(9, fSTRUCT, klDEBUG, "[%d] %s: (P:%d,S:%d,M:%d,D:%d) [%s][%s][%s]<%f> C:%s ", N->Index,
       N->Name, N->ARes.Procs, N->ARes.Swap, N->ARes.Mem, N->ARes.Disk, State,
       Name(keOpsys, N->ActiveOS), Name(keArch, N->Arch), N->Load, Classes.c_str());
  std::string Features;
  KNodeFeaturesToString(',', &N->FeatureBM, Features);
  KLOG(9, fSTRUCT, klDEBUG, "%s ", Features.c_str());
  return SUCCESS;
}
