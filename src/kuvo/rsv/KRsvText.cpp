// Text forms of a reservation (include/KRsvText.h).
#include "KRsvText.h"

#include <cstring>
#include <set>

#include "KACL.h"
#include "KCRes.h"
#include "KJob.h"
#include "KJobEnv.h"
#include "KJobTemplate.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KRsvEvent.h"
#include "KRsvXML.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Renders a reservation as a one-line Wiki record, as XML text and as a per-node XML view, and
// fills a job from a reservation. The Wiki path packs text values where needed, so that a reader
// can split the record at blanks and equals signs. The XML paths build an element tree, print it
// into the caller's buffer and destroy it, unless the caller takes the tree. KRsvToJob writes to
// both its arguments: it replaces the job's nodes, limits and credentials and updates the
// reservation's access list.
const char *KNRsvAttr[] = {"DRes", "End", "Name", "State", "Start", "TC", "Type", nullptr};

// Appends the packed form of V to Out, with "=" escaped as well (the shared packer keeps it),
// so that a packed value holds no character a Wiki reader splits at.
static void __RTWPack(const char *V, std::string &Out)
{
  std::string P;
  KUKStringPack(V, P);
  for (char C : P) {
    // The value a=b comes out as a\3db.
    if (C == '=')
      Out += "\\3d";
    else
      Out += C;
  }
}

// The value as written: packed when it holds a character that could end the item or the
// record (blank, "=", double quote, control character).
static std::string __RTWValue(const std::string &V)
{
  // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the test for
  // control characters and be packed.
  for (unsigned char C : V)
    if (C == ' ' || C == '=' || C == '"' || C < 0x20 || C == 0x7f) {
      std::string P;
      __RTWPack(V.c_str(), P);
      return P;
    }
  return V;
}

// The blank goes in front, so items chain without a separator check and the record itself begins
// with a blank.
static void __RTWItem(std::string &Rec, const char *Key, const std::string &V)
{
  Rec += std::string(" ") + Key + "=" + __RTWValue(V);
}

static void __RTWNum(std::string &Rec, const char *Key, long V)
{
  Rec += std::string(" ") + Key + "=" + std::to_string(V);
}

// A null or empty name leaves the whole item out instead of writing a key without a value.
static void __RTWName(std::string &Rec, const char *Key, const char *Name)
{
  if (Name != nullptr && Name[0] != '\0')
    __RTWItem(Rec, Key, Name);
}

