// The scheduler's share of the configuration listing (see include/KSchedShow.h).
#include "KSchedShow.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "KCfg.h"
#include "KCfgLister.h"
#include "KCfgParam.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KNPrio.h"
#include "KSchedAttr.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The scheduler listing's value forms on top of the shared line writers.
struct Lister : KCfgLister {
  void Int(const char *Name, long V) { Line(Name, std::to_string(V)); }
  // Writes the digits without a leading 0, so a value of 420 is listed as 644. The UMASK row adds
  // its own 0 because its reader needs one.
  void Octal(const char *Name, int V)
  {
    char B[32];
    snprintf(B, sizeof(B), "%o", (unsigned)V);
    Line(Name, B);
  }
  // Format goes straight to snprintf, so it must hold exactly one conversion for a double. Text
  // beyond 63 characters is cut.
  void Double(const char *Name, const char *Format, double V)
  {
    char B[64];
    snprintf(B, sizeof(B), Format, V);
    Line(Name, B);
  }
  void Duration(const char *Name, long V) { Line(Name, Dur(V)); }
  void Bool(const char *Name, kbool_t V) { Line(Name, BoolWord(V)); }
  // Lists the word that Table holds for V. A negative V, one at or past Size, or a null entry
  // gives an empty value instead of a read outside the table. Callers get Size from TableSize.
  void Key(const char *Name, const char *const *Table, int V, int Size)
  {
    Line(Name, (V >= 0 && V < Size && Table[V] != nullptr) ? Table[V] : "");
  }
  // KBool is indexed only with TRUE, NOTSET or FALSE. Any other stored value is listed with the
  // word for FALSE, so a stray number cannot index past the table.
  static const char *BoolWord(kbool_t V)
  {
    return (V == TRUE || V == NOTSET) ? KBool[V] : KBool[FALSE];
  }
};

// When a boolean row is listed: the value test (TRUE, or anything but FALSE) or asked; TRUE
// or verbose; asked only.
enum BoolWhen { bwTrueOrAsked, bwNotFalseOrAsked, bwTrueOrVerbose, bwAsked };

// One row of a boolean block: the keyword, the field to read and the rule for listing it. The
// field is a pointer to member, so a single loop can serve any kbool_t of ksched_t.
struct BoolRow {
  const char *Name;
  kbool_t ksched_t::*Field;
  BoolWhen When;
};

// The rows in order, each a boolean field of S.
void __ShowBools(Lister &L, const ksched_t &S, std::initializer_list<BoolRow> Rows)
{
  for (const BoolRow &R : Rows) {
    kbool_t V = S.*R.Field;
    // Starts as false, so a row whose When matches no case is left out.
    bool Show = false;
    switch (R.When) {
    case bwTrueOrAsked: Show = L.Asked(R.Name, V == TRUE); break;
    // A NOTSET value passes this test as well as TRUE, so the row shows up unless the field is
    // plainly FALSE.
    case bwNotFalseOrAsked: Show = L.Asked(R.Name, V != FALSE); break;
    // This rule hands over no keyword, so asking for the row by name plays no part here, unlike in
    // the other three cases.
    case bwTrueOrVerbose: Show = L.OrVerbose(V == TRUE); break;
    case bwAsked: Show = L.Asked(R.Name, false); break;
    }
    if (Show)
      L.Bool(R.Name, V);
  }
}

// Counts the entries ahead of the closing null, so {"A", "B", nullptr} gives 2. The table must end
// in a null pointer, and Table itself must not be null.
int TableSize(const char *const *Table)
{
  int N = 0;
  while (Table[N] != nullptr)
    N++;
  return N;
}

void __ShowAdmins(Lister &L)
{
  // Slot 0 is a null filler, so that the level number indexes the names and KSched.Admin alike.
  // Levels run from 1 to 5.
  const char *Names[] = {nullptr, "ADMIN1", "ADMIN2", "ADMIN3", "ADMIN4", "ADMIN5"};
  const kadmin_t *A = KSched.Admin;
  for (int Level = 1; Level <= 5; Level++) {
    const char *N = Lister::Shown(Names[Level]);
    if (N == nullptr)
      continue;
    // Each level lists its own users: a line read back replaces the level's list, so a
    // primary administrator repeated on every level would be added to each of them.
    std::string V;
    // The first empty name ends a level's list, so users have to fill the slots from 0 without
    // gaps. The bound is tested first, which keeps a full level from being read past its end.
    for (int U = 0; U < KMAX_ADMINUSERS && A[Level].UName[U][0] != '\0'; U++) {
      if (!V.empty())
        V += " ";
      V += A[Level].UName[U];
    }
    // A level without users gets no line at all, even when its keyword passed the test above.
    if (V.empty())
      continue;
    char Line[KMAX_LINE * 4];
    // The name is padded on the right to KCFG_SHOW_COLUMN characters and the line is added to the
    // output directly, not through Line.
    snprintf(Line, sizeof(Line), "%-*s  %s\n", KCFG_SHOW_COLUMN, N, V.c_str());
    L.Out += Line;
  }
}

