// Accounting commands and saved charges (see include/KAMCharge.h).
#include "KAMCharge.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <cctype>
#include <memory>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <json/json.h>

#include "KAMPool.h"
#include "KAMResponse.h"
#include "KFU.h"
#include "KDocValue.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- commands

extern char **environ;

// The server's environment as a spawn list (entries separated by 0x1E): accounting programs
// are the administrator's and take their settings from it, as they would from a shell. Read
// only: the server never changes its environment once threads run.
static std::string __KAMServerEnv()
{
  // The result is one flat string, for example "A=1", the separator, then "B=2", with no separator
  // at either end.
  std::string Env;
  for (char **E = environ; E != nullptr && *E != nullptr; E++) {
    // An entry that holds the separator byte itself would be split into two by the reader of the
    // list, so it is left out, as is an entry with no "=".
    if (strchr(*E, '=') == nullptr || strchr(*E, '\x1e') != nullptr)
      continue;
    if (!Env.empty())
      Env += '\x1e';
    Env += *E;
  }
  return Env;
}

// Returns SUCCESS only when the program ran and ended with a status from 0 to 19. Output is
// appended to, so text the caller already holds there stays. Error is replaced when the program
// could not be run or finished, but appended to with the child's error text when it ran to its
// end.
int KAMRunCommand(const std::string &Command, const std::string &Input, long Timeout,
                  std::string &Output, std::string &Error, int *Status)
{
  // Status is optional: the local variable takes its place, so the code below can write through
  // the pointer without testing it.
  int LStatus = 0;
  if (Status == nullptr)
    Status = &LStatus;
  if (Command.empty()) {
    Error = "A command must be specified.";
    *Status = 99;
    return FAILURE;
  }
  if (Timeout < 0) {
    Error = "Timeout must be non-negative";
    *Status = 72;
    return FAILURE;
  }

  // The words of the configured command become the argument vector; no shell sees them.
  std::vector<char> Buf(Command.begin(), Command.end());
  // The tokenizer is given a writable C string, so it works on this terminated copy and Command
  // stays intact for the error messages.
  Buf.push_back('\0');
  std::vector<std::string> Words;
  char *Ptr = nullptr;
  for (char *W = KUStrTokEPlus(Buf.data(), " \t\n", &Ptr); W != nullptr;
       W = KUStrTokEPlus(nullptr, " \t\n", &Ptr))
    Words.emplace_back(W);
  // A command made only of blanks passes the empty test above but yields no words, so it is caught
  // here. KSPAWN_MAXARGS words or more are refused in the same way.
  if (Words.empty() || Words.size() >= KSPAWN_MAXARGS) {
    Error = "A command must be specified.";
    *Status = 99;
    return FAILURE;
  }
  // ArgV holds only what follows the program name: "prog -v x" gives "-v", "x" and the closing
  // null, while Words[0] is passed separately. The pointers refer into Words, which must not
  // change until the spawn call has returned.
  std::vector<const char *> ArgV;
  for (size_t I = 1; I < Words.size(); I++)
    ArgV.push_back(Words[I].c_str());
  ArgV.push_back(nullptr);
  kspawnopt_t Opt;
  Opt.ArgV = ArgV.data();
  Opt.EnvIsTrusted = TRUE;

  char *Out = nullptr, *Err = nullptr;
  int SC = 0;
  char EMsg[KMAX_LINE] = "";
  // A time limit of 0 would mean "do not wait": give the program at least one second.
  const long LimitMs = ((Timeout > 0) ? Timeout : 1) * 1000L;
  // Env must live until the spawn call returns, because only its character pointer is passed.
  const std::string Env = __KAMServerEnv();
  const int RC = KUSpawnChild(Words[0].c_str(), Words[0].c_str(), nullptr, nullptr, -1, -1,
                              nullptr, Env.empty() ? nullptr : Env.c_str(), nullptr, nullptr,
                              Input.c_str(), nullptr, &Out,
                              &Err, nullptr, &SC, LimitMs, 0, nullptr, kxoNONE, FALSE, FALSE,
                              EMsg, &Opt);
  // Done before RC is looked at, so what the program printed before a timeout or other failure
  // still reaches the caller.
  if (Out != nullptr)
    Output += Out;
  KUFree(&Out);
  std::string ChildErr = (Err != nullptr) ? Err : "";
  KUFree(&Err);

  // FAILURE here concerns running the program, not its exit status. SC tells apart a child killed
  // at the time limit, a child that was lost, and a program that could not be run.
  if (RC == FAILURE) {
    if (SC == KSPAWN_SC_KILLED) {
      Error = "Child command (" + Command + ") timed out: " + EMsg + ")" + ChildErr;
      *Status = 23;
    } else if (SC == KSPAWN_SC_LOST) {
      Error = "Child command (" + Command + ") was lost: " + EMsg + ")" + ChildErr;
      *Status = 99;
    } else {
      Error = std::string("'") + Words[0] + "' cannot be run: " + EMsg + "\n" + ChildErr;
    }
    return FAILURE;
  }
  Error += ChildErr;
  // The exit status as a signed byte: 128 to 255 count as negative.
  *Status = static_cast<signed char>(SC & 0xff);
  // An exit status of 19 is a success and 20 a failure. 200 becomes 200 - 256 = -56, also a
  // failure. *Status keeps the number either way, so the caller can tell the cases apart.
  return (*Status >= 0 && *Status <= 19) ? SUCCESS : FAILURE;
}

