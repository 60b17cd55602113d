// Operating systems, images and provisioning of nodes (include/KNodeOS.h).
#include "KNodeOS.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCRes.h"
#include "KCfg.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNode.h"
#include "KNodeJob.h"
#include "KNodeOps.h"
#include "KObjectEvent.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUPipe.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-global.h"

// Keeps the operating system lists of nodes, virtual machines and images, and uses them to decide
// whether a node can be given an OS, when it would be ready, and to request the change.
// KImageLoadConfig and KNodeParseOSList fill the tables in KSched and the lists on nodes;
// KNodeCanProvision and KNodeGetCfgTime read them. KNodeProvision checks a request, hands it on
// and records it in NextOS, which KNodeCanProvision consults while a provisioning job is under
// way. Lists end at the first entry whose AIndex is 0, and a node without a list of its own uses
// that of KSched.DefaultN.
const char *const KImageAttr[] = {"NONE", "OSLIST", "REQMEM", "VMOSLIST", nullptr};

// -- helpers

static const char *__KNodeOSName(int OS)
{
  // Index 0 and indexes outside the table give an empty text rather than null, so the result can
  // go straight to strcasecmp and the log.
  return (OS > 0 && OS < KMAX_ATTR) ? KAList[keOpsys][OS] : "";
}

static knodea_s *__KNodeOSListOf(const knode_t *N)
{
  // The node's list replaces the template's as a whole; the two are not merged. An allocated list
  // without entries therefore still hides the template's.
  if (N->OSList != nullptr)
    return N->OSList;
  return (KSched.DefaultN != nullptr) ? KSched.DefaultN->OSList : nullptr;
}

static knodea_s *__KNodeOSVMListOf(const knode_t *N)
{
  if (N->VMOSList != nullptr)
    return N->VMOSList;
  return (KSched.DefaultN != nullptr) ? KSched.DefaultN->VMOSList : nullptr;
}

static bool __KNodeOSQOSProvision(const kjob_t *J)
{
  // A missing job or QOS counts as no permission.
  return J != nullptr && J->Credential.Q != nullptr &&
         bmisset(&J->Credential.Q->Flags, kqfProvision);
}

static bool __KNodeOSIsSysJob(const kjob_t *J)
{
  // J is read without a test, so callers check it for null first.
  return J->System != nullptr && bmisset(&J->Flags, kjfSystemJob);
}

// A job runs in a virtual machine for these tests when its requirement asks for one, or
// when transparent VMs are managed and it says nothing and is no system job.
static bool __KNodeOSVMMode(const kjob_t *J, const kreq_t *RQ)
{
  // A missing requirement counts as one that says nothing, so under transparent VMs an ordinary
  // job without RQ is in VM mode.
  KVMUsagePolicyEnum P = (RQ != nullptr) ? RQ->VMUsagePolicy : kvmupNONE;
  if (P == kvmupVMOnly || P == kvmupVMCreate)
    return true;
  return KSched.ManageTransparentVMs == TRUE && P == kvmupNONE && J != nullptr &&
         !__KNodeOSIsSysJob(J);
}

static void __KNodeOSSetAdd(int Set, const char *Name)
{
  if (Set < 0 || Set >= KMAX_VMOSLIST || Name == nullptr || Name[0] == '\0')
    return;
  // The outer table gets its full size at the first add, so indexing by any accepted Set is valid
  // from then on.
  if (KSched.VMOSList.size() < KMAX_VMOSLIST)
    KSched.VMOSList.resize(KMAX_VMOSLIST);
  std::vector<std::string> &S = KSched.VMOSList[Set];
  // Names are compared without case, so "Linux" after "linux" adds nothing and the first spelling
  // stays.
  for (const std::string &E : S)
    if (strcasecmp(E.c_str(), Name) == 0)
      return;
  S.emplace_back(Name);
}

kbool_t KImageVMOSListHas(int Set, const char *Name)
{
  // The table is empty until the first name is added, so Set is checked against its present size
  // and not against KMAX_VMOSLIST.
  if (Set < 0 || Name == nullptr || Name[0] == '\0' ||
      static_cast<size_t>(Set) >= KSched.VMOSList.size())
    return FALSE;
  for (const std::string &E : KSched.VMOSList[Set])
    if (strcasecmp(E.c_str(), Name) == 0)
      return TRUE;
  return FALSE;
}