// The record is built aside and appended to Out in one go, so repeated calls collect one line per
// reservation and a null R leaves Out untouched. Zero times and counts are left out, while the ACL
// item is written even when empty.
int KRsvToWikiString(const krsv_t *R, const char *Msg, std::string &Out)
{
  if (R == nullptr)
    return FAILURE;
  std::string Rec, Text;
  __RTWItem(Rec, "NAME", R->Name);
  if (R->CTime != 0)
    Rec += " CREATIONTIME=" + std::to_string(R->CTime);
  if (R->StartTime != 0)
    Rec += " STARTTIME=" + std::to_string(R->StartTime);
  if (R->EndTime != 0)
    Rec += " ENDTIME=" + std::to_string(R->EndTime);
  if (R->AllocTC > 0)
    __RTWNum(Rec, "ALLOCTC", R->AllocTC);
  if (R->AllocNC > 0)
    __RTWNum(Rec, "ALLOCNC", R->AllocNC);
  // The four counters are written together or not at all: with CRPS 0 and TRPS 50, the zero is
  // written too.
  if (R->CRPS + R->TRPS > 0) {
    __RTWNum(Rec, "STATCBPS", R->CBPS);
    __RTWNum(Rec, "STATCRPS", R->CRPS);
    __RTWNum(Rec, "STATTBPS", R->TBPS);
    __RTWNum(Rec, "STATTRPS", R->TRPS);
  }
  if (R->NL.Array != nullptr && R->NL.Size > 0 && R->NL.Array[0].N != nullptr &&
      KRsvAToString(R, kraAllocNodeList, Text, kfmNONE) == SUCCESS)
    __RTWItem(Rec, "ALLOCNODELIST", Text);
  if (R->Owner != nullptr && KRsvAToString(R, kraOwner, Text, kfmNONE) == SUCCESS)
    __RTWItem(Rec, "OWNER", Text);
  // Text is shared between items. Without the clearing, the owner's text could appear as the ACL
  // if the conversion wrote nothing, as its result is not checked.
  Text.clear();
  KRsvAToString(R, kraACL, Text, kfmNONE);
  __RTWItem(Rec, "ACL", Text);
  Text.clear();
  if (KRsvAToString(R, kraFlags, Text, kfmNONE) == SUCCESS && !Text.empty() && Text != "[NONE]")
    __RTWItem(Rec, "FLAGS", Text);
  std::string Messages;
  if (R->MB != nullptr) {
    // Stored messages are limited to what fits this buffer; the caller's Msg is not.
    char Plain[4096] = "";
    if (KMBPrintMessages(R->MB, kfmHuman, FALSE, -1, Plain, sizeof(Plain)) != nullptr &&
        Plain[0] != '\0')
      __RTWPack(Plain, Messages);
  }
  if (Msg != nullptr && Msg[0] != '\0') {
    // The two parts are packed separately, so the joining comma and the enclosing quotes are added
    // as plain characters.
    if (!Messages.empty())
      Messages += ",";
    __RTWPack(Msg, Messages);
  }
  if (!Messages.empty())
    Rec += " MESSAGE=\"" + Messages + "\"";
  if (R->Priority > 0)
    __RTWNum(Rec, "PRIORITY", R->Priority);
  // The range test also keeps the index inside the name table.
  if (R->Type > krtNONE && R->Type < krtLAST)
    __RTWItem(Rec, "TYPE", KRsvType[R->Type]);
  if (R->SubType > krsubNONE && R->SubType != krsubOther && R->SubType < krsubLAST)
    __RTWItem(Rec, "SUBTYPE", KRsvSubType[R->SubType]);
  __RTWName(Rec, "LABEL", R->Label);
  __RTWName(Rec, "RSVGROUP", R->RsvGroup);
  if (R->U != nullptr)
    __RTWName(Rec, "AUSER", R->U->Name);
  if (R->A != nullptr)
    __RTWName(Rec, "AACCOUNT", R->A->Name);
  if (R->G != nullptr)
    __RTWName(Rec, "AGROUP", R->G->Name);
  if (R->Q != nullptr)
    __RTWName(Rec, "AQOS", R->Q->Name);
  Out += Rec;
  Out += "\n";
  return SUCCESS;
}

// -- XML text and the node view

// E's text cut into Buf (BufSize bytes).
static int __RTXMLToBuf(const kxml_t *E, char *Buf, int BufSize)
{
  std::string Text;
  if (KXMLToKString(E, Text, nullptr, TRUE, FALSE) == FAILURE)
    return FAILURE;
  // SUCCESS does not tell whether the text was cut to fit.
  KUStrCpy(Buf, Text.c_str(), BufSize);
  return SUCCESS;
}

int KRsvToString(const krsv_t *R, char *Buf, int BufSize, const KRsvAttrEnum *AList)
{
  if (Buf == nullptr || BufSize < 1)
    return FAILURE;
  // Emptied before R is checked, so a caller that ignores a failure from here on finds an empty
  // string instead of old content.
  Buf[0] = '\0';
  if (R == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KRsvToXML(R, &E, AList, kfmNONE) == FAILURE)
    return FAILURE;
  int RC = __RTXMLToBuf(E, Buf, BufSize);
  KXMLDestroyE(&E);
  return RC;
}

