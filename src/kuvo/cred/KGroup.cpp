// Fairshare secondary groups and group and account configuration attributes.
#include "KGroup.h"

#include <grp.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KCred.h"
#include "KCredPending.h"
#include "KCredShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KParCfg.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

char *FSGroupKeys[KMAX_FSGROUPKEYS];

enum { kgaNONE = 0, kgaClassWeight };

void KGroupFreeFSGroupKeys()
{
  for (char *&K : FSGroupKeys) {
    if (K == nullptr)
      break;
    KUFree(&K);
  }
}

void KGroupGetFSGroups()
{
  // The names of the previous load are released here, so a reload never leaks them.
  KGroupFreeFSGroupKeys();
  for (char *&K : FSGroupKeys)
    K = nullptr;
  if (KSched.GP == nullptr || bmisset(&KSched.GP->Flags, kpfFSSecondaryGroups) == FALSE)
    return;
  if (KUHTIsInitialized(&KGroupHT) == FALSE)
    return;
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  int N = 0;
  while (N < KMAX_FSGROUPKEYS && KUHTIterate(&KGroupHT, nullptr, &O, nullptr, &It) == SUCCESS) {
    const kgcred_t *G = static_cast<const kgcred_t *>(O);
    if (G == nullptr || G->Name[0] == '\0' || G->Name[0] == '\1')
      continue;
    if (strcmp(G->Name, "[ALL]") == 0 || strcmp(G->Name, "NOGROUP") == 0)
      continue;
    if (!(G->F.FSTarget > 0.0))
      continue;
    if (KUStrDup(&FSGroupKeys[N], G->Name) == SUCCESS)
      N++;
  }
}

// TRUE when the OS group Name lists UName among its members.
static bool __GroupListsUser(const char *Name, const char *UName)
{
  std::vector<char> Buf(65535);
  group Gr;
  group *Found = nullptr;
  if (getgrnam_r(Name, &Gr, Buf.data(), Buf.size(), &Found) != 0 || Found == nullptr)
    return false;
  for (char **M = Gr.gr_mem; M != nullptr && *M != nullptr; M++) {
    if (strcmp(*M, UName) == 0)
      return true;
  }
  return false;
}

int KGroupSecondary(const char *UName, kjob_t *J)
{
  if (UName == nullptr || J == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_FSGROUPKEYS && FSGroupKeys[I] != nullptr; I++) {
    if (!__GroupListsUser(FSGroupKeys[I], UName))
      continue;
    kgcred_t *G = nullptr;
    if (KGroupAdd(FSGroupKeys[I], &G) == FAILURE) {
      KLOG(3, fSTRUCT, klALERT, "ERROR:    cannot add secondary group for job %s (Name: %s)\n",
           J->Name, FSGroupKeys[I]);
      return FAILURE;
    }
    J->Credential.G = G;
    return SUCCESS;
  }
  return SUCCESS;
}

// Reports token Tok as an unknown attribute of credential C of kind Kind.
static void __ReportUnknown(kgcred_t *C, const char *Kind, const char *Tok)
{
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
  KMBAdd(&C->MB, Msg, nullptr, kmbtOther, 0, -1, nullptr);
  KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, Kind, C->Name);
}

int KGroupProcessConfig(kgcred_t *G, const char *Value, kbool_t IsPar)
{
  if (G == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  // A restricted (per-partition) file applies only the group attributes it permits.
  kbitmap_t Allowed;
  if (IsPar == TRUE)
    KParSetupRestrictedCfgBMs(nullptr, nullptr, nullptr, &Allowed, nullptr, nullptr, nullptr);
  std::string Copy(Value);
  char *Save = nullptr;
  bool Unknown = false, Applied = false;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save)) {
    int AIndex = -1;
    char Val[KMAX_LINE] = "";
    if (KUGetPair(Tok, KGroupAttr, &AIndex, nullptr, TRUE, nullptr, Val, sizeof(Val)) ==
          FAILURE ||
        AIndex <= 0) {
      __ReportUnknown(G, "group", Tok);
      Unknown = true;
      continue;
    }
    if (IsPar == TRUE && bmisset(&Allowed, AIndex) == FALSE)
      continue;
    if (AIndex != kgaClassWeight)
      return FAILURE;
    G->ClassSWeight = strtol(Val, nullptr, 10);
    Applied = true;
  }
  return (Unknown && !Applied) ? FAILURE : SUCCESS;
}

int KAcctProcessConfig(kgcred_t *A, const char *Value, kbool_t /* IsPar */)
{
  if (A == nullptr || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  std::string Copy(Value);
  char *Save = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Save); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Save))
    __ReportUnknown(A, "account", Tok);
  return FAILURE;
}

int KAcctToXML(kgcred_t *A, kxml_t **E, const KCredAttrEnum *AList)
{
  static const KCredAttrEnum DefList[] = {kcaID, kcaNONE};
  if (E != nullptr)
    *E = nullptr;
  if (A == nullptr || E == nullptr)
    return FAILURE;
  if (KXMLCreateE(E, "acct") == FAILURE)
    return FAILURE;
  if (AList == nullptr)
    AList = DefList;
  std::string Text;
  for (int I = 0; AList[I] != kcaNONE; I++) {
    if (KCredAToString(A, kxoAcct, AList[I], &Text, kfmNONE, nullptr, nullptr) == SUCCESS &&
        !Text.empty())
      KXMLSetAttr(*E, KCredAttr[AList[I]], Text.c_str(), kdfString);
  }
  return SUCCESS;
}
