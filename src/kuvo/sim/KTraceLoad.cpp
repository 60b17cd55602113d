// The workload trace reader: one event-file job line into a job record (include/KTrace.h).
#include "KTrace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "KClass.h"
#include "KDoc.h"
#include "KJob.h"
#include "KJobClass.h"
#include "KJobCreds.h"
#include "KJobDefaults.h"
#include "KJobEval.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTask.h"
#include "KJobTemplate.h"
#include "KJRMX.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KReq.h"
#include "KRMJob.h"
#include "KRMJobLoad.h"
#include "KRMRecord.h"
#include "KSim.h"
#include "KSimDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KULL.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KWSJsonRead.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KTRACE_MIN_FIELDS 43  // fields a positional record must provide
#define KTRACE_WANT_FIELDS 44 // fields named in the corrupt-record alert
#define KTRACE_FIELDS 48      // fields the positional form reads
#define KTRACE_MAX_SCHED_MSG 6 // scheduler messages the reader adds per process
#define KTRACE_JSON_DEPTH 64   // objects and arrays inside one another in a JSON record

static int __SchedMsgCount = 0; // scheduler messages added so far; main thread

void KTraceResetMessageCount()
{
  __SchedMsgCount = 0;
}

// Adds one of the reader's scheduler messages, at most KTRACE_MAX_SCHED_MSG per process.
static void __KTraceSchedMsg(const char *Text)
{
  if (__SchedMsgCount >= KTRACE_MAX_SCHED_MSG)
    return;
  __SchedMsgCount++;
  KMBAdd(&KSched.MB, Text, "N/A", kmbtOther, 0, 1, nullptr);
}

// Releases the parts of the temporary record J and counts the rejection under Reason.
static int __KTraceReject(kjob_t *J, KAllocRejEnum Reason)
{
  kjob_t *JP = J;
  KJobDestroy(&JP);
  KSim.RejectJC++;
  if (Reason > karNONE && Reason < karLAST)
    KSim.RejReason[Reason]++;
  return FAILURE;
}

static bool __IsNone(const std::string &S)
{
  return S == "[NONE]" || S == "-" || S == "0";
}

// Splits Text at any of Delims, skipping empty pieces.
static std::vector<std::string> __Split(const std::string &Text, const char *Delims,
                                        size_t Expect = 0)
{
  // A table of the delimiters, looked up once per character; NUL is one of them too.
  bool Delim[256] = {};
  Delim[0] = true;
  for (const char *D = Delims; *D != '\0'; D++)
    Delim[static_cast<unsigned char>(*D)] = true;
  std::vector<std::string> Out;
  Out.reserve(Expect); // room for the words the caller expects: no regrowth while splitting
  const char *P = Text.data();
  const char *const End = P + Text.size();
  while (P < End) {
    while (P < End && Delim[static_cast<unsigned char>(*P)])
      P++;
    const char *Word = P;
    while (P < End && !Delim[static_cast<unsigned char>(*P)])
      P++;
    if (P > Word)
      Out.emplace_back(Word, static_cast<size_t>(P - Word));
  }
  return Out;
}

// A field of at most Max decimal digits and nothing else, as its value into V: what the
// library conversion gives for such a field (it cannot overflow), without its locale and
// sign handling. false for any other field, which goes to the library conversion.
static bool __PlainDigits(const std::string &S, size_t Max, unsigned long &V)
{
  if (S.empty() || S.size() > Max)
    return false;
  unsigned long R = 0;
  for (const char C : S) {
    if (C < '0' || C > '9')
      return false;
    R = R * 10 + static_cast<unsigned long>(C - '0');
  }
  V = R;
  return true;
}

// The value of a numeric field: leading decimal digits (with sign), 0 when there are none.
static long __Long(const std::string &S)
{
  unsigned long V = 0;
  if (__PlainDigits(S, 18, V))
    return static_cast<long>(V);
  return strtol(S.c_str(), nullptr, 10);
}

static unsigned long __ULong(const std::string &S)
{
  unsigned long V = 0;
  if (__PlainDigits(S, 19, V))
    return V;
  if (!S.empty() && S[0] == '-')
    return 0;
  return strtoul(S.c_str(), nullptr, 10);
}

