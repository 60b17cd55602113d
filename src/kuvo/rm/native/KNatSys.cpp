// The native node modify and resource creation, and the system, information and queue
// queries and the system modify.
#include "KNat.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <strings.h>

#include "KClass.h"
#include "KClassAttr.h"
#include "KCredCfg.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KRMFunc.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns node, VM, info, system and queue requests for one resource manager into runs of its
// configured programs, and their output into values, messages or class records. Entry points empty
// EMsg first, check arguments and configuration, then hand a word list to KNatDoCommandV; the
// queue query uses KNatDoCommand without words. Node modify and resource creation depend on a
// configured protocol and can fall back to an echo command, while the queries and system modify
// depend on a configured URL and refuse a manager that is down or corrupt. Lasting effects land on
// the node, the classes or the manager's function list.
static std::vector<const char *> __KNatSysArgV(const std::vector<std::string> &Words)
{
  std::vector<const char *> V;
  // W has to be a reference: c_str() of a per-pass copy would dangle. The pointers stay valid only
  // while the caller keeps Words alive and unchanged.
  for (const std::string &W : Words)
    V.push_back(W.c_str());
  // The null entry ends the list, as in an argv, since no length is passed along with V.data().
  V.push_back(nullptr);
  return V;
}

// The configured path of F, or "echo modify" when F has a protocol but no path.
static std::string __KNatSysPathOrEcho(const krm_t *R, KRMFuncEnum F)
{
  return R->ND.Path[F].empty() ? std::string("echo modify") : R->ND.Path[F].str();
}

// True for the states down and corrupt only, after logging What as the skipped work. It leaves
// EMsg alone, so a caller that wants a message there writes its own.
static bool __KNatSysIsDown(const krm_t *R, const char *What)
{
  if (R->State != krmsDown && R->State != krmsCorrupt)
    return false;
  KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name, KRMState[R->State], What);
  return true;
}

// Sets or clears one attribute through the node-modify program. The target is SN, or the
// comma-separated names in Ext when SN is null; AttrValue is read as a C string, also when
// clearing. For node n1 and VM v1 a set sends "n1:v1 --set NAME=VALUE", a clear sends "n1:v1
// --clear NAME".
int KNatNodeModify(knode_t *SN, kvm_t *SV, const char *Ext, krm_t *R, KNodeAttrEnum AIndex,
                   void *AttrValue, KObjectSetModeEnum Mode, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || (SN == nullptr && Ext == nullptr) || AIndex <= 0 || AttrValue == nullptr)
    return FAILURE;
  knode_t *N = SN;
  if (N == nullptr) {
    // Only the first name is looked up, to have a node record for the command: "n1,n2" gives "n1".
    // Without a comma, find returns npos and substr keeps the whole string. Target below still
    // carries the full list.
    const std::string First = std::string(Ext).substr(0, std::string(Ext).find(','));
    if (KNodeFind(First.c_str(), &N) == FAILURE || N == nullptr)
      return FAILURE;
  }
  const char *Value = static_cast<const char *>(AttrValue);
  const std::string Target = (SN == nullptr) ? Ext : SN->Name;
  const char *AName = KNodeAttr[AIndex];
  if (R->ND.Protocol[krmNodeModify] == kbpNONE) {
    KLOG(3, fNAT, klWARNING, "cannot modify attribute %s on node %s to value %s (%s)\n", AName,
         Target.c_str(), Value, "no modify operation defined");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "no modify operation defined", KMAX_LINE);
    return FAILURE;
  }
  std::vector<std::string> Words;
  const std::string On = (SV != nullptr) ? Target + ":" + SV->VMID : Target;
  // Each mode other than kSet takes the clear form, which leaves the value out.
  if (Mode == kSet)
    Words = {On, "--set", std::string(AName) + "=" + Value};
  else
    Words = {On, "--clear", AName};
  std::vector<const char *> V = __KNatSysArgV(Words);
  std::string Response;
  const bool Echo = R->ND.Path[krmNodeModify].empty();
  // Protocol and path are those of krmNodeModify, but the command runs under the function
  // krmResourceModify.
  if (KNatDoCommandV(&R->ND, N, krmResourceModify,
                     static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmNodeModify]), TRUE, nullptr,
                     __KNatSysPathOrEcho(R, krmNodeModify).c_str(), V.data(), Response, EMsg,
                     nullptr) == FAILURE) {
    KLOG(3, fNAT, klWARNING, "cannot modify attribute %s on node %s to value %s (%s)\n", AName,
         Target.c_str(), Value, Response.c_str());
    return FAILURE;
  }
  // With no path configured the command was just an echo, so the new state is recorded on the node
  // here. A value that is no known state name becomes knsNONE.
  if (Echo && AIndex == knaNodeState) {
    const int S = KUGetIndexCI(Value, KNodeState, FALSE, knsNONE);
    KNodeSetState(N, static_cast<KNodeStateEnum>(S));
    N->SpecState = (Mode == kSet) ? static_cast<KNodeStateEnum>(S) : knsNONE;
  }
  return SUCCESS;
}