// -- saved charges

std::string KAMFailedChargeName(KXMLOTypeEnum OType, const char *OName, KAMActionEnum Action)
{
  (void)Action; // one file per object: a later failure of the same job replaces the earlier one
  // The range test guards the KXO table: a type outside it gets the prefix "obj" instead of
  // reading past the array.
  std::string Name = (OType > kxoNONE && OType < kxoLAST) ? KXO[OType] : "obj";
  Name += '.';
  // The name is kept as it is where it is a plain file name component; a "/", a control
  // character, a "%" or a dot that would make ".." is written as "%XX", so no name reaches
  // outside the directory and two names never give one file.
  const char *P = (OName != nullptr) ? OName : "";
  // With this loop "a/b" becomes "a%2Fb" and "a..b" becomes "a%2E%2Eb", while "a.b" is unchanged.
  // "%" must be encoded as well, or a name that really contains "%2F" would collide with one that
  // contains "/".
  for (size_t I = 0; P[I] != '\0'; I++) {
    const unsigned char C = static_cast<unsigned char>(P[I]);
    // Looks at both neighbours so that each dot of a run is encoded. Reading P[I + 1] stays in
    // bounds, since at the last character it is the terminating null.
    const bool DoubleDot = (C == '.' && (P[I + 1] == '.' || (I > 0 && P[I - 1] == '.')));
    if (C <= 0x20 || C == 0x7f || C == '/' || C == '%' || DoubleDot) {
      char Hex[4];
      snprintf(Hex, sizeof(Hex), "%%%02X", C);
      Name += Hex;
    } else {
      Name += static_cast<char>(C);
    }
  }
  return Name;
}

// Creates Dir (mode 0700) when missing and checks it: a directory, not a link, owned by the
// server's user, closed to group and others.
static int __AMCheckDir(const std::string &Dir, char *Msg)
{
  // An existing entry is no error at this point, as the checks below decide whether it is
  // acceptable. mkdir makes a single level, so the parent has to exist already.
  if (mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) {
    snprintf(Msg, KMAX_LINE, "Unable to create charge directory %s: %s", Dir.c_str(),
             strerror(errno));
    KLOG(0, fAM, klALERT, "%s\n", Msg);
    return FAILURE;
  }
  struct stat St;
  const char *Why = nullptr;
  // lstat looks at the entry itself. stat would follow a symbolic link and report on its target,
  // and the link test could never match.
  if (lstat(Dir.c_str(), &St) != 0)
    Why = "cannot be read";
  else if (S_ISLNK(St.st_mode))
    Why = "is a symbolic link";
  else if (!S_ISDIR(St.st_mode))
    Why = "is not a directory";
  else if (St.st_uid != geteuid())
    Why = "is owned by another user";
  else if ((St.st_mode & 077) != 0)
    Why = "is open to group or others";
  if (Why != nullptr) {
    // Nothing is repaired here: a directory of mode 0750, for instance, is refused (0750 & 077 is
    // 050) until someone changes it.
    snprintf(Msg, KMAX_LINE, "Charge directory %s %s; refused", Dir.c_str(), Why);
    KLOG(0, fAM, klALERT, "%s\n", Msg);
    return FAILURE;
  }
  return SUCCESS;
}

