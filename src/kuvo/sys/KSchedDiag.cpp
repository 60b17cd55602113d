// The scheduler's diagnostics report (see include/KSchedDiag.h).
#include "KSchedDiag.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KBusDir.h"
#include "KCSum.h"
#include "KCfgLoad.h"
#include "KFU.h"
#include "KMB.h"
#include "KMongo.h"
#include "KOS.h"
#include "KSysArgs.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUPrio.h"
#include "KUTime.h"
#include "KUTimer.h"
#include "KSimDir.h"
#include "KString.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Returns a string of its own, so several durations can appear in one format call without sharing
// a buffer; each temporary lives until that call has ended.
std::string __Dur(long Seconds)
{
  char B[64];
  KULToTString(Seconds, B);
  return B;
}

// A null table, a negative index or a null entry gives an empty text, which can go straight to a
// %s. The upper end is not checked, so Index must lie within the table.
const char *__Name(const char *const *Table, int Index)
{
  return (Table != nullptr && Index >= 0 && Table[Index] != nullptr) ? Table[Index] : "";
}

// "on", "off" or "invalid": encryption of the message bus as far as its key allows.
const char *__Encryption()
{
  // The key outweighs the switch: with an unusable key the answer is "invalid" whether or not
  // encryption was asked for, and "off" means that the key is good but encryption is not enabled.
  if (encryptData && validKey)
    return "on";
  return validKey ? "off" : "invalid";
}

// The result points into V, so V must outlive its use; a temporary string may be passed only
// within the same expression.
const char *__OrUnknown(const std::string &V)
{
  return V.empty() ? "unknown" : V.c_str();
}

// Percentage of the total spent in one phase: 250 of 1000 gives 25.0. Callers must first check
// that the total is not zero.
double __Share(const long *Load, int Phase)
{
  return (double)Load[Phase] * 100.0 / (double)Load[kschpTotal];
}

// Joins at most Max names with commas and leaves no sign that the rest was dropped: "a", "b", "c"
// with a Max of 2 gives "a,b".
std::string __Join(const std::vector<std::string> &Names, size_t Max)
{
  std::string Out;
  for (size_t I = 0; I < Names.size() && I < Max; I++) {
    if (I > 0)
      Out += ",";
    Out += Names[I];
  }
  return Out;
}

// The node list ends at a null entry instead of carrying a count. Copying stops at Max, so a long
// list is not copied in full just to be cut by __Join.
std::string __JoinNodes(const klr_t &L, size_t Max)
{
  std::vector<std::string> Names;
  for (size_t I = 0; L.List != nullptr && L.List[I] != nullptr && I < Max; I++)
    Names.emplace_back(L.List[I]);
  return __Join(Names, Max);
}

// A list that exists but starts with its null end counts as empty, so __Filters writes no line for
// it.
bool __HasNodes(const klr_t &L)
{
  return L.List != nullptr && L.List[0] != nullptr;
}

// -- the XML form

