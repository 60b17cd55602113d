// Triggers: actions that the server carries out when an event happens to the object that owns
// them, when a time comes or when a measured value crosses a threshold. The trigger library
// (src/kuvo/trig) keeps the records of the global table (include/KTList.h), reads and writes
// their attributes, strings and XML, links them to their owners, arms them and records their
// outcome. Lower libraries reach it through include/KTrigDir.h. Main thread only; nothing
// here locks, except where a function says it runs on cache threads.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "KTList.h"
#include "kuvo-xml.h"
#include "kuvo-trig.h"

struct kdepend_t;
struct kgcred_t;
struct kxml_t;

// Registers the library's functions with the lower libraries (KTrigDirSet). Start-up.
void KTrigRegister();

// -- attributes (KTrigSetAttr.cpp)

// Sets one attribute from AVal (text for kdfString; an int for PID with kdfInt, a long for
// RearmTime and Timeout with kdfLong). List attributes append. FAILURE for a null trigger, an
// unsettable or unknown attribute or a refused value (the attribute keeps its old value).
int KTrigSetAttr(ktrig_t *T, KTrigAttrEnum AIndex, const void *AVal, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode);
// Adds the flags named in Buf to SFlags (never clears one).
int KTrigSetFlags(ktrig_t *T, const char *Buf);
// One attribute as text into Buf (SBufSize <= 0: 1024; empty when unset); Mode 1: the spaced
// threshold form. FAILURE, Buf empty, for attributes without a text form.
int KTrigAToString(const ktrig_t *T, KTrigAttrEnum AIndex, char *Buf, int SBufSize, int Mode);
// SFlags as text ("[cleanup][probe]").
int KTrigFlagsToString(const ktrig_t *T, char *Buf, int BufSize);

// -- strings (KTrigString.cpp)

// Parses one trigger from String for owner OType/OID into *TList; with DoEval only checks.
// NTList (may be null) is emptied and receives the new trigger. EMsg (may be null) is a
// 1024-byte buffer for the messages, joined by ",". A new trigger's Origin is ktoAdmin;
// callers loading a user's text mark what NTList returns.
int KTrigLoadString(karray_t **TList, const char *String, kbool_t AddList, kbool_t DoEval,
                    KXMLOTypeEnum OType, const char *OID, karray_t *NTList, char *EMsg);
// SUCCESS when T has an action type, an event type and an action (or needs none).
int KTrigValidate(const ktrig_t *T);
// The delimited attribute string the loader reads back, into Buffer (BufSize bytes; text
// that does not fit is refused: FAILURE, Buffer empty).
int KTrigToAVString(const ktrig_t *T, char Delim, char *Buffer, int BufSize);
// The one-line summary of the real triggers of TList (only the first without ShowList).
int KTListToString(const karray_t *TList, kbool_t ShowList, std::string &Buf);
// All attributes as quoted pairs, for event records.
int KTrigToTString(const ktrig_t *T, std::string &Buffer);

// -- table entries and owner links (KTrigCRUD.cpp, KTrigList.cpp)

int KTrigCreate(ktrig_t *T, KTrigEventTypeEnum EType, KTrigActionTypeEnum AIndex,
                const char *Action);
int KTrigAdd(const char *TName, ktrig_t *ST, ktrig_t **TP);
// Moves the id counter past the number of ID ("12" or "name.12"), so that new ids never meet
// an id already given out (restored ones included). Ids without such a number change nothing.
void KTrigCounterPass(const char *ID);
int KTrigCopy(ktrig_t *D, const ktrig_t *S);
int KTrigInitialize(ktrig_t *T, kbool_t LinkTriggerBack);
int KTrigInitStanding(ktrig_t *T);
int KTrigReset(ktrig_t *T);
int KTrigResetETime(ktrig_t *T);
// Marks a trigger removed (found by TName when ST is null). The entry of an action process
// still running stays in TrigPIDs until KTrigForgetEndedChildren sees it ended.
int KTrigRemove(ktrig_t *ST, const char *TName, kbool_t ClearOList);
// Drops the TrigPIDs entries of removed triggers whose process has ended (reaped by
// KUClearChild or no longer listed) and clears their PID. Returns how many. Each pass runs it.
int KTrigForgetEndedChildren();
int KTrigFree(ktrig_t **TP);
// Releases what T holds (strings, lists, index entries) without deleting files, touching its
// owner or releasing the record; T becomes a zeroed record.
int KTrigFreeContents(ktrig_t *T);
int KTrigFreeList(const karray_t *TList);
int KTrigDisable(const karray_t *TList);
int KTrigEnable(const karray_t *TList);
kbool_t KTrigIsSame(const ktrig_t *T1, const ktrig_t *T2);
// The owner's trigger list of object O of type OType (created neither here nor there); null
// for types without a list.
karray_t **KTrigOwnerList(void *O, KXMLOTypeEnum OType);
int KOAddTrigPtr(karray_t **TListP, ktrig_t *ST, kbool_t RecordEvent);
int KODeleteTPtr(const ktrig_t *ST);
int KTrigGetOwner(const ktrig_t *T, kgcred_t **UP);
kbool_t KTrigObjectHasCompleted(const ktrig_t *T);
int KTListCopy(const karray_t *STList, karray_t **DTList, kbool_t AddGlobal);
int KTListDestroy(karray_t **TListP);
int KTListClearObject(karray_t *TList, kbool_t IsCancel);
int KTrigApplyTemplate(karray_t **DstTP, const karray_t *SrcT, void *O, KXMLOTypeEnum OType,
                       const char *OName, kbool_t LinkTriggerBack);