// Gives the directory for charges still to be retried or for those given up, creating it when
// needed. Msg may be null, otherwise it must hold KMAX_LINE characters. Dir is meaningful only on
// SUCCESS, as it is set before its own check.
int KAMChargeDir(bool Retrying, std::string &Dir, char *Msg)
{
  char LMsg[KMAX_LINE];
  if (Msg == nullptr)
    Msg = LMsg;
  Msg[0] = '\0';
  if (KSched.SpoolDir[0] == '\0') {
    snprintf(Msg, KMAX_LINE, "No spool directory for saved charges");
    return FAILURE;
  }
  // Trailing slashes are dropped, so "/x/spool//" leads to "/x/spool/am". A lone "/" is kept.
  std::string Spool = KSched.SpoolDir;
  while (Spool.size() > 1 && Spool.back() == '/')
    Spool.pop_back();
  const std::string AM = Spool + "/am";
  // The parent comes first, both because the subdirectory cannot be made without it and because a
  // parent open to others would let them swap the subdirectory.
  if (__AMCheckDir(AM, Msg) == FAILURE)
    return FAILURE;
  Dir = AM + (Retrying ? "/retrying" : "/failed");
  return __AMCheckDir(Dir, Msg);
}

// Accepts a single plain file name of 1 to 255 bytes. Refusing a leading dot covers "." and "..",
// and refusing "/" keeps the joined path inside the charge directory.
static bool __AMSafeName(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0' || Name[0] == '-' || Name[0] == '.' ||
      strlen(Name) >= 256)
    return false;
  // The cast matters where char is signed: without it, bytes from 0x80 up would be negative,
  // compare below the space and be refused.
  for (const char *P = Name; *P != '\0'; P++)
    if (*P == '/' || static_cast<unsigned char>(*P) < ' ' || *P == 127)
      return false;
  return true;
}

// RemainingRetries picks the place: above 0 the charge goes to "retrying", at 0 to "failed". The
// result is FAILURE when the file could not be written, and callers rely on that before they
// remove another copy.
int KAMWriteFailedChargeFile(const char *FileName, KAMActionEnum Action,
                             const std::string &RequestString, const char *Message,
                             int RemainingRetries, char *Msg)
{
  char LMsg[KMAX_LINE];
  if (Msg == nullptr)
    Msg = LMsg;
  Msg[0] = '\0';
  if (!__AMSafeName(FileName) || RequestString.empty() || Message == nullptr ||
      RemainingRetries < 0) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(__func__));
    snprintf(Msg, KMAX_LINE, "Invalid parameter value in %s", __func__);
    return FAILURE;
  }

  Json::Value V(Json::objectValue);
  // An action outside the table is left out of the file. KAMReadFailedChargeFile then leaves its
  // caller's value alone, which the retry pass presets to kamactNONE.
  if (Action > kamactNONE && Action < kamactLAST)
    V["action"] = KAMAction[Action];
  V["request"] = RequestString;
  if (RemainingRetries > 0)
    V["retries-remaining"] = RemainingRetries;
  V["message"] = Message;
  Json::StreamWriterBuilder B;
  B["indentation"] = "";
  // The text is built before the directory is checked, so that the log entry below has it even
  // when no directory can be used.
  const std::string Text = Json::writeString(B, V);

  std::string Dir;
  int RC = KAMChargeDir(RemainingRetries > 0, Dir, Msg);
  if (RC == SUCCESS) {
    std::string Path = Dir + "/" + FileName;
    int Err = 0;
    // The size is tested first because KFUCreate takes it as an int, and the cast must not
    // overflow.
    if (Text.size() > 0x7fffffffUL ||
        KFUCreate(Path.data(), nullptr, Text.data(), static_cast<int>(Text.size()), 0600, -1, -1,
                  FALSE, &Err) == FAILURE) {
      snprintf(Msg, KMAX_LINE, "Unable to create charge failure file %.900s", Path.c_str());
      RC = FAILURE;
    }
  }
  if (RC == FAILURE) {
    // The charge must not vanish: keep it whole in the log for the administrator.
    KLOG(0, fAM, klALERT, "%s; unsaved charge (%s): %s\n", Msg,
         (Action > kamactNONE && Action < kamactLAST) ? KAMAction[Action] : "NONE",
         Text.c_str());
  }
  return RC;
}

