// Answers to a peer scheduler's polls on the main thread: its record, its jobs, this
// scheduler's description and start estimates.
#include "KUIPeer.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KClass.h"
#include "KClassAttr.h"
#include "KJobTable.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMCP.h"
#include "KRMInitialize.h"
#include "KRMRecord.h"
#include "KRsvCharge.h"
#include "KS3.h"
#include "KSRText.h"
#include "KSchedAttr.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUIJobEStart.h"
#include "KUIPeerLists.h"
#include "KUISRequest.h"
#include "KULL.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Reports J to the peer: ClusterLock set for the rendering when Lock, taken off afterwards
// unless J had it already.
void __KUIPeerReportJob(kjob_t *J, krm_t *PeerRM, kxml_t *DE, bool Lock)
{
  // Read before the flag is touched, so a job that already carried the lock keeps it after the
  // report and one that did not is left without it.
  const bool Had = bmisset(&J->Flags, kjfClusterLock);
  if (Lock)
    bmset(&J->Flags, kjfClusterLock);
  kxml_t *JE = nullptr;
  if (KJobToXML(J, &JE, KUIPeerJobAttrs(false), KUIPeerReqAttrs(false), nullptr, FALSE,
                FALSE) == SUCCESS &&
      JE != nullptr) {
    // The export pass gets the address of JE, so it works on the element before it is handed to
    // DE. If rendering fails, nothing is added for this job and the caller goes on with the next
    // one.
    KJobToExportXML(J, &JE, PeerRM);
    KXMLAddE(DE, JE);
  }
  if (!Had)
    bmunset(&J->Flags, kjfClusterLock);
}

// A null on either side never matches, not even another null, so a job without a SystemID counts
// as belonging to someone else.
bool __KUIPeerSame(const char *A, const char *B)
{
  return A != nullptr && B != nullptr && strcmp(A, B) == 0;
}

} // namespace

// Finds or creates the peer's record and refreshes its contact data. Auth of the form "peer:east"
// looks up "east"; any other Auth needs a record already in *PeerRM and leaves *ShowOnlyGridJobs
// untouched. *PeerRM is written only on success.
int KUIPeerSetup(ksocket_t *S, const char *Auth, kbool_t *ShowOnlyGridJobs, krm_t **PeerRM)
{
  if (S == nullptr || Auth == nullptr || ShowOnlyGridJobs == nullptr || PeerRM == nullptr)
    return FAILURE;
  const bool IsPeer = strncasecmp(Auth, "peer:", 5) == 0;
  const char *PeerName = IsPeer ? Auth + 5 : "";
  krm_t *R = *PeerRM;
  // The job filter is decided here, before a record is created for an unknown peer; R may still be
  // null then, which KUIPeerShowOnlyGridJobs accepts.
  if (IsPeer) {
    krm_t *Found = nullptr;
    if (KRMFindByPeer(PeerName, &Found, TRUE) == SUCCESS && Found != nullptr) {
      R = Found;
      // Only a record with no state yet is activated here; any other state is kept, unless the
      // client loop below resets it.
      if (R->State == krmsNONE)
        R->State = krmsActive;
    }
    *ShowOnlyGridJobs = KUIPeerShowOnlyGridJobs(R);
  }
  if (R != nullptr) {
    R->Type = krmtKuvo;
  } else {
    // Without a peer name there is nothing to name a new record after.
    if (!IsPeer)
      return FAILURE;
    std::string Name;
    // Peer "east" gets the record "east.INBOUND". The name part is cut at 63 characters, as is
    // ClientName below.
    KStringAppendF(Name, "%.63s.INBOUND", PeerName);
    if (KRMAdd(Name.c_str(), &R) == FAILURE || R == nullptr)
      return FAILURE;
    // Defaults go in first, so that the values set below stand over them.
    KRMSetDefaults(R);
    R->Type = krmtKuvo;
    R->State = krmsActive;
    R->UTime = KSched.Time;
    R->TypeIsExplicit = TRUE;
    bmset(&R->Flags, krmfClient);
    // The loop at the end matches records on ClientName, so it has to be filled in before that
    // loop runs.
    snprintf(R->ClientName, sizeof(R->ClientName), "%.63s", PeerName);
    KSRUpdateGridSandboxes(nullptr);
    KRsvUpdateGridSandboxes(nullptr);
  }
  // The key is copied for later exchanges with the peer; it is never logged or shown.
  if (S->CSKey[0] != '\0')
    R->P[0].CSKey = S->CSKey.c_str();
  snprintf(R->P[0].HostName, sizeof(R->P[0].HostName), "%s", S->RemoteHost);
  R->P[0].RID = std::string("PEER:") + KSched.Name;

  // One peer may be the client of several records: each gets a new contact time and becomes
  // active, R included when it is a client itself. The walk ends at the first unnamed slot.
  for (int I = 0; I < KSched.M[kxoRM] && I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
    krm_t *O = &KRM[I];
    if (!KRMIsReal(O) || !bmisset(&O->Flags, krmfClient) ||
        strcmp(O->ClientName, R->ClientName) != 0)
      continue;
    O->UTime = KSched.Time;
    O->State = krmsActive;
    // Taken over from the client's other records only while R has none, so a value once set is not
    // overwritten.
    if (R->GridSandboxExists == FALSE)
      R->GridSandboxExists = O->GridSandboxExists;
  }
  *PeerRM = R;
  return SUCCESS;
}

