// MUNGE credential shape, clock-skew diagnosis and decoded identity checks.
#include "KUMunge.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KLog.h"
#include "KUCred.h"
#include "KUStr.h"
#include "KCredDir.h"

// Checks the text that MUNGE prints, in three independent steps: that a new credential has the
// right shape, that an unmunge report shows no clock skew, and that the user and group it names
// agree with the credential directory and the system. The shape and identity checks cut the
// caller's buffer into strings in place, so pass them a writable copy if the full text is needed
// later. The one piece of shared state is the count of skew reports, which is atomic and needs no
// lock.
#define KMUNGE_SKEW_ALWAYS 10 // occurrences always reported
#define KMUNGE_SKEW_EVERY 5   // after those, every fifth

// Skew occurrences seen since start-up; only thins out the reports, so relaxed order will do.
static std::atomic<int> Timesync{0};

// Starts the count again, so the next ten occurrences are all reported.
void KUMungeReset()
{
  Timesync.store(0);
}

static int __MungeFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// Accepts "MUNGE:", a body and a closing ":" on the first line. EMsg may be null, otherwise it
// needs KMAX_LINE bytes and is left empty on success.
int KUCheckMungeOutput(char *MungeOutput, char *EMsg)
{
  static const char Prefix[] = "MUNGE:";
  if (EMsg != nullptr)
    EMsg[0] = '\0';

  char *P = (MungeOutput != nullptr) ? strstr(MungeOutput, Prefix) : nullptr;
  if (P == nullptr) {
    KLOG(5, fSOCK, klTRACE2, "MUNGE: Invalid Prefix (MUNGE: not found in output)\n");
    return __MungeFail(EMsg, "Invalid Munge Output - Prefix Error");
  }
  // The caller gets the same message for a missing and a misplaced prefix; just the log tells them
  // apart.
  if (P != MungeOutput) {
    KLOG(5, fSOCK, klTRACE2, "MUNGE: Invalid Prefix - MUNGE: not found at front of output\n");
    return __MungeFail(EMsg, "Invalid Munge Output - Prefix Error");
  }

  char *Rest = P + sizeof(Prefix) - 1;
  // Ends the text at the first newline in the caller's own buffer, so "MUNGE:abc:\n" is left as
  // "MUNGE:abc:" with nothing after it.
  char *NL = strchr(Rest, '\n');
  if (NL != nullptr)
    *NL = '\0';

  // Searching behind the prefix keeps the prefix's own colon from counting. It also proves Rest is
  // not empty, which the index strlen(Rest) - 1 below relies on.
  if (strchr(Rest, ':') == nullptr) {
    KLOG(5, fSOCK, klTRACE2, "MUNGE: Invalid Suffix (: not found in output)\n");
    return __MungeFail(EMsg, "Invalid Munge Output - Suffix Error");
  }
  if (Rest[strlen(Rest) - 1] != ':') {
    KLOG(5, fSOCK, klTRACE2, "MUNGE: Invalid Suffix (: not found at end of output\n");
    return __MungeFail(EMsg, "Invalid Munge Output - Suffix Error");
  }
  return SUCCESS;
}

// TRUE means that skew was found and reported. FALSE can also mean skew that was counted but not
// reported, so it is no proof that the clocks agree.
kbool_t KUCheckUnMungeSkew(char *UnMungeCreds)
{
  if (UnMungeCreds == nullptr)
    return FALSE;

  bool Rewound = (strstr(UnMungeCreds, "Rewound") != nullptr);
  if (!Rewound && strstr(UnMungeCreds, "Expired") == nullptr)
    return FALSE;

  // fetch_add gives the old count, so N is this occurrence's own number even when threads race.
  // Numbers 1 to 10 are reported, 11 to 14 are not, then 15, 20 and so on are.
  int N = Timesync.fetch_add(1) + 1;
  if (N > KMUNGE_SKEW_ALWAYS && N % KMUNGE_SKEW_EVERY != 0)
    return FALSE;

  if (Rewound) {
    KLOG(1, fSOCK, klALERT, "UNMUNGE: Rewound credential found, node times need to be synced\n");
    fprintf(stderr, "UNMUNGE ERROR: Rewound credential found, node times need to be synced\n");
  } else {
    KLOG(1, fSOCK, klALERT,
         "UNMUNGE: Expired Credential found, node times may need to be synced\n");
    fprintf(stderr, "UNMUNGE ERROR: Expired credential found, node times may need to be synced\n");
  }
  return TRUE;
}

static char *__SkipSpace(char *P)
{
  while (*P == ' ' || *P == '\t')
    P++;
  return P;
}