int __ToXML(const ksched_t *S, kxml_t *RE)
{
  // The element is built on its own and attached to RE at the very end, so a failed attachment
  // leaves RE without a half-used child and E can be destroyed here.
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "sched") == FAILURE)
    return FAILURE;
  KXMLSetAttr(E, "STATE", __Name(KSchedState, S->State), kdfString);

  // A total of zero means that there is no load to divide by, and the share attributes are then
  // left out.
  if (S->Load24HD[kschpTotal] != 0) {
    const struct {
      const char *Attr;
      int Phase;
    } Shares[] = {{"sched", kschpSched},
                  {"rmload", kschpRMLoad},
                  {"rmprocess", kschpRMProcess},
                  {"rmaction", kschpRMAction},
                  {"ui", kschpUI}};
    for (const auto &Sh : Shares) {
      char B[64];
      snprintf(B, sizeof(B), "%.2f%%", __Share(S->Load24HD, Sh.Phase));
      KXMLSetAttr(E, Sh.Attr, B, kdfString);
    }
  }

  kxml_t *V = nullptr;
  KXMLAddChild(E, "Version", nullptr, &V);
  KXMLSetAttr(V, "kuvoversion", S->Version, kdfString);
  KXMLSetAttr(V, "kuvorevision", KBuildDate().getDefaultDateTime(), kdfString);
  KXMLSetAttr(V, "kuvobuilddate", KBuildDate().getXSDDateTime(), kdfString);
  KXMLSetAttr(V, "kuvochangeset", S->Changeset, kdfString);

  // Takes the value by reference because the returned pointer may point into it; here the values
  // are fields of S, which outlive the call.
  auto OrNotSet = [](const std::string &Val) { return Val.empty() ? "NOTSET" : Val.c_str(); };
  kxml_t *M = nullptr;
  KXMLAddChild(E, "Mongo", nullptr, &M);
  KXMLSetAttr(M, "server", OrNotSet(S->MongoServer), kdfString);
  KXMLSetAttr(M, "replicasetName", OrNotSet(S->MongoReplicaSetName), kdfString);
  KXMLSetAttr(M, "sslMode", S->MongoSSLMode.empty() ? "disabled" : S->MongoSSLMode.c_str(),
              kdfString);
  KXMLSetAttr(M, "sslCAFile", OrNotSet(S->MongoSSLCAFile), kdfString);
  // Tells just whether both the user and the password are set, so neither value gets into the
  // report.
  KXMLSetAttr(M, "credentialsSet",
              (!S->MongoUser.empty() && !S->MongoPassword.empty()) ? "TRUE" : "FALSE", kdfString);
  KXMLSetAttr(M, "connectionStatus", kuvoMongoConnection.ConnectionIsDown() ? "down" : "up",
              kdfString);
  if (!S->MongoServer.empty())
    KXMLSetAttr(M, "refusedWrites", std::to_string(kuvoMongoConnection.Refused()).c_str(),
                kdfString);

  kxml_t *Z = nullptr;
  KXMLAddChild(E, "ZMQ", nullptr, &Z);
  KXMLSetAttr(Z, "encryption", __Encryption(), kdfString);
  auto Bound = [](bool B) { return B ? "true" : "false"; };
  // C is reused for each child of the bus element in turn: the attributes of one child must be set
  // before the next KXMLAddChild moves the pointer on.
  kxml_t *C = nullptr;
  KXMLAddChild(Z, "KWS", nullptr, &C);
  KXMLSetAttr(C, "port", S->MessageQueuePort.c_str(), kdfString);
  KXMLSetAttr(C, "bound", Bound(zmqKwsPipeline), kdfString);
  KXMLAddChild(Z, "Diag", nullptr, &C);
  KXMLSetAttr(C, "port", S->MessageDiagPort.c_str(), kdfString);
  KXMLSetAttr(C, "bound", Bound(zmqDiagPipeline), kdfString);
  KXMLAddChild(Z, "Pellune", nullptr, &C);
  KXMLSetAttr(C, "endpoint", S->PelluneEndPoint.c_str(), kdfString);
  KXMLSetAttr(C, "host", S->PelluneKuvoHost.c_str(), kdfString);
  KXMLSetAttr(C, "port", S->PelluneKuvoPort.c_str(), kdfString);
  KXMLSetAttr(C, "reliabilityPort", S->PelluneKuvoReliabilityPort.c_str(), kdfString);
  KXMLSetAttr(C, "storeDir", S->PelluneStoreDir.c_str(), kdfString);
  // A size that is not positive is left out of the XML; the text form prints the number as it is.
  if (S->PelluneStoreSize > 0)
    KXMLSetAttr(C, "storeSize", &S->PelluneStoreSize, kdfInt);
  KXMLSetAttr(C, "bound", Bound(zmqPelluneBound), kdfString);

  if (S->AltServerHost[0] != '\0')
    KXMLSetAttr(E, "HAServerHost", S->AltServerHost, kdfString);

  if (KXMLAddE(RE, E) == FAILURE) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  return SUCCESS;
}

// -- the text form, in the order of the report

void __Identity(const ksched_t *S, std::string &Out, bool Verbose)
{
  // The fallback's name is shown when file-lock HA is on, a fallback is configured and the primary
  // host is not this machine. The host lookup comes last, so it is skipped when the first two
  // tests already decide.
  const char *Host = S->ServerHost;
  if (bmisset(&S->Flags, kschedfFileLockHA) && S->AltServerHost[0] != '\0' &&
      KOSHostIsLocal(S->ServerHost, TRUE) == FALSE)
    Host = S->AltServerHost;
  KStringAppendF(Out, "Kuvo Server '%s' running on %.127s:%d  (Mode: %s)\n", S->Name, Host, S->ServerPort,
        __Name(KSchedMode, S->Mode));
  KStringAppendF(Out, "  Version: %s  (revision %s, changeset %s)\n", S->Version,
        KBuildDate().getDefaultDateTime(), S->Changeset);
  KStringAppendF(Out, "  Build date: %s\n", KBuildDate().getHumanReadableDateTime());
  if (Verbose) {
    const char *Info = KSysShowBuildInfo();
    KStringAppendF(Out, "  Build Info:  %s\n", (Info != nullptr) ? Info : "");
    KStringAppendF(Out, "  Process Info:  pid:%d uid:%d euid:%d gid:%d egid:%d\n", S->PID, (int)getuid(),
          (int)geteuid(), (int)getgid(), (int)getegid());
  }
  // Written when the creation time of a UI child is set. It shows the id of the process making the
  // report, and the cache age is the distance to S->Time: 1000 - 940 gives 60 seconds.
  if (S->UIChildCTime != 0)
    KStringAppendF(Out, "  UI Process Info:  pid: %d  cache age: %ld seconds\n", (int)getpid(),
          S->Time - S->UIChildCTime);
  if (Verbose) {
    // Directory and file name are joined as they stand, with no slash added, so LogDir has to end
    // in one.
    std::string Log = std::string(S->LogDir) + S->LogFile;
    if (KSchedDiagDirFileAccess(Log.c_str()) == FAILURE)
      KStringAppendF(Out,
            "  ALERT:  Kuvo cannot access Log File '%s' - check directory and file permissions\n",
            Log.c_str());
    // The directory itself is tested here, because statistics files are created inside it.
    if (KSchedDiagDirFileAccess(KStat.StatDir) == FAILURE)
      KStringAppendF(Out, "  ALERT:  Kuvo cannot access Stats Dir '%s' - check directory permissions\n",
            KStat.StatDir);
  }
}

