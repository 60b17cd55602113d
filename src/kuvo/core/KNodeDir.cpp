// The registered node-table functions.
#include "KNodeDir.h"
#include "KNodeTableEnd.h"

#include "KUStr.h"
#include "kuvo-par.h"
#include "kuvo-rm.h"

// Forwards node operations to a table of function pointers, so callers such as the node lists need
// no direct link to the code behind them. The table is registered once, before use, and the
// forwarders read it without a lock. Each forwarder checks its own pointer, so a partly filled
// table works. A missing function gives a fixed answer, mostly FAILURE, and several forwarders
// also clear their output then.
static knodedir_t __NodeDir{}; // written at start-up (or by a test) before the table is used
static int (*__NodeEnd)() = nullptr; // the registered table's end; null = walk every slot

// Copies the table, so the caller's needn't live on. A null D unregisters everything. The table's
// end is dropped as well, since it belonged to the old table, so KNodeDirSetEnd has to be called
// after this.
void KNodeDirSet(const knodedir_t *D)
{
  __NodeDir = (D != nullptr) ? *D : knodedir_t{};
  __NodeEnd = nullptr;
}

// The shared answer of the lookups with no function registered: the output becomes null, so a
// caller that looks only at the pointer sees no node.
static int __NoNode(knode_t **NP)
{
  if (NP != nullptr)
    *NP = nullptr;
  return FAILURE;
}

int KNodeDirFind(const char *Name, knode_t **NP)
{
  return (__NodeDir.Find != nullptr) ? __NodeDir.Find(Name, NP) : __NoNode(NP);
}

int KNodeDirAdd(const char *Name, knode_t **NP)
{
  return (__NodeDir.Add != nullptr) ? __NodeDir.Add(Name, NP) : __NoNode(NP);
}

// Has no status to return, so null also stands for an unregistered function.
knode_t *KNodeDirGet(int Index)
{
  return (__NodeDir.Get != nullptr) ? __NodeDir.Get(Index) : nullptr;
}

void KNodeDirSetEnd(int (*End)()) { __NodeEnd = End; }

// Gives the bound for a walk over the slots, never more than Slots: with 32 slots, an end of 10
// gives 10 and an end of 40 gives 32. Without a registered end the whole table is walked.
int KNodeDirEnd(int Slots)
{
  if (__NodeEnd == nullptr)
    return Slots;
  // Asked anew on each call, so the bound follows a table that grows.
  const int End = __NodeEnd();
  return (End < Slots) ? End : Slots;
}

int KNodeDirAllocate(int MaxNode)
{
  return (__NodeDir.Allocate != nullptr) ? __NodeDir.Allocate(MaxNode) : FAILURE;
}

int KNodeDirOldFind(const char *Name, knode_t **NP)
{
  return (__NodeDir.OldFind != nullptr) ? __NodeDir.OldFind(Name, NP) : __NoNode(NP);
}

int KNodeDirSetState(knode_t *N, KNodeStateEnum State, kbool_t Validate)
{
  return (__NodeDir.SetState != nullptr) ? __NodeDir.SetState(N, State, Validate) : FAILURE;
}

// Without a function no task fits: the result is 0 and *RIndex is karNONE, so the caller doesn't
// read a leftover reason.
int KNodeDirGetTC(const knode_t *N, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
                  const kcres_t *Req, long Time, int MinTC, int *RIndex)
{
  if (__NodeDir.GetTC != nullptr)
    return __NodeDir.GetTC(N, Avl, Cfg, Ded, Req, Time, MinTC, RIndex);
  if (RIndex != nullptr)
    *RIndex = karNONE;
  return 0;
}

int KNodeDirResetOvercommitThresholds(knode_t *N)
{
  return (__NodeDir.ResetOCThresholds != nullptr) ? __NodeDir.ResetOCThresholds(N) : FAILURE;
}

int KNodeDirTransition(knode_t *N, bool LimitedTransition)
{
  return (__NodeDir.Transition != nullptr) ? __NodeDir.Transition(N, LimitedTransition) : FAILURE;
}

// Passes on the address of the caller's pointer, not the pointer itself. Without a function *NP
// stays as it is, and the record isn't freed.
int KNodeDirTransitionFree(ktransnode_t **NP)
{
  if (__NodeDir.TransitionFree == nullptr)
    return FAILURE;
  return __NodeDir.TransitionFree(reinterpret_cast<void **>(NP));
}

