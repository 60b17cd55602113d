// Stand-in of the show command (kshow): until the object displays arrive it answers only the
// queue display, so that showq works on the main thread too; every other object is answered
// as not available.
#include "KUIQueueShowPending.h"

#include <cstring>
#include <string>

#include "KCred.h"
#include "KLog.h"
#include "KMessages.h"
#include "KPar.h"
#include "KS3.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUIQueueShow.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

int KUIShow(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  KUISClear(S);
  S->WireProtocol = kwpS32;
  const bool IsShowq = S->RBuffer != nullptr && strstr(S->RBuffer, "showq") != nullptr;

  char Obj[KMAX_NAME] = {};
  const int Type = (S->RDE != nullptr && KS3GetObject(S->RDE, Obj) == SUCCESS)
                       ? KUGetIndexCI(Obj, KXO, FALSE, kxoNONE)
                       : kxoNONE;
  if (Type == kxoNONE) {
    std::string Text = (S->RBuffer != nullptr) ? std::string(S->RBuffer).substr(0, 1023) : "";
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Text.c_str());
    KUISAddData(S, "ERROR:    corrupt command received\n");
    return FAILURE;
  }

  kbitmap_t Flags;
  std::string FlagText;
  if (KXMLGetAttrKString(S->RDE, "flags", nullptr, FlagText) == SUCCESS && !FlagText.empty())
    bmfromstring(FlagText.c_str(), KClientMode, &Flags, nullptr);

  kpar_t *P = nullptr;
  int Tok = -1;
  char Name[KMAX_LINE];
  char Value[KMAX_LINE];
  while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
         SUCCESS) {
    if (strcmp(Name, "partition") != 0)
      continue;
    if (KParFind(Value, &P) == FAILURE || P == nullptr) {
      KUISAddData(S, "ERROR:    unknown partition specified\n");
      return FAILURE;
    }
  }
  std::string Option;
  KXMLGetAttrKString(S->RDE, "option", nullptr, Option);

  // The queue display filters what each requester sees, so showq is open to every user;
  // the text "showq" lets only the queue through without the object check.
  if (!(IsShowq && Type == kxoQueue)) {
    // The requester is the connection's authenticated identity, never a name from the text.
    kgcred_t *U = nullptr;
    KUserAdd(Auth, &U);
    if (U == nullptr || KUICheckAuthorization(U, nullptr, nullptr, static_cast<KXMLOTypeEnum>(Type),
                                              (Type == kxoCluster) ? kcsShowResAvail : kcsKShow, 3,
                                              nullptr, nullptr, 0) == FALSE) {
      KLOGEVENT(KWM_USER_NOT_AUTHORIZED, Auth, "perform task");
      std::string Msg;
      KStringAppendF(Msg, "NOTE:  user %s is not authorized to perform task \n", Auth);
      KUISAddData(S, Msg.c_str());
      return FAILURE;
    }
  }

  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  KS3SetObject(S->SDE, KXO[Type]);

  if (Type == kxoQueue) {
    KUIQueueShow(S, S->RDE, &S->SDE, P, Option.c_str(), Auth, AuthBM, &Flags);
    return SUCCESS;
  }
  std::string Msg;
  KStringAppendF(Msg, "ERROR:    display of object '%s' is not available on this server\n", KXO[Type]);
  KUISAddData(S, Msg.c_str());
  return FAILURE;
}

// The object commands' comparators are still to come; job diagnosis sorts by name already.
int __KTransJobNameCompLToH(const void *A, const void *B)
{
  const auto *JA = *static_cast<const ktransjob_t *const *>(A);
  const auto *JB = *static_cast<const ktransjob_t *const *>(B);
  const int C = JA->Name.compare(JB->Name);
  return (C < 0) ? -1 : ((C > 0) ? 1 : 0);
}