// Returns FAILURE so that callers can report and leave in one statement. EMsg may be null;
// otherwise it must hold KMAX_LINE bytes, and longer text is cut. The format attribute has the
// compiler check the arguments against Fmt.
static int __KNodeOSFail(char *EMsg, const char *Fmt, ...) __attribute__((format(printf, 2, 3)));
static int __KNodeOSFail(char *EMsg, const char *Fmt, ...)
{
  if (EMsg != nullptr) {
    va_list Ap;
    va_start(Ap, Fmt);
    vsnprintf(EMsg, KMAX_LINE, Fmt, Ap);
    va_end(Ap);
  }
  return FAILURE;
}

// -- OS lists and tests

int KNodeGetOSCount(const knode_t *N)
{
  if (N == nullptr)
    return 0;
  const knodea_s *L = __KNodeOSListOf(N);
  int Count = 0;
  // The bound comes before the read, so a list filled to KMAX_OSLIST without an end mark is not
  // overrun.
  while (L != nullptr && Count < KMAX_OSLIST && L[Count].AIndex > 0)
    Count++;
  return Count;
}

kbool_t KNodeIsValidOS(const knode_t *N, int OSIndex, knodea_s **OSPtr)
{
  // Cleared before any early return, so the caller does not read a leftover pointer after FALSE.
  if (OSPtr != nullptr)
    *OSPtr = nullptr;
  if (N == nullptr)
    return FALSE;
  return KUOSListContains(__KNodeOSListOf(N), OSIndex, OSPtr);
}

// Tries the VM list that applies to the node first. Failing that, when both the caller and KSched
// allow two stages, it is enough that some image's set holds the OS, since that image could be
// installed first. This second way writes no entry to VMOSPtr, so TRUE can come with a null
// pointer.
kbool_t KNodeCanProvisionVMOS(const knode_t *N, kbool_t OSProvisionAllowed, int VMOSIndex,
                              knodea_s **VMOSPtr)
{
  if (VMOSPtr != nullptr)
    *VMOSPtr = nullptr;
  if (N == nullptr || VMOSIndex <= 0)
    return FALSE;
  if (KUOSListContains(__KNodeOSVMListOf(N), VMOSIndex, VMOSPtr) == TRUE)
    return TRUE;
  if (OSProvisionAllowed != TRUE || KSched.TwoStageProvisioningEnabled != TRUE)
    return FALSE;
  const char *Name = __KNodeOSName(VMOSIndex);
  // Set 0 gathers the names of all images and cannot tell which one hosts the OS, so the search
  // starts at 1. It ends at the first empty OS name.
  for (int I = 1; I < KMAX_VMOSLIST - 1 && I < KMAX_ATTR && KAList[keOpsys][I][0] != '\0'; I++)
    if (KImageVMOSListHas(I, Name) == TRUE)
      return TRUE;
  return FALSE;
}

kbool_t KNodeIsValidVMOS(const knode_t *N, kbool_t OSProvisionAllowed, int OSIndex,
                         knodea_s **OSPtr)
{
  return KNodeCanProvisionVMOS(N, OSProvisionAllowed, OSIndex, OSPtr);
}

