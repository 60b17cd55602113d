// The kshow handler (one object kind per request, routed to its display) and the kbal
// handler (the least-loaded usable node).
#include "KUIShow.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KClusterARes.h"
#include "KCred.h"
#include "KCredLimit.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KRsvTable.h"
#include "KS3.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUIQueueShow.h"
#include "KUIRsvDiag.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Only the first entry is given a start time; the other entries reach the display zeroed.
constexpr int KUISHOW_RANGES = 32;      // ranges of the available-resource display
constexpr int KUISHOW_NODESETS = 1024;  // node-set indices the display is asked for
constexpr size_t KUIBAL_MAXHOSTLIST = 1048576;

// A whole word of Text in any case: Word appears bounded by non-alphanumeric characters.
bool __KUIHasWordCI(const std::string &Text, const char *Word)
{
  return strcasecmp(Text.c_str(), Word) == 0;
}

// The statistics display of kshow.
void __KUIShowStats(ksocket_t *S, const std::string &FlagText, const std::string &Args,
                    const std::string &Attr, const std::string &Option)
{
  int AList[3] = {0, 0, 0};
  // Zero stands for no match, so an unknown or empty option passes no statistic list at all. A
  // match fills the list with that statistic, then the start time, and leaves the third entry
  // zero.
  const int A = KUGetIndexCI(Option.c_str(), KStatAttr, FALSE, 0);
  if (A > 0) {
    AList[0] = A;
    AList[1] = kstaStartTime;
  }
  int Type = kxoNONE;
  std::string Name;
  if (!Args.empty()) {
    std::string Words[2];
    int N = 0;
    size_t I = 0;
    // Splits at most two words out of Args. "user:john" gives Words[0] = "user", the object type,
    // and Words[1] = "john", the name; a third word is dropped.
    while (I < Args.size() && N < 2) {
      while (I < Args.size() && strchr(" :\n\t", Args[I]) != nullptr)
        I++;
      const size_t B = I;
      while (I < Args.size() && strchr(" :\n\t", Args[I]) == nullptr)
        I++;
      // Trailing separators leave an empty piece, which must not use up a word slot.
      if (I > B)
        Words[N++] = Args.substr(B, I - B);
    }
    Type = KUGetIndexCI(Words[0].c_str(), KXOC, FALSE, kxoNONE);
    Name = Words[1];
  } else {
    // The attribute picks the type only when there are no arguments; Name then stays empty and the
    // display gets a null name.
    Type = KUGetIndexCI(Attr.c_str(), KXOC, FALSE, kxoNONE);
  }
  const kbool_t Intervals = (FlagText.find("time") != std::string::npos) ? TRUE : FALSE;
  KCredShowStats(static_cast<KXMLOTypeEnum>(Type), Name.empty() ? nullptr : Name.c_str(),
                 (A > 0) ? AList : nullptr, Intervals, kfmXML, &S->SDE, 1, FALSE);
}

// The available-resource display: node sets from 0 until the display says it is complete.
int __KUIShowCluster(ksocket_t *S, const char *Auth, kbitmap_t *Flags, long StartTime)
{
  krange_t Ranges[KUISHOW_RANGES] = {};
  Ranges[0].STime = static_cast<unsigned long>(StartTime);
  // Every pass hands over the same response element with the next index. Running through all the
  // indices without a completion mark still counts as success, while one failed pass ends the
  // request with its message.
  for (int Index = 0; Index < KUISHOW_NODESETS; Index++) {
    unsigned char Complete = 0;
    char EMsg[KMAX_LINE] = "";
    void **DRsp = reinterpret_cast<void **>(&S->SDE);
    if (KClusterShowAResWrapper(const_cast<char *>(Auth), kwpXML, Flags, Ranges, kwpXML, S->RDE,
                                DRsp, 65536, Index, &Complete, EMsg) == FAILURE) {
      KUISAddData(S, EMsg);
      return FAILURE;
    }
    if (Complete == 1)
      break;
  }
  return SUCCESS;
}

} // namespace