void __Connections(const ksched_t *S, std::string &Out)
{
  if (!S->MongoServer.empty()) {
    // The state is read once, so that the opening words and the "is up" or "is down" further along
    // the same line agree even if the connection changes meanwhile.
    const bool Down = kuvoMongoConnection.ConnectionIsDown();
    Out += Down ? "  ALERT:  Mongo connection (" : "  Mongo connection (";
    Out += S->MongoServer;
    Out += " [replicaset: ";
    Out += S->MongoReplicaSetName.empty() ? "not set" : S->MongoReplicaSetName;
    Out += "]";
    Out += Down ? ") is down (" : ") is up (";
    Out += "credentials are ";
    Out += (!S->MongoUser.empty() && !S->MongoPassword.empty()) ? "set" : "not set";
    Out += S->MongoSSLMode.empty() ? " and SSL is disabled" : " and SSL is enabled";
    Out += ")\n";
    // Writes and removals the store refused are otherwise only in the log (once a minute).
    if (const long Refused = kuvoMongoConnection.Refused(); Refused > 0)
      KStringAppendF(Out, "  ALERT:  Mongo store refused %ld writes and removals since start\n",
                     Refused);
  }

  // The rows refer to the port strings of S without copying them. Both sockets go through the same
  // three outcomes: not configured, failed to bind, or bound.
  const struct {
    bool Bound;
    const std::string &Port;
    const char *BoundText, *FailText;
  } Sockets[] = {
    {zmqKwsPipeline, S->MessageQueuePort, "  ZeroMQ KWS connection is bound on port ",
     "  ALERT:  ZeroMQ connection to KWS was unable to bind on port "},
    {zmqDiagPipeline, S->MessageDiagPort, "  ZeroMQ diagnostics connection is bound on port ",
     "  ALERT:  ZeroMQ connection to diagnostics was unable to bind on port "},
  };
  for (const auto &K : Sockets) {
    if (!K.Bound && !S->MessageQueueConfigured) {
      // Nothing was asked of the bus: nothing failed.
      Out += "  message bus not configured\n";
      // Leaves the loop rather than going on to the next socket, so the line about the missing
      // configuration appears once and not per socket.
      break;
    }
    if (!K.Bound) {
      Out += K.FailText;
      Out += __OrUnknown(K.Port);
      Out += "\n";
      continue;
    }
    Out += K.BoundText;
    Out += __OrUnknown(K.Port);
    Out += " (encryption is ";
    Out += __Encryption();
    Out += ")\n";
    // A bound socket can still have an unusable key, so the hint about the key follows the line
    // that reports the binding.
    if (strcmp(__Encryption(), "invalid") == 0)
      Out += "  ALERT:  Please make sure MESSAGEQUEUESECRETKEY is the Base64-encoding of a "
             "128-bit key.\n";
  }

  if (!S->PelluneEndPoint.empty()) {
    // Built once for both outcomes. The first piece is made a std::string so that the remaining
    // pieces can be joined with +.
    std::string Where = std::string(__OrUnknown(S->PelluneKuvoPort)) + " (reliability port " +
                        __OrUnknown(S->PelluneKuvoReliabilityPort) + ")" + " on host " +
                        __OrUnknown(S->PelluneKuvoHost) + " using Pellune endpoint " +
                        __OrUnknown(S->PelluneEndPoint);
    if (zmqPelluneBound) {
      Out += "  ZeroMQ Pellune connection is bound on port " + Where + " (encryption is " +
             __Encryption() + ")\n";
      KStringAppendF(Out,
            "  ZeroMQ Pellune reliable message delivery is using store file(s) up to %d MB in "
            "%s\n",
            S->PelluneStoreSize, __OrUnknown(S->PelluneStoreDir));
    } else {
      KStringAppendF(Out,
            "  ALERT:  ZeroMQ connection to Pellune was unable to bind on port %s and store in "
            "%s of size %d MB\n",
            Where.c_str(), __OrUnknown(S->PelluneStoreDir), S->PelluneStoreSize);
    }
  }
}

