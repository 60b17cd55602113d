// Event, telemetry and analytics messages: the common JSON envelope and its senders
// (include/KBus.h), and the registration of the bus for the lower libraries.
#include "KBus.h"

#include <cstring>
#include <ctime>
#include <sys/time.h>

#include <json/json.h>

#include "KBusCred.h"
#include "KBusDir.h"
#include "KBusQueue.h"
#include "KCfgParam.h"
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

void __KSetCurrentDate(const char *Name, Json::Value &Object)
{
  if (Name == nullptr || !(Object.isObject() || Object.isNull()))
    return;
  struct timeval Tv;
  gettimeofday(&Tv, nullptr);
  struct tm Tm;
  char Fmt[50] = "", Out[64] = "";
  const time_t Sec = Tv.tv_sec;
  if (localtime_r(&Sec, &Tm) != nullptr)
    strftime(Fmt, sizeof(Fmt), "%FT%T.%%03d%z", &Tm);
  snprintf(Out, sizeof(Out), Fmt, static_cast<int>(Tv.tv_usec / 1000));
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
// other ids (names ending in "Id" or "ID") and its host list, as far as known. Null when the
// job has neither variables of that kind nor a host list.
static Json::Value __JobEntry(const LogArg *A)
{
  const kjob_t *J = A->GetJob();
  Json::Value E(Json::objectValue);
  E["id"] = A->ToString();
  E["type"] = "job";
  Json::Value Vars(Json::objectValue);
  char *Name = nullptr;
  void *Value = nullptr;
  khashiter_t It{};
  while (KUHTIterate(&J->Variables, &Name, &Value, nullptr, &It) == SUCCESS) {
    const size_t N = (Name != nullptr) ? strlen(Name) : 0;
    if (N >= 2 && (strcmp(Name + N - 2, "Id") == 0 || strcmp(Name + N - 2, "ID") == 0))
      Vars[Name] = (Value != nullptr) ? static_cast<const char *>(Value) : "";
  }
  if (!Vars.empty())
    E["variables"] = Vars;
  std::string Hosts;
  KJobAToString(J, kjaHostList, Hosts);
  if (!Hosts.empty())
    E["nodelist"] = Hosts;
  return (Vars.empty() && Hosts.empty()) ? Json::Value() : E;
}

int __FormatMessage(uint64_t MessageId, uint32_t Code, const char *Format, const char *File,
                    const char *Func, int Line, std::string &Out, const LogArg *const *Args,
                    int ArgCount)
{
  Json::Value V(Json::objectValue);
  V["messageId"] = std::to_string(MessageId);
  V["messageType"] = "event";
  V["ttl"] = 3000;
  __KSetCurrentDate("sentDate", V);
  V["senderId"] = __SenderId();
  Json::Value Body(Json::objectValue);
  Body["code"] = Code;
  int Cursor = 0;
  Body["message"] = FormatLogArgsToString(Format != nullptr ? Format : "", Args, ArgCount, &Cursor);
  __KSetCurrentDate("eventDate", Body);
  Body["origin"] = std::string(File != nullptr ? File : "") + ", " + (Func != nullptr ? Func : "") +
                   ", line " + std::to_string(Line);
  Json::Value Assoc(Json::arrayValue);
  for (int I = Cursor; I < ArgCount && Args[I] != nullptr && !Args[I]->IsEmpty(); I++) {
    const LogArg *A = Args[I];
    if (I == Cursor) {
      Body["primaryObject"]["id"] = A->ToString();
      Body["primaryObject"]["type"] = KLogArgType[A->GetType()];
    }
    if (A->GetType() == klatJob && A->GetJob() != nullptr) {
      Json::Value E = __JobEntry(A);
      if (!E.isNull())
        Assoc.append(E);
    }
  }
  Body["associatedObjects"] = Assoc.empty() ? Json::Value() : Assoc;
  V["body"] = Body;
  Out = __Compact(V);
  return SUCCESS;
}

int KSendMessageToQueueInternal(const char *Topic, uint32_t Code, const char *Format,
                                const char *File, const char *Func, int Line,
                                const LogArg *const *Args, int ArgCount)
{
  const bool ToPellune = KBusPelluneStore() != nullptr && __IsPelluneHandledEvent(Code);
  const uint64_t Id = ToPellune ? __GetPelluneMessageID() : __NanoId();
  if (ToPellune && Id == 0)
    return FAILURE;
  std::string Text;
  __FormatMessage(Id, Code, Format, File, Func, Line, Text, Args, ArgCount);
  KLOG(7, fSTRUCT, klTRACE2, "Sending event message to KWS and %sPellune: %s\n",
       ToPellune ? "" : "not ", Text.c_str());
  KMQMessageSender *S = KBusMainSender();
  if (S == nullptr)
    return FAILURE;
  int rc = S->SendMessage(Topic, Text, Id);
  if (rc == SUCCESS && ToPellune)
    rc = __SendMessage(nullptr, Text, KBusPelluneStore(), Id);
  return rc;
}

int KSendTelemetryMessageInternal(const char *Topic, uint32_t Code, const char *Format,
                                  const char *File, const char *Func, int Line,
                                  const LogArg *const *Args, int ArgCount)
{
  KMQMessageSender *S = KBusDiagSender();
  if (S == nullptr)
    return FAILURE;
  std::string Text;
  __FormatMessage(__NanoId(), Code, Format, File, Func, Line, Text, Args, ArgCount);
  return S->SendMessage(Topic, Text, 0);
}

int KSendToPellune(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum)
{
  kwm_rmd::rmd *Store = KBusPelluneStore();
  if (Store == nullptr || MessageType == nullptr || !(Body.isObject() || Body.isNull()))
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
  return __SendMessage(nullptr, Text, Store, Id);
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
  KBusDirSet(&D);
}