// Outside slave mode the peer sees only its own jobs unless its record has the local workload
// export flag; a null record gives TRUE. In slave mode the record is ignored and the number of
// clients decides: one client gets FALSE, two get TRUE.
kbool_t KUIPeerShowOnlyGridJobs(const krm_t *PeerRM)
{
  if (KSched.Mode != ksmSlave)
    return (PeerRM == nullptr || !bmisset(&PeerRM->Flags, krmfLocalWorkloadExport)) ? TRUE
                                                                                    : FALSE;
  int Clients = 0;
  for (int I = 0; I < KSched.M[kxoRM] && I < KMAX_RM && KRM[I].Name[0] != '\0'; I++)
    if (KRMIsReal(&KRM[I]) && bmisset(&KRM[I].Flags, krmfClient))
      Clients++;
  return (Clients > 1) ? TRUE : FALSE;
}

int KUIPeerJobQuery(krm_t *PeerRM, const char *Auth, kxml_t *DE, kbool_t ShowOnlyGridJobs,
                    const char *DiagOpt)
{
  if (DE == nullptr || PeerRM == nullptr || Auth == nullptr)
    return FAILURE;
  // Auth is expected to start with "peer:". SystemID is compared with the bare name ("east"),
  // while resource manager names are compared with the record's name ("east.INBOUND").
  const char *Peer = (strlen(Auth) > 5) ? Auth + 5 : "";
  KLOG(7, fUI, klTRACE3, "%s(%s,%s,DE,%d,%s)\n", __func__, PeerRM->Name, Auth, ShowOnlyGridJobs,
       (DiagOpt != nullptr) ? DiagOpt : "NULL");

  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS && J != nullptr) {
    const char *Owner = (J->SystemID != nullptr) ? J->SystemID : "";
    bool Lock = false;
    if (ShowOnlyGridJobs == TRUE) {
      if (!__KUIPeerSame(J->SystemID, Peer)) {
        KLOG(7, fUI, klTRACE3, "job '%s' not being reported to peer '%s' (belongs to '%s')\n",
             J->Name, Peer, Owner);
        continue;
      }
    } else if (!__KUIPeerSame(J->SystemID, Peer)) {
      // A job whose destination is this peer is not reported back to it.
      if (J->DestinationRM != nullptr && __KUIPeerSame(J->DestinationRM->Name, PeerRM->Name)) {
        KLOG(7, fUI, klTRACE3, "job '%s' not being reported to peer '%s' (belongs to '%s')\n",
             J->Name, Peer, J->DestinationRM->Name);
        continue;
      }
      // Jobs that came in through a local queue or a manager of another type are shown as locked
      // to this cluster. A job without a SubmitRM is reported unlocked.
      if (J->SubmitRM != nullptr &&
          (J->SubmitRM->Type != krmtKuvo || bmisset(&J->SubmitRM->IFlags, krmifLocalQueue)))
        Lock = true;
    }
    KLOG(7, fUI, klTRACE3, "reporting job '%s' to peer '%s'\n", J->Name, Peer);
    __KUIPeerReportJob(J, PeerRM, DE, Lock);
  }

  job_iter CIt;
  KCJobIterInit(&CIt);
  while (KCJobTableIterate(&CIt, &J) == SUCCESS && J != nullptr) {
    const char *Owner = (J->SystemID != nullptr) ? J->SystemID : "";
    bool Lock = false;
    if (ShowOnlyGridJobs == TRUE) {
      if (!__KUIPeerSame(J->SystemID, Peer)) {
        KLOG(7, fUI, klTRACE3,
             "completed job '%s' not being reported to peer '%s' (belongs to '%s')\n", J->Name,
             Peer, Owner);
        continue;
      }
    } else {
      // Unlike the active jobs, completed ones are held back by the manager they were submitted
      // through, and this test comes before ownership, so it also drops jobs whose SystemID is the
      // peer's.
      if (J->SubmitRM != nullptr && __KUIPeerSame(J->SubmitRM->Name, PeerRM->Name)) {
        KLOG(7, fUI, klTRACE3,
             "completed job '%s' not being reported to peer '%s' (belongs to '%s')\n", J->Name,
             Peer, J->SubmitRM->Name);
        continue;
      }
      // Every foreign completed job is locked, whatever its SubmitRM.
      if (!__KUIPeerSame(J->SystemID, Peer))
        Lock = true;
    }
    KLOG(7, fUI, klTRACE3, "reporting completed job '%s' to peer '%s'\n", J->Name, Peer);
    __KUIPeerReportJob(J, PeerRM, DE, Lock);
  }
  return SUCCESS;
}