void __Load(const ksched_t *S, std::string &Out, bool Verbose)
{
  // The list is written into a fixed buffer of 1024 bytes, whose size is passed along as the
  // bound.
  if (Verbose && S->VarList != nullptr) {
    char Buf[1024];
    KULLToString(S->VarList, TRUE, ",", Buf, sizeof(Buf));
    KStringAppendF(Out, "  Variables: %s\n", Buf);
  }

  // Entry 0 is not used for a name, so the list starts at 1. The first name is tested before the
  // heading is written; otherwise an empty table would leave a heading with nothing after it.
  if (Verbose && KGRes.Size > 1 && KGRes.Name != nullptr && KGRes.Name[1][0] != '\0') {
    Out += "  Scheduler FeatureGRes: ";
    for (int G = 1; G < KGRes.Size && KGRes.Name[G][0] != '\0'; G++) {
      // The feature index selects the bit in S->FeatureGRes. Names without a positive index are
      // passed over, so an index of 0 counts as not found.
      const int F = KNodeFeatureGetIndex(KGRes.Name[G], kVerify);
      if (F <= 0)
        continue;
      KStringAppendF(Out, "%s:%s ", KGRes.Name[G], bmisset(&S->FeatureGRes, F) ? "on" : "off");
    }
    Out += "\n";
  }

  // The phases are stored in milliseconds and printed in seconds: 1500 appears as 1.500. An
  // iteration with a total of zero prints neither line.
  const long *L = S->LoadLastIteration;
  if (L[kschpTotal] != 0) {
    KStringAppendF(Out, "  Time(sec) Sched: %.3f  RMLoad: %.3f  RMProcess: %.3f  RMAction: %.3f\n",
          L[kschpSched] / 1000.0, L[kschpRMLoad] / 1000.0, L[kschpRMProcess] / 1000.0,
          L[kschpRMAction] / 1000.0);
    KStringAppendF(Out, "            Triggers: %.3f  User: %.3f  Idle: %.3f Total: %.3f\n",
          L[kschpTriggers] / 1000.0, L[kschpUI] / 1000.0, L[kschpIdle] / 1000.0,
          L[kschpTotal] / 1000.0);
  }
  const struct {
    const long *D;
    const char *Label;
  } Spans[] = {{S->Load5MD, "Load(5m) "}, {S->Load24HD, "Load(24h)"}};
  // Each span is judged by its own total, so the 24-hour lines can appear while the 5-minute ones
  // are missing, and __Share does not divide by zero.
  for (const auto &Sp : Spans) {
    if (Sp.D[kschpTotal] == 0)
      continue;
    KStringAppendF(Out, "  %s Sched: %.2f%%  RMLoad: %.2f%%  RMProcess: %.2f%%  RMAction: %.2f%%\n",
          Sp.Label, __Share(Sp.D, kschpSched), __Share(Sp.D, kschpRMLoad),
          __Share(Sp.D, kschpRMProcess), __Share(Sp.D, kschpRMAction));
    KStringAppendF(Out, "            Triggers: %.2f%%  User: %.2f%%  Idle: %.2f%%\n",
          __Share(Sp.D, kschpTriggers), __Share(Sp.D, kschpUI), __Share(Sp.D, kschpIdle));
  }
}

void __Activity(const ksched_t *S, std::string &Out, bool Verbose)
{
  // No current activity ends the section at once, so the verbose table of counts is left out as
  // well.
  if (S->Activity == kacNONE)
    return;
  // While the activity is UI processing the current line is skipped, but the verbose table below
  // still follows.
  if (S->Activity != kacUIProcess) {
    const bool Msg = !S->ActivityMsg.empty();
    KStringAppendF(Out, "  Current Activity:  %s (Duration: %ld seconds  Count: %d%s%s)\n",
          __Name(KActivity, S->Activity), S->Time - S->ActivityTime,
          S->ActivityCount[S->Activity], Msg ? "  Msg: " : "", Msg ? S->ActivityMsg.c_str() : "");
  }
  if (!Verbose)
    return;
  for (int A = 0; A < kacLAST; A++) {
    if (S->ActivityCount[A] <= 0)
      continue;
    char Label[128];
    // The blanks after the bracket fill the column: the %24.24s below cuts the label to 24
    // characters, so a four-letter name takes 14 of them and 10 blanks follow. Without them the
    // text would be aligned to the right.
    snprintf(Label, sizeof(Label), "Activity[%s]             ", __Name(KActivity, A));
    KStringAppendF(Out, "  %24.24s   Count=%-2d  Duration=%lds\n", Label, S->ActivityCount[A],
          S->ActivityDuration[A]);
  }
}