// Without a function no node fits, as the answer is FALSE and not an error.
kbool_t KNodeDirTransitionFits(const ktransnode_t *N, const karray_t *ConstraintList)
{
  return (__NodeDir.TransitionFits != nullptr) ? __NodeDir.TransitionFits(N, ConstraintList) : FALSE;
}

int KNodeDirTransitionAToString(const ktransnode_t *N, KNodeAttrEnum AIndex, std::string &Buf)
{
  if (__NodeDir.TransitionAToString != nullptr)
    return __NodeDir.TransitionAToString(N, AIndex, Buf);
  // Emptied so that text from an earlier call isn't taken for this attribute's value.
  Buf.clear();
  return FAILURE;
}

int KNodeDirSetAttr(knode_t *N, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                    KObjectSetModeEnum Mode)
{
  return (__NodeDir.SetAttr != nullptr) ? __NodeDir.SetAttr(N, AIndex, Value, Format, Mode) : FAILURE;
}

int KNodeDirFeaturesFromString(const char *Line, KObjectSetModeEnum Mode, kbitmap_t *Map)
{
  return (__NodeDir.FeaturesFromString != nullptr) ? __NodeDir.FeaturesFromString(Line, Mode, Map)
                                               : FAILURE;
}

int KNodeDirProcessConfig(knode_t *N, krm_t *R, char *Value)
{
  return (__NodeDir.ProcessConfig != nullptr) ? __NodeDir.ProcessConfig(N, R, Value) : FAILURE;
}

int KNodeDirLoadConfig(knode_t *N, char *Buf)
{
  return (__NodeDir.LoadConfig != nullptr) ? __NodeDir.LoadConfig(N, Buf) : FAILURE;
}

// String is emptied when no function is registered, so after that FAILURE it holds no old text.
int KNodeDirToString(knode_t *N, std::string &String)
{
  if (__NodeDir.ToString != nullptr)
    return __NodeDir.ToString(N, String);
  String.clear();
  return FAILURE;
}

int KNodeDirLoadCP(knode_t *N, const char *Line)
{
  return (__NodeDir.LoadCP != nullptr) ? __NodeDir.LoadCP(N, Line) : FAILURE;
}

int KNodeDirToWikiString(knode_t *N, const char *Msg, std::string &String)
{
  if (__NodeDir.ToWikiString != nullptr)
    return __NodeDir.ToWikiString(N, Msg, String);
  String.clear();
  return FAILURE;
}

// Unlike its neighbours this gives SUCCESS with no function registered: having no check to run
// doesn't count as a failed check.
int KNodeDirCheckStatus(knode_t *N)
{
  return (__NodeDir.CheckStatus != nullptr) ? __NodeDir.CheckStatus(N) : SUCCESS;
}

// With no function registered, EMsg gets a readable message along with the FAILURE. KMAX_LINE is
// passed as its size, so the buffer must be that large. DE is left untouched then.
int KNodeDirShowRsv(const char *Auth, const char *RID, kpar_t *P, kbitmap_t *DFlags, kxml_t *DE,
                    char *EMsg)
{
  if (__NodeDir.ShowRsv != nullptr)
    return __NodeDir.ShowRsv(Auth, RID, P, DFlags, DE, EMsg);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "INFO:     no reservation info available\n", KMAX_LINE);
  return FAILURE;
}

int KNodeDirImageLoadConfig(char *IName, char *Buf)
{
  return (__NodeDir.ImageLoadConfig != nullptr) ? __NodeDir.ImageLoadConfig(IName, Buf) : FAILURE;
}

int KNodeDirUpdateProfileStats(knode_t *SN)
{
  return (__NodeDir.UpdateProfileStats != nullptr) ? __NodeDir.UpdateProfileStats(SN) : FAILURE;
}

int KNodeDirUpdatePSUsage()
{
  return (__NodeDir.UpdatePSUsage != nullptr) ? __NodeDir.UpdatePSUsage() : FAILURE;
}

// As in the other plain forwarders, FAILURE can come from the registered function or from there
// being none. The caller can't tell which.
int KNodeDirProcessName(knode_t *N, const char *NodeID)
{
  return (__NodeDir.ProcessName != nullptr) ? __NodeDir.ProcessName(N, NodeID) : FAILURE;
}
