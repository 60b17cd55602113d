// Job admission, credential and class parameters.
#include "KSchedParamJob.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KCredDir.h"
#include "KCredConst.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedAttr.h"
#include "KSchedParamFamily.h"
#include "KSchedState.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Applies the parameters that decide which jobs are admitted and which classes, users, QOS and
// nodes they may use. A dispatcher switches on the parameter index and either stores the value
// directly or hands it to a helper that splits it into names. Most list helpers replace the
// previous list and cut the new one at a fixed bound, whereas the default class list is refused
// when it is too long. Helpers that need credential objects look them up or create them through
// the credential directory, so reading a parameter can add QOS and class records.
#define KSCHED_LIST_DELIMS " \t\n,!:"       // ignore and exclusive lists
#define KSCHED_CLASS_DELIMS ",: \t\n|"      // remapped classes, unsupported dependencies
#define KSCHED_MAX_IGNOREJOBS 256           // names of a job ignore or exclusive list
#define KSCHED_MAX_IGNQUEUES 255            // queue names of PARIGNQUEUELIST
#define KSCHED_MAX_UNSUPPORTEDDEPS 30       // names of UNSUPPORTEDDEPENDENCIES

// Works on the global KSched, not on a scheduler passed in. Null text, or text without a name,
// leaves the earlier order in place, because entries and terminator are written only per name.
void __KSchedParseQOSDefaultOrder(char *String)
{
  if (String == nullptr)
    return;
  int P = 0;
  for (const std::string &Name : KSchedParamSplit(String, ",")) {
    // P may reach KMAX_QOS - 1, and the null that follows then lands on index KMAX_QOS, so the
    // array needs one slot more than the number of QOS it holds.
    if (P > KMAX_QOS - 1) {
      KLOG(3, fCONFIG, klTRACE1, "Default QOS Order table overflow.\n");
      break;
    }
    kqos_t *Q = nullptr;
    if (KCredDirQOSFind(Name.c_str(), &Q) == FAILURE) {
      if (KCredDirQOSAdd(Name.c_str(), &Q) == FAILURE || Q == nullptr) {
        KLOG(1, fCONFIG, klALERT, "cannot add QOS '%s'\n", Name.c_str());
        // A QOS that cannot be added ends the list here, with the names before it kept; the remap
        // class list skips such a name and goes on.
        break;
      }
      KLOG(3, fCONFIG, klTRACE1, "QOS '%s' added\n", Name.c_str());
    }
    KSched.QOSDefaultOrder[P] = Q;
    // Ending the list after each entry keeps it valid whichever way the loop is left, and hides
    // what remains of a longer earlier order.
    KSched.QOSDefaultOrder[P + 1] = nullptr;
    P++;
  }
}

// QOSREJECTPOLICY: the set of refusal actions, rebuilt from the words of every element.
static void __SetQOSRejectPolicy(ksched_t *S, char **SArray)
{
  // Cleared before the elements are looked at, so a null or empty array leaves no refusal action
  // set.
  bmclear(&S->QOSRejectPolicyBM);
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++) {
    for (const std::string &W : KSchedParamSplit(SArray[I], ",:; \t\n")) {
      int P = KUGetIndexCI(W.c_str(), KJobRejectPolicy, FALSE, 0);
      // Index 0 is the fallback passed to the lookup, so an unknown word sets no bit.
      if (P > 0)
        bmset(&S->QOSRejectPolicyBM, P);
    }
  }
}