// ProvTypeP tells what work is needed: ksjtNONE when nothing more has to be started,
// ksjtOSProvision for one step, ksjtOSProvision2 for two. It means something only together with
// TRUE, because the two-stage branch sets it before it knows the answer.
kbool_t KNodeCanProvision(const knode_t *N, const kjob_t *J, const kreq_t *RQ, int OSIndex,
                          KSystemJobTypeEnum *ProvTypeP, knodea_s **OSPtr)
{
  if (OSPtr != nullptr)
    *OSPtr = nullptr;
  if (ProvTypeP != nullptr)
    *ProvTypeP = ksjtNONE;
  if (N == nullptr || OSIndex == 0)
    return FALSE;
  const bool Allowed = __KNodeOSQOSProvision(J);
  const bool VMMode = __KNodeOSVMMode(J, RQ);
  const char *OSName = __KNodeOSName(OSIndex);
  const char *JName = (J != nullptr) ? J->Name : "NULL";
  const char *NoFlag = Allowed ? "" : " QOS 'provision' flag not set)";
  KSystemJobTypeEnum Type = ksjtNONE;
  kbool_t Can;
  bool Hosted = false;
  if (VMMode) {
    Can = KNodeIsValidVMOS(N, Allowed ? TRUE : FALSE, OSIndex, OSPtr);
    // Hosted means the image now active on the node already lists the OS for its machines, so no
    // provisioning is needed.
    Hosted = KImageVMOSListHas(N->ActiveOS, OSName) == TRUE;
  } else {
    Can = KNodeIsValidOS(N, OSIndex, OSPtr);
  }
  // A physical request the node's own list cannot meet gets a second chance here through the VM
  // lists and image sets.
  if (Can != TRUE && KSched.TwoStageProvisioningEnabled == TRUE) {
    if (ProvTypeP != nullptr)
      *ProvTypeP = ksjtOSProvision2;
    Can = KNodeCanProvisionVMOS(N, Allowed ? TRUE : FALSE, OSIndex, OSPtr);
    if (Can == TRUE)
      KLOG(7, fSTRUCT, klTRACE3, "two stage provision possible for node %s to OS %s for job %s\n",
           N->Name, OSName, JName);
    else
      KLOG(7, fSTRUCT, klTRACE3, "cannot provision (1/2 stage) node %s to OS %s for job %s%s\n",
           N->Name, OSName, JName, NoFlag);
    return Can;
  }
  if (Can == TRUE) {
    // With a job under way NextOS decides: if the node is moving to OS 5 and OS 5 is wanted, the
    // type stays ksjtNONE; if OS 7 is wanted, another provisioning is needed.
    if (KNodeGetSysJob(N, ksjtOSProvision, TRUE, nullptr) == SUCCESS) {
      // A provisioning job already under way decides: nothing more when it brings the OS.
      bool Coming = VMMode ? KImageVMOSListHas(N->NextOS, OSName) == TRUE
                           : N->NextOS == OSIndex;
      if (!Coming)
        Type = ksjtOSProvision;
    } else if (!Hosted) {
      // Hosted stays false outside VM mode, so a physical request gets this type even when the OS
      // is active. KNodeGetCfgTime compares ActiveOS before it asks.
      Type = ksjtOSProvision;
    }
    if (ProvTypeP != nullptr)
      *ProvTypeP = Type;
    KLOG(7, fSTRUCT, klTRACE3, "provision possible for node %s to OS %s for job %s\n", N->Name,
         OSName, JName);
  } else {
    KLOG(7, fSTRUCT, klTRACE3, "cannot provision (1/2 stage) node %s to OS %s for job %s%s\n",
         N->Name, OSName, JName, NoFlag);
  }
  return Can;
}

// The OS N offers now for a VM-mode requirement: RQ's OS when N's machines running it have
// room for RQ's tasks on N, else none.
static int __KNodeOSVMCurrent(const knode_t *N, const kreq_t *RQ)
{
  kcres_t Free{};
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS) {
    const kvm_t *V = static_cast<const kvm_t *>(P);
    // Only machines already running the wanted OS count. RQ is read without a test, so it must not
    // be null.
    if (V->ActiveOS != RQ->Opsys)
      continue;
    // Room is what one machine has configured less what is dedicated on it, and Free sums it over
    // the machines: 4 - 1 and 4 - 3 processors make 4.
    kcres_t Room{};
    KCResCopy(&Room, &V->CRes);
    KCResMinus(&Room, &V->DRes);
    KCResPlus(&Free, &Room);
  }
  // One task is assumed unless RQ's node list gives N a positive count.
  int TC = 1;
  int Index = -1;
  if (KNLFind(&RQ->NodeList, N, &Index) == SUCCESS && Index >= 0 && RQ->NodeList.Array[Index].TC > 0)
    TC = RQ->NodeList.Array[Index].TC;
  kcres_t Need{};
  KCResCopy(&Need, &RQ->DRes);
  // The requirement is per task, so 2 processors with TC 3 ask for 6.
  KCResTimes(&Need, TC);
  return (KCResCanOffer(&Free, &Need, TRUE, nullptr) == SUCCESS) ? RQ->Opsys : 0;
}