// Marks every trigger of NTList as supplied by Origin.
void KTListSetOrigin(const karray_t *NTList, KTrigOriginEnum Origin);

// -- XML and transition records (KTrigXML.cpp, KTrigTransition.cpp)

int KTrigToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *SAList);
int KTrigFromXML(ktrig_t *T, const kxml_t *E);
int KTrigTransitionAllocate(ktranstrig_t **TP);
int KTrigToTransitionStruct(const ktrig_t *ST, ktranstrig_t *DT);
int KTrigTransition(const ktrig_t *T);
int KTrigTransitionFree(ktranstrig_t **TP);
int KTrigTransitionCopy(const ktranstrig_t *ST, ktranstrig_t *DT);
// The next three run on cache threads over cached records.
kbool_t KTrigTransitionMatchesConstraints(const ktranstrig_t *T, const karray_t *TConstraintList);
int KTrigTransitionAToString(const ktranstrig_t *T, KTrigAttrEnum AIndex, std::string &Buf);
int KTrigTransitionToXML(const ktranstrig_t *T, kxml_t **TEP, const KTrigAttrEnum *STAList);

// -- variables (KTrigVariables.cpp)

int KTrigAddVariable(ktrig_t *T, const char *SVarName, const kbitmap_t *FlagBM,
                     const char *VarValue);
int KTrigRemoveVariable(const ktrig_t *T, const char *VarName, kbool_t RemoveGlobal);
int KTrigSetVars(ktrig_t *T, kbool_t TrigFailed, const char *VName);
int KTrigUnsetVars(ktrig_t *T, kbool_t TrigFailed);
kbool_t KTrigVarIsNamespace(const char *VariableName, const char **NameWONameSpace);
int KTrigValidNamespace(const char *VarName, const char *ValidNamespaces);
// The uid that owns the action's files: the trigger's user, else -1 (the server's).
int KTrigOwnerUID(const ktrig_t *T);

// -- events and outcome (KTrig.cpp)

int KOReportEvent(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                  unsigned long ETime, unsigned char ForceUpdate);
int KTrigRegisterEvent(ktrig_t *T);
int KTrigProbe(ktrig_t *T);

// Longest value read from an action's output; a longer one is refused, never cut.
#define KTRIG_MAX_OUTVALUE 1023
enum KTrigOutValueFlagEnum {
  ktovLast = 1,        // the last mention of the name, else the first
  ktovAnywhere = 2,    // the name need not start a line
  ktovAfterDollar = 4, // a mention right after '$' starts a line too
  ktovSkipNewline = 8  // blanks after '=' include newlines
};
enum KTrigOutValueResultEnum {
  ktovrNONE = 0, ktovrFound, ktovrNotFound, ktovrNoValue, ktovrTooLong
};
// Reads "Name = value" from an action's output Text as Flags (KTrigOutValueFlagEnum) say: the
// value runs to the end of its line. ktovrFound with Value (may be empty); ktovrTooLong, Value
// empty, for a value over KTRIG_MAX_OUTVALUE characters (logged with T's id, T may be null).
KTrigOutValueResultEnum KTrigOutputValue(const ktrig_t *T, const std::string &Text,
                                         const char *Name, int Flags, std::string &Value);

// -- completion, exit codes and time-outs (KTrigState.cpp)

