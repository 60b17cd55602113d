// Server identity and requestor access.
#include "KSysAuth.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KCPSpool.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSysDaemon.h"
#include "KUBitmap.h"
#include "KUCode.h"
#include "KUCred.h"
#include "KUKey.h"
#include "KUStr.h"
#include "KSchedAdmin.h"
#include "kuvo-global.h"

// Stack soft limits up to this many bytes are raised to the hard limit.
#define KSYS_STACK_RAISE_LIMIT 99999999L

int KSysGetAuth(const char *Auth, KSvcEnum Service, kbitmap_t *AFlags)
{
  if (AFlags != nullptr)
    bmclear(AFlags);
  if (Auth == nullptr || Auth[0] == '\0' || Service < kcsNONE || Service >= kcsLAST)
    return FAILURE;

  kbitmap_t Bits;
  if (KSchedAdminLevels(Auth, &Bits) == FAILURE)
    return FAILURE;
  bmset(&Bits, kcalAdmin5);

  if (Service != kcsNONE) {
    for (int L = kcalAdmin1; L <= kcalAdmin5; L++) {
      if (!bmisset(&Bits, L))
        continue;
      unsigned char Access = KUI[Service].AdminAccess[L];
      if (Access == 1)
        bmset(&Bits, kcalGranted);
      else if (Access == 2)
        bmset(&Bits, kcalOwner);
    }
  }

  if (AFlags != nullptr)
    *AFlags = Bits;
  return SUCCESS;
}

int KCCToKCS(long CIndex, KSvcEnum *Service)
{
  if (Service == nullptr)
    return FAILURE;

  // Commands that also exist as keyword-protocol services are checked against the same
  // access bytes on every road, so that a command cannot pass on one road what the other
  // refuses.
  switch (CIndex) {
  case kccBal: *Service = kcsKBal; break;
  case kccDiagnose:
  case kccJobDiagnoseThreadSafe:
  case kccNodeCtlThreadSafe:
  case kccRsvDiagnoseThreadSafe:
  case kccTrigDiagnoseThreadSafe: *Service = kcsKDiagnose; break;
  case kccJobCtl:
  case kccJobCancelThreadSafe: *Service = kcsKJobCtl; break;
  case kccNodeCtl: *Service = kcsKNodeCtl; break;
  case kccVCCtl:
  case kccVCCtlThreadSafe: *Service = kcsKVCCtl; break;
  case kccVMCtl:
  case kccVMCtlThreadSafe: *Service = kcsKVMCtl; break;
  case kccRsvCtl: *Service = kcsKRsvCtl; break;
  case kccSchedCtl: *Service = kcsKSchedCtl; break;
  case kccShow:
  case kccShowThreadSafe: *Service = kcsKShow; break;
  case kccStat: *Service = kcsKStat; break;
  case kccSubmit:
  case kccJobSubmitThreadSafe: *Service = kcsKSubmit; break;
  case kccCredCtl: *Service = kcsCredCtl; break;
  case kccRMCtl: *Service = kcsRMCtl; break;
  case kccShowStatsThreadSafe: *Service = kcsStatShow; break;
  case kccCheckJob: *Service = kcsCheckJob; break;
  case kccCheckNode: *Service = kcsCheckNode; break;
  case kccRsvShow: *Service = kcsRsvShow; break;
  case kccShowState: *Service = kcsShowState; break;
  default: *Service = kcsNONE; break;
  }
  return SUCCESS;
}

// -- start-up identity

// Prints Msg to standard error and hands it to a launcher waiting for the start-up outcome.
static int __KSysAuthRefuse(const char *Msg)
{
  fputs(Msg, stderr);
  KSysReportStartStatus(1, Msg);
  return FAILURE;
}

// The KEYFILE value that asks for the shipped default key instead of a key file.
#define KSYS_BUILTIN_KEYFILE "BUILTIN"

// Loads the client key. Anyone who knows the key signs as any user, root included: a key file
// others may read, or none at all, stops the start (the message names the file and what it
// needs) unless KEYFILE BUILTIN asks for the shipped default key, which is then used with a
// warning at every start. FAILURE when the start must stop.
static int __KSysAuthLoadKey()
{
  if (KSched.DefaultCSAlgo == kcsaMunge)
    return SUCCESS;

  char Msg[KMAX_LINE * 2];
  if (strcasecmp(KSched.KeyFile, KSYS_BUILTIN_KEYFILE) == 0) {
    KUStrCpy(KSched.DefaultCSKey, KUKeyGetDefault(), sizeof(KSched.DefaultCSKey));
    KSched.UseKeyFile = FALSE;
    snprintf(Msg, sizeof(Msg),
             "KEYFILE %s: the shipped default key is in use - anyone who knows it can sign "
             "requests as any user; create a private key file (mode 0600)",
             KSYS_BUILTIN_KEYFILE);
    KLOG(1, fCORE, klWARNING, "%s\n", Msg);
    fprintf(stderr, "WARNING:  %s\n", Msg);
    KMBAdd(&KSched.MB, Msg, "N/A", kmbtOther, 0, 1, nullptr);
    return SUCCESS;
  }

  char EMsg[KMAX_LINE] = "";
  kbool_t FileExists = FALSE;
  kbool_t UseKeyFile = FALSE;
  const int RC = KUCheckAuthFile(&KSched, KSched.DefaultCSKey, &FileExists, &UseKeyFile, EMsg, true);
  if (RC == SUCCESS && UseKeyFile == TRUE) {
    KSched.UseKeyFile = TRUE;
    return SUCCESS;
  }
  KSched.UseKeyFile = FALSE;
  // Whatever the check put into the key buffer is not used by a server that stops.
  explicit_bzero(KSched.DefaultCSKey, sizeof(KSched.DefaultCSKey));
  // The reason names the file and the failed check, never the key.
  if (FileExists == TRUE)
    KLOGEVENT(KWM_KEY_FILE_PERMISSIONS, EMsg);
  snprintf(Msg, sizeof(Msg),
           "ERROR:    %s - the key file must be mode 0600 (or 0400), owned by root or the "
           "server's user, in directories only they may write (KEYFILE %s uses the shipped "
           "default key instead)\n",
           EMsg, KSYS_BUILTIN_KEYFILE);
  return __KSysAuthRefuse(Msg);
}

