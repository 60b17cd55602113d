// Virtual machine transition records as the object cache and the thread-safe query read
// them (include/KVMTransQuery.h).
#include "KVMTransQuery.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Copies virtual machine records out as text and XML and decides which of them a query may see. A
// record is created value-initialised, tested against the constraint list, then rendered: the XML
// builder walks a list of attributes and asks the text converter for each one. An empty buffer
// returned with SUCCESS is the shared sign for "nothing to show", and the builder drops such
// attributes. Rendering and matching only read the record, though matching also depends on the
// display flags in KSched. The record owns its Variables tree, so it has to be released through
// the free routine rather than by a bare delete.
int KVMTransitionAllocate(ktransvm_t **Record)
{
  if (Record == nullptr)
    return FAILURE;
  *Record = new ktransvm_t();
  return SUCCESS;
}

int KVMTransitionFree(ktransvm_t **Record)
{
  if (Record == nullptr || *Record == nullptr)
    return FAILURE;
  ktransvm_t *R = *Record;
  // Variables is a plain pointer to an XML tree that the delete below would not release, so it
  // goes first, while R can still be read.
  if (R->Variables != nullptr)
    KXMLDestroyE(&R->Variables);
  delete R; // strings, flag sets and the prepared document are values
  *Record = nullptr;
  return SUCCESS;
}

// Resource amounts of a copy: written when 0 or more.
static void __KVMTransRes(int Amount, char *Buf, int Size)
{
  // The caller has already emptied the buffer, so an amount of -1 leaves no text while 0 prints as
  // "0".
  if (Amount >= 0)
    snprintf(Buf, Size, "%d", Amount);
}

// Goes through a "%s" format so that percent signs in the text stay literal. Text longer than Size
// - 1 characters is cut but still terminated.
static void __KVMTransStr(const std::string &S, char *Buf, int Size)
{
  snprintf(Buf, Size, "%s", S.c_str());
}