int KNodeGetCfgTime(const knode_t *N, const kjob_t *J, const kreq_t *RQ, long *ATime)
{
  if (N == nullptr || J == nullptr || ATime == nullptr)
    return FAILURE;
  long Ready = KSched.Time;
  // Without an operating system asked for, the node is ready now whatever the QOS allows.
  if (RQ == nullptr || RQ->Opsys == 0 || __KNodeOSQOSProvision(J)) {
    *ATime = Ready;
    return SUCCESS;
  }
  const bool Create = RQ->VMUsagePolicy == kvmupVMCreate;
  int Current;
  // -1 matches no OS index, so a machine still to be created goes through the provisioning check
  // even when the node runs the wanted OS.
  if (Create)
    Current = -1;
  else if (__KNodeOSVMMode(J, RQ))
    Current = __KNodeOSVMCurrent(N, RQ);
  else
    Current = N->ActiveOS;
  if (Current != RQ->Opsys) {
    knodea_s *Entry = nullptr;
    // On failure ATime is left unwritten, so callers must look at the return value first.
    if (KNodeCanProvision(N, J, RQ, RQ->Opsys, nullptr, &Entry) != TRUE) {
      KLOG(7, fSTRUCT, klTRACE3, "cannot provision node %s to opsys '%s' for job %s\n", N->Name,
           __KNodeOSName(RQ->Opsys), J->Name);
      return FAILURE;
    }
    // At time 1000 an entry with CfgTime 300 makes the node ready at 1300. Entry stays null when
    // only an image's set allowed the OS, and then no time is added.
    if (!Create && Entry != nullptr && Entry->CfgTime > 0)
      Ready = std::max(Ready, static_cast<long>(KSched.Time + Entry->CfgTime));
  }
  *ATime = Ready;
  return SUCCESS;
}

void KNodeFreeOSList(knodea_s **List)
{
  if (List == nullptr)
    return;
  // Matches the calloc in KNodeParseOSList, so a list must not come from new. Clearing the pointer
  // makes a second call harmless.
  std::free(*List);
  *List = nullptr;
}

// With kAdd, Buf is a single name put at the end of the list; in any other mode Buf is a list
// split at commas and colons that replaces the old entries. Either way the list is allocated on
// first use, and KNodeFreeOSList releases it.
int KNodeParseOSList(knode_t *N, knodea_s **OLP, const char *Buf, KObjectSetModeEnum Mode,
                     kbool_t IsVM)
{
  if (OLP == nullptr || Buf == nullptr)
    return FAILURE;
  if (*OLP == nullptr) {
    *OLP = static_cast<knodea_s *>(std::calloc(KMAX_OSLIST, sizeof(knodea_s)));
    if (*OLP == nullptr)
      return FAILURE;
  }
  knodea_s *L = *OLP;
  if (Mode == kAdd) {
    int OS = KUMAGetIndex(keOpsys, Buf, kAdd);
    if (OS <= 0)
      return SUCCESS;
    int I = 0;
    // The last slot is kept for the end mark. A name already present is left alone, and one that
    // finds the list full is dropped, still with SUCCESS.
    for (; I < KMAX_OSLIST - 1 && L[I].AIndex > 0; I++)
      if (L[I].AIndex == OS)
        return SUCCESS;
    if (I < KMAX_OSLIST - 1) {
      L[I].AIndex = OS;
      L[I].CfgTime = 0;
      L[I + 1].AIndex = 0;
    }
    return SUCCESS;
  }
  std::string Copy = Buf;
  char *Ptr = nullptr;
  int K = 0;
  // The split needs text it can write to, hence the copy. Entries are written from slot 0 over the
  // old ones, and K stops one short of the end to leave room for the mark.
  for (char *Tok = KUStrTokE(Copy.data(), ",:", &Ptr); Tok != nullptr && K < KMAX_OSLIST - 1;
       Tok = KUStrTokE(nullptr, ",:", &Ptr)) {
    int OS = KUMAGetIndex(keOpsys, Tok, kAdd);
    if (OS <= 0)
      continue;
    L[K].AIndex = OS;
    L[K].CfgTime = 0;
    K++;
    // Names for virtual machines also enter the common set 0 and the set of the node's active OS,
    // which is where KNodeCanProvision looks to see whether that OS already hosts them.
    if (IsVM == TRUE) {
      __KNodeOSSetAdd(0, Tok);
      bmset(&KSched.VMOSListBM, OS);
      if (N != nullptr && N->ActiveOS > 0)
        __KNodeOSSetAdd(N->ActiveOS, Tok);
    }
  }
  // Cuts off what a longer earlier list left behind: two names written over four put the mark in
  // slot 2.
  L[K].AIndex = 0;
  return SUCCESS;
}