// Splits a data line at ':' and ',' outside double quotes; the quotes are removed.
static std::vector<std::string> __KNatSysSplitData(const std::string &Data)
{
  // Starts with one empty item, so the result is never empty: an empty line yields one empty
  // string. For example, h1:v1,X="a,b" yields h1, v1 and X=a,b. After an unclosed quote the rest
  // of the line stays in one item.
  std::vector<std::string> Items(1);
  bool InQuote = false;
  for (char C : Data) {
    if (C == '"')
      InQuote = !InQuote;
    else if (!InQuote && (C == ':' || C == ','))
      Items.emplace_back();
    else
      Items.back() += C;
  }
  return Items;
}

// Creates a VM from a data line of the form hypervisor:vm followed by name=value items, separated
// by ':' or ','. Bad items are logged and skipped, whereas a missing hypervisor, VM id or OS fails
// the call before any command runs. Output is filled only on success.
int KNatResourceCreate(krm_t *R, KXMLOTypeEnum OType, const char *Data, std::string *Output,
                       char *EMsg, KStatusCodeEnum *SC)
{
  if (Output != nullptr)
    Output->clear();
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || OType == kxoNONE)
    return FAILURE;
  // Returns FAILURE itself, so each check can report and leave in one statement.
  auto Fail = [EMsg](const char *M) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, M, KMAX_LINE);
    return FAILURE;
  };
  if (R->ND.Protocol[krmResourceCreate] == kbpNONE)
    return Fail("ERROR: no resource create operation defined");
  if (OType != kxoxVM)
    return Fail("object creation not supported for type");
  // A null Data becomes an empty line and fails at the hypervisor check. Text past 10239
  // characters is dropped before splitting.
  const std::string Line = std::string(Data != nullptr ? Data : "").substr(0, 10239);
  std::vector<std::string> Items = __KNatSysSplitData(Line);
  if (Items.empty() || Items[0].empty())
    return Fail("No Hypervisor Specified in Data Line");
  if (Items.size() < 2 || Items[1].empty())
    return Fail("No VM ID Specified in Data Line");

  std::vector<std::string> Words = {"vm", Items[0] + ":" + Items[1]};
  std::set<int> Seen;
  bool HaveOS = false;
  for (size_t I = 2; I < Items.size(); I++) {
    const std::string &It = Items[I];
    const size_t Eq = It.find('=');
    // Catches items without '=', items with nothing before it, and the empty item left by two
    // separators in a row.
    if (Eq == std::string::npos || Eq == 0) {
      KLOGEVENT(KWM_INVALID_WIKI_ATTRIBUTE, Line.c_str());
      continue;
    }
    // The split is at the first '=', so a value may contain more of them: X=a=b gives the name X
    // and the value a=b.
    const std::string Name = It.substr(0, Eq), Val = It.substr(Eq + 1);
    const int A = KUGetIndexCI(Name.c_str(), KWikiNodeAttr, FALSE, 0);
    if (A > 0) {
      // The first occurrence wins. The attribute is noted before the test for support, so a
      // repeated unsupported one is logged as a duplicate the second time.
      if (!Seen.insert(A).second) {
        KLOGEVENT(KWM_DUPLICATE_WIKI_ATTRIBUTE, Name.c_str());
        continue;
      }
      if (A == kwnaCDisk || A == kwnaCMemory || A == kwnaCProc || A == kwnaOS ||
          A == kwnaVariables) {
        // The name is sent in the table's spelling, not as the data line wrote it.
        Words.push_back(std::string(KWikiNodeAttr[A]) + "=" + Val);
        if (A == kwnaOS)
          HaveOS = true;
      } else {
        KLOGEVENT(KWM_VM_UNSUPPORTED_WIKI_ATTRIBUTE, Name.c_str());
      }
    } else if (Name == "operationid" || Name.rfind("STORAGE", 0) == 0 ||
               Name.rfind("ALIAS", 0) == 0) {
      // These names are not in the attribute table and pass through as written. The match respects
      // case, and repeats are all forwarded, since Seen covers table attributes only.
      Words.push_back(Name + "=" + Val);
    } else {
      KLOGEVENT(KWM_INVALID_WIKI_ATTRIBUTE, Line.c_str());
    }
  }
  if (!HaveOS) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "ERROR:     VM creation requires that wiki attribute %s be set\n",
               "OS");
    return FAILURE;
  }
  std::vector<const char *> V = __KNatSysArgV(Words);
  std::string Out;
  if (KNatDoCommandV(&R->ND, nullptr, krmResourceCreate,
                     static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmResourceCreate]), FALSE,
                     nullptr, __KNatSysPathOrEcho(R, krmResourceCreate).c_str(), V.data(), Out,
                     EMsg, nullptr) == FAILURE) {
    KLOG(3, fNAT, klWARNING, "cannot create %s (%s)\n", "vm", EMsg != nullptr ? EMsg : "");
    return FAILURE;
  }
  if (Output != nullptr)
    *Output = Out;
  return SUCCESS;
}

