// The destination check of virtual-machine migrations (include/KVMDest.h).
#include "KVMDest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KLog.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeJob.h"
#include "KNodeOS.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Lets a caller write the reason and return in one statement. A non-null EMsg must have room for
// KMAX_LINE bytes, and longer text is cut to fit.
static kbool_t __KVMDestRefuse(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "%s", Text);
  return FALSE;
}

// TRUE when the VM OS names hostable on hypervisor OS index HostOS include Name.
static bool __KVMDestHosts(int HostOS, const char *Name)
{
  // The sign test comes first because a negative HostOS cast to size_t would turn into a huge
  // index. An index outside the list hosts nothing.
  if (HostOS < 0 || static_cast<size_t>(HostOS) >= KSched.VMOSList.size())
    return false;
  for (const std::string &S : KSched.VMOSList[HostOS])
    if (S == Name)
      return true;
  return false;
}

// Checks run in a fixed order and the first failure supplies the message. IsManual lifts two of
// them: the node's no-migration flag and the load test at the end. A null V or N gives FALSE with
// an empty message.
kbool_t KVMNodeIsValidDestination(const kvm_t *V, knode_t *N, kbool_t IsManual, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (V == nullptr || N == nullptr)
    return FALSE;
  const knode_t *Src = V->N;
  if (Src == nullptr)
    return __KVMDestRefuse(EMsg, "VM has no node");
  if (Src == N)
    return __KVMDestRefuse(EMsg, "target node is same as current node");
  if (IsManual == FALSE && bmisset(&N->Flags, knfNoVMMigrations) == TRUE)
    return __KVMDestRefuse(EMsg, "target node does not allow VM migrations");
  if (bmisset(&N->IFlags, knifVMEnabled) == FALSE)
    return __KVMDestRefuse(EMsg, "target node is not a hypervisor");
  // An unknown type on either side refuses the move, even when both are unknown. Case is ignored
  // in the comparison.
  if (N->HypervisorType.empty() || Src->HypervisorType.empty() ||
      strcasecmp(N->HypervisorType.c_str(), Src->HypervisorType.c_str()) != 0) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "target node hypervisor type does not match source: (%s != %s)",
               N->HypervisorType.empty() ? "NULL" : N->HypervisorType.c_str(),
               Src->HypervisorType.empty() ? "NULL" : Src->HypervisorType.c_str());
    return FALSE;
  }
  // A VM with ActiveOS 0 skips all the OS checks in this block.
  if (V->ActiveOS != 0) {
    const char *OS = (V->ActiveOS < KMAX_ATTR) ? KAList[keOpsys][V->ActiveOS] : "";
    if (!__KVMDestHosts(N->ActiveOS, OS))
      return __KVMDestRefuse(EMsg, "target node does not support VM OS");
    // A node with a pending OS change must be able to host the VM under both its present OS and
    // the next one.
    if (N->NextOS != 0 && !__KVMDestHosts(N->NextOS, OS))
      return __KVMDestRefuse(EMsg, "target node is being provisioned to an OS that does not support VM OS");
    if (KNodeCanProvisionVMOS(N, FALSE, V->ActiveOS, nullptr) == FALSE)
      return __KVMDestRefuse(EMsg, "target node does not support VM OS");
  }
  // SUCCESS here means such a job was found, so it is the refusing case.
  kjob_t *PowerOff = nullptr;
  if (KNodeGetSysJob(N, ksjtPowerOff, 2, &PowerOff) == SUCCESS)
    return __KVMDestRefuse(EMsg, "target node is scheduled to be powered off");
  char SrcVLAN[KMAX_LINE];
  char DstVLAN[KMAX_LINE];
  // Each buffer is read below only when its own lookup succeeded.
  const bool SrcIn = KNodeGetVLAN(Src, SrcVLAN) == SUCCESS;
  const bool DstIn = KNodeGetVLAN(N, DstVLAN) == SUCCESS;
  // Exactly one node is in a VLAN. With only the source in VLAN "a", In is the source's name, Out
  // the destination's, and the text starts with "source node".
  if (SrcIn != DstIn) {
    if (EMsg != nullptr) {
      const std::string In = SrcIn ? Src->Name : N->Name, Out = SrcIn ? N->Name : Src->Name;
      const std::string Msg = std::string(SrcIn ? "source" : "destination") + " node '" + In +
                              "' belongs to VLAN '" + (SrcIn ? SrcVLAN : DstVLAN) + "' but " +
                              (SrcIn ? "destination" : "source") + " node '" + Out +
                              "' is not in any VLAN";
      KUStrCpy(EMsg, Msg.c_str(), KMAX_LINE);
    }
    return FALSE;
  }
  // Two nodes that are both outside any VLAN pass. Names are compared with case.
  if (SrcIn && DstIn && strcmp(SrcVLAN, DstVLAN) != 0) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg,
               (std::string("VLAN mismatch - source node '") + Src->Name + "' belongs to VLAN '" +
                SrcVLAN + "' but destination node '" + N->Name + "' belongs to VLAN '" + DstVLAN +
                "'")
                   .c_str(),
               KMAX_LINE);
    return FALSE;
  }
  if (IsManual == TRUE || KSched.MigrateToZeroLoadNodes == TRUE)
    return TRUE;
  // Both conditions must hold. With load 0.5 and 4096 configured, 3000 available passes, while
  // 4096 available is refused, as is any node with load 0.
  if (N->Load != 0.0 && N->ARes.Mem != N->CRes.Mem)
    return TRUE;
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg),
           "Invalid Destination (%s). CPU load is zero or available memory equals configured memory.  Load = %f, Configured Memory = %d, Available Memory = %d",
           N->Name, N->Load, N->CRes.Mem, N->ARes.Mem);
  KLOG(3, fSTRUCT, klINFO, "%s\n", Msg);
  // This refusal also changes N: the text is set as its knaGEvent attribute, so asking about a
  // destination is not free of side effects. Event is a named, writable string because its
  // character buffer is passed as a non-const pointer.
  std::string Event = std::string("migrate:") + Msg;
  KNodeSetAttr(N, knaGEvent, reinterpret_cast<void **>(Event.data()), kdfString, kSet);
  return __KVMDestRefuse(EMsg, Msg);
}
