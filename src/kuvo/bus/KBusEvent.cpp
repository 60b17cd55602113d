// Event, telemetry and analytics messages: the common JSON envelope and its senders
// (include/KBus.h), and the registration of the bus for the lower libraries.
//
// A message is formatted only where it goes somewhere: while no subscriber is connected to its
// queue (KBusMainHeard) nothing is built; a served command's message likewise.
#include "KBus.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <utility>
#include <vector>

#include <json/json.h>

#include "KBusCred.h"
#include "KBusDir.h"
#include "KBusQueue.h"
#include "KCfgParam.h"
#include "KDocText.h"
#include "KJobAttrText.h"
#include "KMessages.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "rmd.h"

static std::string __Compact(const Json::Value &V)
{
  static thread_local std::unique_ptr<Json::StreamWriter> W = [] {
    Json::StreamWriterBuilder B;
    B["indentation"] = "";
    return std::unique_ptr<Json::StreamWriter>(B.newStreamWriter());
  }();
  std::ostringstream Out;
  W->write(V, &Out);
  Out << '\n';
  return Out.str();
}

// Ids of messages that are not stored: the nanoseconds of the monotonic clock. They label a
// message only; they are neither unique nor ordered.
static uint64_t __NanoId()
{
  struct timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<uint64_t>(T.tv_nsec);
}

// The next persistent analytics id; 0 when none can be made safe.
static uint64_t __GetPelluneMessageID()
{
  const long Id = KSched.idStorage.getNextPelluneMessageID();
  return (Id > 0) ? static_cast<uint64_t>(Id) : 0;
}

// The current local date "YYYY-MM-DDTHH:MM:SS.mmm+zzzz" into Buf (32 bytes); "" when the
// clock cannot be converted.
static void __KNowText(char *Buf)
{
  struct timeval Tv;
  gettimeofday(&Tv, nullptr);
  KDocDateText(static_cast<long>(Tv.tv_sec), Buf);
  char *Dot = strchr(Buf, '.');
  if (Dot != nullptr && strlen(Dot) >= 4) {
    const int Ms = static_cast<int>(Tv.tv_usec / 1000);
    Dot[1] = static_cast<char>('0' + Ms / 100);
    Dot[2] = static_cast<char>('0' + Ms / 10 % 10);
    Dot[3] = static_cast<char>('0' + Ms % 10);
  }
}

void __KSetCurrentDate(const char *Name, Json::Value &Object)
{
  if (Name == nullptr || !(Object.isObject() || Object.isNull()))
    return;
  char Out[32];
  __KNowText(Out);
  Object[Name] = Out;
}

static std::string __SenderId() { return std::string("kwm@") + KSched.ServerHost; }

bool __IsPelluneHandledEvent(uint32_t Code)
{
  if (!KSched.ParamSpecified[kcoPelluneEndpoint])
    return false;
  static const KMessageEnum Handled[] = {
      KWM_JOB_RENAME,     KWM_JOB_CANCEL,      KWM_JOB_END_SUCCESSFUL,  KWM_JOB_END_FAILED,
      KWM_JOB_USER_HOLD,  KWM_JOB_SYSTEM_HOLD, KWM_JOB_BATCH_HOLD,      KWM_JOB_DEFER_HOLD,
      KWM_JOB_RELEASE,    KWM_JOB_START,       KWM_JOB_REQUEUE,         KWM_JOB_DEFERRED,
      KWM_NODE_CHANGED_STATES, KWM_NODE_ADDED, KWM_NODE_REMOVED,        KWM_SCHED_CYCLE_START,
      KWM_SCHED_CYCLE_END};
  for (KMessageEnum M : Handled)
    if (KLogGetMessageCode(M) == Code)
      return true;
  return false;
}

// The associated-object entry of a job argument: its id, type, the job variables that name
// other ids (names ending in "Id" or "ID") and its host list, as far as known. Nothing when the
// job has neither variables of that kind nor a host list.
static void __JobEntry(const LogArg *A, KJsonText &W)
{
  const kjob_t *J = A->GetJob();
  thread_local std::vector<std::pair<const char *, const char *>> Vars;
  thread_local std::string Hosts;
  Vars.clear();
  Hosts.clear();
  char *Name = nullptr;
  void *Value = nullptr;
  khashiter_t It{};
  while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
    const size_t N = (Name != nullptr) ? strlen(Name) : 0;
    if (N >= 2 && (strcmp(Name + N - 2, "Id") == 0 || strcmp(Name + N - 2, "ID") == 0))
      Vars.emplace_back(Name, (Value != nullptr) ? static_cast<const char *>(Value) : "");
  }
  KJobAToString(J, kjaHostList, Hosts);
  if (Vars.empty() && Hosts.empty())
    return;
  const std::string Id = A->ToString();
  W.BeginObject(nullptr);
  W.Str("id", Id.c_str());
  W.Str("type", "job");
  if (!Vars.empty()) {
    W.BeginObject("variables");
    for (const auto &[K, V] : Vars)
      W.Str(K, V);
    W.EndObject();
  }
  if (!Hosts.empty())
    W.Str("nodelist", Hosts.c_str());
  W.EndObject();
}

