// The cluster state display (showstate) and the available-resource keyword service
// (include/KUINode.h).
#include "KUINode.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCluster.h"
#include "KClusterARes.h"
#include "KJob.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KSchedStats.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Builds a plain-text picture of the cluster: a sys line, then rack, node and job lines. The table
// of placed nodes is scanned first, because rack width and the last used rack decide which racks
// are listed and where nodes without a position go. Positions handed out to nodes are remembered,
// so that job lines point to the same places. With the xml flag, KClusterShowUsage fills the
// response tree instead and no text is built. KUIOClusterShowARes is a separate service that
// writes the answer to a resource query into the caller's buffer.
int KUIShowState(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  KLOG(3, fUI, klTRACE1, "%s(RBuffer,SBuffer,%s,SBufSize)\n", "KUIClusterShow",
       (Auth != nullptr) ? Auth : "NULL");
  if (S->WireProtocol != kwpXML && S->WireProtocol != kwpS32) {
    KUISAddData(S, "ERROR:    corrupt command received\n");
    return FAILURE;
  }
  // A request that was not parsed yet is read from the first "<" in the buffer, so text in front
  // of it is ignored. The parsed tree is kept in the socket.
  if (S->RDE == nullptr) {
    const char *Text = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    kxml_t *E = nullptr;
    if (Text == nullptr || KXMLFromString(&E, Text) == FAILURE || E == nullptr) {
      char Raw[KMAX_LINE] = "";
      if (S->RBuffer != nullptr)
        KUStrCpy(Raw, S->RBuffer, sizeof(Raw));
      KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Raw);
      KUISAddData(S, "ERROR:    corrupt command received\n");
      return FAILURE;
    }
    S->RDE = E;
  }
  std::string Flags;
  KXMLGetAttrKString(S->RDE, "flags", nullptr, Flags);
  // Both flags are found as substrings in any case; "noauto" turns off the placing of nodes that
  // have no rack or slot.
  const bool Auto = strcasestr(Flags.c_str(), "noauto") == nullptr;
  if (strcasestr(Flags.c_str(), "xml") != nullptr) {
    if ((S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) ||
        KClusterShowUsage(kwpXML, AuthBM, &S->SDE, 0) == FAILURE) {
      KUISAddData(S, "ERROR:    cannot create response\n");
      return FAILURE;
    }
    return SUCCESS;
  }

  int SlotsPerRack = 1;
  int LastRack = 0;
  for (int R = 1; R < 400; R++)
    for (int Sl = 1; Sl <= 100; Sl++) {
      const knode_t *N = KSys[R][Sl].N;
      if (N == nullptr)
        continue;
      // A wide node counts up to its last slot: slot 5 with 4 slots used reaches slot 8. A node
      // with 0 or 1 slots used takes one.
      const int Span = Sl + ((N->SlotsUsed > 1) ? N->SlotsUsed : 1) - 1;
      if (Span > SlotsPerRack)
        SlotsPerRack = Span;
      // Racks are scanned in rising order, so this ends as the highest rack that holds a node.
      LastRack = R;
    }
  int Unplaced = 0;
  {
    node_iter It;
    It.init();
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      if (N != KSched.GN && (N->RackIndex <= 0 || N->SlotIndex <= 0))
        Unplaced++;
  }
  // Nodes placed automatically fill racks of the default size, so the reported width must be that
  // size as well.
  if (Auto && (Unplaced > 0 || SlotsPerRack <= 1))
    SlotsPerRack = KSched.DefaultRackSize;

  std::string T;
  KStringAppendF(T, "%s %ld %d\n", "sys", KSched.Time, SlotsPerRack);
  for (int R = 1; R < 400; R++) {
    KLOG(5, fUI, klTRACE2, "displaying status for rack %d\n", R);
    char Num[16];
    snprintf(Num, sizeof(Num), "%02d", R);
    // Racks without nodes are listed only as far as the unplaced nodes will need them. With 5
    // unplaced nodes, 16 slots per rack and last rack 2, rack 3 gives 5 + 16 * 0 = 5 and is
    // listed, while rack 4 gives 5 - 16 = -11 and is not.
    if (KRack[R].NodeCount >= 1)
      KStringAppendF(T, "%s %s %d %s\n", "rack", (KRack[R].Name[0] != '\0') ? KRack[R].Name : Num,
                     R, "[NONE]");
    else if (Auto && Unplaced + SlotsPerRack * (LastRack - R + 1) >= 1)
      KStringAppendF(T, "%s %s %d %s\n", "rack", Num, R, "[NONE]");
  }

  const int Slots = KNodeTableSlots();
  // Shown positions by node index, for the job lines below; rack 0 means none was recorded. The
  // size is at least 1 even when the node table is empty.
  std::vector<int> ShownRack(static_cast<size_t>(Slots > 0 ? Slots : 1), 0);
  std::vector<int> ShownSlot(ShownRack.size(), 0);
  int NextRack = LastRack + 1, NextSlot = 1;
  {
    node_iter It;
    It.init();
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS) {
      if (N == KSched.GN)
        continue;
      int Rack = N->RackIndex, Slot = N->SlotIndex;
      if (Auto && (Rack <= 0 || Slot <= 0)) {
        Rack = NextRack;
        Slot = NextSlot;
        // With a default size of 16, the 17th placed node goes to slot 1 of the next rack.
        if (++NextSlot > KSched.DefaultRackSize) {
          NextSlot = 1;
          if (NextRack < 400)
            NextRack++;
        }
      }
      if (N->Index >= 0 && static_cast<size_t>(N->Index) < ShownRack.size()) {
        ShownRack[static_cast<size_t>(N->Index)] = Rack;
        ShownSlot[static_cast<size_t>(N->Index)] = Slot;
      }
      KStringAppendF(T, "%s %s %s %d %d %d %s\n", "node", N->Name, KNodeState[N->State], Rack,
                     Slot, (N->SlotsUsed > 1) ? N->SlotsUsed : 1, "[NONE]");
    }
  }
  KLOG(5, fUI, klTRACE2, "node state data collected\n");

  khashiter_t Iter{};
  void *Obj = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &Obj, nullptr, &Iter) == SUCCESS) {
    kjob_t *J = static_cast<kjob_t *>(Obj);
    if (KJobPtrIsValid(J) == FALSE)
      continue;
    KLOG(3, fUI, klTRACE1, "adding job '%s' info (%d tasks) to buffer\n", J->Name,
         J->TotalProcCount);
    KStringAppendF(T, "%s %s %d %d %ld %s %s %ld %s ", "job", J->Name, J->TotalProcCount,
                   J->Alloc.NC, J->WCLimit,
                   (J->Credential.U != nullptr) ? J->Credential.U->Name : "[NONE]",
                   (J->Credential.G != nullptr) ? J->Credential.G->Name : "[NONE]",
                   static_cast<long>(J->StartTime), KJobState[J->State]);
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&J->NodeList, I, &N) == SUCCESS && N != nullptr; I++) {
      KLOG(5, fUI, klTRACE1, "adding node '%s' of job '%s' to buffer\n", N->Name, J->Name);
      const size_t X = static_cast<size_t>(N->Index);
      // The recorded position wins over the node's own, which is 0 or less for a node that was
      // placed automatically. The index is tested for a negative value before X is used, as the
      // cast would make it huge.
      const bool Known = N->Index >= 0 && X < ShownRack.size() && ShownRack[X] > 0;
      KStringAppendF(T, "%d:%d;", Known ? ShownRack[X] : N->RackIndex,
                     Known ? ShownSlot[X] : N->SlotIndex);
    }
    T += "\n";
  }
  KUISAddData(S, T.c_str());
  return SUCCESS;
}