// A size field in megabytes (unit suffix optional).
static int __MB(const std::string &S)
{
  // A zero with at most a unit letter (the common "0M") is zero in every unit.
  if (S == "0" || (S.size() == 2 && S[0] == '0' && isalpha(static_cast<unsigned char>(S[1]))))
    return 0;
  long V = KURSpecToL(S.c_str(), kvmMega, kvmMega);
  if (V > 2147483647L)
    V = 2147483647L;
  if (V < -2147483647L)
    V = -2147483647L;
  return static_cast<int>(V);
}

// The resource manager trace jobs come in through: the first one when configured for
// compute resources, else the internal queue.
static krm_t *__KTraceSubmitRM()
{
  krm_t *R = KSimFirstRM();
  if (R != nullptr)
    return R;
  if (KRMGetInternal(&R) == SUCCESS && R != nullptr)
    return R;
  if (KRMAddInternal(&R) == SUCCESS && R != nullptr)
    return R;
  return &KRM[0];
}

// Reads the task-count field: per-requirement counts, or a node specification.
static void __KTraceTasks(kjob_t *J, kreq_t *RQ, const std::string &Field, int TPN)
{
  if (Field.compare(0, 4, "PBS=") == 0) {
    char Attr[KMAX_LINE];
    snprintf(Attr, sizeof(Attr), "Resource_List,nodes,%s", Field.c_str() + 4);
    std::vector<int> TaskList(static_cast<size_t>((KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1) + 1, -1);
    KRMJobSetAttr(J->SubmitRM, J, nullptr, Attr, nullptr, TaskList.data(), FALSE, nullptr);
    return;
  }
  int Index = 1;
  for (const std::string &V : __Split(Field, ",")) {
    if (V.find('-') != std::string::npos)
      continue;
    if (Index >= KMAX_TASKREQLIST - 1) {
      KLOG(3, fSIM, klWARNING, "job %s workload trace lists more task counts than %d - ignoring '%s'\n",
           J->Name, KMAX_TASKREQLIST - 2, V.c_str());
      continue;
    }
    int TC = static_cast<int>(__Long(V));
    if (TC < J->Request.NC) {
      KLOG(1, fSIM, klALERT, "job %s workload trace is corrupt 'NC > TC' (fixing)\n", J->Name);
      TC = J->Request.NC;
    }
    RQ->TaskRequestList[Index++] = TC;
  }
  RQ->TaskRequestList[Index] = 0;
  RQ->TaskRequestList[0] = RQ->TaskRequestList[1];
  RQ->TaskCount = RQ->TaskRequestList[0];
  J->Request.TC = RQ->TaskRequestList[0];
  RQ->TasksPerNode = (TPN > 0) ? TPN : 0;

  if (bmisset(&KPar[0].JobNodeMatchBM, knmpExactNodeMatch)) {
    RQ->NodeCount = RQ->TaskCount / ((RQ->TasksPerNode > 0) ? RQ->TasksPerNode : 1);
    J->Request.NC = RQ->NodeCount;
  }
  if (bmisset(&KPar[0].JobNodeMatchBM, knmpExactProcMatch) && RQ->TasksPerNode > 0) {
    RQ->ReqNR[krProc] = RQ->TasksPerNode;
    RQ->ReqNRC[krProc] = kcmpEQ;
    if (J->Request.TC < RQ->TasksPerNode)
      RQ->TasksPerNode = 0;
  }
}

// Reads the wall-clock limits into SpecWCLimit from entry 1; entry 0 repeats entry 1.
static void __KTraceWCLimits(kjob_t *J, const std::string &Field)
{
  int Index = 1;
  for (const std::string &V : __Split(Field, ",:")) {
    if (V.find('-') != std::string::npos)
      continue;
    if (Index >= KMAX_SPECWCLIMIT - 1) {
      KLOG(3, fSIM, klWARNING, "job %s workload trace lists more wall-clock limits than %d - ignoring '%s'\n",
           J->Name, KMAX_SPECWCLIMIT - 2, V.c_str());
      continue;
    }
    J->SpecWCLimit[Index++] = __Long(V);
  }
  J->SpecWCLimit[Index] = 0;
  J->SpecWCLimit[0] = J->SpecWCLimit[1];
}

// Reads the flags field: the flag names, and "JATTR:" items in brackets anywhere in it.
static void __KTraceFlags(kjob_t *J, const std::string &Field, KSchedModeEnum Mode)
{
  bmclear(&J->SpecFlags);
  if (!__IsNone(Field)) {
    // The flag names end at the first bracket: the bracketed items are attributes.
    std::string Names;
    int Depth = 0;
    for (char C : Field) {
      if (C == '[')
        Depth++;
      else if (C == ']')
        Depth = (Depth > 0) ? Depth - 1 : 0;
      else if (Depth == 0)
        Names += C;
    }
    char RsvID[KMAX_NAME] = "";
    KJobFlagsFromString(J, nullptr, &J->SpecFlags, RsvID, ",", Names.c_str(), TRUE);
  }
  if (Mode != ksmProfile)
    bmunset(&J->SpecFlags, kjfBackfill);
  for (const std::string &Item : __Split(Field, ",[]")) {
    if (Item.compare(0, 6, "JATTR:") != 0)
      continue;
    KJobSetAttr(J, kjaGAttr, (void **)(Item.c_str() + 6), kdfString, kSet);
  }
}

// Reads the requested host list: each name looked up as a node (short or domain forms too).
static void __KTraceHostList(kjob_t *J, const std::string &Field)
{
  if (Field == "[NONE]" || Field == "-") {
    if (bmisset(&J->IFlags, kjifHostList) && KNLIsEmpty(&J->ReqHList) == TRUE) {
      KLOG(1, fSIM, klALERT, "job %s requests hostlist but has no hostlist specified\n", J->Name);
      bmunset(&J->IFlags, kjifHostList);
    }
    return;
  }
  bmset(&J->IFlags, kjifHostList);
  KNLClear(&J->ReqHList);
  KNLAppender ToHList(&J->ReqHList); // host lists may name thousands of nodes
  const std::string Domain = KSched.DefaultDomain;
  for (const std::string &Name : __Split(Field, ",:")) {
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) != SUCCESS && !Domain.empty()) {
      std::string Alt;
      size_t Dot = Name.find('.');
      if (Dot != std::string::npos)
        Alt = Name.substr(0, Dot);
      else
        Alt = Name + ((Domain[0] == '.') ? "" : ".") + Domain;
      N = nullptr;
      KNodeFind(Alt.c_str(), &N);
    }
    if (N == nullptr) {
      KLOG(1, fSIM, klALERT, "cannot locate node '%s' for job '%s' hostlist\n", Name.c_str(), J->Name);
      continue;
    }
    ToHList.AddNode(N, 1, false, nullptr);
  }
}