// DEFAULTCLASSLIST: "[a][b]..." from the elements; the list is refused whole when it does not
// fit, a cut class name would name another class.
static int __SetDefaultClassList(ksched_t *S, char **SArray, char *EMsg)
{
  std::string List;
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++)
    List += std::string("[") + SArray[I] + "]";
  // The elements "batch" and "long" make "[batch][long]", 13 characters, which needs a field of at
  // least 14 bytes. The sizeof tests rely on DefaultClassList being an array inside the structure;
  // with a pointer they would measure the pointer.
  if (List.size() >= sizeof(S->DefaultClassList))
    return KSchedParamFail(EMsg, "default class list is too long (at most %d characters)",
                           (int)sizeof(S->DefaultClassList) - 1);
  memcpy(S->DefaultClassList, List.c_str(), List.size() + 1);
  // Logged in a second pass, after the copy, so that a refused list leaves no "added" lines
  // behind.
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++)
    KLOG(3, fCONFIG, klTRACE1, "default class '%s' added\n", SArray[I]);
  return SUCCESS;
}

// FALLBACKCLASS and REMAPCLASS: the class of that name, found or created.
static int __SetClass(kclass_t **Field, const char *Value, const char *What, char *EMsg)
{
  kclass_t *C = nullptr;
  // A null class is treated like a failure even when the call reports success, so the field never
  // becomes null here. What serves only the log text.
  if (KCredDirClassAdd(Value, &C) == FAILURE || C == nullptr) {
    KLOG(3, fCONFIG, klTRACE1, "cannot add %s class '%s'\n", What, Value);
    return KSchedParamFail(EMsg, "cannot add class '%s'", Value);
  }
  KLOG(3, fCONFIG, klTRACE1, "%s class '%s' added\n", What, Value);
  *Field = C;
  return SUCCESS;
}

// REMAPCLASSLIST: the classes found or created in order; a name that cannot be added takes no
// entry. The list always ends with a null entry (at most 256 classes).
static void __SetRemapClassList(ksched_t *S, const char *Value)
{
  int N = 0;
  for (const std::string &Name : KSchedParamSplit(Value, KSCHED_CLASS_DELIMS)) {
    if (N >= KMAX_REMAPCLASS)
      break;
    kclass_t *C = nullptr;
    if (KCredDirClassAdd(Name.c_str(), &C) == FAILURE || C == nullptr) {
      KLOG(3, fCONFIG, klTRACE1, "cannot add remap class '%s'\n", Name.c_str());
      continue;
    }
    KLOG(3, fCONFIG, klTRACE1, "remap class '%s' added\n", Name.c_str());
    // N advances only for a class that was stored, which leaves no gaps. A class named twice takes
    // two entries.
    S->RemapCList[N++] = C;
  }
  // N can equal KMAX_REMAPCLASS at this point, so the array needs one slot beyond that count. A
  // value without names puts the null at index 0 and thereby empties the list.
  S->RemapCList[N] = nullptr;
}

// IGNORECLASSES, IGNOREJOBS, IGNOREUSERS: a value with "!" names the only objects scheduled,
// any other the objects ignored; the chosen list is rewritten from its start.
static int __SetIgnoreList(std::vector<std::string> *Ignore, std::vector<std::string> *Spec,
                           int MaxNames, const char *Value, char *EMsg)
{
  // A "!" anywhere switches the whole value, not just the name it stands before. It is also one of
  // the delimiters, so "!batch,long" stores "batch" and "long" in Spec. The list not chosen keeps
  // its earlier content.
  std::vector<std::string> *L = (strchr(Value, '!') != nullptr) ? Spec : Ignore;
  std::vector<std::string> Names = KSchedParamSplit(Value, KSCHED_LIST_DELIMS);
  // Names beyond the bound are dropped from the end without a message, and the call still
  // succeeds.
  if ((int)Names.size() > MaxNames)
    Names.resize(MaxNames);
  try {
    *L = std::move(Names);
  } catch (const std::bad_alloc &) {
    return KSchedParamFail(EMsg, "cannot store the list");
  }
  return SUCCESS;
}

// The table size of a credential type that bounds its ignore list; without a size, the job
// list's bound.
static int __TableSize(const ksched_t *S, KXMLOTypeEnum OType)
{
  return (S->M[OType] > 0) ? S->M[OType] : KSCHED_MAX_IGNOREJOBS;
}