int KNRsvToXML(const knode_t *N, const krsv_t *R, kxml_t *E)
{
  if (N == nullptr || R == nullptr || E == nullptr)
    return FAILURE;
  // The setter takes an address and reads a long there, so the unsigned times are converted into
  // locals first.
  long Start = static_cast<long>(R->StartTime), End = static_cast<long>(R->EndTime);
  KXMLSetAttr(E, "Name", R->Name, kdfString);
  KXMLSetAttr(E, "Start", &Start, kdfLong);
  KXMLSetAttr(E, "End", &End, kdfLong);
  // These defaults stand for types other than job and user; a user reservation changes the type
  // but keeps the state N/A.
  const char *Type = "?", *State = "N/A";
  if (R->Type == krtJob) {
    Type = "Job";
    if (R->J == nullptr) {
      KLOGEVENT(KWM_RESERVATION_JOB_NOT_FOUND, R->Name);
      State = "Unknown";
    } else {
      State = (R->J->State >= 0 && R->J->State < kjsLAST) ? KJobState[R->J->State] : "Unknown";
    }
  } else if (R->Type == krtUser) {
    Type = "User";
  }
  KXMLSetAttr(E, "Type", Type, kdfString);
  KXMLSetAttr(E, "State", State, kdfString);
  int TC = 0;
  KREFindRsv(&N->RE, R, &TC);
  // A reservation not found among the node's events is shown with one task. This covers the
  // made-up free entry of KNRsvToString, which is on no node.
  if (TC <= 0)
    TC = 1;
  KXMLSetAttr(E, "TC", &TC, kdfInt);
  std::string DRes;
  KCResToString(&R->DRes, 0, kfmHuman, &DRes);
  KXMLSetAttr(E, "DRes", DRes.c_str(), kdfString);
  return SUCCESS;
}

static int __RTAddNRes(kxml_t *E, const knode_t *N, const krsv_t *R)
{
  kxml_t *C = nullptr;
  if (KXMLCreateE(&C, "nres") == FAILURE)
    return FAILURE;
  KNRsvToXML(N, R, C);
  if (KXMLAddE(E, C) == FAILURE) {
    // The child has no parent to release it when the attachment fails.
    KXMLDestroyE(&C);
    return FAILURE;
  }
  return SUCCESS;
}

// At least one of EP and Buf must be given. A tree returned through EP belongs to the caller. A
// null R lists the node's reservations, and ShowFree set to TRUE ignores R.
int KNRsvToString(const knode_t *N, const krsv_t *R, kbool_t ShowFree, kxml_t **EP, char *Buf,
                  int BufSize)
{
  if (N == nullptr || (EP == nullptr && Buf == nullptr))
    return FAILURE;
  if (Buf != nullptr && BufSize > 0)
    Buf[0] = '\0';
  // The free window: from now to the node's first reservation start, if that comes first.
  long FreeEnd = KMAX_TIME;
  if (ShowFree == TRUE) {
    if (!N->RE.empty() && N->RE.begin()->second->Type == kreStart)
      FreeEnd = N->RE.begin()->first;
    // With now 4000 and a first start at 5000, the window is 4000 to 5000. With now 5000 nothing
    // is free, and the call fails before an element is created.
    if (KSched.Time >= FreeEnd)
      return FAILURE;
  }
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "node") == FAILURE)
    return FAILURE;
  KXMLSetAttr(E, "name", N->Name, kdfString);
  if (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR)
    KXMLSetAttr(E, "partition", KPar[N->PtIndex].Name, kdfString);
  if (ShowFree == TRUE) {
    // A temporary reservation lets the free window go through the same writer as real ones.
    krsv_t *Free = new krsv_t();
    KUStrCpy(Free->Name, "free", sizeof(Free->Name));
    Free->Type = krtUser;
    Free->DRes.Procs = N->CRes.Procs;
    Free->StartTime = static_cast<unsigned long>(KSched.Time);
    Free->EndTime = static_cast<unsigned long>(FreeEnd);
    __RTAddNRes(E, N, Free);
    // KRsvDestroy gets a copy of the pointer, so Free still holds the address for the delete.
    krsv_t *Scratch = Free;
    KRsvDestroy(&Scratch, FALSE);
    delete Free;
  } else {
    std::set<std::string> Seen;
    for (const auto &Ev : N->RE) {
      if (Ev.second->Type != kreStart)
        continue;
      const krsv_t *ER = KREGetRsv(Ev.second);
      // The name is inserted last, after the filters, so a reservation with several start events
      // on the node is listed once.
      if (ER == nullptr || (R != nullptr && ER != R) || !Seen.insert(ER->Name).second)
        continue;
      if (__RTAddNRes(E, N, ER) == FAILURE)
        break;
    }
  }
  if (Buf != nullptr && BufSize > 0)
    __RTXMLToBuf(E, Buf, BufSize);
  if (EP != nullptr)
    *EP = E;
  else
    KXMLDestroyE(&E);
  return SUCCESS;
}