// Runs the program of F with the words Type and Attribute; Out gets its output.
static int __KNatSysRun(krm_t *R, KRMFuncEnum F, KRMFuncEnum RunAs, unsigned char Blocking,
                        const char *Type, const char *Attribute, std::string &Out, char *EMsg,
                        KStatusCodeEnum *SC)
{
  const char *Words[] = {Type, Attribute, nullptr};
  return KNatDoCommandV(&R->ND, nullptr, RunAs, static_cast<KBaseProtocolEnum>(R->ND.Protocol[F]),
                        Blocking, R->ND.Host[F].c_str(), R->ND.Path[F].c_str(), Words, Out, EMsg,
                        SC);
}

// Always returns FAILURE, so callers can return its result directly.
static int __KNatSysMissing(const char *Action, const char *Msg, char *EMsg)
{
  KLOGEVENT(KWM_NATIVE_ACTION_MISSING, Action, "");
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  return FAILURE;
}

// Value needs room for KMAX_LINE bytes. It receives the program's output even when the run failed,
// so the return code has to be checked before Value is used.
int KNatInfoQuery(krm_t *R, const char *QType, const char *Attribute, char *Value, char *EMsg,
                  KStatusCodeEnum *)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Attribute == nullptr || R == nullptr || Value == nullptr)
    return FAILURE;
  Value[0] = '\0';
  if (__KNatSysIsDown(R, "get info query"))
    return FAILURE;
  if (R->FuncURL[krmInfoQuery].empty())
    return __KNatSysMissing("Info query", "info query action not specified", EMsg);
  std::string Out;
  // The program is the one configured for krmInfoQuery, run under the function krmResourceQuery.
  const int rc = __KNatSysRun(R, krmInfoQuery, krmResourceQuery, TRUE,
                              QType != nullptr ? QType : "", Attribute, Out, EMsg, nullptr);
  KUStrCpy(Value, Out.c_str(), KMAX_LINE);
  return rc;
}

// Value needs room for 65536 bytes, far more than an info query's. A null or empty QType is sent
// as "default".
int KNatSystemQuery(krm_t *R, const char *QType, const char *Attribute, kbool_t, char *Value,
                    char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Attribute == nullptr || R == nullptr || Value == nullptr)
    return FAILURE;
  Value[0] = '\0';
  if (__KNatSysIsDown(R, "system query request"))
    return FAILURE;
  if (R->FuncURL[krmSystemQuery].empty())
    return __KNatSysMissing("System query", "system query action not specified", EMsg);
  std::string Out;
  const int rc = __KNatSysRun(R, krmSystemQuery, krmResourceQuery, TRUE,
                              (QType != nullptr && QType[0] != '\0') ? QType : "default",
                              Attribute, Out, EMsg, SC);
  KUStrCpy(Value, Out.c_str(), 65536);
  if (rc == FAILURE)
    return FAILURE;
  // A program can succeed as a run and still report an error in its text. "ERROR: no key" puts "
  // no key" into EMsg, empties Value so the text is not taken for an answer, and fails the call.
  if (strncasecmp(Value, "error:", 6) == 0) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Value + 6, KMAX_LINE);
    Value[0] = '\0';
    return FAILURE;
  }
  return SUCCESS;
}