// Each output is set only when its key is present with the right type, so callers must preset
// their defaults. Action, Message and RemainingRetries may be null. A Message buffer needs
// KMAX_LINE characters.
int KAMReadFailedChargeFile(const char *FileName, KAMActionEnum *Action,
                            std::string &RequestString, char *Message, int *RemainingRetries,
                            char *Msg, bool Retrying)
{
  char LMsg[KMAX_LINE];
  if (Msg == nullptr)
    Msg = LMsg;
  Msg[0] = '\0';
  if (!__AMSafeName(FileName)) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(__func__));
    snprintf(Msg, KMAX_LINE, "Invalid parameter value in %s", __func__);
    return FAILURE;
  }
  std::string Dir;
  if (KAMChargeDir(Retrying, Dir, Msg) == FAILURE)
    return FAILURE;
  const std::string Path = Dir + "/" + FileName;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int Size = 0;
  char *Text = KFULoadStateFile(Path.c_str(), 0, &Size, EMsg, &SC);
  if (Text == nullptr) {
    snprintf(Msg, KMAX_LINE, "Unable to open charge retry file '%.900s' for reading", Path.c_str());
    KLOG(1, fAM, klWARNING, "%s: %s\n", Msg, EMsg);
    return FAILURE;
  }
  Json::Value V;
  // The depth-bounded reader: a damaged file is refused, never thrown over.
  const bool Parsed = KJsonFromString(Text, V) == SUCCESS && V.isObject();
  // Text is freed on both paths, before the result is tested. V holds its own copies of the
  // strings.
  KUFree(&Text);
  if (!Parsed) {
    snprintf(Msg, KMAX_LINE, "Unable to parse charge file '%.900s' contents into JSON object",
             FileName);
    KLOG(1, fAM, klWARNING, "%s\n", Msg);
    return FAILURE;
  }
  // Once an action string is present, the value is reset first, so a name that matches nothing in
  // the table ends as kamactNONE and not as the caller's old value. Case is ignored.
  if (Action != nullptr && V["action"].isString()) {
    *Action = kamactNONE;
    const std::string A = V["action"].asString();
    for (int I = kamactNONE + 1; I < kamactLAST; I++)
      if (strcasecmp(A.c_str(), KAMAction[I]) == 0)
        *Action = static_cast<KAMActionEnum>(I);
  }
  if (V["request"].isString())
    RequestString = V["request"].asString();
  if (Message != nullptr && V["message"].isString())
    KUStrCpy(Message, V["message"].asString().c_str(), KMAX_LINE);
  if (RemainingRetries != nullptr && V["retries-remaining"].isInt())
    *RemainingRetries = V["retries-remaining"].asInt();
  return SUCCESS;
}

// -- the retry pass

// Moves a saved charge to "am/failed" with Message: written there first, then removed here.
static void __AMCGiveUp(const std::string &Dir, const char *Name, KAMActionEnum Action,
                        const std::string &Request, const std::string &Message)
{
  char Msg[KMAX_LINE] = "";
  // A count of 0 is what sends the file to "failed" and out of later passes.
  if (KAMWriteFailedChargeFile(Name, Action, Request, Message.c_str(), 0, Msg) == FAILURE)
    return; // kept in "am/retrying" (and logged whole) rather than lost
  if (unlink((Dir + "/" + Name).c_str()) != 0)
    KLOG(1, fAM, klWARNING, "Unable to remove retry failure file '%s'\n", Name);
}