void __ShowSubmitHosts(Lister &L)
{
  // With no host configured the line appears only on request, and then with an empty value.
  if (!L.Asked("SUBMITHOSTS", KSched.SubmitHosts[0][0] != '\0'))
    return;
  std::string V = KSched.SubmitHosts[0];
  // Slot 0 is already in V, so each further host brings its own leading space. The first empty
  // slot ends the list.
  for (int I = 1; I < KMAX_SUBMITHOSTS && KSched.SubmitHosts[I][0] != '\0'; I++) {
    V += " ";
    V += KSched.SubmitHosts[I];
  }
  L.Line("SUBMITHOSTS", V);
}

// The names of a node list, and the line of the nodes to consider only (marked "!").
void __ShowNodeLists(Lister &L)
{
  // Joins the names with commas up to the closing null. A null List gives an empty string, and the
  // result is held to KMAX_LINE - 1 characters.
  auto Join = [](const klr_t &R) {
    std::string S;
    for (int I = 0; R.List != nullptr && R.List[I] != nullptr; I++) {
      if (!S.empty())
        S += ",";
      S += R.List[I];
    }
    return S.substr(0, KMAX_LINE - 1);
  };
  std::string Ignore = Join(KSched.IgnoreNodes);
  std::string Spec = Join(KSched.SpecNodes);
  // Both lists share one keyword, so two IGNORENODES lines can appear: with nodes a and b ignored
  // and c in SpecNodes, they carry "a,b" and "!c". An empty list gets no line.
  if (!Ignore.empty())
    L.Line("IGNORENODES", Ignore);
  if (!Spec.empty())
    L.Line("IGNORENODES", "!" + Spec);
}

void __ShowOverrun(Lister &L)
{
  // One value sets both limits when read back: the soft one is listed only where it differs.
  std::string V;
  // A hard limit of -1 with no positive soft limit is written as a single -1. With a positive soft
  // limit the branch below runs and writes both parts.
  if (KSched.JobHMaxOverrun == -1 && KSched.JobSMaxOverrun <= 0) {
    V = "-1";
  } else {
    // The soft limit comes first, followed by a comma. Limits of 600 and 1200 give two durations,
    // while 600 and 600 give just one.
    if (KSched.JobSMaxOverrun != KSched.JobHMaxOverrun)
      V = Lister::Dur(KSched.JobSMaxOverrun) + ",";
    V += Lister::Dur(KSched.JobHMaxOverrun);
  }
  L.Line("JOBMAXOVERRUN", V);
}

} // namespace

// Writes one scheduler record as a single run of NAME=value pairs. The text is appended to String,
// so earlier content stays, whereas KSchedOConfigShow clears its string first. No newline is added
// at the end, which leaves line breaks to the caller.
int KSchedConfigShow(const ksched_t *S, std::string *String)
{
  if (S == nullptr || String == nullptr)
    return FAILURE;
  char Head[KMAX_LINE];
  snprintf(Head, sizeof(Head), "%s[%s]  ", "SCHEDCFG", S->Name);
  *String += Head;

  // The order of this array is the order of the pairs in the output.
  const KSchedAttrEnum Attrs[] = {ksaFBServer, ksaMaxJobID,          ksaMinJobID,
                                  ksaMaxRecordedCJobID, ksaMode, ksaServer};
  for (KSchedAttrEnum A : Attrs) {
    std::string V;
    // An attribute that cannot be turned into text, or whose text is empty, is passed over without
    // an error, so the function still returns SUCCESS.
    if (KSchedAToString(S, A, V, kfmVerbose) == SUCCESS && !V.empty())
      *String += std::string(KSchedAttr[A]) + "=" + V + " ";
  }
  // The one address the server listens on, when the configuration names one.
  if (S->BindAddress[0] != '\0')
    *String += std::string(KSchedAttr[ksaBindAddress]) + "=" + S->BindAddress + " ";
  return SUCCESS;
}

