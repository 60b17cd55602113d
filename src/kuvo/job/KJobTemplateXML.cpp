// XML forms of job templates (include/KJobTemplateXML.h).
#include "KJobTemplateXML.h"
#include "KCP.h"
#include "KFSDir.h"

#include <cstdio>
#include <cstring>

#include "KJobTemplate.h"
#include "KLog.h"
#include "KMessages.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Converts job templates and their statistics to XML and back, chiefly for checkpoint records.
// KTJobStoreCP builds the tree through KTJobToXML, which nests the output of KTJobStatToXML, and
// prints it to a string; KTJobLoadCP takes a record line apart and hands its statistics element to
// KTJobStatFromXML. The writers create an element only when *EP is null and otherwise add to the
// one supplied. A part that cannot be converted is left out without failing the whole.
int KTJobStatToXML(ktjobstat_t *S, kbool_t IsClient, kxml_t **EP)
{
  if (S == nullptr || EP == nullptr)
    return FAILURE;
  if (*EP == nullptr && KXMLCreateE(EP, "mtjobstat") == FAILURE)
    return FAILURE;
  kxml_t *FE = nullptr;
  if (KFSDirToXML(&S->F, &FE, nullptr) == SUCCESS && FE != nullptr)
    KXMLAddE(*EP, FE);
  kxml_t *SE = nullptr;
  if (KStatDirToXML(&S->S, ksoCred, &SE, IsClient, nullptr) == SUCCESS && SE != nullptr)
    KXMLAddE(*EP, SE);
  return SUCCESS;
}

int KTJobStatFromXML(const kxml_t *E, ktjobstat_t *S)
{
  if (E == nullptr || S == nullptr)
    return FAILURE;
  int CTok = -1;
  kxml_t *C = nullptr;
  while (KXMLGetChild(E, nullptr, &CTok, &C) == SUCCESS) {
    const char *Name = C->Name;
    if (Name != nullptr && strcmp(Name, "fs") == 0)
      KFSDirFromXML(&S->F, C);
    else if (Name != nullptr && strcmp(Name, "stats") == 0)
      KStatDirFromXML(&S->S, ksoCred, C);
    else
      KLOGEVENT(KWM_MISSING_STATS_XML_ELEMENT, (Name != nullptr) ? Name : "");
  }
  // Checked after the loop, so a record whose children left the statistics without IStat still
  // ends up initialised.
  if (S->S.IStat == nullptr)
    KStatDirPInitialize(&S->S, FALSE, ksoCred);
  return SUCCESS;
}

int KTJobToXML(kjob_t *TJ, kxml_t **EP, kbool_t IsCheckpoint)
{
  if (TJ == nullptr || EP == nullptr)
    return FAILURE;
  if (*EP == nullptr && KXMLCreateE(EP, KXO[kxoJob]) == FAILURE)
    return FAILURE;
  KXMLSetAttr(*EP, "JobID", TJ->Name, kdfString);
  // Both tests are needed: the extension data must exist and the template must be marked as a
  // statistics holder, otherwise only the name is written.
  if (TJ->ExtensionData != nullptr && bmisset(&TJ->IFlags, kjifTemplateStat) == TRUE) {
    TJ->ExtensionData->S.InitXLoad();
    kxml_t *SE = nullptr;
    // The last argument asks for the client form, hence the inversion: a checkpoint passes FALSE.
    if (KTJobStatToXML(TJ->ExtensionData, (IsCheckpoint == TRUE) ? FALSE : TRUE, &SE) ==
          SUCCESS &&
        SE != nullptr)
      KXMLAddE(*EP, SE);
  }
  return SUCCESS;
}

int KTJobStoreCP(kjob_t *TJ, std::string &Out)
{
  Out.clear();
  if (TJ == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KTJobToXML(TJ, &E, TRUE) == FAILURE)
    return FAILURE;
  // The tree is only a step on the way to the text, so it is destroyed whether or not printing
  // worked; Out is left empty on failure.
  const int RC = KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  if (RC == FAILURE)
    Out.clear();
  return RC;
}

int KTJobLoadCP(kjob_t *TJ, const char *Line)
{
  KLOG(4, fCKPT, klTRACE1, "%s(JP,%s)\n", "KTJobLoadCP", (Line != nullptr) ? "Line" : "NULL");
  // A null Line means the record is already in the shared checkpoint buffer.
  if (Line == nullptr)
    Line = KCP.Buffer;
  if (TJ == nullptr || Line == nullptr)
    return FAILURE;
  char Type[65] = "", OName[65] = "";
  long CPTime = 0;
  // All three header fields must parse. From "T N 100 <x/>" CPTime becomes 100, and the XML is
  // taken from the first '<'.
  if (sscanf(Line, "%64s %64s %ld", Type, OName, &CPTime) != 3)
    return FAILURE;
  if (KCPRecordIsStale(CPTime) == TRUE)
    return SUCCESS; // stale record: dropped without a message
  const char *X = strchr(Line, '<');
  if (X == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, X) == FAILURE)
    return FAILURE;
  int CTok = -1;
  kxml_t *SE = nullptr;
  // Statistics are optional; without them the load succeeds and TJ is untouched. KTJobInitStat has
  // to come first because the parser fills TJ->ExtensionData.
  if (KXMLGetChild(E, "mtjobstat", &CTok, &SE) == SUCCESS) {
    // The record carries statistics: the template is a statistics holder again.
    if (KTJobInitStat(TJ) == FAILURE) {
      KXMLDestroyE(&E);
      return FAILURE;
    }
    KTJobStatFromXML(SE, TJ->ExtensionData);
  }
  // SE belongs to this tree, so it must not be destroyed before the statistics are read.
  KXMLDestroyE(&E);
  return SUCCESS;
}

std::string __KTJobVariablesToXMLStr(const khash_t *VT)
{
  std::string Out;
  if (VT == nullptr)
    return Out;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "Variables") == FAILURE)
    return Out;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  char *Name = nullptr;
  void *Val = nullptr;
  bool Any = false;
  while (KUHTIterate(VT, &Name, &Val, nullptr, &Iter) == SUCCESS) {
    kxml_t *V = nullptr;
    if (KXMLAddChild(E, "Variable", static_cast<const char *>(Val), &V) == FAILURE ||
        V == nullptr)
      continue;
    KXMLSetAttr(V, "name", Name, kdfString);
    Any = true;
  }
  // With no variable added the result stays an empty string, not an empty "Variables" element.
  if (Any)
    KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return Out;
}