// -- image configuration

// Adds each comma-separated name of Value with Fn.
template <typename F> static void __KNodeOSEachName(const char *Value, F Fn)
{
  std::string Copy = Value;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), ",", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, ",", &Ptr))
    if (Tok[0] != '\0')
      Fn(Tok);
}

static int __KNodeOSReqMem(int Image, const char *IName, const char *Value)
{
  char *End = nullptr;
  errno = 0;
  long long V = strtoll(Value, &End, 10);
  // The whole text must be a number, so "4096MB" is refused, as is anything above the range of
  // int. Since strtoll reports overflow only through errno, errno is cleared first.
  if (End == Value || *End != '\0' || errno == ERANGE || V > 2147483647LL) {
    KLOG(3, fCONFIG, klWARNING, "invalid REQMEM value '%s' for image '%s'\n", Value, IName);
    return FAILURE;
  }
  if (Image <= 0 || Image >= KMAX_VMOSSIZE) {
    KLOG(3, fCONFIG, klWARNING, "image '%s' cannot hold a REQMEM value (no table slot)\n", IName);
    return FAILURE;
  }
  // A negative number counts as 0 and is not an error.
  int MB = (V < 0) ? 0 : static_cast<int>(V);
  KSched.VMOSSize[Image] = MB;
  // Slot 0 takes the first positive size configured: 2048 followed by 4096 for another image
  // leaves it at 2048.
  if (KSched.VMOSSize[0] <= 0)
    KSched.VMOSSize[0] = MB;
  return SUCCESS;
}

// Applies the attributes of one image from left to right. An unknown one is reported and skipped
// without failing the call; a bad REQMEM makes the result FAILURE, but the attributes after it are
// still applied.
int KImageProcessConfig(const char *IName, const char *Value)
{
  if (IName == nullptr || IName[0] == '\0' || Value == nullptr || Value[0] == '\0')
    return FAILURE;
  std::string Copy = Value;
  std::string Val(KMAX_LINE, '\0');
  int RC = SUCCESS;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), " \t\n", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, " \t\n", &Ptr)) {
    int AIndex = -1, CmpMode = 0;
    if (KUGetPair(Tok, KImageAttr, &AIndex, nullptr, TRUE, &CmpMode, Val.data(), KMAX_LINE) ==
            FAILURE ||
        AIndex <= kiaNONE || AIndex >= kiaLAST) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "unknown attribute '%.128s' specified", Tok);
      KMBAdd(&KSched.MB, Msg, nullptr, kmbtOther, 0, 0, nullptr);
      KLOGEVENT(KWM_UNKNOWN_ATTRIBUTE_SPECIFIED, Tok, "image", IName);
      continue;
    }
    switch (static_cast<KImageAttrEnum>(AIndex)) {
    case kiaReqMem:
      if (__KNodeOSReqMem(KUMAGetIndex(keOpsys, IName, kAdd), IName, Val.c_str()) == FAILURE)
        RC = FAILURE;
      break;
    case kiaVMOSList: {
      int Image = KUMAGetIndex(keOpsys, IName, kAdd);
      __KNodeOSEachName(Val.c_str(), [Image](const char *Name) {
        // Set 0 gets the name even when the image has no valid index; the test below then keeps it
        // from being added to a wrong set.
        __KNodeOSSetAdd(0, Name);
        if (Image > 0)
          __KNodeOSSetAdd(Image, Name);
      });
      break;
    }
    case kiaOSList:
      __KNodeOSEachName(Val.c_str(), [](const char *Name) {
        // The global list holds each name once, compared without case; which image it came from is
        // not kept.
        for (const std::string &E : KSched.OSList)
          if (strcasecmp(E.c_str(), Name) == 0)
            return;
        KSched.OSList.emplace_back(Name);
      });
      break;
    default:
      break;
    }
  }
  return RC;
}

