// The native resource-manager driver: a manager made of site programs and files, one per
// operation, each named by a URL of its RMCFG line (exec:// runs a program, file:// reads a
// file). KNatDoCommand is the one runner every native operation goes through; the
// operations read the programs' output as Wiki node and job records.
//
// Every program runs from an argument vector: the configured program and its configured
// words, then each value (job id, host list, user, attribute) as one exact word. A run on
// another host goes through the remote shell (KNatRemoteShell) with each word single-quoted
// for the remote shell, so no value is ever parsed as shell text.
//
// Operations run on the main thread; KNatGetData may run on the manager's RM-Query thread
// and holds the manager's QueryThreadInfo.mtx, which the parsers take too.
#pragma once

#include <atomic>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <ctime>

#include "kuvo-node.h"

struct krmnat_t;
struct krmfunc_t;
struct kjob_t;
struct knode_t;
struct kvm_t;

// Remote shell of native commands on another host; "/usr/bin/ssh" unless set (tests).
extern std::string KNatRemoteShell;
// Restores KNatRemoteShell, KNatScriptRoot and the once-per-process search-path extension (tests).
void KNatReset();

// -- operation table and runner

// Fills the NATIVE entry F of the driver table. FAILURE for a null F.
int KNatLoadModule(krmfunc_t *F);

// Runs operation CmdType of the manager ND->R: reads file SPath (Protocol kbpFile) or runs
// program SPath (null: ND->Path of the operation) followed by the words of ArgV
// (null-terminated, may be null) on HostName (null, "" or KSched.ServerHost: here). The
// waiting route (exec, IsBlocking, not a job start) waits up to the manager's time-out
// (3 s when 0); the starting route (a job start, or not blocking) runs as the job's user in
// its directory unless ADMINEXEC covers job start, and waits for the manager's time-out
// (not at all when that or IsBlocking is 0: Response is then the output file's name).
// Response gets standard output (the file's data); EMsg (may be null, KMAX_LINE) the reason
// of a failure or, after some successes, standard error; *SC (may be null) kscPending when
// "kuvopending" appears on standard error (in the file), kscRemoteFailure or kscBadParam on
// failure. O is the job the command is about, or the argument text for krmXJobValidate.
int KNatDoCommandV(krmnat_t *ND, void *O, KRMFuncEnum CmdType, KBaseProtocolEnum Protocol,
                   unsigned char IsBlocking, const char *HostName, const char *SPath,
                   const char *const *ArgV, std::string &Response, char *EMsg,
                   KStatusCodeEnum *SC);
// The first N bytes of program file Path, fewer when it is shorter, "" when it cannot be read:
// where a program says what it can do. Opened without blocking, so a FIFO put there stalls
// nothing.
std::string KNatProgramHead(const std::string &Path, size_t N);
// KNatDoCommandV without value words; a job operation without SPath on the waiting route
// still gets the job's name as its last word (job cancel excepted).
int KNatDoCommand(krmnat_t *ND, void *O, KRMFuncEnum CmdType, KBaseProtocolEnum Protocol,
                  unsigned char IsBlocking, const char *HostName, const char *SPath,
                  std::string &Response, char *EMsg, KStatusCodeEnum *SC);