// One pass over the saved charges. Returns the number of sends tried, whether or not they
// succeeded. A file that cannot be read is skipped and stays where it is.
int KAMChargeRetryPass(long Now)
{
  // The retry thread reads the published settings, never KAM itself.
  const auto Set = KAMSettingsGet();
  if (KAMStateGet() != krmsActive && Set->RetryChargesOnlyIfAMIsUp)
    return 0;
  std::string Dir;
  char Msg[KMAX_LINE] = "";
  if (KAMChargeDir(true, Dir, Msg) == FAILURE)
    return 0;
  DIR *D = opendir(Dir.c_str());
  if (D == nullptr) {
    KLOG(1, fAM, klWARNING, "Unable to open directory '%s' for retry of failed charges\n",
         Dir.c_str());
    return 0;
  }
  // All names are collected before any work starts, because the loop below removes and rewrites
  // files in this same directory, and readdir need not give a steady listing while that happens.
  std::vector<std::string> Names;
  while (const dirent *E = readdir(D))
    if (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0)
      Names.emplace_back(E->d_name);
  closedir(D);

  int Sent = 0;
  for (const std::string &Name : Names) {
    struct stat St;
    if (lstat((Dir + "/" + Name).c_str(), &St) != 0) {
      KLOG(1, fAM, klWARNING, "Unable to determine modify time for file '%s'\n", Name.c_str());
      continue;
    }
    // The age comes from the modification time. With a period of 300, a file written at 1000 is
    // passed over at 1200 and tried from 1300 on. Rewriting a file after a failed send starts its
    // wait again.
    if (Now - static_cast<long>(St.st_mtime) < Set->ChargeRetryPeriod)
      continue;
    KAMActionEnum Action = kamactNONE;
    std::string Request;
    char Message[KMAX_LINE] = "";
    // A file without a count is worth one attempt: with 1 left, a connection failure below ends
    // the retries.
    int Retries = 1;
    if (KAMReadFailedChargeFile(Name.c_str(), &Action, Request, Message, &Retries, Msg) ==
        FAILURE)
      continue;
    if (Action <= kamactNONE || Action >= kamactLAST || Request.empty()) {
      char Why[KMAX_LINE];
      snprintf(Why, sizeof(Why), "Missing or invalid action in retry file '%s'\n", Name.c_str());
      KLOG(1, fAM, klWARNING, "%s", Why);
      // KAMWriteFailedChargeFile refuses an empty request, so a minimal one is put in its place.
      // Otherwise the file could not be moved and would come up again in later passes.
      __AMCGiveUp(Dir, Name.c_str(), Action, Request.empty() ? std::string("<Request/>") : Request,
                  Why);
      KLOG(1, fAM, klWARNING, "Charge retry for %s failed due to invalid action. End of retries.\n",
           Name.c_str());
      continue;
    }
    // The pause falls between sends only: not before the first one, and not for files skipped
    // above, since they do not raise Sent.
    if (Sent > 0 && Set->ChargeRetryRate > 0)
      sleep(static_cast<unsigned>(Set->ChargeRetryRate));
    std::string Why;
    const int Decade = KAMChargeRetrySend(Action, Request, Why);
    Sent++;
    // The same bound as in KAMRunCommand: up to 19 counts as success, and the saved file is no
    // longer needed.
    if (Decade <= 19) {
      if (unlink((Dir + "/" + Name).c_str()) != 0)
        KLOG(1, fAM, klWARNING, "Unable to remove retry failure file '%s'\n", Name.c_str());
      KLOG(3, fAM, klINFO, "Charge retry for %s was successful.\n", Name.c_str());
    } else if ((Decade == ks3cNetwork || Decade == ks3cConnection) && Retries >= 2) {
      // Retries - 1 is at least 1 here, so the file is written to "retrying" again under its own
      // name. A charge saved with 3 is sent with 3, 2 and 1 left, and a third connection failure
      // moves it to "failed".
      KAMWriteFailedChargeFile(Name.c_str(), Action, Request, Why.c_str(), Retries - 1, Msg);
      KLOG(3, fAM, klINFO,
           "Charge retry for %s failed with a connection failure. Trying again later.\n",
           Name.c_str());
    } else {
      // Reached by a failure of another kind, whatever the count, and by a connection failure on
      // the last attempt. Why goes into the file as its message.
      __AMCGiveUp(Dir, Name.c_str(), Action, Request, Why);
      KLOG(1, fAM, klWARNING,
           "Charge retry for %s failed with a non-connection failure. End of retries.\n",
           Name.c_str());
    }
  }
  return Sent;
}
