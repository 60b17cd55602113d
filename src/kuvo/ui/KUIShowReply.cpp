// Reply helpers shared by the object-command handlers: the enumerated-values reply, the
// start-estimate service entry, the job-record name order and the template-extension XML.
#include "KUIShow.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KJobEnv.h"
#include "KJobStatus.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KLog.h"
#include "KNodeFeature.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The integer written at Text (digits only), as a 64-bit value; saturates rather than wraps
// so that very long numbers still order above shorter ones.
unsigned long long __KUINumber(const char *Text)
{
  // Reading stops at the first character that is not a digit, so "12.a" gives 12, and text with no
  // leading digit gives 0.
  return strtoull(Text, nullptr, 10);
}

// Compares instead of subtracting: a 64-bit difference cut down to int could lose its sign or
// become 0, as 4294967296 - 0 would.
int __KUICmp(unsigned long long A, unsigned long long B)
{
  return (A < B) ? -1 : ((A > B) ? 1 : 0);
}

} // namespace

int KUIMiscShow(ksocket_t *S, kxml_t *ReqE, kxml_t **DE, const char *TypeList)
{
  if (S == nullptr || ReqE == nullptr || DE == nullptr)
    return FAILURE;
  KLOG(7, fUI, klTRACE3, "KUIMiscShow(S,ReqE,DE,%s)\n", (TypeList != nullptr) ? TypeList : "NULL");
  // The caller must have created the data element already. Only this case and a failed child
  // creation send a text; null arguments return silently.
  if (*DE == nullptr) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  KXMLSetAttr(*DE, "object", "cp", kdfString);
  kxml_t *VE = nullptr;
  if (KXMLCreateE(&VE, "EValues") == FAILURE) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  KXMLAddE(*DE, VE);

  kbitmap_t All;
  // With every bit set, the two converters below list the names of all features instead of those
  // of one node or job.
  bmsetall(&All, 1024);
  std::string Features;
  KNodeFeaturesToString(',', &All, Features);
  // An empty list leaves its attribute out, so a reader must take a missing attribute as "none".
  if (!Features.empty())
    KXMLSetAttr(VE, "nodefeatures", Features.c_str(), kdfString);
  char Attrs[KMAX_LINE] = "";
  KUJobAttributesToString(&All, Attrs);
  if (Attrs[0] != '\0')
    KXMLSetAttr(VE, "jobfeatures", Attrs, kdfString);
  return SUCCESS;
}

int KUIShowEstStartTime(char *, char *, kbitmap_t *, char *Auth, long *)
{
  KLOG(3, fUI, klTRACE3, "KUIShowEstStartTime(RBuffer,SBuffer,FLAGS,%s,SBufSize)\n",
       (Auth != nullptr) ? Auth : "NULL");
  return SUCCESS;
}

// Sort callback for an array of record pointers, hence the double indirection. Numbers after the
// last dot decide first, so "a.9" sorts before "a.10", where strcmp would reverse them. The text
// before the dot is not compared: "a.7" and "b.7" count as equal.
int __KTransJobNameCompLToH(const void *A, const void *B)
{
  const auto *JA = *static_cast<const ktransjob_t *const *>(A);
  const auto *JB = *static_cast<const ktransjob_t *const *>(B);
  const char *NA = JA->Name.c_str();
  const char *NB = JB->Name.c_str();
  const char *DA = strrchr(NA, '.');
  const char *DB = strrchr(NB, '.');
  if (DA != nullptr && DB != nullptr)
    return __KUICmp(__KUINumber(DA + 1), __KUINumber(DB + 1));
  // Reached when at least one name has no dot. Two names that start with digits go by that number:
  // "99" comes before "100".
  if (isdigit(static_cast<unsigned char>(NA[0])) && isdigit(static_cast<unsigned char>(NB[0])))
    return __KUICmp(__KUINumber(NA), __KUINumber(NB));
  const int C = strcmp(NA, NB);
  return (C < 0) ? -1 : ((C > 0) ? 1 : 0);
}

// J must not be null. FAILURE leaves JE untouched, because the new element is attached only at the
// end.
int KUIJTXToXML(kjob_t *J, kxml_t *JE)
{
  const kjtx_t *TX = KJobTX(J);
  if (TX == nullptr || JE == nullptr)
    return FAILURE;
  kxml_t *TE = nullptr;
  if (KXMLCreateE(&TE, KXO[kxoxTX]) == FAILURE)
    return FAILURE;
  // Each yes/no attribute is written only when it holds; "FALSE" is never sent.
  if (bmisset(&TX->TemplateFlags, ktjfSelect))
    KXMLSetAttr(TE, KJobCfgAttr[kjcaSelect], "TRUE", kdfString);
  if (KJobTemplateIsValidGenSysJob(J))
    KXMLSetAttr(TE, KJobCfgAttr[kjcaGenericSysJob], "TRUE", kdfString);
  if (KJobTemplateIsValidDataStagingSysJob(J))
    KXMLSetAttr(TE, KJobCfgAttr[kjcaDataStagingSysJob], "TRUE", kdfString);
  if (bmisset(&J->IFlags, kjifInheritResources))
    KXMLSetAttr(TE, KJobCfgAttr[kjcaInheritRes], "TRUE", kdfString);
  if (TX->JobReceivingAction != nullptr)
    KXMLSetAttr(TE, "JobReceivingAction", TX->JobReceivingAction, kdfString);
  if (TX->TJobAction != ktjatNONE)
    KXMLSetAttr(TE, "TJobAction", KTJobActionTemplate[TX->TJobAction], kdfString);
  if (TX->Depends != nullptr) {
    // The first dependency kind set names the item; plain success when none is.
    static const KDependEnum Order[] = {kdJobSuccessfulCompletion, kdJobCompletion,
                                        kdJobFailedCompletion,     kdJobBeforeSuccessful,
                                        kdJobBefore,               kdJobBeforeFailed,
                                        kdJobSyncMaster};
    std::string Items;
    for (const kln_t *L = TX->Depends; L != nullptr; L = L->Next) {
      if (L->Name == nullptr)
        continue;
      kjob_t *TJ = nullptr;
      // An entry whose template is not found is left out before any comma is added, so the list
      // has no gaps.
      if (KTJobFind(L->Name, &TJ) == FAILURE || TJ == nullptr)
        continue;
      KDependEnum Kind = kdJobSuccessfulCompletion;
      // Position in Order is the priority: with both kdJobBefore and kdJobCompletion set, the item
      // is named by kdJobCompletion.
      for (KDependEnum K : Order)
        if (bmisset(&L->BM, K)) {
          Kind = K;
          break;
        }
      if (!Items.empty())
        Items += ",";
      Items += KDependType[Kind];
      Items += ":";
      Items += TJ->Name;
    }
    KXMLSetAttr(TE, KJobCfgAttr[kjcaTemplateDepend], Items.c_str(), kdfString);
  }
  KXMLAddE(JE, TE);
  return SUCCESS;
}