void __Iterations(const ksched_t *S, std::string &Out, bool Verbose)
{
  // The average divides by the iteration count, so the line waits for the first iteration. The
  // division is in whole seconds: 3600 seconds over 100 iterations gives 36.
  if (S->Iteration > 0)
    KStringAppendF(Out, "  PollInterval: %s  (Avg Sched Interval: %s  Iterations: %d)\n",
          __Dur(S->MaxRMPollInterval).c_str(),
          __Dur((S->Time - S->StartTime) / S->Iteration).c_str(), S->Iteration);
  if (!Verbose)
    return;
  // The counter of the iteration and the running total are added, so a start must not be held in
  // both at once. Iteration + 1 keeps the divisor above zero: 30 starts at Iteration 9 average
  // 3.00.
  const int Starts = S->JobStartPerIterationCounter + S->TotalJobStartCounter;
  KStringAppendF(Out, "  JobStarts: %d  (Avg Starts/Iteration: %.2f  Last Iteration: %d)\n", Starts,
        (double)Starts / (S->Iteration + 1), S->JobStartPerIterationCounter);
  const int Preempts = S->JobPreempteePerIterationCounter + S->TotalJobPreempteeCounter;
  // Unlike the job starts, preemptions get a line only when there were some.
  if (Preempts > 0)
    KStringAppendF(Out, "  JobPreempts: %d  (Avg Preempts/Iteration: %.2f  Last Iteration: %d)\n",
          Preempts, (double)Preempts / (S->Iteration + 1), S->JobPreempteePerIterationCounter);

  const ktrigstats_t &T = S->TrigStats;
  KStringAppendF(Out, "  Hist. Max Number Waiting Client Connections: %d\n", S->HistMaxClientCount);
  Out += "\n";
  KStringAppendF(Out, "  Time spent processing triggers last iteration: %ld (ms)\n",
        T.TimeSpentEvaluatingTriggersLastIteration);
  KStringAppendF(Out, "  Num. triggers evaluated last iteration: %d\n", T.NumTrigEvalsLastIteration);
  KStringAppendF(Out, "  Num. triggers started last iteration: %d\n", T.NumTrigStartsLastIteration);
  KStringAppendF(Out, "  Num. times Kuvo processed triggers last iteration: %d\n",
        T.NumTrigChecksLastIteration);
  KStringAppendF(Out, "  Num. times Kuvo processed ALL triggers last iteration: %d\n",
        T.NumAllTrigsEvaluatedLastIteration);
  KStringAppendF(Out, "  Num. times TrigCheckTime (%ld ms) was violated last iteration: %d\n",
        S->MaxTrigCheckSingleTime, T.NumTrigCheckInterruptsLastIteration);
}

void __Notes(const ksched_t *S, std::string &Out, bool Verbose)
{
  if (K64.Is64 == TRUE)
    Out += "  NOTE:  64-bit mode enabled\n";
  if (bmisset(&S->Flags, kschedfFileLockHA)) {
    if (S->HALockFile[0] != '\0')
      KStringAppendF(Out, "  NOTE:  Running in HA mode (lock file: '%s')\n", S->HALockFile);
    else
      Out += "  NOTE:  Running in non-HA mode\n";
  }
  // Mail counts as enabled when the mail action has a program; the mail domain is shown just for
  // that case, and only in verbose mode.
  const bool Mail = S->Action[kactMail][0] != '\0';
  if (Verbose && Mail && S->DefaultMailDomain[0] != '\0')
    KStringAppendF(Out, "  Mail Domain:  %s\n", S->DefaultMailDomain);
  if (!Mail)
    Out += "  NOTE:  admin mail notification disabled (set MAILPROGRAM to enable)\n";
  Out += (S->UseKeyFile == TRUE) ? "  NOTE:  using .kuvo.key for client authentication\n"
                                 : "  ALERT:  not using .kuvo.key for client authentication\n";

  // In simulation mode the simulator's own report takes this place.
  if (S->Mode == ksmSim) {
    // A fresh bitmap is passed on, carrying nothing but the verbose flag; other client flags do
    // not reach the simulator's report.
    kbitmap_t ClientMode;
    if (Verbose)
      bmset(&ClientMode, kcmVerbose);
    KSimDirDiag(&Out, &ClientMode);
  } else if (KRM[0].Type == krmtNONE)
    Out += "  WARNING:  no resource manager configured - no resource or workload information "
           "will be loaded (use RMCFG)\n";

  if (S->NoJobMigrationMethod == TRUE)
    Out += "  WARNING:  job migration is not available\n"
           "      A job has been submitted with ksub but no valid resource manager\n"
           "      destination exists.  This can be remedied by doing one of the following:\n"
           "      a) run Kuvo as root, b) interface with Globus, c) enable Kuvo peer-to-\n"
           "      peer services, or d) enable other job migration methods as described in\n"
           "      the 'Job Migration' section of the Kuvo Workload Manager Admin Manual.\n";

  // The line is left open after the host name so that the alert can join it; the line break must
  // therefore stay after the test.
  if (S->AltServerHost[0] != '\0') {
    KStringAppendF(Out, "  HA Fallback Server:  %s", S->AltServerHost);
    if (KOSHostIsLocal(S->AltServerHost, TRUE) == TRUE)
      Out += "  ALERT:  primary is DOWN, fallback is active";
    Out += "\n";
  }

  if (!bmisclear(&S->Flags)) {
    std::string Names;
    bmtostring(&S->Flags, KSchedFlags, Names, ",", "");
    KStringAppendF(Out, "  Flags:               %s\n", Names.c_str());
  }

  // The first cause that applies is the one reported: slave mode, then a state restored from the
  // checkpoint, then an administrator's change, and last the bare state. A change at 4400 seen at
  // 5000 has been in force for 600 seconds.
  if (S->State != kssmRunning) {
    if (S->Mode == ksmSlave)
      Out += "  NOTE:  local scheduling disabled (SLAVE mode)\n";
    else if (S->UseCPRestartState == TRUE)
      KStringAppendF(Out, "  NOTE:  scheduling restart state set to %s from checkpoint file\n",
            __Name(KSchedState, S->RestartState));
    else if (!S->StateMAdmin.empty())
      KStringAppendF(Out, "  NOTE:  scheduling state was set to %s by admin %s (in current state for %s)\n",
            __Name(KSchedState, S->State), S->StateMAdmin.c_str(),
            __Dur(S->Time - S->StateMTime).c_str());
    else
      KStringAppendF(Out, "  NOTE:  scheduling state set to %s\n", __Name(KSchedState, S->State));
  }

  // RestartTime is a point in time, and the line shows what remains until then, measured from
  // S->Time.
  if (S->RestartTime != 0)
    KStringAppendF(Out, "  NOTE:  scheduler will restart in %s\n", __Dur(S->RestartTime - S->Time).c_str());
  if (S->SRsvIsActive == TRUE && KUIsGridHead(FALSE) == FALSE)
    Out += "  NOTE:  system reservation blocking all nodes\n";
  // The retry parameter is shown along with the delay, or named as not set, and appears only when
  // there is a delay to report.
  if (S->MaxRsvDelay != 0) {
    KStringAppendF(Out, "  NOTE:  one or more job reservations blocked by system issues (max delay: %s)\n",
          __Dur(S->MaxRsvDelay).c_str());
    if (KPar[0].RsvRetryTime != 0)
      KStringAppendF(Out, "  NOTE:  parameter %s set to %s\n", "RESERVATIONRETRYTIME",
            __Dur((long)KPar[0].RsvRetryTime).c_str());
    else
      KStringAppendF(Out, "  NOTE:  parameter %s not set\n", "RESERVATIONRETRYTIME");
  }
}