// Succeeds or fails with the command alone; the program's output is dropped. A null or empty AType
// is sent as "default".
int KNatSystemModify(krm_t *R, const char *AType, const char *Attribute, kbool_t IsBlocking,
                     const char *Value, KFormatModeEnum, char *EMsg, KStatusCodeEnum *)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Attribute == nullptr || R == nullptr || Value == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "invalid parameters", KMAX_LINE);
    return FAILURE;
  }
  if (__KNatSysIsDown(R, "system modify request")) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "rm is down", KMAX_LINE);
    return FAILURE;
  }
  if (R->FuncURL[krmSystemModify].empty())
    return __KNatSysMissing("System modify", "system modify action not specified", EMsg);
  std::string Out;
  return __KNatSysRun(R, krmSystemModify, krmSystemModify, IsBlocking ? TRUE : FALSE,
                      (AType != nullptr && AType[0] != '\0') ? AType : "default", Attribute, Out,
                      EMsg, nullptr);
}

// Reads one class per output line, a name followed by optional attributes, and creates or updates
// the class records. Storage managers succeed without a query.
int KNatQueueQuery(krm_t *R, int *QCountP, char *EMsg, KStatusCodeEnum *SC)
{
  if (QCountP != nullptr)
    *QCountP = 0;
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr)
    return FAILURE;
  if (bmisset(&R->RTypes, krmrtStorage))
    return SUCCESS;
  // A missing action is no failure here: the function is switched off for this manager. This comes
  // before the down check, so such a manager succeeds even while down.
  if (R->FuncURL[krmQueueQuery].empty()) {
    KLOGEVENT(KWM_NATIVE_ACTION_MISSING, "Queue query", "(disabling function)");
    // Clearing one bit of an empty list would change nothing, so the list is first filled with all
    // functions and then loses just this one.
    if (bmisclear(&R->FnList))
      KRMFuncSetAll(R);
    bmunset(&R->FnList, krmQueueQuery);
    return SUCCESS;
  }
  if (__KNatSysIsDown(R, "queue query")) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "RM in state %s", KRMState[R->State]);
    return FAILURE;
  }
  std::string Out;
  if (KNatDoCommand(&R->ND, nullptr, krmQueueQuery,
                    static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmQueueQuery]), TRUE, nullptr,
                    nullptr, Out, EMsg, nullptr) == FAILURE)
    return FAILURE;
  // Guarantees a newline after the last line, so the search for End below always succeeds.
  Out += "\n\n";
  size_t Pos = 0;
  // Skips blank lines and leading blanks. Pos rests on the previous line's newline, which is
  // passed over here too.
  while ((Pos = Out.find_first_not_of(" \t\r\n", Pos)) != std::string::npos) {
    size_t End = Out.find('\n', Pos);
    const std::string Line = Out.substr(Pos, End - Pos);
    Pos = End;
    // The line "batch  A=1 B=2 " gives the name "batch" and, once trimmed, the attributes "A=1
    // B=2".
    const size_t NameEnd = Line.find_first_of(" \t\r");
    const std::string Name = Line.substr(0, NameEnd);
    std::string Attrs;
    if (NameEnd != std::string::npos) {
      const size_t A = Line.find_first_not_of(" \t", NameEnd);
      if (A != std::string::npos)
        Attrs = Line.substr(A);
    }
    // For a bare name ending in a carriage return, Attrs is just that character; trimming empties
    // it, so the line counts as having no attributes.
    while (!Attrs.empty() && (Attrs.back() == '\r' || Attrs.back() == ' '))
      Attrs.pop_back();
    kclass_t *C = nullptr;
    // One class that cannot be added does not stop the rest, and the query still returns SUCCESS.
    if (KClassAdd(Name.c_str(), &C) == FAILURE || C == nullptr)
      continue;
    bmunset(&C->Flags, kcfRemote);
    // A bare name still ensures that the class exists and is no longer flagged remote.
    if (Attrs.empty())
      continue;
    // The same text is applied twice: first to the class's credential limits and settings, then to
    // its own configuration.
    KCredProcessConfig(C, kxoClass, nullptr, Attrs.c_str(), &C->L, &C->F, false, EMsg);
    KClassProcessConfig(C, Attrs.c_str(), FALSE);
  }
  return SUCCESS;
}
