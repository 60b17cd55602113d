// Node XML as text in a reply's data element (include/KUINodeReply.h).
#include "KUINodeReply.h"

#include <atomic>
#include <cstring>
#include <string>

#include "KUISRequest.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

std::atomic<bool> TextData{true};

// The data element of S becomes the pre-rendered element Whole ("<Data.../>" or
// "<Data>...</Data>"); S as it was on FAILURE.
int __SetData(ksocket_t *S, const std::string &Whole)
{
  kxml_t *D = nullptr;
  if (KXMLCreateTextE(&D, "Data", Whole.data(), Whole.size()) == FAILURE)
    return FAILURE;
  KXMLDestroyE(&S->SDE);
  S->SDE = D;
  return SUCCESS;
}

// Ends the text begun with "<Data>" at its start.
void __CloseData(std::string &Whole)
{
  if (Whole.size() == 6)
    Whole = "<Data/>";
  else
    Whole += "</Data>";
}

} // namespace

bool KUIReplyDataTakesText(const ksocket_t *S)
{
  if (S == nullptr || !TextData.load(std::memory_order_relaxed))
    return false;
  // The request's log-file note is added to the data element after the handler; a
  // pre-rendered element would not show it.
  if (S->LogFile != nullptr)
    return false;
  const kxml_t *D = S->SDE;
  if (D == nullptr)
    return true;
  return D->Text == nullptr && D->Name != nullptr && strcmp(D->Name, "Data") == 0 &&
         D->ACount == 0 && D->Val == nullptr && D->CCount == 0 && D->CDataCount == 0;
}

int KUIReplySetDataText(ksocket_t *S, std::string &Inner)
{
  if (!KUIReplyDataTakesText(S))
    return FAILURE;
  Inner.insert(0, "<Data>");
  __CloseData(Inner);
  return __SetData(S, Inner);
}

int KUINodeDiagnoseReply(ksocket_t *S, const char *Auth, kxml_t *RE, KXMLOTypeEnum OType,
                         const char *FilterID, kpar_t *P, const char *JobSpec,
                         const char *NodeList, kbitmap_t *Flags)
{
  if (S == nullptr)
    return FAILURE;
  std::string EMsg;
  // A refusal is answered with its error line, as the text table shows it.
  auto Refuse = [S, &EMsg]() {
    KUISAddData(S, EMsg.empty() ? "ERROR:    cannot create response\n" : EMsg.c_str());
    return FAILURE;
  };
  if (!KUIReplyDataTakesText(S))
    return (KUINodeDiagnoseXMLTree(Auth, RE, OType, FilterID, &S->SDE, P, JobSpec, NodeList,
                                   Flags, &EMsg) == FAILURE)
               ? Refuse()
               : SUCCESS;
  // Kept between replies, so a large reply does not grow its buffer again each time.
  static thread_local std::string Whole;
  Whole.assign("<Data>");
  if (KUINodeDiagnoseXMLText(Auth, RE, OType, FilterID, P, JobSpec, NodeList, Flags, Whole,
                             &EMsg) == FAILURE)
    return Refuse();
  __CloseData(Whole);
  if (__SetData(S, Whole) == FAILURE &&
      KUINodeDiagnoseXMLTree(Auth, RE, OType, FilterID, &S->SDE, P, JobSpec, NodeList, Flags,
                             &EMsg) == FAILURE)
    return Refuse();
  return SUCCESS;
}

void KUIReplySetTextData(bool On)
{
  TextData.store(On, std::memory_order_relaxed);
}