// Profile mode: the allocated hosts become the task map, the node list and the master host.
static void __KTraceAllocHosts(kjob_t *J, std::string Hosts, const std::string &TaskField)
{
  if (Hosts.find(',') == std::string::npos) {
    size_t C = Hosts.find(':');
    if (C != std::string::npos && C + 1 < Hosts.size() && !isdigit((unsigned char)Hosts[C + 1]))
      for (char &Ch : Hosts)
        if (Ch == ':')
          Ch = ',';
  }
  int Want = (!TaskField.empty() && isdigit((unsigned char)TaskField[0])) ? static_cast<int>(__Long(TaskField))
                                                                       : KSched.JobMaxTaskCount;
  if (Want < 1)
    Want = 1;
  KJobGrowTaskMap(J, Want);
  if (__IsNone(Hosts))
    return;
  int T = 0;
  // Wide jobs list thousands of hosts: the builders keep each add constant.
  KNLAppender ToNL(&J->NodeList);
  std::optional<KNLAppender> ToReqNL;
  if (J->Req[0] != nullptr)
    ToReqNL.emplace(&J->Req[0]->NodeList);
  for (const std::string &Name : __Split(Hosts, ",")) {
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) != SUCCESS || N == nullptr)
      continue;
    if (J->TaskMap != nullptr && T < J->TaskMapSize - 1) {
      J->TaskMap[T++] = N->Index;
      J->TaskMap[T] = -1;
    }
    ToNL.AddNode(N, 1, true, nullptr);
    if (ToReqNL)
      ToReqNL->AddNode(N, 1, true, nullptr);
  }
  knode_t *Master = nullptr;
  if (KNLGetNodeAtIndex(&J->NodeList, 0, &Master) == SUCCESS && Master != nullptr)
    KUStrDup(&J->MasterHostName, Master->Name);
}