void __Filters(const ksched_t *S, std::string &Out)
{
  // A configured table size also limits how many names are listed. Without one, classes stop at
  // 256, while SIZE_MAX lets the user and node lists run to their end.
  const size_t ClassMax = (S->M[kxoClass] > 0) ? (size_t)S->M[kxoClass] : 256;
  const size_t UserMax = (S->M[kxoUser] > 0) ? (size_t)S->M[kxoUser] : SIZE_MAX;
  const size_t NodeMax = (S->M[kxoNode] > 0) ? (size_t)S->M[kxoNode] : SIZE_MAX;
  const struct {
    const std::vector<std::string> &Ignore, &Only;
    size_t Max;
    const char *IgnoreText, *OnlyText;
  } Lists[] = {
    {S->IgnoreClasses, S->SpecClasses, ClassMax, "  NOTE:  ignoring workload from classes ",
     "  NOTE:  only processing workload from classes "},
    {S->IgnoreJobs, S->SpecJobs, 256, "  NOTE:  ignoring jobs ", "  NOTE:  only processing jobs "},
    {S->IgnoreUsers, S->SpecUsers, UserMax, "  NOTE:  ignoring workload from users ",
     "  NOTE:  only processing workload from users "},
  };
  for (const auto &L : Lists) {
    // The ignore list takes precedence: when both lists of a kind are filled, only the ignored
    // names are reported.
    if (!L.Ignore.empty())
      Out += L.IgnoreText + __Join(L.Ignore, L.Max) + "\n";
    else if (!L.Only.empty())
      Out += L.OnlyText + __Join(L.Only, L.Max) + "\n";
  }
  // Nodes are kept in a null-terminated list instead of a vector of strings, so they cannot be a
  // row of the table above, but the same precedence holds.
  if (__HasNodes(S->IgnoreNodes))
    Out += "  NOTE:  ignoring nodes " + __JoinNodes(S->IgnoreNodes, NodeMax) + "\n";
  else if (__HasNodes(S->SpecNodes))
    Out += "  NOTE:  only processing nodes " + __JoinNodes(S->SpecNodes, NodeMax) + "\n";
}