// A program the server does not wait for (resource managers flagged ASYNCSTART: a job's start
// program, the launcher; ASYNCSUBMIT: its submit program). The main thread fills in the
// request and hands it over (KNatLaunchAdd); the launcher thread starts the program, reads its
// output and error through pipes and waits for it; a later main-thread step applies the
// outcome to the job, looked up again by name.
struct knatlaunch_t {
  int RMIndex = -1;
  std::string Job;     // the job's name
  long Started = 0;
  // A submission (ASYNCSUBMIT) rather than a start: the script copy the submit program reads,
  // removed once the program ended.
  bool Submit = false;
  std::string Script;
  // A submission whose copy the launcher thread writes before the program runs (the main
  // thread only named it): the script's text (non-empty only then), the owner the copy is
  // given when the server runs as root (-1: left as made) and the spool directory that takes
  // the copy when Script's memory directory cannot (Script and the EXEC word then name it).
  std::string ScriptText, ScriptSpool;
  int ScriptUID = -1, ScriptGID = -1;
  // A start handed over while the job's submit program still runs: it starts once that
  // program ended well and never after a failed submission.
  bool AfterSubmit = false;
  // The request: the program, its configured words (split at blanks and tabs, quotes
  // respected), the value words, the identity, directory ("" = the server's) and environment
  // (NAME=value entries separated by 0x1E) it runs with.
  std::string Program, Args;
  std::vector<std::string> Words;
  int UID = -1, GID = -1;
  std::string CWD, Env;
  // A submission's manager environment alone (the run of a batch of submissions gets it; each
  // job's own environment goes to the program's input).
  std::string RMEnv;
  // The outcome, filled in by the launcher thread. Ran: the program was started (else
  // SpawnError says why not); Waited: its end was seen, with wait status Status; Out and Err:
  // its output and error (the first KNAT_LAUNCH_OUTPUT_MAX bytes of each).
  int PID = -1;
  bool Ran = false, Waited = false;
  int Status = 0;
  std::string SpawnError, Out, Err;
};

#define KNAT_LAUNCH_OUTPUT_MAX 65536 // bytes of a launched program's output or error kept

// Fills in L's request for the start program SPath of R for J with ArgV as the starting route
// runs it (the job's user unless ADMINEXEC covers job start, the job's directory, the
// server's search path and R's environment). Nothing is started. FAILURE for missing
// arguments or an empty path.
int KNatDoCommandLaunch(krm_t *R, kjob_t *J, const char *SPath, const char *const *ArgV,
                        knatlaunch_t *L, char *EMsg);

// Launches in flight, main thread. Add takes over L and hands it to the launcher thread
// (started on first use). Collect takes the finished launches of R without blocking: a
// launcher that failed leaves "cannot start job - <reason>" on its job, and a job that failed
// to start DEFERSTARTCOUNT times or more is deferred. Returns the number of failed launches it
// found. Count: launches of R not yet collected (starts and submissions). InFlight: whether
// job Name has a start launch not yet collected. Reset stops the launcher thread and forgets
// every launch (tests; a program still running is reaped by the usual clearing). A stop (Reset,
// or the server's exit) first runs the submissions handed over and waits for them (at most
// 20 s): the server answered them, so a restarted server counts them as made; starts not
// begun never run.
void KNatLaunchAdd(knatlaunch_t &&L);
// Hold (true) keeps the starts handed over from running until Hold (false): a caller that
// hands over several starts (a scheduling pass) gets them into as few runs as the start
// program takes (see KNatLaunch.cpp: batches). Submissions are held only with Submissions
// (tests that hand over several for one run); a stop runs them and forgets the hold of starts.
void KNatLaunchHold(bool Hold, bool Submissions = false);