// Profile mode: mends inconsistent times; FALSE when they cannot be mended.
static bool __KTraceFixTimes(kjob_t *J)
{
  char A[32], B[32];
  auto Note = [&](const char *Pair, unsigned long X, unsigned long Y) {
    snprintf(A, sizeof(A), "%lu", X);
    snprintf(B, sizeof(B), "%lu", Y);
    KLOGEVENT(KWM_JOB_MISMATCHED_TIMES, J->Name, Pair, A, B);
  };
  if (J->StartTime < J->DispatchTime) {
    Note("dispatch/start", J->DispatchTime, J->StartTime);
    J->DispatchTime = J->StartTime;
  }
  if (J->StartTime < J->SubmitTime) {
    Note("queue/start", J->SubmitTime, J->StartTime);
    J->SubmitTime = (J->SystemQueueTime > 0) ? std::min(J->SystemQueueTime, J->StartTime) : J->StartTime;
  }
  if (J->DispatchTime < J->SystemQueueTime) {
    Note("systemQueue/dispatch", J->SystemQueueTime, J->DispatchTime);
    J->SystemQueueTime = J->DispatchTime;
  }
  if (J->SystemQueueTime < J->SubmitTime) {
    Note("systemQueue/queue", J->SystemQueueTime, J->SubmitTime);
    J->SystemQueueTime = J->SubmitTime;
  }
  if (J->DispatchTime < J->SubmitTime || J->CompletionTime < J->DispatchTime) {
    KLOG(1, fSIM, klALERT, "ignoring job '%s' with corrupt queue/start/completion times (%ld > %ld > %ld)\n",
         J->Name, static_cast<long>(J->SubmitTime), static_cast<long>(J->DispatchTime),
         static_cast<long>(J->CompletionTime));
    return false;
  }
  return true;
}

// Names a partition by slot number (1 to 32) or name; slot 1 when neither is known.
static void __KTracePartition(kreq_t *RQ, const std::string &Field)
{
  char *End = nullptr;
  long Slot = strtol(Field.c_str(), &End, 10);
  if (!Field.empty() && End != nullptr && *End == '\0' && Slot >= 1 && Slot <= 32) {
    RQ->PtIndex = (Slot < KMAX_PAR && KPar[Slot].Name[0] != '\0') ? static_cast<int>(Slot) : 1;
    return;
  }
  RQ->PtIndex = 1;
  for (int P = 1; P < KMAX_PAR; P++) {
    if (KPar[P].Name[0] != '\0' && Field == KPar[P].Name) {
      RQ->PtIndex = P;
      return;
    }
  }
}

// Reads the node-set field: selection, set attribute, then the set values.
static void __KTraceNodeSet(kreq_t *RQ, const std::string &Field)
{
  if (Field.empty() || Field[0] == '0' || Field == "[NONE]" || Field == "-")
    return;
  std::vector<std::string> First = __Split(Field, ",: \t");
  if (First.empty())
    return;
  RQ->SetSelection = static_cast<KNodeSetSelectionEnum>(
      KUGetIndexCI(First[0].c_str(), KNodeSetSelectionType, FALSE, 0));
  // The rest after the selection and the attribute, split only at "," and blanks.
  size_t Pos = 0;
  for (int Skip = 0; Skip < 2 && Pos < Field.size(); Skip++) {
    while (Pos < Field.size() && strchr(",: \t", Field[Pos]) != nullptr)
      Pos++;
    while (Pos < Field.size() && strchr(",: \t", Field[Pos]) == nullptr)
      Pos++;
  }
  if (First.size() > 1)
    RQ->SetType = static_cast<KNodeSetTypeEnum>(KUGetIndexCI(First[1].c_str(), KNodeSetAttrType, FALSE, 0));
  std::vector<std::string> Values = __Split(Field.substr(Pos), ", \t");
  if (Values.empty())
    return;
  if (RQ->SetList != nullptr) {
    for (int I = 0; RQ->SetList[I] != nullptr; I++)
      free(RQ->SetList[I]);
    free(RQ->SetList);
  }
  const size_t Count = std::min<size_t>(Values.size(), 1024);
  RQ->SetList = static_cast<char **>(calloc(Count + 1, sizeof(char *)));
  if (RQ->SetList == nullptr)
    return;
  for (size_t I = 0; I < Count; I++)
    RQ->SetList[I] = strdup(Values[I].c_str());
}

