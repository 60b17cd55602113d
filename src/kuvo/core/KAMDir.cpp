// The accounting library's functions as the lower libraries reach them (include/KAMDir.h).
#include "KAMDir.h"

#include "KUStr.h"

// The AMCFG attribute names, by KAMAttrEnum. Here, below the configuration layer that checks
// AMCFG lines against them.
const char *KAMAttr[] = {
    "[NONE]", "ALWAYSCHARGERESERVATIONS", "BACKUPHOST", "BLOCKINGACTIONS", "CHARGERETRYCOUNT",
    "CHARGERETRYPERIOD", "CHARGERETRYRATE", "CHARGEOBJECTS", "CHARGEPOLICY",
    "CONTINUEFAILUREACTION", "CONTINUEISBLOCKING", "CONTINUEURL", "CREATECRED",
    "CREATEFAILUREACTION", "CREATEISBLOCKING", "CREATEURL", "CSALGO", "CSKEY",
    "DELETEISBLOCKING", "DELETEURL", "DISABLEDACTIONS", "ENDISBLOCKING", "ENDURL",
    "FALLBACKACCOUNT", "FALLBACKQOS", "FLAGS", "FLUSHINTERVAL", "HOST", "INCLUDEFEATURES",
    "JOBCHARGEPOLICY", "LIENGRANULARITY", "MESSAGES", "MODE", "MODIFYURL", "NAME",
    "NODECHARGEPOLICY", "PAUSEISBLOCKING", "PAUSEURL", "PORT", "QUERYURL", "QUOTEURL",
    "REFRESHPERIOD", "RESERVATIONCHARGEPOLICY", "RESUMEFAILUREACTION", "RESUMEISBLOCKING",
    "RESUMEURL", "RETRYFAILEDCHARGES", "RETRYCHARGESONLYIFAMISUP", "SERVER",
    "STARTFAILUREACTION", "STARTISBLOCKING", "STARTURL", "STATE", "THREADPOOLSIZE",
    "TIMEOUT", "TYPE", "UPDATEFAILUREACTION", "UPDATEURL", "VERSION", "VALIDATEJOBSUBMISSION",
    nullptr};
// The closing nullptr counts as an element, so the array must hold kamaLAST names plus that one. A
// name added without its enumerator, or the reverse, stops the build. The check covers the count
// alone: two names in swapped places still compile and would be matched to the wrong attribute.
static_assert(sizeof(KAMAttr) / sizeof(KAMAttr[0]) == kamaLAST + 1, "one name per attribute");

static kamdir_t __AMDir{}; // written at start-up (or by a test) before accounting is used

// The table is copied whole, so D need not outlive the call, and an entry that is null in D also
// clears the one set before. A null D brings back the empty table, and with it the default answers
// below.
void KAMDirSet(const kamdir_t *D)
{
  __AMDir = (D != nullptr) ? *D : kamdir_t{};
}

int KAMDirLoadConfig(char *Buf)
{
  return (__AMDir.LoadConfig != nullptr) ? __AMDir.LoadConfig(Buf) : SUCCESS;
}

int KAMDirSetAttr(KAccountingManager *A, KAMAttrEnum AIndex, void **Value,
                  KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (__AMDir.SetAttr != nullptr)
    return __AMDir.SetAttr(A, AIndex, Value, Format, Mode);
  // With no handler the value is not stored; the result tells only whether there was a manager to
  // set it on.
  return (A != nullptr) ? SUCCESS : FAILURE;
}

int KAMDirConfigShow(std::string &Out, bool Verbose)
{
  // Emptied before the handler runs, so text from an earlier use of the string cannot remain when
  // no handler is set.
  Out.clear();
  return (__AMDir.ConfigShow != nullptr) ? __AMDir.ConfigShow(Out, Verbose) : SUCCESS;
}

int KAMDirParseStateVars(void *O, KXMLOTypeEnum OType, const char *Data, char *Msg,
                         KS3CodeDecadeEnum *S3C)
{
  if (__AMDir.ParseStateVars != nullptr)
    return __AMDir.ParseStateVars(O, OType, Data, Msg, S3C);
  // A caller that prints Msg whatever the result must not find old text in it. S3C is left as it
  // was.
  if (Msg != nullptr)
    Msg[0] = '\0';
  return SUCCESS;
}

// The result tells whether a handler was there to run, not how its work went.
bool KAMDirClear()
{
  if (__AMDir.Clear == nullptr)
    return false;
  __AMDir.Clear();
  return true;
}

int KAMDirPing(KStatusCodeEnum *SC)
{
  if (__AMDir.Ping != nullptr)
    return __AMDir.Ping(SC);
  // The code is set even though no ping took place, so the caller does not read an unset variable.
  // Only the return value tells that there was no answer.
  if (SC != nullptr)
    *SC = kscNoError;
  return FAILURE;
}

int KAMDirUpdateCredentials(char *EMsg)
{
  if (__AMDir.UpdateCredentials != nullptr)
    return __AMDir.UpdateCredentials(EMsg);
  // Unlike KAMDirLoadConfig, a missing handler is a failure here: no credentials were updated, and
  // the caller gets the reason as text.
  KUEMsg(EMsg, "no accounting manager interface");
  return FAILURE;
}

int KAMDirUpdateAccountBalanceCache(char *EMsg)
{
  if (__AMDir.UpdateAccountBalanceCache != nullptr)
    return __AMDir.UpdateAccountBalanceCache(EMsg);
  KUEMsg(EMsg, "no accounting manager interface");
  return FAILURE;
}

int KAMDirShow(kxml_t *RE, std::string *Out, KFormatModeEnum Format, kbitmap_t *Flags)
{
  if (__AMDir.Show != nullptr)
    return __AMDir.Show(RE, Out, Format, Flags);
  // Each format checks its own destination: XML needs RE, which gets nothing added, and the text
  // formats need Out, which is emptied.
  if (Format == kfmXML)
    return (RE != nullptr) ? SUCCESS : FAILURE;
  if (Out == nullptr)
    return FAILURE;
  Out->clear();
  return SUCCESS;
}

int KAMDirSetFailure(int Action, KStatusCodeEnum Status, const char *Msg)
{
  return (__AMDir.SetFailure != nullptr) ? __AMDir.SetFailure(Action, Status, Msg) : SUCCESS;
}

kbool_t KAMDirCheckEvents()
{
  // Just a result of 1 counts as TRUE; any other value, such as -1, becomes FALSE.
  return (__AMDir.CheckEvents != nullptr && __AMDir.CheckEvents() == 1) ? TRUE : FALSE;
}

int KAMDirJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                            char *EMsg)
{
  if (__AMDir.JobValidateCreate != nullptr)
    return __AMDir.JobValidateCreate(J, Overrides, EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // Without a handler each job that is not null passes, and Overrides is not looked at.
  return (J == nullptr) ? FAILURE : SUCCESS;
}

int KAMDirStartServer()
{
  return (__AMDir.StartServer != nullptr) ? __AMDir.StartServer() : SUCCESS;
}

int KAMDirServerUpdate()
{
  return (__AMDir.ServerUpdate != nullptr) ? __AMDir.ServerUpdate() : SUCCESS;
}

void KAMDirShutdown()
{
  if (__AMDir.Shutdown != nullptr)
    __AMDir.Shutdown();
}

void *KAMDirChargeRetryThread(void *Arg)
{
  // With no handler this returns at once, so a thread started on it ends without doing any work.
  return (__AMDir.ChargeRetryThread != nullptr) ? __AMDir.ChargeRetryThread(Arg) : nullptr;
}
