// The accounting library's functions as the lower libraries reach them (include/KAMDir.h).
#include "KAMDir.h"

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
static_assert(sizeof(KAMAttr) / sizeof(KAMAttr[0]) == kamaLAST + 1, "one name per attribute");

static kamdir_t __AMDir{}; // written at start-up (or by a test) before accounting is used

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
  return (A != nullptr) ? SUCCESS : FAILURE;
}

int KAMDirConfigShow(std::string &Out, bool Verbose)
{
  Out.clear();
  return (__AMDir.ConfigShow != nullptr) ? __AMDir.ConfigShow(Out, Verbose) : SUCCESS;
}

int KAMDirParseStateVars(void *O, KXMLOTypeEnum OType, const char *Data, char *Msg,
                         KS3CodeDecadeEnum *S3C)
{
  if (__AMDir.ParseStateVars != nullptr)
    return __AMDir.ParseStateVars(O, OType, Data, Msg, S3C);
  if (Msg != nullptr)
    Msg[0] = '\0';
  return SUCCESS;
}

bool KAMDirClear()
{
  if (__AMDir.Clear == nullptr)
    return false;
  __AMDir.Clear();
  return true;
}