// Sets an operating system or architecture from a name; "-" and "[NONE]" set nothing.
static void __KTraceExpAttr(kreq_t *RQ, KExpAttrEnum Row, const std::string &Name, int *Out)
{
  (void)RQ;
  if (Name == "-" || Name.find("[NONE]") != std::string::npos || Name.empty())
    return;
  int Index = KUMAGetIndex(Row, Name.c_str(), kAdd);
  if (Index <= 0) {
    if (Row == keOpsys)
      KLOGEVENT(KWM_JOB_OPSYS, Name.c_str());
    else
      KLOGEVENT(KWM_JOB_ARCH, Name.c_str());
    return;
  }
  *Out = Index;
}

// The length of the JSON object that opens Text (at its "{"), up to and including its closing
// brace; 0 when the text ends first or the object nests deeper than KTRACE_JSON_DEPTH.
// Strings are passed over with their escapes, so braces inside them do not count.
static size_t __KTraceJSONExtent(std::string_view Text)
{
  int Depth = 0;
  bool InString = false;
  for (size_t I = 0; I < Text.size(); I++) {
    const char C = Text[I];
    if (InString) {
      if (C == '\\')
        I++;
      else if (C == '"')
        InString = false;
      continue;
    }
    if (C == '"') {
      InString = true;
    } else if (C == '{' || C == '[') {
      if (++Depth > KTRACE_JSON_DEPTH)
        return 0;
    } else if (C == '}' || C == ']') {
      if (--Depth == 0)
        return I + 1;
    }
  }
  return 0;
}

// Reads the JSON form: the object from the first "{" of the line goes to the job reader.
// What follows the object on the line is not read. An object that cannot be read (not strict
// JSON, cut short, nested too deep) leaves the job as the record's header made it.
static void __KTraceJSON(kjob_t *J, const std::string &Line, char *EMsg)
{
  size_t Brace = Line.find('{');
  if (Brace == std::string::npos)
    return;
  const std::string_view Object = std::string_view(Line).substr(Brace);
  const size_t Len = __KTraceJSONExtent(Object);
  KWSJDoc Doc;
  std::string Errs;
  if (Len == 0 || !Doc.Parse(Object.substr(0, Len), &Errs)) {
    KLOG(3, fSIM, klTRACE1, "cannot read JSON object of trace line %d: %s\n", KSim.JTLines,
         (Len == 0) ? "cut short or nested too deep" : Errs.c_str());
    return;
  }
  KJobFromJSON(J, Doc.Root(), nullptr, FALSE, EMsg);
}

