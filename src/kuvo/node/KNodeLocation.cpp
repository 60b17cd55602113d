// Node partition, numbers read from node names, the rack-by-slot grid, sort comparators.
#include "KNode.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KMessages.h"
#include "KPar.h"
#include "KParTotals.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Gives nodes their place: a partition, an index read from the name, and a cell in the
// rack-by-slot grid. Racks and slots count from 1, so row and column 0 of KRack and KSys hold no
// node. A node stores its RackIndex and SlotIndex, and KSys[rack][slot].N points back at it;
// KRackAddNode and KRackRemoveNode keep the cells and the rack's NodeCount together. KRackReset
// has to run before nodes are placed, since it gives each rack the Index that KRackAddNode checks.
// The comparators at the end serve sorts over arrays of node pointers.
KUVO_CONSTINIT krack_t KRack[KMAX_RACK + 1]{};
KUVO_CONSTINIT khost_t KSys[KMAX_RACK + 1][KMAX_RACKSIZE + 1]{};

static bool __RackOK(int R) { return R >= 1 && R <= KMAX_RACK; }
static bool __SlotOK(int S) { return S >= 1 && S <= KMAX_RACKSIZE; }

void KRackReset()
{
  // Only the grid is emptied. Nodes keep the rack and slot numbers they hold.
  for (int R = 0; R <= KMAX_RACK; R++) {
    KRack[R] = krack_t{};
    KRack[R].Index = R;
    for (int S = 0; S <= KMAX_RACKSIZE; S++)
      KSys[R][S].N = nullptr;
  }
}

// -- partition

int KNodeSetPartition(knode_t *N, kpar_t *SP, const char *SPName)
{
  if (N == nullptr)
    return FAILURE;
  // A partition record wins over a name, and "DEFAULT" is used when neither is given.
  const char *Target = (SP != nullptr) ? SP->Name
                       : (SPName != nullptr && SPName[0] != '\0') ? SPName
                                                                   : "DEFAULT";
  if (SP != nullptr && SP->Index == N->PtIndex)
    return SUCCESS;
  // Index 0 is not accepted as membership, so such a node goes on to be added even if the names
  // agree.
  if (N->PtIndex > 0 && N->PtIndex < KMAX_PAR && strcmp(KPar[N->PtIndex].Name, Target) == 0)
    return SUCCESS;

  kpar_t *P = SP;
  if (P == nullptr) {
    // Without a partition record the node named GLOBAL goes to "ALL", whatever name was asked for.
    if (strcmp(N->Name, "GLOBAL") == 0) {
      KLOG(3, fSTRUCT, klTRACE1, "adding %s node to ALL partition\n", N->Name);
      Target = "ALL";
    }
    if (KParAdd(Target, &P) == FAILURE || P == nullptr) {
      KLOG(3, fSTRUCT, klTRACE1,
           "cannot add node '%s' to partition '%s' (insufficient partitions?)\n", N->Name,
           Target);
      return FAILURE;
    }
  }

  // Without multi-compute, a manager's nodes never share a partition another compute
  // manager owns: they get that partition's per-manager twin.
  if (N->RM != nullptr && !bmisset(&KSched.Flags, kschedfAllowMultiCompute) &&
      P->RM != nullptr && P->RM != N->RM && bmisset(&P->RM->RTypes, krmrtCompute)) {
    std::string Name = P->Name;
    if (Name != P->RM->Name)
      Name += std::string(".") + P->RM->Name;
    kpar_t *Twin = nullptr;
    if (KParAdd(Name.c_str(), &Twin) == FAILURE || Twin == nullptr) {
      KLOG(3, fSTRUCT, klTRACE1,
           "cannot add node '%s' to partition '%s' (insufficient partitions?)\n", N->Name,
           Name.c_str());
      return FAILURE;
    }
    P = Twin;
  }
  KParAddNode(P, N);
  return SUCCESS;
}

// -- names