int KNatLaunchCollect(krm_t *R);
int KNatLaunchCount(const krm_t *R);
bool KNatLaunchInFlight(const char *Name);
// A workload load of R notes the starts of R in flight as it begins (NoteLoad, under R's
// query lock), and every start of R handed over after that until the next load begins;
// WasInFlight tells whether job Name was among them. Such a start may not have claimed its
// job yet when the load read it (or was handed over after the read, before the report was
// applied), so the load's "Idle" for that job is older than the start and says nothing
// about it.
void KNatLaunchNoteLoad(const krm_t *R);
bool KNatLaunchWasInFlight(const krm_t *R, const char *Name);
void KNatLaunchReset();
// Tests: how many times the launcher thread has looked at the launches handed over (each look
// decides which of them go to a program; a launch handed over before a count was read is seen
// by every look that ends after it), and whether job Name of R has a launch (Submit: a
// submission) listed that no program has been asked for yet.
unsigned long KNatLaunchLooks();
bool KNatLaunchWaits(const krm_t *R, const char *Name, bool Submit);
// Ends the query programs kept running (each is started again at its next report).
void KNatServeReset();
// How long (ms) submissions wait for a run that goes on of the submissions they would share
// a run with (default 1000): those handed over meanwhile go in its successor. Tests set it.
extern long KNatSubmitFollowMS;
// While submissions keep coming, a run of them begins no sooner than this long (ms, default
// 250) after the run before it that they could have shared began; one with no such run begun
// within this time goes at once. Tests set it.
extern std::atomic<long> KNatSubmitSpacingMS;
// How long (ms, default 50) starts of a program that takes batches wait, from the first of them
// handed over, for more: while they come in quick succession and while a run of that program's
// starts goes on. Tests set it.
extern std::atomic<long> KNatStartHoldMS;

// Submissions in flight (ASYNCSUBMIT), main thread. The submit program of job Name runs
// while the server goes on; the manager's id of the job is its name (the native programs
// print the server's job name). A collected submit program that failed leaves
// "cannot submit job - <reason>" on its job and holds it (batch hold), so nothing starts a
// job its manager never recorded. InFlight: whether job Name's submit program still runs.
// Settle waits (at most TimeLimitMS; the program is killed then) for the submit program of
// Name and collects it: SUCCESS when there was none or it succeeded, else FAILURE with
// EMsg (KMAX_LINE bytes, may be null) saying why. Start and cancel settle first.
bool KNatSubmitInFlight(const char *Name);
// Whether Path is the script copy of a submission still listed (any job's: copy names are
// made afresh, so a name a finished job's record still holds may be a later job's copy now).
bool KNatScriptInFlight(const char *Path);
// Whether the submit program of job Name of R is listed and has not ended yet.
bool KNatSubmitRunning(const krm_t *R, const char *Name);
int KNatSubmitSettle(krm_t *R, const char *Name, long TimeLimitMS, char *EMsg);
// The same for the start launcher of job Name (ASYNCSTART): a cancel or requeue waits for
// the start under way, so the job it stops is the one the launcher started. FAILURE with
// "cannot start job - <reason>" in EMsg when the launcher failed (the job keeps that note).
int KNatStartSettle(krm_t *R, const char *Name, long TimeLimitMS, char *EMsg);

// -- job-end notices (KNatWake.cpp)
// A local job start names a FIFO of the spool directory to its start program in the
// environment variable KNAT_WAKE_ENV; the job's waiter writes a byte into it once the job's
// end is recorded, and a thread of the server that reads it notes a job end
// (KSysNoteJobEnd), so the workload is loaded at once instead of at the next poll. A lost
// notice changes only the delay: the next poll finds the end as before.
#define KNAT_WAKE_NAME ".native.wake"     // the FIFO's name in the spool directory
#define KNAT_WAKE_ENV "KUVO_NATIVE_WAKE"  // the variable naming it to the start programs
// Makes the FIFO (mode 0600, replacing whatever had its name) and starts its reader thread,
// once; its path, or "" when that cannot be done (logged once: jobs' ends are then found by
// polling, until KNatWakeReset). Main thread.
std::string KNatWakeOpen();
// The runs of notices read so far (each notes one job end). Any thread.
unsigned long KNatWakeCount();

// Changes the cluster report may show (a start program ended, a job action program ran): a
// cluster load in the same second as the last one, with no change and no job-end notice since
// that one began, uses its output again instead of running the cluster query. Note: any
// thread; Count: the changes noted so far.
void KNatClusterNoteChange();
unsigned long KNatClusterChangeCount();
// Stops the reader thread and removes the FIFO (tests; the process's exit does it too).
void KNatWakeReset();

// -- initialisation, ping, data load