// Warns about CPU and stack limits and raises a low stack limit.
static void __KSysAuthCheckLimits()
{
  struct rlimit RL;
  if (getrlimit(RLIMIT_CPU, &RL) == 0 && RL.rlim_cur != RLIM_INFINITY)
    fprintf(stderr, "WARNING:  OS cpu limits active (use 'ulimit' to adjust)\n");

  if (getrlimit(RLIMIT_STACK, &RL) == 0 && RL.rlim_cur != RLIM_INFINITY &&
      RL.rlim_cur <= static_cast<rlim_t>(KSYS_STACK_RAISE_LIMIT)) {
    if (RL.rlim_cur < RL.rlim_max) {
      long SoftMB = static_cast<long>(RL.rlim_cur >> 20);
      RL.rlim_cur = RL.rlim_max;
      if (setrlimit(RLIMIT_STACK, &RL) != 0)
        fprintf(stderr,
                "WARNING:  OS stack limits may be low (%ld MB) and cannot be increased by Kuvo (use 'ulimit' to adjust,errno=%d)\n",
                SoftMB, errno);
    } else {
      fprintf(stderr, "WARNING:  OS stack hard limits may be too low (%ld MB)\n",
              static_cast<long>(RL.rlim_cur >> 20));
    }
  }

  if (getrlimit(RLIMIT_CORE, &RL) == 0 && RL.rlim_cur != RLIM_INFINITY)
    KLOG(3, fCORE, klTRACE1, "core file limit is %ld bytes\n", static_cast<long>(RL.rlim_cur));
}

int KSysAuthenticate()
{
  char Msg[KMAX_LINE * 2];
  int UID = KOSGetUID();
  char UName[KMAX_NAME] = "";
  KUUIDToName(UID, UName);

  bool IsAdmin = false;
  const kadmin_t *A1 = &KSched.Admin[kcalAdmin1];
  for (int I = 0; I < KMAX_ADMINUSERS && A1->UName[I][0] != '\0'; I++) {
    if (UName[0] != '\0' && strcmp(A1->UName[I], UName) == 0) {
      IsAdmin = true;
      break;
    }
  }
  char UIDText[32];
  if (!IsAdmin) {
    snprintf(UIDText, sizeof(UIDText), "%d", UID);
    KLOGEVENT(KWM_USER_NOT_AUTHORIZED_TO_RUN_THIS_PROGRAM, UName, UIDText);
    snprintf(Msg, sizeof(Msg),
             "\nERROR:    user '%s' (UID: %d) is not authorized to run this program\n", UName, UID);
    return __KSysAuthRefuse(Msg);
  }

  // The primary administrator's account is looked up whatever the lookup policy says.
  const char *Primary = A1->UName[0];
  KActionPolicyEnum OldLookup = KSched.OSCredLookup;
  KSched.OSCredLookup = kapForce;
  int AdminUID = KUUIDFromName(Primary, nullptr, nullptr);
  int AdminGID = (AdminUID != -1) ? KUGIDFromUser(AdminUID, nullptr, nullptr) : -1;
  KSched.OSCredLookup = OldLookup;
  if (AdminUID == -1 || AdminGID == -1) {
    snprintf(UIDText, sizeof(UIDText), "%d", AdminUID);
    KLOGEVENT(KWM_USER_NOT_AUTHORIZED_TO_RUN_THIS_PROGRAM, Primary, UIDText);
    snprintf(Msg, sizeof(Msg),
             "\nERROR:    user '%s' does not have valid credentials on system - UID=%d/GID=%d\n",
             Primary, AdminUID, AdminGID);
    return __KSysAuthRefuse(Msg);
  }

  if (KSysSetCreds(AdminUID, AdminGID) == FAILURE) {
    // KSysSetCreds printed and logged the reason; the launcher learns the outcome.
    snprintf(Msg, sizeof(Msg), "ERROR:    cannot run as user '%s' (UID: %d, GID: %d)\n", Primary,
             AdminUID, AdminGID);
    KSysReportStartStatus(1, Msg);
    return FAILURE;
  }

  if (__KSysAuthLoadKey() == FAILURE)
    return FAILURE;
  // The built-in scrambling key is the same everywhere: a site should set its own.
  if (KSecCompressionKeyIsDefault())
    KLOG(1, fCONFIG, klWARNING,
         "COMPRESSIONKEY is not set - the built-in compression key is in use\n");

  if (KSched.UMask == 0)
    KCPSpoolSetUMask(022); // the spool writer keeps count of the mask

  __KSysAuthCheckLimits();
  return SUCCESS;
}