// -- the pseudo-job

static void __RTFreeNames(char ***AP)
{
  if (*AP == nullptr)
    return;
  // The bound ends the loop on a full list that has no null entry.
  for (int I = 0; I < KMAX_JOBRSVALIST && (*AP)[I] != nullptr; I++)
    KUFree(&(*AP)[I]);
  KUFree(AP);
}

// The checks come before the first write, so a failure leaves both R and J unchanged. The call may
// be repeated on the same job, as each system job sync does.
int KRsvToJob(krsv_t *R, kjob_t *J)
{
  if (R == nullptr || J == nullptr || KNLIsEmpty(&R->NL) == TRUE || J->Req[0] == nullptr)
    return FAILURE;
  kreq_t *RQ = J->Req[0];
  KACLCopy(&J->Credential.CL, R->CL);
  // The user is taken even when null, while a null account, QOS or group leaves the job's own in
  // place.
  J->Credential.U = R->U;
  if (R->A != nullptr)
    J->Credential.A = R->A;
  if (R->Q != nullptr)
    J->Credential.Q = R->Q;
  if (R->G != nullptr)
    J->Credential.G = R->G;
  __RTFreeNames(&J->RsvAList);
  __RTFreeNames(&J->RsvExcludeList);
  const long Wall = static_cast<long>(R->EndTime) - static_cast<long>(R->StartTime);
  J->WCLimit = J->SpecWCLimit[0] = J->SpecWCLimit[1] = Wall;
  J->ReqHList = R->NL;
  bmset(&J->IFlags, kjifHostList);
  J->HLIndex = RQ->Index;
  int TC = 0, NC = 0;
  // Procs of -1 takes whole nodes, one task per processor: nodes with 8 and 16 processors give TC
  // 24 and NC 2. Otherwise the task counts already in the list are summed.
  for (int I = 0; I < J->ReqHList.Size && J->ReqHList.Array[I].N != nullptr; I++) {
    knalloc_old_t &Ent = J->ReqHList.Array[I];
    if (R->DRes.Procs == -1)
      Ent.TC = Ent.N->CRes.Procs;
    TC += Ent.TC;
    NC++;
  }
  J->Request.TC = TC;
  J->Request.NC = NC;
  RQ->TaskCount = TC;
  RQ->NodeCount = NC;
  RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = TC;
  RQ->TaskRequestList[2] = 0;
  KCResClear(&RQ->DRes);
  KCResCopy(&RQ->DRes, &R->DRes);
  // The tasks were counted per processor above, so each one asks for a single processor instead of
  // carrying the -1 over.
  if (R->DRes.Procs == -1)
    RQ->DRes.Procs = 1;
  kjob_t *TJ = nullptr;
  if (R->SysJobTemplate != nullptr && KTJobFind(R->SysJobTemplate, &TJ) == SUCCESS &&
      TJ != nullptr && TJ->Req[0] != nullptr && TJ->Req[0]->NAccessPolicy != knacNONE)
    RQ->NAccessPolicy = TJ->Req[0]->NAccessPolicy;
  // The job's own entry is added once and updated after; the other entries of the list
  // (other jobs' among them) stay.
  KACLSet(&R->ACL, kaJob, J->Name, kcmpSEQ, knmNeutralAffinity, nullptr, TRUE);
  // A reservation outside any group lends its own name to the job group. An existing group is
  // renamed in place, so repeated calls do not set up another.
  const char *Group = (R->RsvGroup != nullptr) ? R->RsvGroup : R->Name;
  if (J->JGroup != nullptr) {
    KUStrCpy(J->JGroup->Name, Group, sizeof(J->JGroup->Name));
    J->JGroup->RealJob = nullptr;
  } else {
    KJGroupInit(J, Group, -1, nullptr);
  }
  return SUCCESS;
}