// Prepares R: back pointers, cleared outputs and stamps, the sub-type's ready-made URLs,
// the automatic start and initialise commands, and its first state (Down, Active by the
// ping, or as it was). FAILURE only for a null R.
int KNatInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC);
// Runs R's RMINITIALIZEURL program (a file URL does nothing). FAILURE for a null R, without
// the URL, or when the program fails. Attr is not read.
int KNatRMInitialize(krm_t *R, const char *Attr, char *EMsg, KStatusCodeEnum *SC);
// SUCCESS when R's cluster- (else workload-) query file exists and, for exec, has the
// owner's execute bit; *SC kscNoFile or kscNoAuth otherwise.
int KNatPing(krm_t *R, KStatusCodeEnum *SC);
// Loads the cluster and workload output of R for Iteration (+1 when NonBlock) into ND; the
// cluster output at most once per poll period. SUCCESS when the data is in place.
int KNatGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *IsPending, char *EMsg,
                KStatusCodeEnum *SC);

// -- cluster query

// Applies the loaded cluster output of R (loading it first when this iteration's is not in).
// *RCount gets the records applied. FAILURE for a null R, a Down or Corrupt R, a failed load.
int KNatClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC);
// Applies ND.ResourceQueryData line by line. FAILURE only for a null R.
int __KNatClusterProcessData(krm_t *R, kbool_t GlobalIsNew, kbool_t IsMaster,
                             kbool_t *NodeAddedP, int *RCountP);
// The file:// node list is read again only when it may have changed: its identity (device,
// inode, size, modification and change times, path) differs from the last read, the stored
// output is not what that read produced, or that read was racy (the file was changed within
// two seconds of Now, when a later change may keep the same times).
// Stats Path into *St (zeroed when it cannot be stat'ed); TRUE when Data is still the output of
// the last noted read of that file by R.
bool KNatClusterFileUnchanged(const krm_t *R, const std::string &Path, const std::string &Data,
                              struct stat *St);
// Notes that Data is the output read from Path whose identity was *St, stat'ed at Now (real
// time, not the scheduler's clock); a racy read, a non-regular file or a failed stat is not
// noted, so the next call reads again.
void KNatClusterFileNote(const krm_t *R, const std::string &Path, const struct stat *St,
                         const std::string &Data, const struct timespec &Now);
// Forgets the noted read of R (null: of every manager).
void KNatClusterFileForget(const krm_t *R);
// Forgets the node-table slot noted for each node line of every manager (each poll checks the
// noted slot by the node's name before using it).
void KNatClusterSlotsReset();
// Node-line applies left out since start-up because the line was as at the last poll and
// applying it would have changed nothing on its node (tests).
unsigned long KNatClusterAppliesSkipped();
// Node reports since start-up that only accounted the clocks of a node the last report of
// the same line had left as it found it, because the report would have written the same
// values again (tests); such a report counts as a skipped apply too.
unsigned long KNatClusterReportsRepeated();
// Turns that road on (the default) or off (tests compare both).
void KNatClusterRepeatReports(bool On);
// Reads the "state=" and "os=" values and the first word of node line NData.
int __KNatNodeGetState(const char *NData, KNodeStateEnum *NState, char *NName, char *NOpsys);
// Applies one line (attribute or flat form) to N. FAILURE for null arguments or empty line.
int KNatNodeLoad(knode_t *N, const char *NP, KNodeStateEnum NewState, krm_t *R);
// Applies one flat line: name state cprocs aprocs cmem amem oslist ("-" = not given).
int KNatNodeLoadFlat(knode_t *N, const char *NP, const krm_t *R);

// -- workload query