// FAILURE means a missing buffer or machine. An attribute that is unset or has no case here gives
// SUCCESS with an empty buffer, so callers must look at Buf[0] as well as the result.
int KVMTransitionAToString(const ktransvm_t *VM, KVMAttrEnum AIndex, char *Buf, int BufSize)
{
  if (Buf == nullptr)
    return FAILURE;
  // A size below 1 is read as a full line buffer, so a caller passing 0 must own at least
  // KMAX_LINE bytes.
  if (BufSize < 1)
    BufSize = KMAX_LINE;
  Buf[0] = '\0';
  if (VM == nullptr)
    return FAILURE;
  switch (AIndex) {
  case kvmaActiveOS:
    if (VM->ActiveOS != 0)
      __KVMTransStr(VM->ActiveOSName, Buf, BufSize);
    break;
  case kvmaNextOS:
    // The next system shows only when it would be a change: with ActiveOS 3, a NextOS of 3 stays
    // empty and a NextOS of 5 prints its name.
    if (VM->NextOS > 0 && VM->NextOS != VM->ActiveOS)
      __KVMTransStr(VM->NextOSName, Buf, BufSize);
    break;
  case kvmaADisk: __KVMTransRes(VM->RADisk, Buf, BufSize); break;
  case kvmaAMem: __KVMTransRes(VM->RAMem, Buf, BufSize); break;
  case kvmaAProcs: __KVMTransRes(VM->RAProc, Buf, BufSize); break;
  case kvmaCDisk: __KVMTransRes(VM->RCDisk, Buf, BufSize); break;
  case kvmaCMem: __KVMTransRes(VM->RCMem, Buf, BufSize); break;
  case kvmaCProcs: __KVMTransRes(VM->RCProc, Buf, BufSize); break;
  case kvmaDDisk: __KVMTransRes(VM->RDDisk, Buf, BufSize); break;
  case kvmaDMem: __KVMTransRes(VM->RDMem, Buf, BufSize); break;
  case kvmaDProcs: __KVMTransRes(VM->RDProc, Buf, BufSize); break;
  case kvmaAlias: __KVMTransStr(VM->Aliases, Buf, BufSize); break;
  case kvmaContainerNode: __KVMTransStr(VM->ContainerNodeName, Buf, BufSize); break;
  case kvmaDescription: __KVMTransStr(VM->Description, Buf, BufSize); break;
  case kvmaGMetric: __KVMTransStr(VM->GMetric, Buf, BufSize); break;
  case kvmaLastSubState: __KVMTransStr(VM->LastSubState, Buf, BufSize); break;
  case kvmaNetAddr: __KVMTransStr(VM->NetAddr, Buf, BufSize); break;
  case kvmaSubState: __KVMTransStr(VM->SubState, Buf, BufSize); break;
  case kvmaTrackingJob: __KVMTransStr(VM->TrackingJob, Buf, BufSize); break;
  case kvmaCPULoad: snprintf(Buf, BufSize, "%f", VM->CPULoad); break;
  case kvmaEffectiveTTL:
    // Negative means no value here, while 0 is printed. The specified TTL below has no such test
    // and is printed whatever it holds.
    if (VM->EffectiveTTL >= 0)
      snprintf(Buf, BufSize, "%ld", VM->EffectiveTTL);
    break;
  case kvmaSpecifiedTTL: snprintf(Buf, BufSize, "%ld", VM->SpecifiedTTL); break;
  case kvmaLastUpdateTime:
    if (VM->LastUpdateTime > 0)
      snprintf(Buf, BufSize, "%lu", static_cast<unsigned long>(VM->LastUpdateTime));
    break;
  case kvmaFlags: {
    std::string Out;
    // Index 0 is not a flag. KVMFlags is indexed by the flag number, so the table must keep the
    // order of the enum.
    for (int I = 1; I < kvmfLAST; I++) {
      if (bmisset(&VM->Flags, I) == FALSE)
        continue;
      if (!Out.empty())
        Out += ",";
      Out += KVMFlags[I];
    }
    __KVMTransStr(Out, Buf, BufSize);
    break;
  }
  case kvmaID: __KVMTransStr(VM->VMID, Buf, BufSize); break;
  case kvmaLastMigrateTime:
    if (VM->LastMigrationTime != 0)
      snprintf(Buf, BufSize, "%lu", VM->LastMigrationTime);
    break;
  case kvmaLastSubStateMTime:
    if (VM->LastSubStateMTime != 0)
      snprintf(Buf, BufSize, "%lu", VM->LastSubStateMTime);
    break;
  case kvmaMigrateCount:
    if (VM->MigrationCount > 0)
      snprintf(Buf, BufSize, "%d", VM->MigrationCount);
    break;
  case kvmaPowerIsEnabled:
    // Everything except kpowOff reads as enabled, kpowNONE included, although kvmaPowerState
    // prints nothing for kpowNONE.
    snprintf(Buf, BufSize, "%s", (VM->PowerState == kpowOff) ? "FALSE" : "TRUE");
    break;
  case kvmaPowerState:
    // The range test keeps KPowerState from being indexed outside its named states.
    if (VM->PowerState > kpowNONE && VM->PowerState < kpowLAST)
      snprintf(Buf, BufSize, "%s", KPowerState[VM->PowerState]);
    break;
  case kvmaStartTime: snprintf(Buf, BufSize, "%lu", VM->StartTime); break;
  case kvmaState:
    // An initialising machine shows as drained, though it does not count as drained.
    if (bmisset(&VM->Flags, kvmfInitializing) == TRUE)
      snprintf(Buf, BufSize, "%s", KNodeState[knsDrained]);
    else if (VM->State > knsNONE && VM->State < knsLAST)
      snprintf(Buf, BufSize, "%s", KNodeState[VM->State]);
    break;
  default: break; // the rest is not carried by the copy
  }
  return SUCCESS;
}