int KUIPeerSchedQuery(krm_t *PeerRM, kxml_t *RE, kxml_t *DE, kbitmap_t *Modes)
{
  if (PeerRM == nullptr || RE == nullptr || DE == nullptr)
    return FAILURE;
  std::string Text;
  if (KXMLGetAttrKString(RE, "reqclasslist", nullptr, Text) == SUCCESS) {
    // The list is cut before it is split, so a name crossing the limit is shortened.
    Text = Text.substr(0, 1023);
    size_t I = 0;
    while (I <= Text.size()) {
      const size_t Comma = Text.find(',', I);
      const std::string Name = Text.substr(I, (Comma == std::string::npos) ? std::string::npos
                                                                          : Comma - I);
      I = (Comma == std::string::npos) ? Text.size() + 1 : Comma + 1;
      if (Name.empty())
        continue;
      // KClassAdd holds the class table's limit: a full table creates nothing.
      kclass_t *C = nullptr;
      if (KClassAdd(Name.c_str(), &C) == FAILURE || C == nullptr)
        continue;
      char EMsg[KMAX_LINE] = "";
      int SC = 0;
      // A queue that cannot be created is logged, and the remaining names are still handled.
      if (KRMQueueCreate(C, &KRM[0], C->Name, TRUE, EMsg, &SC) == FAILURE)
        KLOGEVENT(KWM_RM_QUEUE_CREATE, KRM[0].Name, EMsg);
    }
  }
  Text.clear();
  // The peer importing reservations means this side exports them. The flag is only ever set here,
  // so a later poll without "rsvImport" does not clear it.
  if (KXMLGetAttrKString(RE, "rmflags", nullptr, Text) == SUCCESS &&
      Text.substr(0, 1023).find("rsvImport") != std::string::npos)
    bmset(&PeerRM->Flags, krmfRsvExport);

  // Without the XML mode DE stays as it was, yet the classes and flags above have taken effect and
  // the call succeeds.
  if (Modes != nullptr && bmisset(Modes, kcmXML)) {
    kxml_t *SE = nullptr;
    if (KXMLCreateE(&SE, KXO[kxoSched]) == FAILURE)
      return FAILURE;
    std::string Flags;
    if (KSched.Mode == ksmNormal)
      Flags = KRMFlags[krmfAutoStart];
    else if (KSched.Mode == ksmSlave)
      Flags = KRMFlags[krmfSlavePeer];
    // In any other mode Flags is empty, but the attribute is still written.
    KXMLSetAttr(SE, "flags", Flags.c_str(), kdfString);
    KXMLSetAttr(SE, "time", &KSched.Time, kdfLong);
    KRMAddLangToXML(SE);
    kbitmap_t Verbose;
    bmset(&Verbose, kcmVerbose);
    for (int I = 2; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++) {
      kclass_t *C = &KClass[I];
      if (C->Name[0] == '\1')
        continue;
      // An empty manager list means the class is open to all; otherwise the peer's index must be
      // in it.
      if (!bmisclear(&C->RMAList) && !bmisset(&C->RMAList, PeerRM->Index))
        continue;
      KClassShow(nullptr, C->Name, SE, nullptr, &Verbose, TRUE, kfmXML);
    }
    if (KSched.AltServerHost[0] != '\0') {
      std::string Host;
      KSchedAToString(&KSched, ksaFBServer, Host, kfmVerbose);
      KXMLSetAttr(SE, KSchedAttr[ksaFBServer], Host.c_str(), kdfString);
    }
    if (KSched.VarList != nullptr) {
      char Vars[KMAX_LINE] = "";
      KULLToString(KSched.VarList, FALSE, nullptr, Vars, sizeof(Vars));
      KXMLSetAttr(SE, "VARLIST", Vars, kdfString);
    }
    KXMLAddE(DE, SE);
  }
  // Reached only when the whole answer was built; a failure to create the element returns before
  // it.
  PeerRM->IsInitialized = TRUE;
  return SUCCESS;
}