// The text of "(id)" after the blank at Blank: terminated at its ")", or null when the
// report ends first or has no ")".
static char *__IdAfter(char *Blank)
{
  // Blank itself may already be overwritten with a terminator, so just the two characters behind
  // it are tested: the parenthesis and the first of the id.
  if (Blank[1] == '\0' || Blank[2] == '\0')
    return nullptr;
  char *Id = Blank + 2;
  char *RP = strchr(Id, ')');
  if (RP == nullptr)
    return nullptr;
  *RP = '\0';
  return Id;
}

// TRUE when Text is a decimal number equal to Want.
static bool __IdEquals(const char *Text, long Want)
{
  // strtol alone would read "12x" as 12, so the text has to pass the digit test first.
  if (KUStrIsDigit(Text) != TRUE)
    return false;
  return strtol(Text, nullptr, 10) == Want;
}

// Expects a report such as "UID: ann (1000)" followed by "GID: staff (50)", with UID first. Each
// name is cut at its blank and each id at its ")", and any missing piece or mismatch ends in
// FAILURE.
int KUCheckUnMungeCreds(char *UnMungeCreds)
{
  if (UnMungeCreds == nullptr)
    return FAILURE;

  char *P = strstr(UnMungeCreds, "UID:");
  if (P == nullptr) {
    KLOG(5, fSOCK, klTRACE2, "UID label not found in unmunge results\n");
    return FAILURE;
  }
  char *UName = __SkipSpace(P + 4);
  char *Blank = KUStrChr(UName, ' ');
  if (Blank == nullptr) {
    KLOG(5, fSOCK, klTRACE2, "malformed UID %s missing space in munged credential\n", UName);
    return FAILURE;
  }
  *Blank = '\0';

  long UserOID = 0;
  if (KCredDirUserFindOID(UName, &UserOID) == FAILURE) {
    KLOG(5, fSOCK, klTRACE2, "User %s of munged credential doesn't exist in KUVO\n", UName);
    return FAILURE;
  }

  // Has to come after the name is cut off, and the cut made here at ")" is where the search for
  // the group starts.
  char *UIDText = __IdAfter(Blank);
  if (UIDText == nullptr) {
    KLOG(5, fSOCK, klTRACE2,
         "malformed UID %s for user %s missing right paren in munged credential\n",
         (Blank[1] != '\0') ? Blank + 1 : "", UName);
    return FAILURE;
  }
  if (!__IdEquals(UIDText, UserOID)) {
    KLOG(5, fSOCK, klTRACE2, "UID %s for user %s of munged credential doesn't exist in KUVO\n",
         UIDText, UName);
    return FAILURE;
  }

  // Resumes one past the terminator that replaced ")". That is at worst the end of the report, so
  // the search stays inside the buffer.
  char *G = strstr(UIDText + strlen(UIDText) + 1, "GID:");
  if (G == nullptr) {
    KLOG(5, fSOCK, klTRACE2, "GID label not found in unmunge results\n");
    return FAILURE;
  }
  char *GName = __SkipSpace(G + 4);
  char *GBlank = KUStrChr(GName, ' ');
  if (GBlank == nullptr) {
    KLOG(5, fSOCK, klTRACE2, "malformed GID  %s missing space\n", GName);
    return FAILURE;
  }
  *GBlank = '\0';

  // The group is compared with what the system gives for this user, by name here and by number
  // below; both must match.
  char SysGName[KMAX_NAME];
  if (KUGNameFromUName(UName, SysGName) == FAILURE) {
    KLOG(5, fSOCK, klTRACE2, "Group name %s for user %s not found in system\n", GName, UName);
    return FAILURE;
  }
  if (strcmp(GName, SysGName) != 0) {
    KLOG(5, fSOCK, klTRACE2,
         "Munge Cred Group name %s for user %s in kuvo does not match group name %s found in "
         "system\n",
         GName, UName, SysGName);
    return FAILURE;
  }

  char *GIDText = __IdAfter(GBlank);
  if (GIDText == nullptr) {
    KLOG(5, fSOCK, klTRACE2, "malformed GID  %s for user %s, missing right paren\n",
         (GBlank[1] != '\0') ? GBlank + 1 : "", UName);
    return FAILURE;
  }
  int SysGID = KUGIDFromUser(-1, UName, nullptr);
  if (SysGID < 0) {
    KLOG(5, fSOCK, klTRACE2, "GID  %s for user %s was not found in system\n", GIDText, UName);
    return FAILURE;
  }
  if (!__IdEquals(GIDText, SysGID)) {
    KLOG(5, fSOCK, klTRACE2,
         "UnMunge Cred GID %s for user %s in kuvo does not match the gid %d found in system\n",
         GIDText, UName, SysGID);
    return FAILURE;
  }
  return SUCCESS;
}