// Applies the loaded workload output of R and settles its jobs the output no longer names.
// *WCount gets the records processed, *NWCount the jobs created.
int KNatWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC);
// In simulation the settling of R's jobs takes the list of live jobs the simulator's update
// walked, while the live table is unchanged since (On, the default); Off walks the table
// again. The same jobs are settled in the same order either way. Tests.
void KNatWorkloadReuseSimWalk(bool On);
// A live job's line unchanged since the last report, whose attributes would change nothing on
// the job (KWikiJobAttrRepeats), is not read again: only the manager layer's update runs (On,
// the default). Off reads every line, as the same result the long way. Tests.
void KNatWorkloadSkipUnchanged(bool On);
// The live lines of R's last report left unread so.
size_t KNatWorkloadLinesUnread(const krm_t *R);
// Applies ND.WorkloadQueryData; counts are increased. FAILURE only for a null R.
int __KNatWorkloadProcessData(krm_t *R, int *WCountP, int *NewWCountP);
// The finished jobs' lines of R's last report kept read (each report reads only its new lines
// again); KNatWorkloadLinesReset forgets them for every manager, and that the script copies
// were swept (KNatReset).
size_t KNatWorkloadLinesKept(const krm_t *R);
// The live jobs' lines of R's last report kept to be left unread while unchanged.
size_t KNatWorkloadLiveLinesKept(const krm_t *R);
void KNatWorkloadLinesReset();
// Readies known job J for a record of RM (an SGE manager decides the reservation afresh).
int KNatJobPreUpdate(kjob_t *J, krm_t *RM);
// J, which never started, was cancelled and its manager dropped it: it is marked removed now
// (state, completion time, the code and reason of a job cancelled before it started), as the
// manager's next report would leave it, so that displays read after the cancel's reply do not
// list it as queued; that report then moves it to the completed jobs. Nothing for a job that
// started, an array master or a system job. Main thread.
void KNatJobCancelledInQueue(kjob_t *J);

// -- job submission and job actions

// The attribute words the submit program of R gets for J ("KEY=value" each).
int KNatJobSubmitAttrs(const kjob_t *J, const krm_t *R, std::vector<std::string> &Words);
// Hands job *JP to R's submit program; JobID (64 bytes) gets R's id for it. The script copy the
// program is given (EXEC) lives only until the program has read it: for a local program
// (exec:// on a file system that is not remote) it goes into KNatScriptDir() when that gives a
// directory, else into the spool directory. A program not waited for (ASYNCSUBMIT) has its
// copy in memory written by the launcher thread before it runs: the copy is only named when
// this returns, and one that cannot be written then fails the submission at its collection
// (the job held, with the reason a waited-for submission gives here).
int KNatJobSubmit(const char *SubmitString, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM,
                  char *JobID, char *EMsg, KStatusCodeEnum *SC);
int KNatJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC);
// Where script copies for local submit programs go: this server home's own directory (named
// from the path of KSched.CfgDir) in "<root>/kuvo-<euid>" under the memory file system
// KNatScriptRoot names (both made 0711 when missing), so that their making and removal never
// touch the disk, and servers of one user on other homes never share one. "" (the spool
// directory then) when the root is "", is no memory file system, or others could move entries
// in it, or when either directory is not a real directory of this user that only it can
// write. Never follows a link.
std::string KNatScriptDir();
// KNatScriptDir as this thread last found it good for the same root and home, without
// looking at it again (KNatScriptDir when it found none): a name for a copy that is written
// later, where KNatScriptDir is asked again.
std::string KNatScriptDirNamed();
// Writes Text into a new file owned by UID:GID when the server runs as root (-1: left as
// made), mode 0500: Path itself when Exact (made with O_EXCL, never through a link), else a
// name made from the template Path ("...XXXXXX"), which then gets the name made. On FAILURE nothing is left and Path is as it was; *Made tells
// whether the file could be made at all (errno then says why not). Any thread.
int KNatScriptWrite(std::string &Path, bool Exact, const std::string &Text, int UID, int GID,
                    bool *Made);