int KImageLoadConfig(char *IName, char *Buf)
{
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return SUCCESS;
  // With a name given, only that image's lines are asked for. Otherwise Index goes in empty on
  // each pass and comes back with the name of the image found.
  const bool One = IName != nullptr && IName[0] != '\0';
  char *Cursor = nullptr;
  std::string Value(KMAX_BUFFER, '\0');
  for (;;) {
    char Index[KMAX_CFG_INAME] = "";
    if (One)
      KUStrCpy(Index, IName, sizeof(Index));
    // Cursor carries the position from one pass to the next, and running out of lines is the
    // normal end, hence SUCCESS.
    if (KCfgGetSVal(Text, &Cursor, "IMAGECFG", Index, nullptr, Value.data(), KMAX_BUFFER, 0,
                    nullptr) == FAILURE)
      return SUCCESS;
    // The first line that fails ends the load; lines before it stay applied and later ones are not
    // read.
    if (KImageProcessConfig(Index, Value.c_str()) == FAILURE)
      return FAILURE;
  }
}

// -- provisioning and reboot

static int __KNodeProvisionList(const char *Ext, const char *OS, kbool_t ModifyNode,
                                kbool_t Force, char *EMsg, int *SC)
{
  std::string Copy = Ext;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokE(Copy.data(), ",", &Ptr); Tok != nullptr;
       Tok = KUStrTokE(nullptr, ",", &Ptr)) {
    if (Tok[0] == '\0')
      continue;
    knode_t *N = nullptr;
    // Names are resolved one at a time, so an unknown name in third place leaves the first two
    // nodes already provisioned.
    if (KNodeFind(Tok, &N) == FAILURE || N == nullptr)
      return __KNodeOSFail(EMsg, "Could not find node %s", Tok);
    // Passing a null Ext sends the call down the single-node path, so the recursion is one level
    // deep. Each call clears EMsg, so its text concerns the last node handled.
    if (KNodeProvision(N, nullptr, nullptr, OS, ModifyNode, Force, EMsg, SC) == FAILURE)
      return FAILURE;
    N->PowerSelectState = kpowOn;
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "node provisioned to %s", OS);
    KOWriteEvent(N, kxoNode, krelNodeModify, Msg, nullptr, nullptr);
  }
  return SUCCESS;
}

int KNodeProvision(knode_t *SN, kvm_t *V, const char *Ext, const char *OS, kbool_t ModifyNode,
                   kbool_t Force, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  // A list of names takes precedence, and SN and V are then ignored.
  if (Ext != nullptr && Ext[0] != '\0')
    return (OS != nullptr) ? __KNodeProvisionList(Ext, OS, ModifyNode, Force, EMsg, SC)
                           : FAILURE;
  if (SN == nullptr || OS == nullptr || OS[0] == '\0')
    return FAILURE;
  const int Current = (V != nullptr) ? V->ActiveOS : SN->ActiveOS;
  const KPowerStateEnum Power = (V != nullptr) ? V->PowerSelectState : SN->PowerSelectState;
  // A node that is powered off does not take this shortcut even with the right OS. The shortcut
  // returns SUCCESS with text in EMsg, so a filled EMsg alone does not mean failure.
  if (Force != TRUE && KSched.ForceNodeReprovision != TRUE &&
      strcasecmp(OS, __KNodeOSName(Current)) == 0 && Power != kpowOff) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "requested OS already active on node", KMAX_LINE);
    return SUCCESS;
  }
  const int OSIndex = KUMAGetIndex(keOpsys, OS, kVerify);
  if (OSIndex <= 0)
    return __KNodeOSFail(EMsg, "unknown OS requested");
  knodea_s *List;
  // A machine's own list comes first, then the VM list of its node, then the template's.
  if (V != nullptr)
    List = (V->OSList != nullptr) ? V->OSList : __KNodeOSVMListOf(SN);
  else
    List = __KNodeOSListOf(SN);
  if (List == nullptr)
    return __KNodeOSFail(EMsg, "node has no OS list and cannot be provisioned");
  if (KUOSListContains(List, OSIndex, nullptr) != TRUE)
    return __KNodeOSFail(EMsg, "node does not support requested OS");
  // Without ModifyNode nothing is sent out; the OS is still checked and recorded as NextOS below.
  if (ModifyNode == TRUE) {
    const bool HasMethod =
        KSched.ProvRM != nullptr ||
        (SN->RM != nullptr && !SN->RM->FuncURL[krmNodeModify].empty());
    if (!HasMethod)
      return __KNodeOSFail(EMsg, "cannot provision node %s%s%s - no methods available", SN->Name,
                           (V != nullptr) ? ":" : "", (V != nullptr) ? V->VMID : "");
    // Only whole nodes are batched; a virtual machine is changed at once even when actions are
    // aggregated.
    if (V == nullptr && KSched.AggregateNodeActions == TRUE) {
      // A request that no batch can take would be lost: it is refused instead.
      if (KNLProvisionAddToBucket(SN->Name, OSIndex) == FAILURE)
        return __KNodeOSFail(EMsg, "cannot queue node %s for OS %s - provisioning batches full",
                             SN->Name, OS);
    } else if (KNodeOpsNodeModify(SN, V, nullptr, SN->RM, knaOS, OS, FALSE, kSet, EMsg,
                                  nullptr) == FAILURE) {
      return FAILURE;
    }
  }
  // Reached only once the request was accepted, so a failed one leaves NextOS and its time
  // untouched.
  if (V != nullptr) {
    V->NextOS = OSIndex;
    V->LastOSModRequestTime = KSched.Time;
  } else {
    SN->NextOS = OSIndex;
    SN->LastOSModRequestTime = KSched.Time;
  }
  KLOGEVENT(KWM_SET_ATTRIBUTE_ON_NODE, "OS", SN->Name, OS);
  return SUCCESS;
}

