// Virtual containers: the kvcctl handler's thread-safe query (include/KVCCtl.h).
#include "KVCCtl.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "KCache.h"
#include "KCred.h"
#include "KLog.h"
#include "KS3.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUser.h"
#include "KVCTrans.h"
#include "KXML.h"
#include "kuvo-const.h"

// What the thread-safe query shows of each container (the requested start time is left out).
static const KVCAttrEnum __KVCCtlQueryAttrs[] = {
    kvcaACL,   kvcaCreateTime, kvcaCreator, kvcaDescription, kvcaFlags,     kvcaJobs, kvcaMessages,
    kvcaName,  kvcaNodes,      kvcaOwner,   kvcaRsvs,        kvcaVariables, kvcaVCs,  kvcaVMs,
    kvcaNONE};

int KUIVCCtlThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  kxml_t *Own = nullptr;
  const kxml_t *RE = S->RDE;
  if (RE == nullptr) {
    const char *Lt = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    if (Lt == nullptr || KXMLFromString(&Own, Lt) == FAILURE || Own == nullptr) {
      KXMLDestroyE(&Own);
      KUISAddData(S, "ERROR:  corrupt command received\n");
      return FAILURE;
    }
    RE = Own;
  }
  char FlagText[KMAX_LINE] = "";
  KXMLGetAttr(RE, "flags", nullptr, FlagText, sizeof(FlagText));
  kbitmap_t CFlags;
  bmfromstring(FlagText, KClientMode, &CFlags, nullptr);
  const bool FullXML = strcasestr(FlagText, "fullXML") != nullptr;
  char Op[KMAX_NAME] = "";
  KXMLGetAttr(RE, "op", nullptr, Op, sizeof(Op));

  // The first "name" clause names the container; later ones are not read.
  karray_t CL{};
  KUArrayListCreate(&CL, sizeof(kvcconstraint_t), 1);
  bool ALLUsed = false;
  {
    int Tok = -1;
    char Name[KMAX_NAME];
    char Value[KMAX_LINE];
    while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
           SUCCESS) {
      if (strcmp(Name, "name") != 0)
        continue;
      kvcconstraint_t C;
      C.AType = kvcaName;
      C.ACmp = kcmpEQ2;
      KUStrCpy(C.AVal[0], Value, sizeof(C.AVal[0]));
      KUArrayListAppend(&CL, &C);
      ALLUsed = strcmp(Value, "ALL") == 0;
      break;
    }
  }
  KXMLDestroyE(&Own);

  karray_t List{};
  KUArrayListCreate(&List, sizeof(ktransvc_t *), 16);
  auto Done = [&](bool Locked, const char *Error) {
    if (Locked)
      KCacheVCLock(FALSE, TRUE);
    KUArrayListFree(&CL);
    KUArrayListFree(&List);
    if (Error != nullptr)
      KUISAddData(S, Error);
    return (Error == nullptr) ? SUCCESS : FAILURE;
  };
  // Refused during shutdown: nothing is read then.
  if (KCacheVCLock(TRUE, TRUE) == FAILURE)
    return Done(false, "ERROR:    cannot create response\n");
  KCacheReadVCs(&List, (CL.NumItems > 0) ? &CL : nullptr);

  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return Done(true, "ERROR:    cannot create response\n");
  kxml_t *VCsE = nullptr;
  if (KXMLCreateE(&VCsE, "vcs") == FAILURE || KXMLAddE(S->SDE, VCsE) == FAILURE) {
    KXMLDestroyE(&VCsE);
    return Done(true, "ERROR:    cannot create response\n");
  }

  // A pool thread never adds to the user table: the requestor's record is looked up, else a
  // temporary one stands in for the checks.
  kgcred_t *U = nullptr;
  kgcred_t *Temp = nullptr;
  if (Auth[0] != '\0' && (KUserFind(Auth, &U) == FAILURE || U == nullptr)) {
    U = nullptr;
    if (KUserCreate(Auth, &Temp) == SUCCESS)
      U = Temp;
  }
  auto DropTemp = [&]() {
    if (Temp != nullptr) {
      kgcred_t *C = Temp;
      KCredDestroy(&C);
      Temp->~kgcred_t();
      KUFree(&Temp);
    }
  };
  if (U == nullptr) {
    DropTemp();
    return Done(true, "ERROR:  user not authorized to run this command\n");
  }

  for (int I = 0; I < List.NumItems; I++) {
    const ktransvc_t *T = static_cast<const ktransvc_t *>(KUArrayListGetPtr(&List, I));
    if (T == nullptr || T->Name.empty())
      break;
    if (T->Name[0] == '\x01')
      continue;
    if (Op[0] != '\0' && T->Name != Op)
      continue;
    if (KVCTransitionUserHasAccess(T, U) == FALSE)
      continue;
    // The full listing of all containers nests each below its parents.
    if (FullXML && ALLUsed && !T->ParentVCs.empty())
      continue;
    KLOG(7, fUI, klTRACE3, "evaluating VC '%s'\n", T->Name.c_str());
    kxml_t *E = nullptr;
    if (KVCTransitionToXML(T, &E, __KVCCtlQueryAttrs, FullXML ? TRUE : FALSE) == SUCCESS &&
        KXMLAddE(VCsE, E) == FAILURE)
      KXMLDestroyE(&E);
  }
  DropTemp();
  return Done(true, nullptr);
}
