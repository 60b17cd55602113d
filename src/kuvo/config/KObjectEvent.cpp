// Event records of objects and object messages.
#include "KObjectEvent.h"

#include <cstring>
#include <string>

#include "KCredDir.h"
#include "KNodeDir.h"
#include "KCredConst.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KMB.h"
#include "KObject.h"
#include "KDocDir.h"
#include "KDocValue.h"
#include "KObjectRsvDir.h"
#include "KRsvDir.h"
#include "KSchedDir.h"
#include "KSysDir.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KSimDir.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KEVENT_MSG_SIZE 65536 // bytes of an event message, terminator included
#define KEVENT_WIKI_MSG 4096  // bytes of the message in a Wiki " MSG='...'" text

const char *KEventFileFormatType[] = {"[NONE]", "WHITESPACE", "WIKI", "JSON", nullptr};

static_assert(sizeof(KEventFileFormatType) / sizeof(KEventFileFormatType[0]) == keffLAST + 1,
              "KEventFileFormatType covers KEventFileFormatEnum");

// The user a job's events name: the proxy user of a system job that has one, else its user.
static const char *__KOJobUser(const kjob_t *J)
{
  if (J->System != nullptr && !KUStrIsEmpty(J->System->ProxyUser))
    return J->System->ProxyUser;
  if (J->Credential.U != nullptr)
    return J->Credential.U->Name;
  return nullptr;
}

// Builds the body of the event record of O in Format. SUCCESS when a body (possibly empty)
// was made; *IsJson tells whether it is JSON text.
static int __KOEventBody(void *O, KXMLOTypeEnum OType, KRecordEventTypeEnum EType,
                         const char *Msg, KEventFileFormatEnum Format, std::string &Body,
                         bool *IsJson)
{
  Body.clear();
  *IsJson = false;

  switch (OType) {
  case kxoNONE:
    return (EType == krelNote) ? SUCCESS : FAILURE;
  case kxoSched:
    return SUCCESS;
  case kxoJob: {
    kjob_t *J = static_cast<kjob_t *>(O);
    int RC = FAILURE;
    if (Format == keffWiki) {
      RC = KJobDirToWikiString(J, Msg, Body);
    } else if (Format == keffJson) {
      RC = KDocDirJobToDocs(J, nullptr, &Body, 0); // one line already, without its end
      *IsJson = true;
    } else {
      RC = KJobDirToTString(J, EType, Msg, Body);
    }
    // Attempted, so the analytics service is told about the job whether or not it worked.
    bmset(&J->IFlags, kjifSendToPellune);
    return RC;
  }
  case kxoNode:
    if (Format == keffWiki)
      return KNodeDirToWikiString(static_cast<knode_t *>(O), nullptr, Body);
    *IsJson = true;
    return (Format == keffJson) ? KDocDirObjectJSON(O, OType, Body) : FAILURE;
  case kxoRsv:
    if (Format == keffWiki)
      return KRsvDirToWikiString(static_cast<krsv_t *>(O), Msg, Body);
    *IsJson = true;
    return (Format == keffJson) ? KDocDirObjectJSON(O, OType, Body) : FAILURE;
  case kxoTrig:
    if (Format == keffWiki)
      return KTrigDirToTString(static_cast<ktrig_t *>(O), Body);
    *IsJson = true;
    return (Format == keffJson) ? KDocDirObjectJSON(O, OType, Body) : FAILURE;
  case kxoxVM:
    return (Format == keffWiki) ? KSimDirBuildVMResource(static_cast<kvm_t *>(O), Body) : FAILURE;
  default:
    return FAILURE;
  }
}

// Adds the caller's message to the body of an object other than a job.
static void __KOAddMessage(const char *Msg, KEventFileFormatEnum Format, std::string &Body)
{
  char Text[KEVENT_MSG_SIZE];
  KUStrCpy(Text, Msg, sizeof(Text));
  KUStrRTrim(Text);
  if (Text[0] == '\0')
    return;

  char Wiki[KEVENT_WIKI_MSG];
  KUStrCpy(Wiki, Text, sizeof(Wiki));
  if (!Body.empty()) {
    if (Body.back() == '\n')
      Body.pop_back();
    if (Format == keffWiki)
      Body += std::string(" MSG='") + Wiki + "'";
    return;
  }
  Body = (Format == keffWiki) ? std::string(" MSG='") + Wiki + "'" : std::string(Text);
}