// Lists the global scheduler settings one keyword per line, in a fixed order. Rows written by a
// plain call such as L.Int have no test here; the others pass a value test, or Asked, OrVerbose or
// OrFull, first. Where a listed value is meant to be read back as configuration, its form has to
// suit the reader, which is why some units are converted on the way out.
int KSchedOConfigShow(int PIndex, int VFlag, std::string &String)
{
  KLOG(3, fCONFIG, klTRACE1, "%s(PIndex,VFlag,String)\n", __func__);
  String.clear();
  // L is given String as its output, so lines written through L and text added to String directly
  // come out in the order of the statements.
  Lister L{{PIndex, VFlag != 0, String}};
  // The values come from the live global scheduler, not from an argument. The log level, the
  // facilities, the statistics and the partition delays are taken from klog, KStat and KPar
  // instead.
  const ksched_t &S = KSched;

  // -- log
  // The file the log goes to: the configured name, else the one the server opened by default.
  const char *Log = (S.LogFile[0] != '\0') ? S.LogFile : LogFile;
  // The notice stands ahead of the LOGFILE line, which is still written, then with an empty value.
  if (Log[0] == '\0')
    String += "# NO LOGFILE SPECIFIED\n";
  L.Line("LOGFILE", Log);
  L.Int("LOGFILEMAXSIZE", S.LogFileMaxSize);
  // A depth of 3 is left out unless the listing is verbose, so a missing row means 3.
  if (L.OrVerbose(S.LogFileRollDepth != 3))
    L.Int("LOGFILEROLLDEPTH", S.LogFileRollDepth);
  // Taken from the logger itself, so the row gives the threshold in force at the moment.
  L.Int("LOGLEVEL", klog.Threshold.load());
  L.Octal("LOGPERMISSIONS", S.LogPermissions);
  if (L.OrVerbose(S.LogLevelOverride == TRUE))
    L.Bool("LOGLEVELOVERRIDE", S.LogLevelOverride);
  if (S.JobStartThreshold > 0)
    L.Int("JOBSTARTLOGLEVEL", S.JobStartThreshold);
  // Read once, so that the test for fALL and the loop over the names work on the same mask.
  uint64_t Fac = klog.FacilityBM.Bits.load();
  if ((Fac & (1ULL << fALL)) != 0) {
    // With false as its value test, a row depends on being asked for. The same form is used for
    // other rows below.
    if (L.Asked("LOGFACILITY", false))
      L.Line("LOGFACILITY", "ALL");
  } else {
    std::string V;
    // Bit F belongs to entry F of the name table, so bits 0 and 2 give the first and third names.
    // The bound of 64 is needed because shifting a 64-bit value by 64 is undefined.
    for (int F = 0; F < 64 && KLogFacilityType[F] != nullptr; F++) {
      if ((Fac & (1ULL << F)) == 0)
        continue;
      if (!V.empty())
        V += ",";
      V += KLogFacilityType[F];
    }
    L.Line("LOGFACILITY", V);
  }
  L.Int("EVENTFILEROLLDEPTH", KStat.EventFileRollDepth);

  // -- resource managers, high availability
  if (S.MinRMPollInterval > 0)
    L.Line("RMPOLLINTERVAL", Lister::Dur(S.MinRMPollInterval) + "," + Lister::Dur(S.MaxRMPollInterval));
  else
    L.Duration("RMPOLLINTERVAL", S.MaxRMPollInterval);
  L.Duration("HAPOLLINTERVAL", S.HAPollInterval);
  L.Duration("HALOCKCHECKTIME", S.HALockCheckTime);
  L.Duration("HALOCKUPDATETIME", S.HALockUpdateTime);
  if (L.Asked("RMRETRYTIMECAP", false))
    L.Duration("RMRETRYTIMECAP", S.RMRetryTimeCap);
  L.Bool("RMMSGIGNORE", S.RMMsgIgnore);
  // Covers both a null pointer and an empty string. It is used twice: to decide whether the row is
  // listed unasked, and to put an empty value in place of a null pointer when it is asked for.
  bool HaveGone = (S.RMIsGone != nullptr && S.RMIsGone[0] != '\0');
  if (L.Asked("RMISGONE", HaveGone))
    L.Line("RMISGONE", HaveGone ? S.RMIsGone : "");
  __ShowBools(L, S, {{"ALLOWVMMIGRATION", &ksched_t::AllowVMMigration, bwTrueOrAsked},
                     {"CHECKSUSPENDEDJOBPRIORITY", &ksched_t::CheckSuspendedJobPriority, bwTrueOrAsked}});
  if (L.Asked("VMCREATETHROTTLE", false))
    L.Int("VMCREATETHROTTLE", S.VMCreateThrottle);
  if (L.Asked("VMMIGRATETHROTTLE", false))
    L.Int("VMMIGRATETHROTTLE", S.VMMigrateThrottle);
  if (L.OrVerbose(S.NodeIdlePowerThreshold > 0))
    L.Duration("NODEIDLEPOWERTHRESHOLD", S.NodeIdlePowerThreshold);
  // The reader takes the mask in C notation: a leading 0 keeps it octal.
  if (S.UMask != 0)
    L.Line("UMASK", "0" + [&] {
      char B[32];
      // A mask held as 18 becomes "22" here and "022" once the leading 0 is added.
      snprintf(B, sizeof(B), "%o", (unsigned)S.UMask);
      return std::string(B);
    }());
  std::string Trig = Lister::Names(&S.TrigPolicyFlags, KTrigPolicyFlag, ",");
  // Without any flag set there is no TRIGFLAGS line, not even on request, since no Asked test
  // stands here.
  if (!Trig.empty())
    L.Line("TRIGFLAGS", Trig);
  // Held in milliseconds, configured in whole seconds: the built-in default of a second and
  // a half has no configurable form and is left out.
  if (S.MaxTrigCheckSingleTime % 1000 == 0)
    L.Int("TRIGCHECKTIME", S.MaxTrigCheckSingleTime / 1000);
  L.Int("TRIGEVALLIMIT", S.TrigEvalLimit);
  L.Bool("SOCKETEXPLICITNONBLOCK", S.SocketExplicitNonBlock);
  L.Int("SOCKETLINGERVALUE", S.SocketLingerVal);
  L.Int("SOCKETWAITTIME", S.SocketWaitTime);
  L.Int("NONBLOCKINGCACHEINTERVAL", S.NonBlockingCacheInterval);
  L.Bool("ENABLECPJOURNAL", KCP.UseSubmitJournal);
  L.Bool("REMOVETRIGOUTPUTFILES", S.RemoveTrigOutputFiles);
  L.Int("MAXDEPENDS", S.M[kxoxDepends]);
  L.Int("CLIENTMAXCONNECTIONS", S.ClientMaxConnections);
  L.Bool("DONTENFORCEPEERJOBLIMITS", S.DontEnforcePeerJobLimits);
  L.Bool("DISPLAYPROXYUSERASUSER", S.DisplayProxyUserAsUser);
  L.Bool("VMCALCULATELOADBYVMSUM", S.VMCalculateLoadByVMSum);
  L.Bool("FORCETRIGJOBSIDLE", S.ForceTrigJobsIdle);
  L.Bool("ENABLEHIGHTHROUGHPUT", S.EnableHighThroughput);
  L.Int("MAXNODE", S.M[kxoNode]);
  // KBFBestFit relies on the same M[kxoJob]: it takes its working list to have that many slots
  // plus one for the null entry.
  L.Int("MAXJOB", S.M[kxoJob]);
  L.Int("MAXGMETRIC", S.M[kxoxGMetric]);
  L.Int("MAXGRES", S.M[kxoxGRes]);
  L.Key("RSVSEARCHALGO", KRsvSearchAlgo, S.RsvSearchAlgo, TableSize(KRsvSearchAlgo));
  L.Bool("LOADALLJOBCP", S.LoadAllJobCP);
  // A check that is off is listed in verbose mode only: reading the interval switches the
  // threshold on. The threshold is configured in percent.
  if (L.OrVerbose(S.MountPointCheckInterval > 0)) {
    L.Int("MOUNTPOINTCHECKINTERVAL", S.MountPointCheckInterval);
    // Rounding matters because the fraction is binary: 0.29 * 100.0 comes to slightly less than
    // 29, and plain truncation would list 28.
    L.Int("MOUNTPOINTCHECKTHRESHOLD", std::lround(S.MountPointUsageThreshold * 100.0));
  }
  if (L.OrVerbose(S.RMJobAggregationTime > 0))
    L.Duration("JOBAGGREGATIONTIME", S.RMJobAggregationTime);
  // Read back as a number of seconds, so listed as one.
  if (L.OrVerbose(S.ARFDuration > 0))
    L.Int("JOBACTIONONNODEFAILUREDURATION", S.ARFDuration);
  // Joined with spaces where the other flag lists use commas. KSchedProcessJobRejectPolicy splits
  // on both, so either form can be read.
  std::string Reject = Lister::Names(&S.JobRejectPolicyBM, KJobRejectPolicy, " ");
  if (L.OrVerbose(!Reject.empty()))
    L.Line("JOBREJECTPOLICY", Reject);
  if (L.Asked("NODEACCESSPOLICY", false))
    L.Key("NODEACCESSPOLICY", KNAccessPolicy, S.DefaultNAccessPolicy, TableSize(KNAccessPolicy));
  if (L.OrFull(S.FullJobTrigCP == TRUE))
    L.Bool("FULLJOBTRIGCP", S.FullJobTrigCP);

  // -- administrators, submit hosts, display
  __ShowAdmins(L);
  __ShowSubmitHosts(L);
  std::string Display;
  for (int I = 0; KCDisplayType[I] != nullptr; I++) {
    if (!bmisset(&S.DisplayFlags, I))
      continue;
    if (!Display.empty())
      Display += " ";
    Display += KCDisplayType[I];
  }
  if (L.Asked("DISPLAYFLAGS", !Display.empty()))
    L.Line("DISPLAYFLAGS", Display);
  __ShowBools(L, S, {{"EXTENDEDJOBTRACKING", &ksched_t::ExtendedJobTracking, bwAsked},
                     {"ENABLEJOBARRAYS", &ksched_t::EnableJobArrays, bwAsked},
                     {"ENABLEENCRYPTION", &ksched_t::EnableEncryption, bwAsked},
                     {"KDIAGXMLJOBNOTES", &ksched_t::KDiagXmlJobNotes, bwTrueOrAsked}});

  // -- events, storage, domains
  std::string Events = Lister::Names(&S.RecordEventList, KRecordEventType, ",");
  if (L.Asked("RECORDEVENTLIST", !Events.empty()))
    L.Line("RECORDEVENTLIST", Events);
  // NOTSET counts as worth listing for these two, so only an explicit FALSE hides them when they
  // are not asked for.
  __ShowBools(L, S, {{"STOREJOBSUBMISSION", &ksched_t::StoreSubmission, bwNotFalseOrAsked},
                     {"TRACKSUSPENDEDJOBUSAGE", &ksched_t::TrackSuspendedJobUsage, bwNotFalseOrAsked}});
  if (L.Asked("DEFAULTDOMAIN", S.DefaultDomain[0] != '\0'))
    L.Line("DEFAULTDOMAIN", S.DefaultDomain);
  std::string RealTime = Lister::Names(&S.RealTimeDBObjects, KXO, ",");
  if (!RealTime.empty())
    L.Line("REALTIMEDBOBJECTS", RealTime);
  if (L.Asked("JOBMAXPREEMPTPERITERATION", S.MaxJobPreemptPerIteration > 0))
    L.Int("JOBMAXPREEMPTPERITERATION", S.MaxJobPreemptPerIteration);
  // 3 is the value left out of an unasked listing, so a missing row stands for 3.
  if (L.Asked("AUTHTIMEOUT", S.AuthTimeout != 3))
    L.Int("AUTHTIMEOUT", S.AuthTimeout);
  if (L.Asked("RSVTIMEDEPTH", S.RsvTimeDepth != 0))
    L.Duration("RSVTIMEDEPTH", (long)S.RsvTimeDepth);
  if (L.Asked("JOBMAXSTARTPERITERATION", S.MaxJobStartPerIteration > 0))
    L.Int("JOBMAXSTARTPERITERATION", S.MaxJobStartPerIteration);
  if (L.Asked("LIMITEDJOBCP", S.LimitedJobCP == TRUE))
    L.Bool("LIMITEDJOBCP", S.LimitedJobCP);
  if (L.Asked("OSCREDLOOKUP", S.OSCredLookup != kapBestEffort))
    L.Key("OSCREDLOOKUP", KActionPolicy, S.OSCredLookup, TableSize(KActionPolicy));
  if (L.Asked("FSTREEACLPOLICY", S.FSTreeACLPolicy != 0))
    L.Key("FSTREEACLPOLICY", KFSTreeACLPolicy, S.FSTreeACLPolicy, TableSize(KFSTreeACLPolicy));
  if (L.Asked("NODEAFFINITYPOLICY", S.NAffinityPolicy != 0))
    L.Key("NODEAFFINITYPOLICY", KNAffinityPolicy, S.NAffinityPolicy, TableSize(KNAffinityPolicy));
  // The row is listed unasked only when the value differs from 5184000. If the default changes
  // elsewhere, this number has to change with it, or the listing would hide the wrong value.
  if (L.Asked("FREETIMELOOKAHEADDURATION", S.FreeTimeLookAheadDuration != 5184000))
    L.Duration("FREETIMELOOKAHEADDURATION", S.FreeTimeLookAheadDuration);
  __ShowBools(L, S, {{"USECPRSVNODELIST", &ksched_t::UseCPRsvNodeList, bwTrueOrAsked},
                     {"DISABLEEXCHLIST", &ksched_t::DisableExcHList, bwTrueOrAsked},
                     {"DISABLEREGEXCACHING", &ksched_t::DisableRegExCaching, bwTrueOrVerbose},
                     {"IGNORERMDATASTAGING", &ksched_t::IgnoreRMDataStaging, bwTrueOrVerbose},
                     {"DISABLEUICOMPRESSION", &ksched_t::DisableUICompression, bwTrueOrAsked},
                     {"GUARANTEEDPREEMPTION", &ksched_t::GuaranteedPreemption, bwNotFalseOrAsked},
                     {"SIDEBYSIDE", &ksched_t::SideBySide, bwTrueOrAsked}});
  if (L.Asked("MAXGREENSTANDBYPOOLSIZE", false))
    L.Int("MAXGREENSTANDBYPOOLSIZE", S.MaxGreenStandbyPoolSize);
  if (L.Asked("MAXCJPERUSER", false))
    L.Int("MAXCJPERUSER", S.MaxCJPerUser);
  if (L.Asked("AGGREGATENODEACTIONSTIME", false))
    L.Int("AGGREGATENODEACTIONSTIME", S.AggregateNodeActionsTime);
  if (L.Asked("AGGREGATENODEACTIONS", false))
    L.Bool("AGGREGATENODEACTIONS", S.AggregateNodeActions);
  if (L.Asked("REPORTPROFSTATSASCHILD", false))
    L.Bool("REPORTPROFSTATSASCHILD", S.ReportProfileStatsAsChild);
  if (L.Asked("GREENPOOLPRIORITYF", false)) {
    // Stays empty when no priority function is set, so a request for the row still gets a line,
    // with no value.
    std::string F;
    if (S.GreenPoolPriorityF != nullptr)
      KPrioFToString(S.GreenPoolPriorityF, &F);
    L.Line("GREENPOOLPRIORITYF", F);
  }
  if (L.Asked("GREENPOOLEVALUATIONINTERVAL", false))
    L.Key("GREENPOOLEVALUATIONINTERVAL", KCalPeriodType, S.GreenPoolEvalInterval,
          TableSize(KCalPeriodType));
  __ShowBools(L, S, {{"FSTREEISREQUIRED", &ksched_t::FSTreeIsRequired, bwTrueOrAsked},
                     {"FSMOSTSPECIFICLIMIT", &ksched_t::FSMostSpecificLimit, bwTrueOrAsked}});

  // -- job limits and life cycle
  L.Line("JOBMAXNODECOUNT", std::to_string(S.JobDefNodeCount) + "," + std::to_string(S.JobMaxNodeCount));
  // The count is held one higher than it is listed: a stored 4097 appears as 4096.
  L.Int("JOBMAXTASKCOUNT", S.JobMaxTaskCount - 1);
  // A weight of exactly 0 is left out. The %g format drops trailing zeros, so 0.50 is listed as
  // 0.5.
  if (S.PreemptRTimeWeight != 0.0)
    L.Double("PREEMPTRTIMEWEIGHT", "%g", S.PreemptRTimeWeight);
  if (S.NodeFailureReserveTime > 0)
    L.Duration("NODEFAILURERESERVETIME", S.NodeFailureReserveTime);
  // The four node delays below belong to partition 0, not to the scheduler record. Each is listed
  // only when positive, and asking by name does not bring back a zero one.
  const kpar_t &G = KPar[0];
  if (G.NodeBusyStateDelayTime > 0)
    L.Duration("NODEBUSYSTATEDELAYTIME", G.NodeBusyStateDelayTime);
  if (G.NodeDownStateDelayTime > 0)
    L.Duration("NODEDOWNSTATEDELAYTIME", G.NodeDownStateDelayTime);
  if (G.NodeDrainStateDelayTime > 0)
    L.Duration("NODEDRAINSTATEDELAYTIME", G.NodeDrainStateDelayTime);
  if (G.UntrackedResDelayTime > 0)
    L.Duration("NODEUNTRACKEDRESDELAYTIME", G.UntrackedResDelayTime);
  L.Duration("DEFERTIME", S.DeferTime);
  L.Int("DEFERCOUNT", S.DeferCount);
  L.Int("DEFERSTARTCOUNT", S.DeferStartCount);
  if (L.Asked("JOBMIGRATEPOLICY", S.JobMigratePolicy != 0))
    L.Key("JOBMIGRATEPOLICY", KJobMigratePolicy, S.JobMigratePolicy, TableSize(KJobMigratePolicy));
  if (L.Asked("SHOWMIGRATEDJOBSASIDLE", S.ShowMigratedJobsAsIdle != FALSE))
    L.Bool("SHOWMIGRATEDJOBSASIDLE", S.ShowMigratedJobsAsIdle);
  __ShowNodeLists(L);
  L.Int("JOBCPURGETIME", S.JobCPurgeTime);
  L.Int("VMCPURGETIME", S.VMCPurgeTime);
  if (S.JobCTruncateNLCP == TRUE)
    L.Bool("JOBCTRUNCATENLCP", S.JobCTruncateNLCP);
  L.Int("JOBPURGETIME", S.JobPurgeTime);
  L.Duration("GEVENTTIMEOUT", S.GEventTimeout);
  if (L.Asked("SERVERCSALGO", S.DefaultCSAlgo != kcsaHMAC64))
    L.Key("SERVERCSALGO", KCSAlgoType, S.DefaultCSAlgo, TableSize(KCSAlgoType));
  // One keyword covers two fields. A negative NodePurgeIteration means the purge goes by time: -1
  // with a purge time of 600 lists 600, while an iteration count of 5 lists 5, whatever the time
  // field holds.
  if (S.NodePurgeIteration < 0)
    L.Int("NODEPURGETIME", S.NodePurgeTime);
  else
    L.Int("NODEPURGETIME", S.NodePurgeIteration);
  L.Int("NODEDOWNTIME", S.NodeDownTime);
  L.Int("NODEIDLEPURGETIME", S.NodeIdlePurgeTime);
  L.Int("APIFAILURETHRESHHOLD", S.APIFailureThreshold);
  L.Int("NODESYNCTIME", S.NodeSyncDeadline);
  __ShowOverrun(L);
  if (S.TPSize > 0) {
    L.Int("THREADPOOLSIZE", S.TPSize);
    String += " \n";
  } else {
    // This is a plain sentence, not a keyword line, so no THREADPOOLSIZE row appears when the size
    // is 0 or less.
    String += "Thread Pools Disabled\n";
  }
  if (L.Asked("WIKISUBMITTIMEOUT", false)) {
    L.Int("WIKISUBMITTIMEOUT", S.KWikiSubmitTimeout);
    String += " \n";
  }
  String += "\n";

  // -- profile statistics sizes
  const kprofcfg_t &P = KStat.P;
  // These rows are plain numbers, the time limits included, and are written without any test.
  L.Int("STATTIMEMIN", P.MinTime);
  L.Int("STATPROCMAX", P.MaxProc);
  L.Int("STATPROCSTEPCOUNT", P.ProcStepCount);
  L.Int("STATPROCSTEPSIZE", P.ProcStepSize);
  L.Int("STATPROCMIN", P.MinProc);
  L.Int("STATTIMEMAX", P.MaxTime);
  L.Int("STATTIMESTEPCOUNT", P.TimeStepCount);
  L.Int("STATTIMESTEPSIZE", P.TimeStepSize);

  KLOG(3, fCONFIG, klTRACE1, "plot parameters displayed\n");
  return SUCCESS;
}