// TRUE when a job argument of Args (from Cursor on) has an associated-object entry.
static bool __HasJobEntry(const LogArg *const *Args, int ArgCount, int Cursor)
{
  for (int I = Cursor; I < ArgCount && Args[I] != nullptr && !Args[I]->IsEmpty(); I++) {
    const LogArg *A = Args[I];
    if (A->GetType() != klatJob || A->GetJob() == nullptr)
      continue;
    const kjob_t *J = A->GetJob();
    char *Name = nullptr;
    khashiter_t It{};
    while (KUHTIterate(&J->Variables, &Name, nullptr, nullptr, &It) == SUCCESS) {
      const size_t N = (Name != nullptr) ? strlen(Name) : 0;
      if (N >= 2 && (strcmp(Name + N - 2, "Id") == 0 || strcmp(Name + N - 2, "ID") == 0))
        return true;
    }
    std::string Hosts;
    KJobAToString(J, kjaHostList, Hosts);
    if (!Hosts.empty())
      return true;
  }
  return false;
}

int __FormatMessage(uint64_t MessageId, uint32_t Code, const char *Format, const char *File,
                    const char *Func, int Line, std::string &Out, const LogArg *const *Args,
                    int ArgCount)
{
  // Written as text straight away; members come out sorted, as the compact writer of a JSON
  // value would put them.
  thread_local KJsonText W;
  W.Reset();
  char Date[32];
  W.BeginObject(nullptr);
  W.BeginObject("body");
  W.Int("code", Code);
  int Cursor = 0;
  const std::string Msg =
      FormatLogArgsToString(Format != nullptr ? Format : "", Args, ArgCount, &Cursor);
  W.Str("message", Msg.c_str());
  __KNowText(Date);
  W.Str("eventDate", Date);
  char Origin[512];
  snprintf(Origin, sizeof(Origin), "%s, %s, line %d", (File != nullptr) ? File : "",
           (Func != nullptr) ? Func : "", Line);
  W.Str("origin", Origin);
  std::string PrimaryId;
  if (Cursor < ArgCount && Args[Cursor] != nullptr && !Args[Cursor]->IsEmpty()) {
    PrimaryId = Args[Cursor]->ToString();
    W.BeginObject("primaryObject");
    W.Str("id", PrimaryId.c_str());
    W.Str("type", KLogArgType[Args[Cursor]->GetType()]);
    W.EndObject();
  }
  if (__HasJobEntry(Args, ArgCount, Cursor)) {
    W.BeginArray("associatedObjects");
    for (int I = Cursor; I < ArgCount && Args[I] != nullptr && !Args[I]->IsEmpty(); I++)
      if (Args[I]->GetType() == klatJob && Args[I]->GetJob() != nullptr)
        __JobEntry(Args[I], W);
    W.EndArray();
  } else {
    W.Null("associatedObjects");
  }
  W.EndObject();
  char Id[24];
  snprintf(Id, sizeof(Id), "%llu", static_cast<unsigned long long>(MessageId));
  W.Str("messageId", Id);
  W.Str("messageType", "event");
  const std::string Sender = __SenderId();
  W.Str("senderId", Sender.c_str());
  __KNowText(Date);
  W.Str("sentDate", Date);
  W.Int("ttl", 3000);
  W.EndObject();
  Out.assign(W.Text());
  Out += '\n';
  return SUCCESS;
}

