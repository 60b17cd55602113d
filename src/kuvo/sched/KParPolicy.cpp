// Partition node allocation policy, allocation plug-ins, network configuration and node
// availability policy.
#include "KParPolicy.h"

#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "KCfg.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPar.h"
#include "KSchedAttr.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KNAllocPluginDir.h"
#include "PluginManager.h"
#include "PluginNodeAllocate.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


// The policy a name stands for.
static KNodeAllocPolicyEnum __Canonical(KNodeAllocPolicyEnum P)
{
  // Several enum values are aliases, and folding them here means that the policy stored on a
  // partition is one value per behaviour. Code that compares or lists NAllocPolicy then needs only
  // the value on the right: a setting of knalNodeSpeed is kept as knalFastest. A value without an
  // alias passes through unchanged.
  switch (P) {
  case knalProcessorLoad: return knalCPULoad;
  case knalNodeSpeed: return knalFastest;
  case knalInReportedOrder: return knalFirstAvailable;
  case knalInReverseReportedOrder: return knalLastAvailable;
  case knalCustomPriority: return knalMachinePrio;
  case knalProcessorSpeedBalance: return knalMaxBalance;
  case knalMinimumConfiguredResources: return knalMinResource;
  default: return P;
  }
}

// Logs the failed precondition and hands back FAILURE, so that a caller can report and leave in
// one return statement. It does not stop the process.
static int __Assert(const char *Text)
{
  KLOG(1, fCONFIG, klALERT, "ASSERT FAILED:   '%s'\n", Text);
  return FAILURE;
}

// Turns a configured name into a library path: an absolute name is taken as it stands, and "foo"
// becomes the library directory plus "/libfoo.so". The null test comes first because the next test
// reads the first character.
std::string KParPluginPath(const char *PluginName)
{
  if (PluginName == nullptr)
    return "";
  if (PluginName[0] == '/')
    return PluginName;
  return KNAllocPluginDirLibDir() + "/lib" + PluginName + ".so";
}