// The message of a script copy that neither the memory directory nor the spool directory
// Spool could take, from errno E: the file could not be made there (!Made), or not written.
std::string KNatScriptFailText(const char *Spool, bool Made, int E);
// Removes the script copy J's command file names when it is one in KNatScriptDir() and no
// submission of J is under way (which owns it until collected): the copy of a job whose
// submission was cut short (the server ended meanwhile) goes when the job ends or its record
// goes (KRMDirDropJobFiles). A copy this server's submission wrote (J->Env.CmdCopyOwned) is
// that submission's to remove: nothing is looked for.
void KNatJobDropScriptCopy(const kjob_t *J);
// Removes the script copies in KNatScriptDir() (this home's only) that were made before
// Before (epoch seconds: an earlier run's) and that no job of the job tables names as its
// command file; the number removed. Run once the saved jobs are read back.
int KNatScriptSweep(long Before);
// Removes this home's copy directory in KNatScriptRoot when it holds nothing (a clean stop:
// the copies of jobs kept stay, and their directory with them, for the next start). Makes
// nothing where there is none. TRUE when the directory was removed.
bool KNatScriptDirDropIfEmpty();
// The root of KNatScriptDir: "/dev/shm" unless set (tests); "" keeps copies in the spool.
// Restored by KNatReset.
extern std::string KNatScriptRoot;
int KNatJobCancel(kjob_t *J, krm_t *R, const char *Msg, char *EMsg, KStatusCodeEnum *SC);
// Cancels, requeues and suspensions that share program runs: between KNatCancelBatchBegin and
// KNatCancelBatchEnd (main thread, nested pairs count), KNatJobCancel of a job whose cancel
// program says it takes several jobs (the text "kuvo-batch-cancel" near its start) marks the
// job cancelled and keeps its id; a requeue or suspension of a running job whose program says
// so ("kuvo-batch-requeue", "kuvo-batch-suspend") sets the job's new state and keeps its id.
// The outermost End runs each program once per KNAT_CANCEL_BATCH_MAX ids of each manager (the
// requeue and suspend programs get "--jobs" before the ids). A run that fails is run again one
// job at a time; a job that still fails is logged, a requeue then falls back to a cancel and a
// suspension leaves the job running, marked as a failed preemption.
void KNatCancelBatchBegin();
void KNatCancelBatchEnd();
int KNatJobModify(kjob_t *J, krm_t *R, const char *Attr, const char *SubAttr, const char *Val,
                  KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC);
int KNatJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *SC);
int KNatJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC);
int KNatJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC);

// -- nodes, resources, system, queues, manager

int KNatNodeModify(knode_t *SN, kvm_t *SV, const char *Ext, krm_t *R, KNodeAttrEnum AIndex,
                   void *AttrValue, KObjectSetModeEnum Mode, char *EMsg, KStatusCodeEnum *SC);
int KNatResourceCreate(krm_t *R, KXMLOTypeEnum OType, const char *Data, std::string *Output,
                       char *EMsg, KStatusCodeEnum *SC);
int KNatInfoQuery(krm_t *R, const char *QType, const char *Attribute, char *Value, char *EMsg,
                  KStatusCodeEnum *SC);
int KNatSystemQuery(krm_t *R, const char *QType, const char *Attribute, kbool_t IsBlocking,
                    char *Value, char *EMsg, KStatusCodeEnum *SC);
int KNatSystemModify(krm_t *R, const char *AType, const char *Attribute, kbool_t IsBlocking,
                     const char *Value, KFormatModeEnum Format, char *EMsg,
                     KStatusCodeEnum *SC);
int KNatQueueQuery(krm_t *R, int *QCountP, char *EMsg, KStatusCodeEnum *SC);
int KNatRMStart(krm_t *R, const char *Attr, char *EMsg, KStatusCodeEnum *SC);
int KNatRMStop(krm_t *R, const char *Attr, char *EMsg, KStatusCodeEnum *SC);
