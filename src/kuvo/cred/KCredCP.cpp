// Credential checkpoint records and the credential XML element.
#include "KCredCP.h"
#include "KCP.h"

#include <cstdio>
#include <cstring>

#include "KCPName.h"
#include "KCred.h"
#include "KCredAttr.h"
#include "KCredFields.h"
#include "KCredConst.h"
#include "KCredGen.h"
#include "KCredShow.h"
#include "KLog.h"
#include "KObject.h"
#include "KObjectXML.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The head of a record: kind, name field (decoded) and time. The name field may be longer
// than a name once encoded, so its buffer is wider than the 64 characters of a plain name.
struct __Head {
  char Kind[65];
  char Field[3 * KMAX_NAME + 1];
  long Time;
  std::string Name;
};

bool __ReadHead(const char *Line, __Head *H)
{
  H->Kind[0] = H->Field[0] = '\0';
  H->Time = 0;
  if (sscanf(Line, "%64s %192s %ld", H->Kind, H->Field, &H->Time) != 3)
    return false;
  H->Name = KCPNameDecode(H->Field);
  return true;
}

bool __Expired(long Time)
{
  return KCPRecordIsStale(Time) == TRUE;
}

// Parses and applies the XML of Line to O; false when there is none or it does not parse.
bool __ApplyXML(void *O, KXMLOTypeEnum OType, const char *Line, bool *Applied)
{
  const char *X = strchr(Line, '<');
  kxml_t *E = nullptr;
  if (X == nullptr || KXMLFromLocalString(&E, X) == FAILURE)
    return false;
  const int RC = KOFromXML(O, OType, E, nullptr);
  KXMLDestroyE(&E);
  if (Applied != nullptr)
    *Applied = (RC == SUCCESS);
  return true;
}

// Shared steps of the group and account readers.
int __LoadGAcct(void *O, KXMLOTypeEnum OType, const char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  __Head H;
  if (!__ReadHead(Line, &H) || __Expired(H.Time))
    return SUCCESS;
  kgcred_t *G = static_cast<kgcred_t *>(O);
  if (G == nullptr) {
    const int RC = (OType == kxoGroup) ? KGroupAdd(H.Name.c_str(), &G)
                                       : KAcctAdd(H.Name.c_str(), &G);
    if (RC == FAILURE || G == nullptr) {
      KLOG(3, fCKPT, klALERT, "cannot load CP %s '%s'\n",
           (OType == kxoGroup) ? "group" : "account", H.Name.c_str());
      return FAILURE;
    }
  }
  if (OType == kxoAcct && G->CPLoaded)
    return SUCCESS;
  if (strchr(Line, '<') == nullptr)
    return FAILURE;
  // A record that does not parse or apply leaves what the credential holds.
  __ApplyXML(G, OType, Line, nullptr);
  if (OType == kxoAcct)
    G->CPLoaded = true;
  return SUCCESS;
}

} // namespace

int KCOToXML(void *O, KXMLOTypeEnum OType, kxml_t **EP, const KCredAttrEnum *AList,
             const KXMLOTypeEnum *CList, kbool_t ClientOutput, const kbitmap_t *Mode, kpar_t *P)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (O == nullptr || EP == nullptr)
    return FAILURE;
  if (OType == kxoPar) {
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, KXO[OType]) == FAILURE)
      return FAILURE;
    KXMLSetAttr(E, "ID", KOGetName(O, OType, nullptr), kdfString);
    *EP = E;
    return SUCCESS;
  }
  if (!KCredIsCred(OType))
    return FAILURE;

  static const KCredAttrEnum DefAList[] = {kcaID, kcaNONE};
  static const KXMLOTypeEnum DefCList[] = {kxoxStats, kxoNONE};
  if (AList == nullptr)
    AList = DefAList;
  if (CList == nullptr)
    CList = DefCList;

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, KXO[OType]) == FAILURE)
    return FAILURE;
  std::string Text;
  for (int I = 0; AList[I] != kcaNONE; I++) {
    const KCredAttrEnum A = AList[I];
    if (A == kcaCSpecific) {
      // Attributes of the type's own vocabulary (QoS weights and thresholds, the class's
      // resource managers) join once those vocabularies have a text form.
      continue;
    }
    if (A == kcaVariables) {
      // No variables child is written.
      continue;
    }
    if (KCredAToString(O, OType, A, &Text, kfmNONE, Mode, P) == SUCCESS && !Text.empty())
      KXMLSetAttr(E, KCredAttr[A], Text.c_str(), kdfString);
  }
  for (int I = 0; CList[I] != kxoNONE; I++) {
    void *C = nullptr;
    kxml_t *CE = nullptr;
    if (KOGetComponent(O, OType, &C, CList[I]) == FAILURE ||
        KOToXML(C, CList[I], nullptr, ClientOutput, &CE) == FAILURE)
      continue;
    KXMLAddE(E, CE);
  }
  if (KCredAToString(O, OType, kcaMessages, &Text, kfmXML, Mode, P) == SUCCESS &&
      !Text.empty()) {
    kxml_t *ME = nullptr;
    if (KXMLFromLocalString(&ME, Text.c_str()) == SUCCESS)
      KXMLAddE(E, ME);
  }
  *EP = E;
  return SUCCESS;
}

int KCredToString(void *O, KXMLOTypeEnum OType, kbool_t IsCP, std::string &Out)
{
  Out.clear();
  if (O == nullptr)
    return FAILURE;
  KCredAttrEnum AList[] = {kcaID, kcaNONE, kcaNONE};
  if (IsCP == TRUE && KCredIsCred(OType) &&
      (KCP.CheckPointAllAccountLists == TRUE || KCredAttrSetByUser(O, OType, kcaAList) == TRUE))
    AList[1] = kcaAList;
  kxml_t *E = nullptr;
  if (KCOToXML(O, OType, &E, AList, nullptr, FALSE, nullptr, nullptr) == FAILURE)
    return FAILURE;
  const int RC = KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return RC;
}

int KOLoadCP(void *O, KXMLOTypeEnum OType, const char *Line)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (Line == nullptr)
    return FAILURE;
  __Head H;
  if (!__ReadHead(Line, &H)) {
    KLOG(3, fCKPT, klALERT, "CP line '%s' is corrupt\n", Line);
    return FAILURE;
  }
  if (__Expired(H.Time))
    return SUCCESS;
  if (O == nullptr && KOGetObject(OType, H.Name.c_str(), &O, kAdd) == FAILURE) {
    KLOG(3, fCKPT, klALERT, "cannot load CP %s '%s'\n", KXO[OType], H.Name.c_str());
    return FAILURE;
  }
  if (KCredIsGCred(OType) && static_cast<kgcred_t *>(O)->CPLoaded)
    return SUCCESS;
  bool Applied = false;
  if (!__ApplyXML(O, OType, Line, &Applied)) {
    KLOG(3, fCKPT, klALERT, "cannot process CP %s XML string '%s'\n", KXO[OType], Line);
    return FAILURE;
  }
  return Applied ? SUCCESS : FAILURE;
}

int KGroupLoadCP(void *G, const char *Line)
{
  return __LoadGAcct(G, kxoGroup, Line);
}

int KAcctLoadCP(void *A, const char *Line)
{
  return __LoadGAcct(A, kxoAcct, Line);
}