int KOWriteEvent(void *O, KXMLOTypeEnum OType, KRecordEventTypeEnum EType, const char *Msg,
                 FILE *Out, const char *UName)
{
  if (O == nullptr && !(EType == krelNote && OType == kxoNONE))
    return FAILURE;
  if (Out != nullptr && Out == stderr)
    fputs("STATS:  ", Out);
  if (EType <= krelNONE || EType >= krelLAST || bmisset(&KSched.RecordEventList, EType) == FALSE)
    return FAILURE;

  const char *Name = (OType == kxoNONE) ? "[NONE]" : KOGetName(O, OType, nullptr);
  const char *User = UName;
  if (OType == kxoJob && O != nullptr) {
    kjob_t *J = static_cast<kjob_t *>(O);
    if (bmisset(&J->IFlags, kjifNoEventLogs) == TRUE)
      return SUCCESS;
    User = __KOJobUser(J);
  }

  KEventFileFormatEnum Format = KStat.EventFileFormat;
  // With no event recorder registered a job's record goes nowhere, and its text (a pure
  // function of the job in these forms) is not made unless the trace below needs to know
  // whether it could be made. The job counts as attempted all the same.
  const ksysdir_t *Recorder = KSysDirGet();
  if (OType == kxoJob && Format != keffJson &&
      (Recorder == nullptr || Recorder->RecordEvent == nullptr) && !KLOGON(3, fSTAT)) {
    bmset(&static_cast<kjob_t *>(O)->IFlags, kjifSendToPellune);
    return SUCCESS;
  }
  // One body buffer per thread, kept: a job's record is some hundred bytes, made twice per
  // job. A record written while another is being made (none is, but the recorder is not
  // ours) gets a buffer of its own.
  static thread_local std::string Kept;
  static thread_local int Depth = 0;
  std::string Own;
  std::string &Body = (Depth == 0) ? Kept : Own;
  struct __kodepth_t {
    int &D;
    explicit __kodepth_t(int &X) : D(X) { D++; }
    ~__kodepth_t() { D--; }
  } InUse(Depth);
  bool IsJson = false;
  if (__KOEventBody(O, OType, EType, Msg, Format, Body, &IsJson) == FAILURE)
    return SUCCESS;

  // A job's builders carry the message themselves.
  if (OType != kxoJob && !KUStrIsEmpty(Msg)) {
    if (Body.empty())
      IsJson = false; // the message alone is plain text
    __KOAddMessage(Msg, Format, Body);
  }

  KSysDirRecordEvent(OType, Name, EType, User, Body.c_str(), nullptr, IsJson);
  KLOG(3, fSTAT, klTRACE1, "stats written for '%s' object\n",
       (OType >= 0 && OType < kxoLAST) ? KXO[OType] : "-");
  return SUCCESS;
}

int KOSetMessage(void *O, KXMLOTypeEnum OType, void *Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode)
{
  if (O == nullptr)
    return FAILURE;
  void **V = static_cast<void **>(Value);

  // The setters' own results are not passed on.
  switch (OType) {
  case kxoAcct:
  case kxoClass:
  case kxoGroup:
  case kxoQOS:
  case kxoUser:
    KCredDirSetAttr(O, OType, kcaMessages, nullptr, Value, nullptr, Format, Mode);
    return SUCCESS;
  case kxoJob:
    KJobDirSetAttr(static_cast<kjob_t *>(O), kjaMessages, V, Format, Mode);
    return SUCCESS;
  case kxoNode:
    KNodeDirSetAttr(static_cast<knode_t *>(O), knaMessages, V, Format, Mode);
    return SUCCESS;
  case kxoRsv:
    // A plain text becomes one message of type "other"; a message record goes through the
    // reservation setter.
    if (Format == kdfString && V != nullptr)
      KMBAdd(&static_cast<krsv_t *>(O)->MB, reinterpret_cast<const char *>(V), nullptr, kmbtOther,
             0, 0, nullptr);
    else
      KObjectRsvSetAttr(static_cast<krsv_t *>(O), kraMessages, V, Format, Mode);
    return SUCCESS;
  case kxoSched:
    KSchedDirSetAttr(static_cast<ksched_t *>(O), ksaMessage, V, Format, Mode);
    return SUCCESS;
  default:
    return FAILURE;
  }
}