int KNodeReboot(knode_t *N, knl_t *NL, char *EMsg, int *SC)
{
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  knode_t *First = N;
  std::string Nodes;
  // A list takes precedence over N, and its first node then stands for all of them in the checks
  // and messages below.
  if (NL != nullptr) {
    First = (NL->Array != nullptr && NL->Size > 0) ? NL->Array[0].N : nullptr;
    if (First == nullptr) {
      KLOGEVENT(KWM_NODE_RESET_EMPTY);
      return __KNodeOSFail(EMsg, "node list empty");
    }
    NL->ToString(0, ",", '\0', 1, Nodes);
  }
  if (First == nullptr)
    return __KNodeOSFail(EMsg, "no node to reset");
  // Nodes is still empty when no list was given, and the single node's name is used.
  if (Nodes.empty())
    Nodes = (N != nullptr) ? N->Name : First->Name;
  // One command is run for the whole request, taken from the resource manager of the first node.
  if (First->RM == nullptr || First->RM->FuncURL[krmXNodePower].empty()) {
    KLOGEVENT(KWM_NODE_RESET_URL);
    return __KNodeOSFail(EMsg, "no power action for node %s", First->Name);
  }
  const std::string &Path = First->RM->FuncURL[krmXNodePower];
  // The node names go as argument words, never into a shell line.
  const char *ArgV[] = {Nodes.c_str(), "RESET", nullptr};
  std::string Out;
  char PEMsg[KMAX_LINE] = "";
  KStatusCodeEnum PSC = kscNoError;
  if (KUReadPipe2(Path.c_str(), nullptr, &Out, nullptr, nullptr, nullptr, PEMsg, &PSC, ArgV) ==
      FAILURE) {
    KLOG(3, fSTRUCT, klALERT, "cannot read output of command '%s'\n", Path.c_str());
    return __KNodeOSFail(EMsg, "cannot read output of command '%s' (%s)", Path.c_str(), PEMsg);
  }
  // Only the first KMAX_LINE bytes of output are searched for the error word below.
  if (Out.size() > KMAX_LINE)
    Out.resize(KMAX_LINE);
  // The command can run to its end and still report trouble in its text. The match is
  // case-sensitive, so "error" in lower case does not count.
  if (Out.find("ERROR") != std::string::npos) {
    KLOG(3, fSTRUCT, klALERT, "unable to set power to ON for node %s with command '%s'\n",
         First->Name, Path.c_str());
    return __KNodeOSFail(EMsg, "unable to reset node %s with command '%s'", First->Name,
                         Path.c_str());
  }
  return SUCCESS;
}