// Looks at a launched trigger once: its child's end (through the reaper KUClearChild, which
// this runs; a child is never waited for here), an EXITCODE line of its output, its exit-code
// policy, its time-out (the child's process group is signalled, only while not reaped), an
// asynchronous or internal action's state. A finished trigger is complete and its outcome
// recorded (KTrigRegisterEvent). FAILURE only for a null trigger or one never launched.
int KTrigCheckState(ktrig_t *T);
// The state an "EXITCODE = n" of the output (else of the error file) gives: ktsSuccessful for
// 0, ktsFailure otherwise. FAILURE, *ExitCode ktsNONE, when there is none or it is unreadable.
int KTrigLoadExitValue(const ktrig_t *T, KTrigStateEnum *ExitCode);
// Sets State from ExitCode by ECPolicy (an exit code above 127 first becomes 127 - code).
int KTrigSetStateByECPolicy(ktrig_t *T);
// Stops a timed-out action (SIGTERM with ktfSoftKill, else SIGKILL, to the child's process
// group, unless the child was reaped) and completes the trigger: failure unless its output
// holds an EXITCODE saying otherwise.
int KTrigKillTimedOut(ktrig_t *T);
// Start-up: fails every real trigger a previous run left launched or active (a job owner
// gets a user hold naming the trigger). Always SUCCESS.
int KTrigFailIncomplete();

// -- launch (KTrigLaunch.cpp) and variable list (KTrigVarList.cpp)

// Starts a due trigger's action (see KTrigLaunch.cpp). FAILURE for a null trigger or one
// without an action, a threshold trigger held by DisableThresholdTrigs, a variable list that
// cannot be built, and the action types none and cancel (then the trigger is launched).
int KTrigInitiateAction(ktrig_t *T);
// SUCCESS when T's action is one its owner's user could do by command: always for a trigger
// an administrator supplied. A user's trigger may not change the server's parameters, modify
// or preempt other objects, act internally on nodes, managers, the scheduler or other
// triggers, nor reserve unless its user may create any reservation (krsvctl granted in full).
// FAILURE with the reason in EMsg (may be null, 1024 bytes). Changes nothing.
int KTrigUserMayAct(const ktrig_t *T, char *EMsg);
// Builds T's variable list and writes its Action with the variables substituted into Buf
// (BufSize bytes). FAILURE for a null trigger, a QoS "PRIORITYJOBSIZE" geometry without a
// first job, and a text that does not fit (Buf then empty).
int SetupTrigVarList(const ktrig_t *T, char *Buf, int BufSize);
// The same substitution word by word: each word of Words gets its own substitution, so that
// no value ever adds a word. Words[0] (the program) is taken as it is. FAILURE when a word does
// not fit BufSize bytes or the list cannot be built; Out then holds what was done.
int KTrigSubstituteWords(const ktrig_t *T, const std::vector<std::string> &Words,
                         const char *DefVal, int BufSize, std::vector<std::string> &Out);
// Splits an action text into words at blanks, tabs and newlines; double or single quotes
// group a word (the quotes are dropped).
std::vector<std::string> KTrigSplitWords(const char *Text);

// -- evaluation pass (KTrigPass.cpp)

// One evaluation pass over ST (null: the whole table KTList, resuming at *StartTIndex when it
// holds a value above 0). TimeLimit in milliseconds (0 or less: none). Always SUCCESS.
int KSchedCheckTriggers(const karray_t *ST, long TimeLimit, int *StartTIndex);
// SUCCESS when every variable dependency of T is met in the variables of its owner and their
// relatives; FAILURE with the reason in EMsg (may be null).
int KTrigCheckDependencies(ktrig_t *T, const kbitmap_t *EMsgFlags, std::string *EMsg);
// The pass's millisecond clock (null: the real one). For tests.
void KTrigSetPassClock(long (*Clock)());

// -- thresholds (KTrigThreshold.cpp)

// Measures T's threshold quantity into *UsageP and compares it with Threshold; SUCCESS when it
// has held for FailOffset seconds. EMsg (may be null, 1024 bytes) says why not.
int KTrigCheckThresholdUsage(ktrig_t *T, double *UsageP, char *EMsg);
// The measurement of a virtual-container owner: for a threshold event on a generic metric,
// the metric's average over the container's members; else 0. FAILURE for a null T or UsageP
// and for a trigger without owner (EMsg says so).
int __KTrigCheckThresholdUsageKVC(ktrig_t *T, double *UsageP, char *EMsg);

// -- internal actions (KTrigLaunchInternalAction.cpp, KTrigNodeAction.cpp)

// Longest object id and action or argument field KTrigParseInternalAction writes (buffers of
// one more byte).
#define KTRIG_MAX_OID 65535
#define KTRIG_MAX_ACTFIELD 1023