// PARIGNQUEUELIST: the queue names of every element, at most 255.
static void __SetIgnQueueList(ksched_t *S, char **SArray)
{
  S->IgnQList.clear();
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++) {
    for (const std::string &Q : KSchedParamSplit(SArray[I], ",: \t")) {
      // The bound covers all elements together, so reaching it ends the whole read and not just
      // the current element.
      if ((int)S->IgnQList.size() >= KSCHED_MAX_IGNQUEUES)
        return;
      S->IgnQList.push_back(Q);
    }
  }
}

// JOBMAXNODECOUNT: "<default>[,<maximum>]", bounded by the node table; a maximum below the
// default lowers the default.
static int __SetJobMaxNodeCount(ksched_t *S, KCfgParamEnum PIndex, const char *Value, char *EMsg)
{
  // An empty value is accepted and changes nothing; without this test the number reader would
  // refuse it.
  if (Value[0] == '\0')
    return SUCCESS;
  std::string V = Value;
  size_t Comma = V.find(',');
  long Def = 0, Max = 0;
  if (KSchedParamReadRange(V.substr(0, Comma).c_str(), 10, 0, INT_MAX, &Def, EMsg) == FAILURE)
    return FAILURE;
  // With a single number this makes the default the maximum as well: "8" gives 8 and 8. A comma
  // with nothing after it is refused by the reader.
  Max = Def;
  if (Comma != std::string::npos &&
      KSchedParamReadRange(V.substr(Comma + 1).c_str(), 10, 0, INT_MAX, &Max, EMsg) == FAILURE)
    return FAILURE;
  int Table = S->M[kxoNode];
  if (Max > Table) {
    char TBuf[32];
    snprintf(TBuf, sizeof(TBuf), "%d", Table);
    KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, KSchedParamName(PIndex), TBuf);
    Def = Table;
    Max = Table;
  } else if (Max < Def) {
    // With a node table of 100, "16,8" ends as 8 and 8, while "8,16" stays as it is. This keeps
    // the default from exceeding the maximum.
    Def = Max;
  }
  S->JobDefNodeCount = (int)Def;
  S->JobMaxNodeCount = (int)Max;
  return SUCCESS;
}

// UNSUPPORTEDDEPENDENCIES: the dependency types refused, at most 30.
static void __SetUnsupportedDependencies(ksched_t *S, const char *Value)
{
  // The previous names are replaced even when the value holds none, so an empty value clears the
  // list.
  std::vector<std::string> Names = KSchedParamSplit(Value, KSCHED_CLASS_DELIMS);
  if ((int)Names.size() > KSCHED_MAX_UNSUPPORTEDDEPS)
    Names.resize(KSCHED_MAX_UNSUPPORTEDDEPS);
  S->UnsupportedDependencies = std::move(Names);
}