void __Limits(const ksched_t *S, std::string &Out, bool Verbose)
{
  if (Verbose)
    KStringAppendF(Out,
          "\n  Object Specs:        Class=%d  GRes=%d  GMetric=%d  Job=%d  Node=%d  Par=%d  "
          "Range=%d  RM=%d\n",
          S->M[kxoClass], S->M[kxoxGRes], S->M[kxoxGMetric], S->M[kxoJob], S->M[kxoNode],
          S->M[kxoPar], 2048, S->M[kxoRM]);
  else
    Out += "\n\n";

  // One pass over the object types. OFOID names an object that did not fit, and such a type gets
  // the limit message; the others are checked for being close to their limit.
  for (int T = 0; T < kxoLAST; T++) {
    const char *Obj = S->OFOID[T];
    const int Size = S->M[T];
    if (Obj != nullptr) {
      switch (T) {
      case kxoJob:
        KStringAppendF(Out, "  NOTE:  job limit reached (%d) - cannot create %s, increase parameter %s\n",
              Size, Obj, "MAXJOB");
        break;
      case kxoNode:
        KStringAppendF(Out,
              "  NOTE:  node limit reached (%d) - cannot process node %s, increase parameter %s\n",
              Size, Obj, "MAXNODE");
        break;
      case kxoxGRes:
        KStringAppendF(Out, "  NOTE:  %s limit reached (%d) - could not load %s, adjust MAXGRES\n", KXO[T],
              Size, Obj);
        break;
      case kxoxGMetric:
        KStringAppendF(Out, "  NOTE:  %s limit reached (%d) - could not load %s, adjust MAXGMETRIC\n",
              KXO[T], Size, Obj);
        break;
      case kxoxNodeFeature:
        KStringAppendF(Out,
              "  NOTE:  node feature limit reached (%d) - cannot create %s, use 'configure' "
              "option '--with-maxattrs=X' or contact support\n",
              1024, Obj);
        break;
      // The limit shown is the configured JobMaxTaskCount, not the table size that most other
      // cases print.
      case kxoxTasksPerJob:
        KStringAppendF(Out,
              "  NOTE:  %s limit reached (%d) - could not schedule %s, adjust JOBMAXTASKCOUNT\n",
              KXO[T], S->JobMaxTaskCount, Obj);
        break;
      default: {
        // Accounts, groups and users live in tables that grow: their peak is the figure.
        const bool Grows = (T == kxoAcct || T == kxoGroup || T == kxoUser);
        KStringAppendF(Out, "  NOTE:  %s limit reached (%d) - could not load %s\n", KXO[T],
              Grows ? S->Max[T] : Size, Obj);
      }
      }
      // A type that already reported a full table skips the near-capacity check, so it does not
      // get two notes.
      continue;
    }
    // Peak above 90% of the size, compared in integers: Max * 10 > M * 9.
    if (T != kxoSRsv && Size > 0 && (long)S->Max[T] * 10 > (long)Size * 9)
      KStringAppendF(Out, "  NOTE:  %s table has neared capacity - peak usage detected was %d of %d\n",
            KXO[T], std::min(S->Max[T], Size), Size);
  }

  if (!S->JobMaxNodeCountOFOID.empty())
    KStringAppendF(Out, "  NOTE:  %s limit %d reached on job '%s' - increase parameter %s\n",
          "JOBMAXNODECOUNT", S->JobMaxNodeCount, S->JobMaxNodeCountOFOID.c_str(),
          "JOBMAXNODECOUNT");
  // The same integer test above 90%: with 100 connections a peak of 90 gives 900 > 900 and stays
  // silent, while 91 is reported. An unset maximum is not checked.
  if (S->ClientMaxConnections > 0 &&
      (long)S->HistMaxClientCount * 10 > (long)S->ClientMaxConnections * 9)
    KStringAppendF(Out, "  NOTE:  socket table has neared capacity - peak usage detected was %d of %d\n",
          S->HistMaxClientCount, S->ClientMaxConnections);
  if (!S->UIBufferMsg.empty())
    KStringAppendF(Out, "  NOTE:  user interface message buffer limit reached - '%s'\n",
          S->UIBufferMsg.c_str());
  if (!S->UIBadRequestMsg.empty())
    KStringAppendF(Out, "\n  NOTE:  bad client message received from host %s - '%s'\n\n",
          S->UIBadRequestor, S->UIBadRequestMsg.c_str());
}