int KUIOClusterShowARes(char *RBuffer, char *SBuffer, kbitmap_t *DFlags, char *Auth,
                        long *SBufSize)
{
  if (SBuffer == nullptr || SBufSize == nullptr || *SBufSize <= 0)
    return FAILURE;
  kxml_t *DE = nullptr;
  if (KXMLCreateE(&DE, "Data") == FAILURE)
    return FAILURE;
  krange_t Ranges[KMAX_REQ_PER_JOB + 1] = {};
  // Starts empty, so a failure that leaves no message still copies a valid string to the caller.
  char EMsg[KMAX_LINE] = "";
  void *Rsp = DE;
  // The copy takes an int size, so a larger long is cut to the largest int instead of wrapping.
  const int Size = (*SBufSize > 0x7fffffff) ? 0x7fffffff : static_cast<int>(*SBufSize);
  if (KClusterShowARes(Auth, kwpXML, DFlags, Ranges, kwpAVP, RBuffer, &Rsp, KMAX_BUFFER, 0,
                       nullptr, EMsg) == FAILURE) {
    KXMLDestroyE(&DE);
    KUStrCpy(SBuffer, EMsg, Size);
    return FAILURE;
  }
  std::string Text;
  KXMLToKString(DE, Text, nullptr, TRUE, FALSE);
  KXMLDestroyE(&DE);
  KUStrCpy(SBuffer, Text.c_str(), Size);
  return SUCCESS;
}