// ID and container constraints reject at once. State constraints only set flags, which are judged
// after the loop, so their order in the list does not matter.
kbool_t KVMTransitionMatchesConstraints(const ktransvm_t *VM, const karray_t *ConstraintList)
{
  if (VM == nullptr)
    return FALSE;
  // No list at all: every copy (internal readers). A query's list, even an empty one, is
  // also subject to the display flag that hides drained machines.
  if (ConstraintList == nullptr)
    return TRUE;
  bool ShowAll = false;
  bool ShowDrained = false;
  for (int I = 0; I < ConstraintList->NumItems; I++) {
    const kvmconstraint_t *C = static_cast<const kvmconstraint_t *>(KUArrayListGet(ConstraintList, I));
    if (C == nullptr)
      continue;
    switch (C->AType) {
    case kvmaID:
      // An empty ID or "ALL" accepts every machine.
      if (VM->VMID != C->AVal[0] && C->AVal[0][0] != '\0' && strcmp(C->AVal[0], "ALL") != 0)
        return FALSE;
      break;
    case kvmaState:
      if (strcmp(C->AVal[0], "ALL") == 0)
        ShowAll = true;
      else if (KUGetIndexCI(C->AVal[0], KNodeState, FALSE, knsNONE) == knsDrained)
        ShowDrained = true;
      break;
    case kvmaContainerNode:
      if (VM->ContainerNodeName.empty() || VM->ContainerNodeName != C->AVal[0])
        return FALSE;
      break;
    default: break;
    }
  }
  // "ALL" overrides the hide flag, but not the ID and container constraints, which have already
  // returned FALSE on a mismatch.
  if (ShowAll)
    return TRUE;
  const bool Drained = (VM->State == knsDrained);
  // With hiding on, the two values must agree: without a drained request drained machines are left
  // out, and with one only drained machines pass. With hiding off, no state request lets all
  // through.
  if (bmisset(&KSched.DisplayFlags, kcdHideDrained) == TRUE)
    return (Drained == ShowDrained) ? TRUE : FALSE;
  return (!ShowDrained || Drained) ? TRUE : FALSE;
}

// The attributes of a copy's element, in order; the variables come last.
static const KVMAttrEnum __KVMTransDefaultXML[] = {
  kvmaActiveOS, kvmaADisk, kvmaAlias, kvmaAMem, kvmaAProcs, kvmaCDisk, kvmaCMem, kvmaCProcs,
  kvmaCPULoad, kvmaContainerNode, kvmaDDisk, kvmaDMem, kvmaDProcs, kvmaDescription,
  kvmaEffectiveTTL, kvmaFlags, kvmaGMetric, kvmaID, kvmaLastMigrateTime, kvmaLastSubState,
  kvmaLastSubStateMTime, kvmaLastUpdateTime, kvmaMigrateCount, kvmaNetAddr, kvmaNextOS,
  kvmaOSList, kvmaPowerIsEnabled, kvmaPowerState, kvmaProvData, kvmaSpecifiedTTL,
  kvmaStartTime, kvmaState, kvmaSubState, kvmaTrackingJob, kvmaVariables, kvmaLAST};

// AList must end with kvmaLAST; null selects the default list. On success the caller owns the
// element in *EP, and on failure a non-null EP is left pointing to null.
int KVMTransitionToXML(const ktransvm_t *VM, kxml_t **EP, const KVMAttrEnum *AList)
{
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (VM == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "vm") == FAILURE || E == nullptr)
    return FAILURE;
  if (AList == nullptr)
    AList = __KVMTransDefaultXML;
  char Buf[KMAX_LINE];
  for (int I = 0; AList[I] != kvmaLAST; I++) {
    // Variables are a tree, not text, so a duplicate is attached as a child. If attaching fails, E
    // has not taken the duplicate and it is destroyed here.
    if (AList[I] == kvmaVariables) {
      kxml_t *VE = nullptr;
      if (VM->Variables != nullptr && KXMLDupE(VM->Variables, &VE) == SUCCESS &&
          KXMLAddE(E, VE) == FAILURE)
        KXMLDestroyE(&VE);
      continue;
    }
    // This also drops listed attributes the converter has no case for, such as kvmaOSList and
    // kvmaProvData.
    if (KVMTransitionAToString(VM, AList[I], Buf, sizeof(Buf)) == FAILURE || Buf[0] == '\0')
      continue;
    KXMLSetAttr(E, KVMAttr[AList[I]], Buf, kdfString);
  }
  *EP = E;
  return SUCCESS;
}