// TRUE when Path is owned by root or the server's user and not writable by group or others.
static bool __OwnedSafely(const char *Path, bool WantDir, char *Why, const char *What)
{
  // The tests run from existence to type, owner and mode, and the first that fails fills Why. Why
  // may be null, otherwise it must have room for KMAX_LINE bytes. stat follows symbolic links, so
  // the owner and mode tested are those of the link's target.
  struct stat SB;
  if (stat(Path, &SB) != 0) {
    if (Why != nullptr)
      snprintf(Why, KMAX_LINE, "%s '%s' does not exist", What, Path);
    return false;
  }
  if (WantDir ? !S_ISDIR(SB.st_mode) : !S_ISREG(SB.st_mode)) {
    if (Why != nullptr)
      snprintf(Why, KMAX_LINE, "%s '%s' is not a %s", What, Path, WantDir ? "directory" : "file");
    return false;
  }
  if (SB.st_uid != 0 && (int)SB.st_uid != KSched.UID) {
    if (Why != nullptr)
      snprintf(Why, KMAX_LINE, "%s '%s' is not owned by root or the server user", What, Path);
    return false;
  }
  // One write bit for group or others is enough to refuse the path: mode 0775 fails on the group
  // bit, while 0755 passes.
  if ((SB.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (Why != nullptr)
      snprintf(Why, KMAX_LINE, "%s '%s' is writable by group or others", What, Path);
    return false;
  }
  return true;
}

bool KParPluginIsSafe(const char *PluginName, char *Why)
{
  if (PluginName == nullptr || PluginName[0] == '\0') {
    if (Why != nullptr)
      KUStrCpy(Why, "no plugin name", KMAX_LINE);
    return false;
  }
  std::string Path = KParPluginPath(PluginName);
  // Keeps everything up to and including the last slash, so "/a/b/libfoo.so" gives "/a/b/". The
  // directory is tested as well as the file, because whoever can write to the directory can put
  // another file in the library's place.
  std::string Dir = Path.substr(0, Path.rfind('/') + 1);
  return __OwnedSafely(Path.c_str(), false, Why, "plugin library") &&
         __OwnedSafely(Dir.c_str(), true, Why, "plugin directory");
}

// Reports a plug-in that could not be loaded.
static void __PluginFailed(const kpar_t *P, const char *PluginName, const char *Why)
{
  // The failure is recorded twice, as a message in the scheduler's own list KSched.MB and as an
  // event. It changes nothing on the partition; returning FAILURE is left to the caller.
  std::string Msg = std::string("ERROR:    Error loading node allocation plugin '") + PluginName +
                    "' for partition '" + P->Name + "', '" + Why +
                    "' - will perform normal Kuvo node allocation";
  KMBAdd(&KSched.MB, Msg.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
  KLOGEVENT(KWM_PLUGIN_LOADED_FAILURE, PluginName, P->Name, Why);
}

// Puts a new plug-in on the partition, or reports why not and leaves the present one in place. It
// does not touch NAllocPolicy, which __KParSetNodeAllocationPolicy sets before the call and puts
// back on failure.
int __KParLoadNodeAllocationPlugin(kpar_t *P, const char *PluginName)
{
  if (P == nullptr)
    return __Assert("null partition when loading node allocation plugin on partition");
  if (PluginName == nullptr || PluginName[0] == '\0')
    return __Assert("null plugin name when loading node allocation plugin on partition");

  char Why[KMAX_LINE];
  if (!KParPluginIsSafe(PluginName, Why)) {
    __PluginFailed(P, PluginName, Why);
    return FAILURE;
  }
  // A configuration being validated (-e) is checked, never run: no library code is loaded.
  if (KSched.StrictConfigCheck == TRUE) {
    __PluginFailed(P, PluginName, "plugins are not loaded while the configuration is validated");
    return FAILURE;
  }
  PluginNodeAllocate *New = nullptr;
  // Creation can throw a std::exception, which is turned into a report and FAILURE here. Until it
  // has succeeded the partition's present plug-in is not touched.
  try {
    New = KNAllocPluginDirCreate(P->Name, PluginName);
  } catch (const std::exception &E) {
    __PluginFailed(P, PluginName, E.what());
    return FAILURE;
  }
  if (New == nullptr) {
    __PluginFailed(P, PluginName, "no plugin created");
    return FAILURE;
  }
  // The partition owns its plug-in, so the former one is deleted only now that a replacement
  // exists. Deleting it earlier would leave a dangling pointer on each failure path above.
  delete P->NodeAllocationPlugin;
  P->NodeAllocationPlugin = New;
  KLOGEVENT(KWM_PLUGIN_LOADED_SUCCESS, PluginName, P->Name);
  return SUCCESS;
}

// Sets the policy from text of the form "policy" or "policy:plugin". Partition 0 also gets a new
// topology allocator to match.
int __KParSetNodeAllocationPolicy(kpar_t *P, char *Policy)
{
  if (P == nullptr)
    return __Assert("null partition when setting partition's node allocation policy");
  if (Policy == nullptr)
    return __Assert("null policy when setting partition's node allocation policy");
  if (Policy[0] == '\0')
    return __Assert("empty policy when setting partition's node allocation policy");

  // Splits the text in place, so Policy must be writable and the caller finds it cut at the colon
  // afterwards. From "X:foo" the policy is "X" and the plug-in "foo"; without a colon PluginName
  // stays null, which the loader refuses.
  char *PluginName = strchr(Policy, ':');
  if (PluginName != nullptr)
    *PluginName++ = '\0';

  KNodeAllocPolicyEnum Old = P->NAllocPolicy;
  KNodeAllocPolicyEnum New =
      __Canonical((KNodeAllocPolicyEnum)KUGetIndexCI(Policy, KNAllocPolicy, FALSE, Old));
  P->NAllocPolicy = New;

  // Leaving the plug-in policy releases the plug-in, and the pointer is cleared so that a later
  // delete does not free it twice. When the new policy is again a plug-in, the old one stays until
  // the loader has a replacement.
  if (Old == knalPlugin && New != knalPlugin) {
    delete P->NodeAllocationPlugin;
    P->NodeAllocationPlugin = nullptr;
  }
  // A failed load restores the former policy. If that was a plug-in policy too, its plug-in is
  // still in place, so policy and plug-in keep matching.
  if (New == knalPlugin && __KParLoadNodeAllocationPlugin(P, PluginName) == FAILURE) {
    P->NAllocPolicy = Old;
    return FAILURE;
  }
  // Only partition 0 has its topology allocator rebuilt here. Another partition without one of its
  // own is served by partition 0's through GetTopoAwareNodeAlloc.
  if (P->Index != 0)
    return SUCCESS;

  delete P->TANodeAlloc;
  P->TANodeAlloc = CreateTopoAwareNodeAlloc(P->NAllocPolicy);
  return SUCCESS;
}

TopoAwareNodeAlloc *GetTopoAwareNodeAlloc(const kpar_t *Par)
{
  if (Par != nullptr && Par->TANodeAlloc != nullptr)
    return Par->TANodeAlloc;
  // This can still be null when partition 0 has no allocator, so callers must test the result.
  return KPar[0].TANodeAlloc;
}

int KParSetNetworkCfg(kpar_t *P, char *Value, bool EvalOnly)
{
  if (P == nullptr)
    return FAILURE;
  TopoAwareNodeAlloc *A = GetTopoAwareNodeAlloc(P);
  // With no allocator, or one that does nothing, there is nothing to configure, and the setting is
  // accepted without being looked at.
  if (A == nullptr || A->IsNoOp())
    return SUCCESS;
  return (A->Configure(Value != nullptr ? Value : "", EvalOnly) != 0) ? SUCCESS : FAILURE;
}

int KParLoadNetworkCfg(char *Buf)
{
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return FAILURE;
  char *Cursor = nullptr;
  char IName[KMAX_CFG_INAME] = "";
  char Value[KMAX_LINE];
  // Cursor carries the position from one NETWORKCFG entry to the next, and the loop ends when none
  // is found. Entries are applied as they are read, so a failure part way leaves the earlier ones
  // in force.
  while (KCfgGetSVal(Text, &Cursor, "NETWORKCFG", IName, nullptr, Value, sizeof(Value), 0,
                     nullptr) == SUCCESS) {
    kpar_t *P = &KPar[0];
    if (IName[0] != '\0' && KParFind(IName, &P) == FAILURE)
      return FAILURE;
    if (KParSetNetworkCfg(P, Value, false) == FAILURE)
      return FAILURE;
    // Cleared so that an entry without an index goes to partition 0 and does not inherit the name
    // of the entry before it.
    IName[0] = '\0';
  }
  return SUCCESS;
}

int KParProcessNAvailPolicy(kpar_t *P, char **SArray, bool DoEval, char *EMsg)
{
  if (P == nullptr || SArray == nullptr)
    return FAILURE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';

  for (int I = 0; SArray[I] != nullptr; I++) {
    char Item[KMAX_LINE];
    // Tokenising writes into its text, so it works on a copy and leaves the caller's array intact.
    KUStrCpy(Item, SArray[I], sizeof(Item));
    char *Ptr = nullptr;
    for (char *Tok = KUStrTok(Item, " \t\n", &Ptr); Tok != nullptr;
         Tok = KUStrTok(nullptr, " \t\n", &Ptr)) {
      // Each word is "policy" or "policy:resource". A word without a resource is stored in slot 0,
      // which the configuration listing shows as "[DEFAULT]".
      char *Res = strchr(Tok, ':');
      if (Res != nullptr)
        *Res++ = '\0';
      int Pol = KUGetIndexCI(Tok, KNAvailPolicy, FALSE, 0);
      int R = (Res != nullptr) ? KUGetIndexCI(Res, KResourceType, FALSE, 0) : 0;
      P->NAvailPolicy[R] = (KResourceAvailabilityPolicyEnum)Pol;

      bool BadRes = (Res != nullptr && R == 0);
      // Only the first problem is described: once EMsg holds text, later ones do not overwrite it.
      // A bad resource name is reported ahead of a bad policy name in the same word.
      if ((BadRes || Pol == 0) && EMsg != nullptr && EMsg[0] == '\0') {
        if (BadRes)
          snprintf(EMsg, KMAX_LINE, "invalid resource '%s' specified with policy '%s'", Res, Tok);
        else
          snprintf(EMsg, KMAX_LINE, "invalid policy '%s' specified with resource '%s'", Tok,
                   (Res != nullptr) ? Res : "NULL");
        if (DoEval)
          return FAILURE;
      }
    }
  }
  return SUCCESS;
}