void __Tail(ksched_t *S, std::string &Out, bool Verbose2)
{
  const kust_t &GS = KPar[0].S;
  // The presence of the statistics array is what marks profiling as enabled.
  if (GS.IStat != nullptr)
    KStringAppendF(Out, "  Message:  profiling enabled (%d of %d samples/%s interval)\n", GS.IStatCount,
          KStat.P.MaxIStatCount, __Dur(KStat.P.IStatDuration).c_str());

  if (S->MB != nullptr) {
    Out += "\nSystem Messages-------\n";
    // The call passes no buffer and uses the text it returns; a null result leaves the heading
    // with nothing below it.
    if (const char *Text = KMBPrintMessages(S->MB, kfmHuman, TRUE, INT_MIN, nullptr, 0))
      Out += Text;
  }

  // Starts as an empty text, so that a memory report which writes nothing adds nothing to the
  // output.
  char Mem[1024] = "";
  KUMemReport(FALSE, Mem, sizeof(Mem));
  if (Mem[0] != '\0') {
    Out += Mem;
    KUMemReport(FALSE, nullptr, 0);
  }

  if (!Verbose2)
    return;
  Out += "\nClient Requests------- (in milliseconds)\n";
  KStringAppendF(Out, "%-12s  %6s  %6s  %8s  %8s  %8s\n", "SERVICE", "COUNT", "FAIL", "QTIME", "PTIME",
        "STIME");
  long Count = 0, Fail = 0;
  double Q = 0, P = 0, ST = 0;
  // The table ends at the first service without a name, or at kcsLAST. Services without requests
  // are skipped, which also keeps the averages below from dividing by zero.
  for (int I = 0; I < kcsLAST && KUI[I].SName != nullptr; I++) {
    const kuistat_t &U = KUIStat[I];
    if (U.Count <= 0)
      continue;
    // Times are summed in microseconds and shown as milliseconds per request: a QTime of 6000 over
    // 3 requests prints 2.000.
    KStringAppendF(Out, "%-12s  %6d  %6d  %8.3f  %8.3f  %8.3f\n", KUI[I].SName, U.Count, U.FCount,
          (double)U.QTime / U.Count / 1000.0, (double)U.PTime / U.Count / 1000.0,
          (double)U.STime / U.Count / 1000.0);
    Count += U.Count;
    Fail += U.FCount;
    // The raw sums are collected, not the averages, so the TOTAL row is weighted by requests: one
    // request of 9000 and three with 3000 together give 12000 / 4 / 1000 = 3.000.
    Q += (double)U.QTime;
    P += (double)U.PTime;
    ST += (double)U.STime;
  }
  // At least 1, so that a report without any requests prints zeros in the TOTAL row instead of
  // dividing by zero.
  const double Div = (double)std::max(Count, 1L);
  KStringAppendF(Out, "%-12s  %6ld  %6ld  %8.3f  %8.3f  %8.3f\n", "TOTAL", Count, Fail, Q / Div / 1000.0,
        P / Div / 1000.0, ST / Div / 1000.0);
  // The rate divides by at least one second, which covers a report made in the same second as the
  // start.
  const long Span = S->Time - S->StartTime;
  KStringAppendF(Out, "\nTotal Time: %ld seconds  (%.2lf requests/sec)\n", Span,
        (double)Count / (double)std::max(Span, 1L));
}

} // namespace

// The configuration lines the last load refused, one warning each (secrets masked).
static void __RefusedLines(std::string &Out)
{
  for (const std::string &L : KCfgRefusedLines())
    KStringAppendF(Out, "  WARNING:  configuration line refused: %s\n", L.c_str());
}

// XML needs RE and ignores String and IFlags; the other formats need String and ignore RE. A
// missing target gives FAILURE before anything is written.
int KSchedDiag(ksched_t *S, kxml_t *RE, std::string *String, KFormatModeEnum DFormat,
               kbitmap_t *IFlags)
{
  if (S == nullptr)
    return FAILURE;
  if (DFormat == kfmXML)
    return (RE != nullptr) ? __ToXML(S, RE) : FAILURE;
  if (String == nullptr)
    return FAILURE;

  // Earlier contents of the caller's string are dropped. The helpers below only append, so the
  // order of their calls is the order of the report.
  String->clear();
  const bool Verbose = IFlags != nullptr && bmisset(IFlags, kcmVerbose);
  // The two levels are separate flags: Verbose2 alone adds the client request table but none of
  // the verbose lines, and null IFlags turns both off.
  const bool Verbose2 = IFlags != nullptr && bmisset(IFlags, kcmVerbose2);
  std::string &Out = *String;
  __Identity(S, Out, Verbose);
  __Connections(S, Out);
  __Load(S, Out, Verbose);
  __Activity(S, Out, Verbose);
  __Iterations(S, Out, Verbose);
  Out += "\n";
  __Notes(S, Out, Verbose);
  __RefusedLines(Out);
  __Filters(S, Out);
  __Limits(S, Out, Verbose);
  __Tail(S, Out, Verbose2);
  return SUCCESS;
}

// Judges write access from the mode bits without opening anything. The real user and group ids are
// compared, and one passing rule is enough: mode 0644 owned by another user fails for a non-root
// process, while 0664 passes if the group is the caller's.
int KSchedDiagDirFileAccess(const char *Path)
{
  int Perm = 0, UID = -1, GID = -1;
  // An empty path or a failed attribute lookup counts as no access, so __Identity raises its alert
  // for a missing log file too.
  if (Path == nullptr || Path[0] == '\0' ||
      KFUGetAttributes(Path, &Perm, nullptr, nullptr, &UID, &GID, nullptr, nullptr) == FAILURE)
    return FAILURE;
  if (getuid() == 0 || (Perm & 002) != 0)
    return SUCCESS;
  if ((uid_t)UID == getuid() && (Perm & 0200) != 0)
    return SUCCESS;
  if ((gid_t)GID == getgid() && (Perm & 020) != 0)
    return SUCCESS;
  return FAILURE;
}