// Performs the internal action Action ("type:id:action[:argument]") for trigger T: jobs,
// job groups, nodes, reservations, resource managers, the scheduler or another trigger.
// *IsComplete (may be null) is set TRUE first and cleared by a power change that finishes
// later ("on+", "off+": T then holds the action in CompleteAction and PID 1). Msg (may be
// null, 1024 bytes) is emptied and says why on FAILURE. A user-supplied trigger reaches only
// its user's jobs and reservation ("action not allowed for user trigger" otherwise). A list
// walk goes on past a failing object; objects changed before a failure stay changed.
int KTrigLaunchInternalAction(ktrig_t *T, const char *Action, kbool_t *IsComplete, char *Msg);
// Cuts Action into the object type, id (KTRIG_MAX_OID + 1 bytes), action and argument
// (KTRIG_MAX_ACTFIELD + 1 bytes each). SUCCESS when the type is an object type and the id and
// action are present; FAILURE with the reason in Msg (may be null) otherwise.
int KTrigParseInternalAction(const char *Action, KXMLOTypeEnum *OType, char *OID,
                             char *ActionName, char *ArgLine, char *Msg);
// Whether the pending power change Action has reached every node it names: *IsComplete TRUE
// when it has. FAILURE for a text that cannot be parsed or names no node power change. T is
// not read.
int KTrigCheckInternalAction(const ktrig_t *T, const char *Action, kbool_t *IsComplete,
                             char *Msg);

// -- modify and query actions (KTrigModifyQuery.cpp)

// Changes one attribute of a node or reservation: "attr=value" for T's owner, or
// "word type id attr value" for a named object ("," in id: a node expression). Action is
// not changed. EMsg (may be null, 1024 bytes) says why on FAILURE. Nothing is changed before
// the target is found.
int KTrigDoModifyAction(const ktrig_t *T, char *Action, char *EMsg);
// Reads "label:attribute name" facts (AllocNodeList, ReqOS, Variable) of the reservations of
// the owning reservation's group into T's variables and sets T successful. FAILURE only for a
// null T or a reservation owner that is missing.
int KTrigQuery(ktrig_t *T, const char *Action);

// -- diagnostics (KTrigDiagnose.cpp) and dependency trees (KTrigDepend.cpp)

// Lists the triggers of TListP (null: the table) as text into *String (DFormat not kfmXML;
// Mode kSet empties it first, else appends) or as "trig" elements under SXML (kfmXML), with
// the filters of request ReqE (may be null). Flags (may be null) holds kcmSort, kcmSummary,
// kcmVerbose; a request for one id adds kcmSummary. Changes no trigger. FAILURE when both
// outputs are null or the class filter names no class. Auth is not used.
int KTrigDiagnose(const char *Auth, kxml_t *ReqE, kxml_t *SXML, std::string *String,
                  KFormatModeEnum DFormat, kbitmap_t *Flags, karray_t *TListP,
                  KObjectSetModeEnum Mode);
// Sort orders of the diagnostics: event time ascending, and id ascending (byte-wise).
int __KTrigETimeLToH(ktrig_t **A, ktrig_t **B);
int __KTrigAlphaLToH(ktrig_t **A, ktrig_t **B);

// One node of a dependency tree.
struct tdtnode_t {
  ktrig_t *T = nullptr; // borrowed from the table
  TrigDependTreeNodeType LeafNodeType = tdtntNonLeafNode;
  char TrigDependVariable[1024] = {}; // the item this trigger satisfies for its parent
  int Depth = 0;                      // 0 at the root
};
// A tree's nodes in order, one per trigger name (a later node of a name replaces the
// earlier in place). Owns its nodes.
struct tdtnodelist_t {
  std::vector<tdtnode_t *> Nodes;
  std::unordered_map<std::string, size_t> ByName; // trigger name -> index in Nodes
  tdtnodelist_t() = default;
  tdtnodelist_t(const tdtnodelist_t &) = delete;
  tdtnodelist_t &operator=(const tdtnodelist_t &) = delete;
  ~tdtnodelist_t();
};

// Appends the dependency trees of every real trigger of the table to Buffer. SUCCESS.
int KTrigDisplayDependencies(const char *Auth, std::string &Buffer);
// Builds T's tree into List: TriggersAdded marks the table positions already in the tree
// (grown to the table size), MatchedDepend (may be null) the item T satisfies for its parent,
// *Depth (may be null) T's depth (as it was on return). FAILURE for a null T, and when T's
// items were matched by other triggers (the tree is complete); SUCCESS when T ends in a leaf.
int KTrigBuildDependTree(ktrig_t *T, std::vector<char> &TriggersAdded, tdtnodelist_t *List,
                         const kdepend_t *MatchedDepend, int *Depth);
// Adds one node for TRec (nothing for a trigger without a Name). FAILURE for null arguments.
int KTrigDependTreeAddNode(tdtnodelist_t *List, ktrig_t *TRec, TrigDependTreeNodeType TreeNodeType,
                           const kdepend_t *MatchedDepend, int Depth);