int KNodeProcessName(knode_t *N, const char *NodeID)
{
  if (N == nullptr || NodeID == nullptr)
    return FAILURE;
  std::string Name(NodeID, strnlen(NodeID, 1024));
  // The format reads like a pattern: "*" skips to the next digit, "$" and a letter read a number,
  // anything else must match the name. With "*$N*", "node012" gives index 12; with "*$R*$S",
  // "r3s7" gives rack 3 and slot 7.
  const char *Fmt = KSched.NodeIDFormat.empty() ? "*$N*" : KSched.NodeIDFormat.c_str();
  // Counting the "$" fields first lets the loop stop as soon as all numbers are read, so text
  // after the last one is not compared.
  int Want = 0;
  for (const char *C = Fmt; *C != '\0'; C++)
    Want += (*C == '$') ? 1 : 0;

  const char *P = Name.c_str();
  int Read = 0;
  for (const char *F = Fmt; *F != '\0' && Read < Want; F++) {
    if (*F == '*') {
      while (*P != '\0' && !isdigit((unsigned char)*P))
        P++;
      continue;
    }
    if (*F == '$' && F[1] != '\0') {
      F++;
      char *End = nullptr;
      long V = strtol(P, &End, 10);
      if (End == P)
        break; // no number here: the name gives nothing more
      P = End;
      Read++;
      switch (*F) {
      case 'N':
      case 'n':
        // The bound leaves room for the + 1 below to fit an int. NodeIDCounter stays one above the
        // highest index read so far: after 12 it is at least 13.
        if (V >= 0 && V < INT32_MAX) {
          N->NodeIndex = (int)V;
          if (V + 1 > KSched.NodeIDCounter)
            KSched.NodeIDCounter = (int)V + 1;
        }
        break;
      case 'R':
      case 'r':
        // Rack and slot numbers index the grid: outside it they are not taken.
        if (__RackOK((int)V) && V <= KMAX_RACK)
          N->RackIndex = (int)V;
        else
          KLOG(3, fSTRUCT, klTRACE1, "rack %ld of node '%s' is outside 1..%d\n", V, N->Name,
               KMAX_RACK);
        break;
      case 'S':
      case 's':
        if (V >= 1 && V <= KMAX_RACKSIZE)
          N->SlotIndex = (int)V;
        else
          KLOG(3, fSTRUCT, klTRACE1, "slot %ld of node '%s' is outside 1..%d\n", V, N->Name,
               KMAX_RACKSIZE);
        break;
      default:
        break;
      }
      continue;
    }
    // A mismatch ends the reading but is no failure; the numbers taken up to this point stay in
    // the node.
    if (*P != *F)
      break;
    P++;
  }
  return SUCCESS;
}

// -- the grid

int KRackAddNode(krack_t *R, knode_t *N, int SIndex)
{
  // An SIndex of -1 means the slot the node already has. The rack must carry a valid Index, as it
  // becomes the node's RackIndex and selects the grid row.
  if (R == nullptr || N == nullptr || !__RackOK(R->Index))
    return FAILURE;
  if (SIndex != -1 && !__SlotOK(SIndex))
    return FAILURE;
  N->RackIndex = R->Index;
  // With no slot known, the node keeps the rack but gets no cell and is not counted there. This is
  // logged and still returns SUCCESS.
  if (SIndex == -1 && N->SlotIndex < 0) {
    KLOGEVENT(KWM_UNKNOWN_NODE_SLOT, N->Name);
    return SUCCESS;
  }
  if (SIndex != -1)
    N->SlotIndex = SIndex;
  if (!__SlotOK(N->SlotIndex))
    return FAILURE;
  R->NodeCount++;
  if (R->Name[0] == '\0')
    snprintf(R->Name, sizeof(R->Name), "%02d", R->Index);
  R->MTime = (unsigned long)KSched.Time;
  // The node takes the rack's partition only when it has none of its own, and the same holds for
  // the node type below.
  if (N->PtIndex <= 0 && R->PtIndex > 0)
    N->PtIndex = R->PtIndex;
  KSys[R->Index][N->SlotIndex].N = N;
  if (N->NodeType.empty() && !R->NodeType.empty())
    N->NodeType = R->NodeType;
  KLOG(5, fSTRUCT, klTRACE2, "node '%s' assigned to location R:%d/S:%d\n", N->Name, R->Index,
       N->SlotIndex);
  return SUCCESS;
}