// Takes the value in the form each parameter needs: IVal for plain integers, SVal for text, SArray
// for values of several elements. The result is SUCCESS, FAILURE, or KSCHED_PARAM_NOCASE when the
// parameter does not belong to this family.
int KSchedProcessJobParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double /* DVal */,
                          char *SVal, char **SArray, const char * /* IndexName */, char *EMsg)
{
  // The helpers call strchr, strlen or std::string on Value without a test of their own, so a null
  // SVal is turned into empty text here.
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoAllowRootJobs:
    return KSchedParamSetBool(&S->AllowRootJobs, PIndex, Value, false);
  case kcoMustSpecifyAccount:
    return KSchedParamSetBool(&S->MustSpecifyAccount, PIndex, Value, false);
  case kcoEnforceAccountAccess:
    return KSchedParamSetBool(&S->EnforceAccountAccess, PIndex, Value, false);
  case kcoEnforceGResAccess:
    return KSchedParamSetBool(&S->EnforceGRESAccess, PIndex, Value, false);
  case kcoQOSIsOptional:
    return KSchedParamSetBool(&S->QOSIsOptional, PIndex, Value, false);
  case kcoQOSDefaultOrder:
    __KSchedParseQOSDefaultOrder(SVal);
    return SUCCESS;
  case kcoQOSRejectPolicy:
    __SetQOSRejectPolicy(S, SArray);
    return SUCCESS;
  case kcoJobRejectPolicy:
    KSchedProcessJobRejectPolicy(&S->JobRejectPolicyBM, SArray);
    return SUCCESS;
  case kcoRejectInfeasibleJobs:
    return KSchedParamSetBool(&S->RejectInfeasibleJobs, PIndex, Value, false);
  case kcoRejectDuplicateJobs:
    return KSchedParamSetBool(&S->RejectDuplicateJobs, PIndex, Value, false);
  case kcoDisableInteractiveJobs:
    return KSchedParamSetBool(&S->DisableInteractiveJobs, PIndex, Value, false);
  case kcoDefaultClassList:
    return __SetDefaultClassList(S, SArray, EMsg);
  case kcoFallbackClass:
    return __SetClass(&S->FallBackClass, Value, "fallback", EMsg);
  case kcoRemapClass:
    return __SetClass(&S->RemapC, Value, "remap", EMsg);
  case kcoRemapClassList:
    __SetRemapClassList(S, Value);
    return SUCCESS;
  case kcoDefaultJobOS:
    S->DefaultJobOS = KUMAGetIndex(keOpsys, Value, kAdd);
    return SUCCESS;
  case kcoIgnoreClasses:
    // Class and user lists are bounded by the size of their credential table, the job list further
    // down by a fixed count.
    return __SetIgnoreList(&S->IgnoreClasses, &S->SpecClasses, __TableSize(S, kxoClass), Value,
                           EMsg);
  case kcoIgnoreUsers:
    return __SetIgnoreList(&S->IgnoreUsers, &S->SpecUsers, __TableSize(S, kxoUser), Value, EMsg);
  case kcoIgnoreJobs:
    return __SetIgnoreList(&S->IgnoreJobs, &S->SpecJobs, KSCHED_MAX_IGNOREJOBS, Value, EMsg);
  case kcoIgnoreNodes:
    return KSchedSetAttr(S, ksaIgnoreNodes, (void **)Value, kdfString, kSet);
  case kcoParIgnQueueList:
    __SetIgnQueueList(S, SArray);
    return SUCCESS;
  case kcoEnableJobArrays:
    return KSchedParamSetBool(&S->EnableJobArrays, PIndex, Value, true);
  case kcoArrayJobParLock:
    return KSchedParamSetBool(&S->ArrayJobParLock, PIndex, Value, false);
  case kcoMaxEnvLen:
    S->MaxEnvLen = IVal;
    return SUCCESS;
  case kcoJobRemoveEnvVarList:
    S->JobRemoveEnvVarList = Value;
    return SUCCESS;
  case kcoSubmitEnvFileLocation:
    S->SubmitEnvFileLocation = Value;
    return SUCCESS;
  case kcoNoLocalUserEnv:
    return KSchedParamSetBool(&S->NoLocalUserEnv, PIndex, Value, false);
  case kcoMaxCJPerUser:
    S->MaxCJPerUser = IVal;
    return SUCCESS;
  case kcoJobMaxNodeCount:
    return __SetJobMaxNodeCount(S, PIndex, Value, EMsg);
  case kcoUnsupportedDependencies:
    __SetUnsupportedDependencies(S, Value);
    return SUCCESS;
  case kcoDisableRequiredGResNone:
    return KSchedParamSetBool(&S->DisableRequiredGResNone, PIndex, Value, false);
  case kcoUseJobRegEx:
    return KSchedParamSetBool(&S->UseJobRegEx, PIndex, Value, false);
  case kcoDisableRegExCaching:
    return KSchedParamSetBool(&S->DisableRegExCaching, PIndex, Value, false);
  case kcoDisableExchList:
    return KSchedParamSetBool(&S->DisableExcHList, PIndex, Value, false);
  default:
    // Distinct from a refusal: nothing was read or changed, and EMsg is untouched.
    return KSCHED_PARAM_NOCASE;
  }
}