int KTraceLoadWorkload(const char *Buffer, int *TraceLen, kjob_t *J, KSchedModeEnum Mode,
                       char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr) {
    KLOG(3, fSIM, klTRACE1, "NULL job pointer\n");
    return FAILURE;
  }
  if (Buffer == nullptr) {
    KLOG(3, fSIM, klTRACE1, "NULL trace buffer\n");
    return FAILURE;
  }
  bmset(&J->IFlags, kjifTemporaryJob);

  // The line: up to the first newline, or the given length.
  const char *NL = strchr(Buffer, '\n');
  size_t Len = (NL != nullptr) ? static_cast<size_t>(NL - Buffer)
                               : ((TraceLen != nullptr && *TraceLen > 0) ? strnlen(Buffer, *TraceLen)
                                                                         : strlen(Buffer));
  if (TraceLen != nullptr)
    *TraceLen = static_cast<int>(Len) + 1;
  std::string Line(Buffer, std::min<size_t>(Len, KSIM_MAX_TRACE_LINE));
  size_t Hash = Line.find('#');
  if (Hash != std::string::npos)
    Line.erase(Hash);
  KSim.JTLines++;

  size_t First = Line.find_first_not_of(" \t\r");
  if (First == std::string::npos) {
    KLOG(3, fSIM, klTRACE1, "trace buffer is empty\n");
    KMBAdd(&KSched.MB, "workload trace file is empty", "N/A", kmbtOther, 0, 1, nullptr);
    return FAILURE;
  }

  // Fields from the time of day on; a line without one gets an empty first field.
  // Room for the fields the positional form reads and an empty first one.
  std::vector<std::string> F = __Split(Line, " \t\r", KTRACE_FIELDS + 1);
  const bool HasTimeOfDay = Line.substr(0, 8).find(':') != std::string::npos;
  if (!HasTimeOfDay)
    F.insert(F.begin(), std::string());
  for (size_t I = 0; I < F.size(); I++) {
    // Text fields hold at most 64 characters, the long ones more.
    const size_t Field = I + 1;
    size_t Max = 64;
    if (Field == 28 || Field == 30 || Field == 31 || Field == 46)
      Max = 1024;
    else if (Field == 41)
      Max = KSIM_MAX_TRACE_LINE;
    else if (Field == 43)
      Max = 65536;
    if (F[I].size() > Max)
      F[I].resize(Max);
  }
  if (F.size() < 5) {
    KLOG(3, fSIM, klTRACE1, "corrupt event record - invalid object type specified '%s'\n",
         (F.size() > 2) ? F[2].c_str() : "");
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "invalid object type '%s' reported in workload trace -'%.900s'\n",
             (F.size() > 2) ? F[2].c_str() : "", Line.c_str());
    __KTraceSchedMsg(Msg);
    return FAILURE;
  }
  const std::string &OType = F[2], &OID = F[3], &EType = F[4];
  int OIndex = KUGetIndexCI(OType.c_str(), KXO, FALSE, 0);
  if (OIndex <= 0) {
    KLOG(3, fSIM, klTRACE1, "corrupt event record - invalid object type specified '%s'\n", OType.c_str());
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "invalid object type '%s' reported in workload trace -'%.900s'\n",
             OType.c_str(), Line.c_str());
    __KTraceSchedMsg(Msg);
    return FAILURE;
  }
  if (OIndex != kxoJob) {
    KLOG(3, fSIM, klTRACE1, "'%s' object type found in event file - ignoring\n", OType.c_str());
    return FAILURE;
  }
  int EIndex = KUGetIndexCI(EType.c_str(), KRecordEventType, FALSE, 0);
  if (EIndex <= 0) {
    KLOG(3, fSIM, klTRACE1, "corrupt event record - invalid event type specified '%s'\n", EType.c_str());
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "invalid event type '%s' reported in workload trace -'%.900s'\n",
             EType.c_str(), Line.c_str());
    __KTraceSchedMsg(Msg);
  }
  if (EIndex != krelJobCancel && EIndex != krelJobComplete) {
    KLOG(3, fSIM, klTRACE1, "'%s' event type found for object '%s' in event file - ignoring\n",
         EType.c_str(), OID.c_str());
    return FAILURE;
  }

  // The job record.
  krm_t *SubmitRM = __KTraceSubmitRM();
  if (J->Req[0] == nullptr) {
    kreq_t *New = nullptr;
    KReqCreate(J, &New);
  }
  KRMJobPreLoad(J, nullptr, SubmitRM);
  bmset(&J->IFlags, kjifTemporaryJob);
  J->StartCount = 0;
  J->Rsv = nullptr;
  KSim.ProcessJC++;

  KEventFileFormatEnum Format =
      (KSim.WorkloadTraceFileFormat != keffNONE) ? KSim.WorkloadTraceFileFormat : KStat.EventFileFormat;
  if (Format == keffJson) {
    __KTraceJSON(J, Line, EMsg);
  } else if (Format == keffWhiteSpace || Format == keffNONE) {
    // Neither form says how to read the body of such a record: refused as corrupt.
    KLOG(1, fSIM, klALERT, "workload trace format %s cannot be read - ignoring line\n",
         KEventFileFormatType[Format]);
    return __KTraceReject(J, karCorruption);
  } else {
    if (F.size() < KTRACE_MIN_FIELDS) {
      KLOG(1, fSIM, klALERT, "workload trace is corrupt '%s' (%d of %d fields read) ignoring line\n",
           Line.c_str(), static_cast<int>(F.size()), KTRACE_WANT_FIELDS);
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg),
               "workload trace corrupt on line %d: only %d fields could be read in '%.64s...'\n",
               KSim.JTLines, static_cast<int>(F.size()), Line.c_str());
      __KTraceSchedMsg(Msg);
      return __KTraceReject(J, karCorruption);
    }
    if (F.size() == KTRACE_MIN_FIELDS)
      F[40] = "[NONE]";
    F.resize(KTRACE_FIELDS);
    auto Fld = [&](int N) -> const std::string & { return F[N - 1]; };

    kreq_t *RQ = J->Req[0];
    if (RQ == nullptr)
      return __KTraceReject(J, karCorruption);
    KUStrCpy(J->Name, OID.c_str(), sizeof(J->Name));
    J->Request.NC = static_cast<int>(__Long(Fld(6)));

    RQ->DRes.GenericRes.Clear();
    J->SubmitRM = SubmitRM;
    RQ->ReqNR[krMem] = __MB(Fld(20));
    RQ->ReqNR[krDisk] = __MB(Fld(22));
    RQ->DRes.Mem = __MB(Fld(36));
    RQ->DRes.Swap = __MB(Fld(37));
    RQ->DRes.Disk = __MB(Fld(38));

    if (Mode == ksmProfile)
      __KTraceAllocHosts(J, Fld(41), Fld(7));

    __KTraceFlags(J, Fld(28), Mode);
    __KTraceTasks(J, RQ, Fld(7), static_cast<int>(__Long(Fld(26))));
    __KTraceWCLimits(J, Fld(10));

    J->SubmitTime = __ULong(Fld(13));
    J->StartTime = std::max(__ULong(Fld(14)), __ULong(Fld(15)));
    J->DispatchTime = J->StartTime;
    J->CompletionTime = __ULong(Fld(16));
    J->SystemQueueTime = __ULong(Fld(24));
    J->SpecSMinTime = __ULong(Fld(39));
    J->CMaxDate = __ULong(Fld(40));
    const std::string &Rsv = Fld(44);
    if (!Rsv.empty() && Rsv != "[NONE]" && Rsv != "-" && Rsv != J->Name) {
      bmset(&J->SpecFlags, kjfAdvRsv);
      if (Rsv != "[ALL]")
        KUStrDup(&J->ReqRID, Rsv.c_str());
    }

    std::string Class = bmisset(&KSim.Flags, ksimfIgnClass) ? std::string("-") : Fld(12);
    if (Class != "-" && !Class.empty()) {
      kclass_t *C = nullptr;
      if (KClassAdd(Class.c_str(), &C) == SUCCESS && C != nullptr)
        KJobSetClass(J, C, FALSE, nullptr);
    }

    if (Mode != ksmProfile)
      __KTraceHostList(J, Fld(43));

    const std::string Account = __IsNone(Fld(29)) ? std::string() : Fld(29);
    if (!__IsNone(Fld(31))) {
      KJobSetAttr(J, kjaRMXString, (void **)Fld(31).c_str(), kdfString, kSet);
    }
    RQ->DRes.Procs = static_cast<int>(__Long(Fld(35)));
    if (RQ->DRes.Procs == 0)
      RQ->DRes.Procs = 1;
    if (!__IsNone(Fld(30)))
      KUStrDup(&J->Env.Cmd, Fld(30).c_str());

    if (Mode == ksmSim) {
      KJobStoreState(J, kjsIdle);
      KJobStoreEState(J, kjsIdle);
      J->WCLimit = J->SpecWCLimit[0];
      if (J->CompletionTime == J->StartTime)
        J->EstWCTime = 1;
      else if (J->CompletionTime < J->StartTime)
        J->EstWCTime = 1; // a completion before the start: the shortest run
      else
        J->EstWCTime = J->CompletionTime - J->StartTime;
      J->SystemQueueTime = J->SubmitTime;
      J->PSUtilized = 0.0;
      J->BypassCount = 0;
      J->StartTime = 0;
      J->DispatchTime = 0;
      J->CompletionTime = 0;
    } else {
      __KTracePartition(RQ, Fld(34));
      J->Alloc.TC = static_cast<int>(__Long(Fld(25)));
      J->BypassCount = static_cast<int>(__Long(Fld(32)));
      J->PSUtilized = strtod(Fld(33).c_str(), nullptr);
      J->WCLimit = J->SpecWCLimit[0];
      int S = KUGetIndex(Fld(11).c_str(), KJobState, FALSE, 0);
      if (S > 0) {
        KJobStoreState(J, static_cast<KJobStateEnum>(S));
        KJobStoreEState(J, J->State);
      }
    }

    if (Mode == ksmProfile && !__KTraceFixTimes(J))
      return __KTraceReject(J, karTime);
    if (Mode != ksmSim) {
      // In floating point: processors times tasks of a trace line may pass the int range.
      const double Procs =
          static_cast<double>(RQ->DRes.Procs) * ((J->Request.TC > 0) ? J->Request.TC : 1);
      J->PSDedicated = static_cast<double>(J->CompletionTime - J->StartTime) * Procs;
    }

    char CEMsg[KMAX_LINE] = "";
    if (KJobSetCreds(J, Fld(8).c_str(), Fld(9).c_str(), Account.empty() ? nullptr : Account.c_str(), 0,
                     CEMsg) == FAILURE) {
      KLOG(1, fSIM, klALERT, "ignoring job '%s' with invalid authentication info (%s:%s:%s)\n", J->Name,
           Fld(8).c_str(), Fld(9).c_str(), Account.c_str());
      return __KTraceReject(J, karUser);
    }
    if (J->Credential.G != nullptr && J->Credential.U != nullptr)
      if (KULLCheck(J->Credential.U->F.GAL, J->Credential.G->Name, nullptr) == FAILURE)
        KULLAdd(&J->Credential.U->F.GAL, J->Credential.G->Name, nullptr, nullptr, nullptr);

    if (!bmisset(&KSim.Flags, ksimfIgnOS))
      __KTraceExpAttr(RQ, keOpsys, Fld(18), &RQ->Opsys);
    if (!bmisset(&KSim.Flags, ksimfIgnArch))
      __KTraceExpAttr(RQ, keArch, Fld(17), &RQ->Arch);
    const std::string &Feat = Fld(23);
    if (Feat != "-" && Feat.find("[NONE]") == std::string::npos && !Feat.empty()) {
      kbitmap_t BM;
      if (KNodeFeaturesFromString(Feat.c_str(), kAdd, &BM) == SUCCESS)
        bmor(&RQ->ReqFBM, &BM);
    }
    RQ->ReqNRC[krMem] = static_cast<char>(KUCmpFromString(Fld(19).c_str(), nullptr));
    RQ->ReqNRC[krDisk] = static_cast<char>(KUCmpFromString(Fld(21).c_str(), nullptr));
    RQ->TaskCount = J->Request.TC;
    RQ->NodeCount = J->Request.NC;

    if (J->RMXString != nullptr)
      KJobProcessExtensionString(J, J->RMXString, 0, nullptr, nullptr);

    const std::string QOSField = Fld(27);
    const std::string QReq = QOSField.substr(0, QOSField.find(':'));
    kqos_t *Requested = nullptr;
    if (!QReq.empty() && QReq != "-1" && QReq != "0" && QReq != "[NONE]" && QReq != "-" &&
        QReq != "[DEFAULT]") {
      if (KQOSAdd(QReq.c_str(), &Requested) == FAILURE || Requested == nullptr)
        KQOSFind("[DEFAULT]", &Requested);
      J->QOSRequested = Requested;
    }
    if (Mode == ksmProfile && QOSField.find(':') != std::string::npos) {
      const std::string QDel = QOSField.substr(QOSField.find(':') + 1);
      kqos_t *Q = nullptr;
      if (!QDel.empty() && QDel != "-" && KQOSAdd(QDel.c_str(), &Q) == SUCCESS)
        J->QOSDelivered = Q;
    }

    if (Mode == ksmSim) {
      bmset(&J->Flags, kjfNoRMStart);
      bmset(&J->SpecFlags, kjfNoRMStart);
      kqos_t *QDef = nullptr;
      int RC = KQOSGetAccess(J, Requested, nullptr, nullptr, &QDef);
      if (RC == FAILURE || Requested == nullptr || Requested == &KQOS[0])
        KJobSetQOS(J, QDef);
      else
        KJobSetQOS(J, Requested);
    }

    __KTraceNodeSet(RQ, Fld(46));

    KAllocRejEnum Reason = karNONE;
    if (KJobEval(J, nullptr, nullptr, nullptr, &Reason) == FAILURE) {
      KLOG(1, fSIM, klALERT, "ignoring job '%s' with corrupt configuration\n", J->Name);
      return __KTraceReject(J, karSystemLimits);
    }
  }

  KLOG(4, fSIM, klTRACE1, "job '%s' loaded.  class: %s  opsys: %s  arch: %s\n", J->Name,
       (J->Credential.C != nullptr) ? J->Credential.C->Name : "NONE",
       (J->Req[0] != nullptr && J->Req[0]->Opsys > 0) ? KAList[keOpsys][J->Req[0]->Opsys] : "NONE",
       (J->Req[0] != nullptr && J->Req[0]->Arch > 0) ? KAList[keArch][J->Req[0]->Arch] : "NONE");
  return SUCCESS;
}