// The order matters: the object type is settled first because the authorization check depends on
// it, the filters are read next, and the response element is made only once the user is accepted.
// Each display then writes into S->SDE, and its return value tells the client whether the request
// succeeded.
int KUIShow(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  KUISClear(S);
  S->WireProtocol = kwpS32;

  char Obj[KMAX_NAME] = {};
  // A request without data, one without a readable object and one naming an unknown object all end
  // as kxoNONE and take the same refusal below.
  const int Type = (S->RDE != nullptr && KS3GetObject(S->RDE, Obj) == SUCCESS)
                       ? KUGetIndexCI(Obj, KXO, FALSE, kxoNONE)
                       : kxoNONE;
  if (Type == kxoNONE) {
    const std::string Text =
        (S->RBuffer != nullptr) ? std::string(S->RBuffer).substr(0, 1023) : std::string();
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Text.c_str());
    KUISAddData(S, "ERROR:    corrupt command received\n");
    return FAILURE;
  }

  kbitmap_t Flags;
  // The flags are kept in two forms: the bitmap for displays that test modes, and the text for the
  // statistics and reservation displays, which search it for words such as "time" or "profile".
  std::string FlagText;
  if (KXMLGetAttrKString(S->RDE, "flags", nullptr, FlagText) == SUCCESS && !FlagText.empty())
    bmfromstring(FlagText.substr(0, 1023).c_str(), KClientMode, &Flags, nullptr);

  kpar_t *P = nullptr;
  long StartTime = 0;
  std::string RsvName;
  int Tok = -1;
  char Name[KMAX_LINE];
  char Value[KMAX_LINE];
  // Tok carries the position of the walk from call to call, starting at -1. Clauses with other
  // names are passed over, and when a name is repeated the last value stands.
  while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
         SUCCESS) {
    if (__KUIHasWordCI(Name, "starttime")) {
      // Base detection as the clients write it: "0x" hexadecimal, a leading "0" octal.
      StartTime = strtol(Value, nullptr, 0);
    } else if (__KUIHasWordCI(Name, "name")) {
      RsvName = Value;
    } else if (strcmp(Name, "partition") == 0) {
      if (KParFind(Value, &P) == FAILURE || P == nullptr) {
        KUISAddData(S, "ERROR:    unknown partition specified\n");
        return FAILURE;
      }
    }
  }
  std::string Args, Attr, Option;
  KXMLGetAttrKString(S->RDE, "args", nullptr, Args);
  KXMLGetAttrKString(S->RDE, "attr", nullptr, Attr);
  KXMLGetAttrKString(S->RDE, "option", nullptr, Option);
  Args = Args.substr(0, 1023);
  Attr = Attr.substr(0, 1023);
  Option = Option.substr(0, 1023);

  // The queue display filters what each requestor sees, so it is open to every user. Only
  // the object decides: text elsewhere in the request never skips the check.
  if (Type != kxoQueue) {
    kgcred_t *U = nullptr;
    KUserAdd(Auth, &U);
    // A user record that could not be obtained is refused just like a failed check. The cluster
    // display is checked as its own service, kcsShowResAvail; the other checked objects share
    // kcsKShow.
    if (U == nullptr ||
        KUICheckAuthorization(U, nullptr, nullptr, static_cast<KXMLOTypeEnum>(Type),
                              (Type == kxoCluster) ? kcsShowResAvail : kcsKShow, 3, nullptr,
                              nullptr, 0) == FALSE) {
      KLOGEVENT(KWM_USER_NOT_AUTHORIZED, Auth, "perform task");
      std::string Msg;
      KStringAppendF(Msg, "NOTE:  user %s is not authorized to perform task \n", Auth);
      KUISAddData(S, Msg.c_str());
      return FAILURE;
    }
  }

  // An existing data element is kept. Past this point the displays can rely on S->SDE being set.
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // The queue display names its object itself, first, and may write its whole reply as
  // text into the still empty data element.
  if (Type != kxoQueue)
    KS3SetObject(S->SDE, KXO[Type]);

  switch (Type) {
  case kxoCluster:
    return __KUIShowCluster(S, Auth, &Flags, StartTime);
  case kxoQueue:
    // A refused display (unknown credential or reservation) is a failure to the client.
    return KUIQueueShow(S, S->RDE, &S->SDE, P, Option.c_str(), Auth, AuthBM, &Flags);
  case kxoRsv:
    return __KUIShowRsv(S, AuthBM, Auth, &Flags, FlagText.c_str(), Option.c_str(),
                        Args.c_str(), S->RDE, RsvName.c_str());
  // These two types reply with the object name alone.
  case kxoSRsv:
  case kxoxLimits:
    return SUCCESS;
  case kxoxCP:
    KUIMiscShow(S, S->RDE, &S->SDE, Option.c_str());
    return SUCCESS;
  case kxoxStats:
    __KUIShowStats(S, FlagText, Args, Attr, Option);
    return SUCCESS;
  default:
    KUISAddData(S, "ERROR:    object not handled\n");
    return FAILURE;
  }
}

// Chooses one of three replies, tested in this order: the profile when the flags contain
// "profile", the node list of one named reservation when the arguments contain "resources",
// otherwise the diagnosis text. With both words present the profile wins.
int __KUIShowRsv(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth, kbitmap_t *Flags,
                 const char *FlagString, const char *OptString, const char *ArgString,
                 kxml_t *ReqE, const char *Name)
{
  if (S == nullptr || Auth == nullptr || FlagString == nullptr || OptString == nullptr ||
      ArgString == nullptr || ReqE == nullptr || Name == nullptr)
    return FAILURE;
  if (strstr(FlagString, "profile") != nullptr) {
    __KUIRsvProfShow(S, nullptr, nullptr, &S->SDE, OptString);
    return SUCCESS;
  }
  if (strstr(ArgString, "resources") != nullptr) {
    krsv_t *R = nullptr;
    if (KRsvFind(Name, &R) == FAILURE || R == nullptr) {
      KUISAddData(S, "cannot locate reservation");
      return FAILURE;
    }
    knode_t *N = nullptr;
    // The first node is fetched only to see whether the list holds any; a reservation without
    // nodes succeeds with no list added.
    if (KNLGetNodeAtIndex(&R->NL, 0, &N) == SUCCESS && N != nullptr) {
      std::string List;
      const bool Verbose = Flags != nullptr && bmisset(Flags, kcmVerbose);
      R->NL.ToString(Verbose ? 1 : 0, ",", '\0', 1, List);
      KUISAddData(S, List.c_str());
    }
    return SUCCESS;
  }
  std::string Text;
  // The match is case-sensitive: "xml" in lower case still gives the human format.
  const KFormatModeEnum Format = (strstr(FlagString, "XML") != nullptr) ? kfmXML : kfmHuman;
  KUIRsvDiagnose(AuthBM, Auth, nullptr, Text, &KPar[0], "[NONE]", Format, nullptr, krtNONE);
  KUISAddData(S, Text.c_str());
  return SUCCESS;
}