int KUIPeerQueryLocalResAvail(ksocket_t *S, kxml_t *RE, const char *Auth, kxml_t *DE)
{
  if (S == nullptr || RE == nullptr || Auth == nullptr || DE == nullptr)
    return FAILURE;
  int Tok = -1;
  kxml_t *WE = nullptr;
  char Name[KMAX_NAME] = "";
  if (KS3GetWhere(RE, &WE, &Tok, Name, sizeof(Name), nullptr, 0) == FAILURE || WE == nullptr ||
      strcasecmp(Name, "job") != 0)
    return FAILURE;
  kxml_t *JE = nullptr;
  // The first child whose name begins with "job", in any case, is used; later ones are ignored.
  for (int I = 0; I < WE->CCount; I++) {
    kxml_t *C = WE->C[I];
    if (C != nullptr && C->Name != nullptr && strncasecmp(C->Name, "job", 3) == 0) {
      JE = C;
      break;
    }
  }
  char Flags[KMAX_NAME] = "";
  if (JE == nullptr || KXMLGetAttr(RE, "flags", nullptr, Flags, sizeof(Flags)) == FAILURE)
    return FAILURE;
  std::string JobText;
  // A job text of 65536 bytes is still accepted, one byte more is refused.
  if (KXMLToKString(JE, JobText, nullptr, TRUE, FALSE) == FAILURE || JobText.size() > 65536)
    return FAILURE;
  kxml_t *OE = nullptr;
  if (__KUIJobGetEStartTime(JobText.c_str(), Auth, S, Flags, nullptr, nullptr, &OE) ==
          SUCCESS &&
      OE != nullptr) {
    KXMLAddE(DE, OE);
    return SUCCESS;
  }
  // Also reached when the estimate succeeded without producing an element. OE was not attached to
  // DE on this path, so it is released here.
  KXMLDestroyE(&OE);
  KUISAddData(S, "\nINFO:  cannot determine start time for job\n");
  return FAILURE;
}