int KSendMessageToQueueInternal(const char *Topic, uint32_t Code, const char *Format,
                                const char *File, const char *Func, int Line,
                                const LogArg *const *Args, int ArgCount)
{
  // An event goes to the daemon only after the main queue took it: without that queue nothing
  // is sent, and nothing is formatted.
  if (!KBusHasMainQueue())
    return FAILURE;
  const bool ToPellune = KBusPelluneStore() != nullptr && __IsPelluneHandledEvent(Code);
  // With no subscriber connected the publishing socket would drop the event: it is neither
  // formatted nor sent (unless the trace shows it), and counts as sent, as it did.
  if (!ToPellune && !KBusMainHeard() && !KLOGON(7, fSTRUCT))
    return SUCCESS;
  const uint64_t Id = ToPellune ? __GetPelluneMessageID() : __NanoId();
  if (ToPellune && Id == 0)
    return FAILURE;
  std::string Text;
  __FormatMessage(Id, Code, Format, File, Func, Line, Text, Args, ArgCount);
  KLOG(7, fSTRUCT, klTRACE2, "Sending event message to KWS and %sPellune: %s\n",
       ToPellune ? "" : "not ", Text.c_str());
  int rc = KBusSendMain(Topic, Text, Id);
  if (rc == SUCCESS && ToPellune)
    rc = KBusSendToStore(Text, Id);
  return rc;
}

bool KBusEventHeard(uint32_t Code)
{
  return KBusHasMainQueue() && (KBusMainHeard() || KLOGON(7, fSTRUCT) ||
                                (KBusPelluneStore() != nullptr && __IsPelluneHandledEvent(Code)));
}

int KSendTelemetryMessageInternal(const char *Topic, uint32_t Code, const char *Format,
                                  const char *File, const char *Func, int Line,
                                  const LogArg *const *Args, int ArgCount)
{
  if (!KBusHasDiagQueue())
    return FAILURE;
  if (!KBusDiagHeard())
    return SUCCESS; // no subscriber: the publishing socket would drop it
  std::string Text;
  __FormatMessage(__NanoId(), Code, Format, File, Func, Line, Text, Args, ArgCount);
  return KBusSendDiag(Topic, Text, 0);
}

int KSendToPellune(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum)
{
  if (KBusPelluneStore() == nullptr || MessageType == nullptr || !(Body.isObject() || Body.isNull()))
    return FAILURE;
  const uint64_t Id = __GetPelluneMessageID();
  if (Id == 0)
    return FAILURE;
  Json::Value V(Json::objectValue);
  V["messageType"] = MessageType;
  V["ttl"] = 3000;
  V["body"] = Body;
  V["messageId"] = std::to_string(Id);
  __KSetCurrentDate("sentDate", V);
  V["senderId"] = __SenderId();
  const std::string Text = __Compact(V);
  KLOG(7, fSTRUCT, klTRACE2, "Sending message to Pellune: %s\n", Text.c_str());
  return KBusSendToStore(Text, Id);
}

int KSendTextToPellune(const char *MessageType, const std::string &Body)
{
  if (KBusPelluneStore() == nullptr || MessageType == nullptr)
    return FAILURE;
  const uint64_t Id = __GetPelluneMessageID();
  if (Id == 0)
    return FAILURE;
  thread_local KJsonText W;
  W.Reset();
  W.BeginObject(nullptr);
  W.Raw("body", Body.empty() ? std::string("null") : Body);
  char IdText[24];
  snprintf(IdText, sizeof(IdText), "%llu", static_cast<unsigned long long>(Id));
  W.Str("messageId", IdText);
  W.Str("messageType", MessageType);
  const std::string Sender = __SenderId();
  W.Str("senderId", Sender.c_str());
  char Date[32];
  __KNowText(Date);
  W.Str("sentDate", Date);
  W.Int("ttl", 3000);
  W.EndObject();
  std::string Text = W.Text();
  Text += '\n';
  KLOG(7, fSTRUCT, klTRACE2, "Sending message to Pellune: %s\n", Text.c_str());
  return KBusSendToStore(Text, Id);
}

void KSendJobTextToPellune(const std::string &Job)
{
  KLOG(7, fCOMM, klINFO, "Sending job to pellune\n");
  KSendTextToPellune("job", Job);
}

void KSendJobToPellune(const Json::Value &Job)
{
  KLOG(7, fCOMM, klINFO, "Sending job to pellune\n");
  KSendToPellune("job", Job, kxoJob);
}

void KBusRegister()
{
  kbusdir_t D{};
  D.SendEvent = KSendMessageToQueueInternal;
  D.SendTelemetry = KSendTelemetryMessageInternal;
  D.SendToPellune = KSendToPellune;
  D.Initialize = KInitializeMessageQueue;
  D.Close = KCloseMessageQueue;
  D.Invalidate = KInvalidateMessageQueue;
  D.SendCredentials = KSendCredentialsToPellune;
  D.EventHeard = KBusEventHeard;
  KBusDirSet(&D);
}