int KUIBal(ksocket_t *S, kbitmap_t *, const char *)
{
  if (S == nullptr || S->RBuffer == nullptr)
    return FAILURE;
  const char *Body = strstr(S->RBuffer, "<Body");
  kxml_t *BE = nullptr;
  // Only the Body element is read; the envelope's end follows it.
  char *Tail = nullptr;
  if (Body == nullptr || KXMLFromString(&BE, Body, &Tail) == FAILURE || BE == nullptr)
    return FAILURE;

  kxml_t *RE = nullptr;
  char Obj[KMAX_NAME] = "";
  char Action[KMAX_NAME] = "";
  if (KXMLGetChild(BE, "Request", nullptr, &RE) == FAILURE || RE == nullptr ||
      KS3GetObject(RE, Obj) == FAILURE || KUGetIndexCI(Obj, KXO, FALSE, kxoNONE) == kxoNONE ||
      KXMLGetAttr(RE, "action", nullptr, Action, sizeof(Action)) == FAILURE) {
    KXMLDestroyE(&BE);
    return FAILURE;
  }

  // The host list: every Where named "hostlist", appended in document order, at most as many
  // nodes as the node table holds.
  knl_t HL;
  int Count = 0;
  const int Max = KSched.M[kxoNode];
  int Tok = -1;
  kxml_t *WE = nullptr;
  char WName[KMAX_NAME];
  // No value buffer is passed; the text is taken from the element itself, so a host list is not
  // held to the size of a fixed line.
  while (KS3GetWhere(RE, &WE, &Tok, WName, sizeof(WName), nullptr, 0) == SUCCESS) {
    if (strcmp(WName, "hostlist") != 0)
      continue;
    std::string List = (WE != nullptr && WE->Val != nullptr) ? WE->Val : "";
    if (List.size() > KUIBAL_MAXHOSTLIST)
      List.resize(KUIBAL_MAXHOSTLIST);
    size_t I = 0;
    while (I < List.size()) {
      while (I < List.size() && strchr(", \t\n", List[I]) != nullptr)
        I++;
      const size_t B = I;
      while (I < List.size() && strchr(", \t\n", List[I]) == nullptr)
        I++;
      // Happens when only separators remain. For "n1, n2," the third pass skips the last comma,
      // finds nothing, and the outer loop ends.
      if (I == B)
        continue;
      const std::string Host = List.substr(B, I - B);
      knode_t *N = nullptr;
      // One unknown host fails the whole request, so the client never gets a choice made from part
      // of its list.
      if (KNodeFind(Host.c_str(), &N) == FAILURE || N == nullptr) {
        std::string Msg;
        KStringAppendF(Msg, "unknown host specified '%s'\n", Host.c_str());
        KUISAddData(S, Msg.c_str());
        KXMLDestroyE(&BE);
        return FAILURE;
      }
      // Count moves only when a node is stored, so it is both the next free index and the length
      // of the list. A host named twice takes two places.
      if (Count < Max)
        KNLSetNodeAtIndex(&HL, Count++, N);
    }
    // Ends the list after each clause; a further "hostlist" clause writes on from Count, over this
    // end mark.
    KNLTerminateAtIndex(&HL, Count);
  }
  // RE and WE point into this tree, so it is freed only after the last clause has been read.
  KXMLDestroyE(&BE);

  knode_t *Best = nullptr;
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS && N != nullptr) {
    // With no hosts collected there is no restriction, and every node is a candidate.
    if (Count > 0 && KNLFind(&HL, N, nullptr) == FAILURE)
      continue;
    // Only the states listed here can be chosen, draining and unknown among them; any other state
    // is passed over.
    switch (N->State) {
    case knsIdle:
    case knsBusy:
    case knsActive:
    case knsDraining:
    case knsFlush:
    case knsReserved:
    case knsUnknown:
    case knsUp:
      break;
    default:
      continue;
    }
    if (N->CRes.Procs <= 0)
      continue;
    // The strict comparison keeps the earlier node on a tie: loads 0.5, 0.2, 0.2 choose the second
    // node.
    if (Best == nullptr || N->Load < Best->Load)
      Best = N;
  }
  // When no node qualifies the reply carries no name, yet the request still succeeds.
  if (Best != nullptr)
    KUISAddData(S, Best->Name);
  return SUCCESS;
}