int KRackRemoveNode(knode_t *N)
{
  // A node outside the grid has nothing to give up, which counts as SUCCESS.
  if (N == nullptr || !__RackOK(N->RackIndex))
    return SUCCESS;
  // The whole row is searched instead of relying on SlotIndex. The count drops only if a cell was
  // held, because a node with a rack but no slot was never counted.
  bool Held = false;
  for (int S = 0; S <= KMAX_RACKSIZE; S++) {
    if (KSys[N->RackIndex][S].N == N) {
      KSys[N->RackIndex][S].N = nullptr;
      Held = true;
    }
  }
  if (Held && KRack[N->RackIndex].NodeCount > 0)
    KRack[N->RackIndex].NodeCount--;
  return SUCCESS;
}

int KNodeLocationFromName(const knode_t *, int *, int *) { return FAILURE; }

int KNodeGetLocation(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  // No location is worked out in high-throughput mode or for nodes of these manager types; the
  // node's rack and slot stay as they are.
  bool Skip = KSched.EnableHighThroughput == TRUE ||
              (N->RM != nullptr && (N->RM->Type == krmtKuvo ||
                                    (N->RM->Type == krmtNative && N->RM->SubType == krmstSLURM)));
  if (Skip)
    return FAILURE;
  int R = N->RackIndex, S = N->SlotIndex;
  // Rack known but slot missing: the node takes the lowest slot found with an empty cell.
  if (__RackOK(R) && S < 0) {
    for (int I = 1; I < KMAX_RACKSIZE; I++) {
      if (KSys[R][I].N == nullptr || KSys[R][I].N == N)
        return KRackAddNode(&KRack[R], N, I);
    }
  } else if (__RackOK(R) && __SlotOK(S)) {
    // A node already in its cell is done. Going through KRackAddNode again would raise the rack's
    // NodeCount a second time.
    if (KSys[R][S].N == N)
      return SUCCESS;
    if (KSys[R][S].N == nullptr)
      return KRackAddNode(&KRack[R], N, S);
  }
  int RI = -1, SI = -1;
  KNodeLocationFromName(N, &RI, &SI);
  KLOG(5, fSTRUCT, klTRACE2, "cannot determine node/rack of host '%s'\n", N->Name);
  // Reached when the rack is unusable or the cell belongs to another node. Both numbers go back to
  // -1 so the node does not claim a place it does not hold.
  N->RackIndex = -1;
  N->SlotIndex = -1;
  return FAILURE;
}

// -- comparators

static const knode_t *__NodeOf(const void *P) { return *static_cast<knode_t *const *>(P); }

int __KNodeCompareInternalIndex(const void *A, const void *B)
{
  int X = __NodeOf(A)->Index, Y = __NodeOf(B)->Index;
  // The two comparisons give 1, 0 or -1; a plain subtraction could overflow for indexes far apart.
  return (X > Y) - (X < Y);
}

// Orders by the number taken from the node's name, whereas the comparator above uses Index.
int __KNodeCompareIndex(const void *A, const void *B)
{
  int X = __NodeOf(A)->NodeIndex, Y = __NodeOf(B)->NodeIndex;
  return (X > Y) - (X < Y);
}

// Plain character order, which puts "node10" before "node2".
int __KNodeCompareLex(const void *A, const void *B) { return strcmp(__NodeOf(A)->Name, __NodeOf(B)->Name); }

// Digit runs compare as numbers, so "node2" comes before "node10".
int __KNodeCompareMixed(const void *A, const void *B)
{
  return strverscmp(__NodeOf(A)->Name, __NodeOf(B)->Name);
}

// The result is the first entry of the node set list in KPar[0] that the node has as a feature, so
// the order of that list decides. VLAN must hold KMAX_LINE bytes and is left empty on FAILURE.
int KNodeGetVLAN(const knode_t *N, char *VLAN)
{
  if (VLAN != nullptr)
    VLAN[0] = '\0';
  if (N == nullptr || VLAN == nullptr)
    return FAILURE;
  for (int I = 0; I < KMAX_NODESET && KPar[0].NodeSetList[I] != nullptr; I++) {
    const int F = KNodeFeatureGetIndex(KPar[0].NodeSetList[I], kVerify);
    // A negative index means the entry is no known feature; it must be skipped before it is used
    // as a bit number.
    if (F < 0 || bmisset(&N->FeatureBM, F) == FALSE)
      continue;
    KUStrCpy(VLAN, KPar[0].NodeSetList[I], KMAX_LINE);
    return SUCCESS;
  }
  return FAILURE;
}
