// The XML form of a resource manager and its checkpoint record.
#include "KRMCP.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "KCP.h"
#include "KCPSpool.h"
#include "KDBCP.h"
#include "KFU.h"
#include "KJRMX.h"
#include "KJobSpool.h"
#include "KLog.h"
#include "KS3Queue.h"
#include "KSNL.h"
#include "KSchedDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPSI.h"
#include "KRMFunc.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KUMem.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// What the element shows by default; PASSWORD and the checksum key are never among it.
static const KRMAttrEnum __KRMCPDisplayList[] = {
  krmaAuthType,      krmaAuthAList,     krmaAuthCList,      krmaAuthGList,
  krmaAuthQList,     krmaAuthUList,     krmaCheckpointSig,  krmaCheckpointTimeout,
  krmaClusterQueryURL, krmaConfigFile,  krmaCredCtlURL,     krmaCSAlgo,
  krmaDataRM,        krmaDefStageInTime, krmaEPort,         krmaFlags,
  krmaHost,          krmaJobCount,      krmaJobCounter,     krmaJobStartCount,
  krmaLocalDiskFS,   krmaMinETime,      krmaName,           krmaNC,
  krmaNMPort,        krmaNMServer,      krmaNodeFailureRsvProfile, krmaNodeList,
  krmaOMap,          krmaPartition,     krmaPort,           krmaProcs,
  krmaProfile,       krmaResourceType,  krmaSocketProtocol, krmaState,
  krmaStats,         krmaSubmitCmd,     krmaSuspendSig,     krmaTargetUsage,
  krmaTimeout,       krmaType,          krmaUpdateTime,     krmaVersion,
  krmaVMOwnerRM,     krmaWireProtocol,  krmaWorkloadQueryURL, krmaNONE,
};

// Upper bound on what KRMFromXML hands to KS3InitializeLocalQueue; 1 << 20 is 1048576.
#define KRMCP_MAX_QUEUE (1 << 20) // characters of the internal queue's job list

// The checkpoint keeps the job-id counter alone.
static const KRMAttrEnum __KRMCPList[] = {krmaJobCounter, krmaNONE};

// Slot G of count list V; 0 beyond its end.
static int __KRMCPAt(const std::vector<int> &V, int G)
{
  // The count lists may be shorter than the resource table, so a missing slot reads as "none":
  // with three entries, G = 5 gives 0.
  return (G >= 0 && G < static_cast<int>(V.size())) ? V[static_cast<size_t>(G)] : 0;
}

// One "license" child per configured licence of R, and R's "LOAD": the share of the
// available licences that is dedicated.
static void __KRMCPLicenses(krm_t *R, kxml_t *E)
{
  const knatmdata_t &Nat = R->NatRes;
  // IC is only a divisor and is kept at 1 or more, so that a manager with no iterations yet does
  // not divide by zero.
  const double IC = (Nat.ICount > 0) ? Nat.ICount : 1;
  double ASum = 0.0, DSum = 0.0;
  const int Max = KSched.M[kxoxGRes];
  const int Names = static_cast<int>(R->LicenseNames.size());
  // Slot 0 is never a resource: an empty name there does not end the list.
  for (int G = (Names > 0 && R->LicenseNames[0].empty()) ? 1 : 0; G < Max; G++) {
    // Past the start slot, the first empty name ends the list; names must therefore be filled
    // without gaps.
    if (G >= Names || R->LicenseNames[static_cast<size_t>(G)].empty())
      break;
    const int Config = __KRMCPAt(Nat.ResConfigCount, G);
    if (Config == 0)
      continue;
    kxml_t *C = nullptr;
    if (KXMLCreateE(&C, "license") == FAILURE)
      return;
    const int AvailI = __KRMCPAt(Nat.ResAvailICount, G);
    const int FreeI = __KRMCPAt(Nat.ResFreeICount, G);
    // These are fractions of IC, not values up to 100. With ICount 10, AvailI 8 and FreeI 6, idle
    // is 0.6, active (8 - 6) / 10 = 0.2 and busy (10 - 8) / 10 = 0.2; the last three add up to 1
    // whenever ICount is above 0.
    const double Vals[] = {__KRMCPAt(Nat.ResAvailCount, G) / IC, Config / IC, FreeI / IC,
                           (AvailI - FreeI) / IC, (Nat.ICount - AvailI) / IC};
    const char *Keys[] = {"averageAvail", "averageConfig", "percentIdle", "percentActive",
                          "percentBusy"};
    const int ICount = static_cast<int>(IC);
    KXMLSetAttr(C, "name", R->LicenseNames[static_cast<size_t>(G)].c_str(), kdfString);
    KXMLSetAttr(C, "ic", &ICount, kdfInt);
    for (size_t K = 0; K < sizeof(Keys) / sizeof(Keys[0]); K++)
      KXMLSetAttr(C, Keys[K], &Vals[K], kdfDouble);
    // Without a node there are no current counts: the three attributes are left out and the
    // licence adds nothing to LOAD.
    if (Nat.N != nullptr) {
      int Cur[] = {KSNLGetIndexCount(&Nat.N->CRes.GenericRes, G),
                   KSNLGetIndexCount(&Nat.N->ARes.GenericRes, G),
                   KSNLGetIndexCount(&Nat.N->DRes.GenericRes, G)};
      KXMLSetAttr(C, "currentConfig", &Cur[0], kdfInt);
      KXMLSetAttr(C, "currentAvail", &Cur[1], kdfInt);
      KXMLSetAttr(C, "currentDedicated", &Cur[2], kdfInt);
      ASum += Cur[1];
      DSum += Cur[2];
    }
    KXMLAddE(E, C);
  }
  // The divisor is at least 1, so a manager with no available licences gets a load of 0 when none
  // is dedicated. 12 available and 3 dedicated give 0.25.
  const double Load = DSum / ((ASum > 1.0) ? ASum : 1.0);
  KXMLSetAttr(E, "LOAD", &Load, kdfDouble);
}

// Fills *EP, creating it if null; the caller destroys it, as KRMStoreCP does. AList must end in
// krmaNONE, and null selects the default list. AList limits the attributes alone: licence and
// "psi" children are added whatever it names, so a checkpoint carries them too.
int KRMToXML(krm_t *R, kxml_t **EP, const KRMAttrEnum *AList)
{
  if (R == nullptr || EP == nullptr)
    return FAILURE;
  if (*EP == nullptr && KXMLCreateE(EP, KXO[kxoRM]) == FAILURE)
    return FAILURE;
  kxml_t *E = *EP;
  std::unique_ptr<char[]> Buf(new char[KMAX_BUFFER]);
  for (const KRMAttrEnum *A = (AList != nullptr) ? AList : __KRMCPDisplayList; *A != krmaNONE;
       A++) {
    // Keys are secrets: no list may carry them out.
    if (*A == krmaPassword || *A == krmaCSKey)
      continue;
    // An attribute that cannot be rendered is left out and does not fail the whole element.
    if (KRMAToString(R, *A, Buf.get(), KMAX_BUFFER) == SUCCESS)
      KXMLSetAttr(E, KRMAttr[*A], Buf.get(), kdfString);
  }

  if (bmisset(&R->RTypes, krmrtLicense))
    __KRMCPLicenses(R, E);

  const bool Resource = bmisset(&R->RTypes, krmrtLicense) || bmisset(&R->RTypes, krmrtNetwork) ||
                        bmisset(&R->RTypes, krmrtProvisioning) ||
                        bmisset(&R->RTypes, krmrtStorage);
  for (kpsi_t &P : R->P) {
    // For licence, network, provisioning and storage managers an interface counts once it has had
    // a response; for the others, and for krmtKWS in every case, it is enough that its type is
    // set.
    bool Write = (R->Type != krmtKWS && Resource) ? (P.RespTotalCount[0] > 0)
                                                  : (P.Type != kpstNONE);
    if (!Write)
      continue;
    kxml_t *C = nullptr;
    if (KXMLCreateE(&C, "psi") == FAILURE)
      continue;
    KPSIToXML(&P, C);
    KXMLAddE(E, C);
  }
  return SUCCESS;
}

// Overlays E on R: an attribute that E does not mention keeps its value in R. Only a null argument
// gives FAILURE.
int KRMFromXML(krm_t *R, const kxml_t *E)
{
  if (R == nullptr || E == nullptr)
    return FAILURE;
  for (int I = 0; I < E->ACount; I++) {
    int A = KUGetIndex(E->AName[I], KRMAttr, FALSE, krmaNONE);
    // Unknown names are passed over, so a record with foreign attributes still loads. Secrets are
    // refused here just as KRMToXML refuses to write them.
    if (A == krmaNONE || A == krmaPassword || A == krmaCSKey)
      continue;
    const char *V = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    // The text pointer itself is passed, cast to void **, not its address; kdfString marks it as
    // text.
    KRMSetAttr(R, static_cast<KRMAttrEnum>(A), (void **)V, kdfString, kSet);
  }
  int QTok = -1;
  kxml_t *Q = nullptr;
  std::string Queue;
  if (KXMLGetChild(E, "queue", &QTok, &Q) == SUCCESS &&
      KXMLGetAttrKString(Q, "job", nullptr, Queue) == SUCCESS) {
    if (Queue.size() > KRMCP_MAX_QUEUE)
      Queue.resize(KRMCP_MAX_QUEUE);
    KS3InitializeLocalQueue(R, Queue.data());
  }
  int CTok = -1, PIndex = 0;
  kxml_t *C = nullptr;
  // The record has two interfaces; further "psi" children are ignored.
  while (PIndex < 2 && KXMLGetChild(E, "psi", &CTok, &C) == SUCCESS) {
    // Slots fill in the order of the children: the first "psi" goes to P[0], the second to P[1].
    kpsi_t &P = R->P[PIndex++];
    if (P.Type == kpstNONE)
      P.Type = kpstQM;
    KPSIFromXML(&P, C);
  }
  return SUCCESS;
}

// Out receives the XML alone. The three words that KRMLoadCP expects ahead of the first '<' are
// not written here.
int KRMStoreCP(const krm_t *R, std::string &Out)
{
  Out.clear();
  if (R == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  // The renderer fills derived values in passing; the checkpoint changes nothing it reads.
  if (KRMToXML(const_cast<krm_t *>(R), &E, __KRMCPList) == FAILURE)
    return FAILURE;
  // The result is held in Rc so that E is destroyed on success and failure alike.
  int Rc = KXMLToKString(E, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&E);
  return Rc;
}

// Line reads as type, name, time, then XML, such as "T base 1400 <...>". With R null nothing is
// kept: the line is checked and its result reported.
int KRMLoadCP(krm_t *R, const char *Line)
{
  if (Line == nullptr || Line[0] == '\0')
    return FAILURE;
  char Type[KMAX_NAME + 1] = "", Name[KMAX_NAME + 1] = "", Time[32] = "";
  int64_t CPTime = 0;
  // Width 64 needs KMAX_NAME to be at least 64, and 31 leaves room for the terminator in Time. The
  // time is parsed only after all three words were found.
  if (sscanf(Line, "%64s %64s %31s", Type, Name, Time) != 3 ||
      KUParseInt64(Time, 10, LONG_MIN, LONG_MAX, &CPTime, nullptr, nullptr) != kunOK) {
    KLOGEVENT(KWM_INVALID_XML_RM, Name);
    return FAILURE;
  }
  long Age = 0;
  // Time 5000 and CPTime 1400 give an age of 3600. If the subtraction overflows, a negative CPTime
  // counts as infinitely old and a positive one as infinitely new.
  if (__builtin_sub_overflow(KSched.Time, static_cast<long>(CPTime), &Age))
    Age = (CPTime < 0) ? LONG_MAX : LONG_MIN;
  // An expired record is no error: R stays untouched and the caller sees SUCCESS.
  if (Age > KCP.CPExpirationTime) {
    KLOG(7, fCKPT, klTRACE3, "checkpoint info expired for RM %s\n", Name);
    return SUCCESS;
  }
  krm_t *Existing = nullptr;
  if (R == nullptr && KRMFind(Name, &Existing) == SUCCESS)
    return SUCCESS;

  const char *XML = strchr(Line, '<');
  kxml_t *E = nullptr;
  if (XML == nullptr || KXMLFromLocalString(&E, XML, nullptr, nullptr) == FAILURE) {
    KLOGEVENT(KWM_INVALID_XML_RM, Name);
    return FAILURE;
  }
  // Without a record the line is only checked, on a scratch record.
  std::unique_ptr<krm_t> Scratch;
  if (R == nullptr)
    Scratch = std::make_unique<krm_t>();
  int Rc = KRMFromXML((R != nullptr) ? R : Scratch.get(), E);
  KXMLDestroyE(&E);
  // Runs before Rc is tested, so both outcomes release the scratch record's text. A further field
  // that loading allocates by hand has to join this list.
  if (Scratch != nullptr) {
    KMBFree(&Scratch->MB, TRUE);
    for (char **Text : {&Scratch->Env, &Scratch->Description, &Scratch->ExtHost,
                        &Scratch->SubmitCmd, &Scratch->StartCmd, &Scratch->PTYString})
      KUFree(Text);
  }
  if (Rc == FAILURE) {
    KLOGEVENT(KWM_INVALID_XML_RM, Name);
    return FAILURE;
  }
  return SUCCESS;
}

int KRMAddLangToXML(kxml_t *E)
{
  if (E == nullptr)
    return FAILURE;
  std::string List;
  for (int I = 0; I < KMAX_RM; I++) {
    const krm_t *R = &KRM[I];
    if (R->Name[0] == '\0')
      break;
    // The range test must come first, since Type then indexes KRMFunc and KRMType.
    if (KRMIsReal(R) == FALSE || R->Type <= krmtNONE || R->Type >= krmtLAST ||
        KRMFunc[R->Type].JobSubmit == nullptr)
      continue;
    std::string Item = KRMType[R->Type];
    if (R->SubType > krmstNONE && R->SubType < krmstLAST)
      Item = Item + ":" + KRMSubType[R->SubType];
    Item += ",";
    // An overlong item is dropped whole, never cut, and the later managers still get their turn.
    if (Item.size() >= KMAX_NAME)
      continue;
    // Items are matched whole, so "PBS," is not taken for a part of "XPBS,".
    if (("," + List).find("," + Item) != std::string::npos)
      continue;
    if (List.size() + Item.size() >= KMAX_LINE)
      break;
    List += Item;
  }
  // The list keeps its trailing comma, as in "A:B,C,"; with no match the attribute is set to an
  // empty text.
  return KXMLSetAttr(E, "rmlanguages", List.c_str(), kdfString);
}

// J's spool record could not be restored: fatal for a job no manager will start again.
static int __KRMCPJobLost(kjob_t *J, const char *Why, char *Msg)
{
  // Why goes to the log only; Msg gets a fixed text and needs room for KMAX_LINE characters.
  KLOGEVENT(KWM_CANNOT_CREATE_OBJECT_FROM_CHECKPOINT_FILE);
  KLOG(3, fCKPT, klWARNING, "cannot restore job '%s' from its checkpoint (%s)\n", J->Name, Why);
  if (Msg != nullptr)
    KUStrCpy(Msg, "cannot load job checkpoint info", KMAX_LINE);
  return FAILURE;
}

// SUCCESS does not mean that a record was read: a job that can do without one also gets it.
// kjifWasLoadedFromCP tells the two apart.
int KRMLoadJobCP(krm_t *R, kjob_t *J, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (R == nullptr || J == nullptr)
    return FAILURE;
  // Read before KJobLoadCP works on J, so the decision rests on the flags the job came in with.
  const bool NoRMStart = bmisset(&J->Flags, kjfNoRMStart);
  kdb_t *DB = nullptr;
  if (KCPUseDatabase() == TRUE &&
      KSchedDirGetAttr(ksaDBHandle, kdfOther, reinterpret_cast<void **>(&DB), 0) == SUCCESS &&
      DB != nullptr) {
    std::string Out;
    char EMsg[KMAX_LINE] = "";
    if (KDBQueryCP(DB, KCPType[kcpJob], J->Name, nullptr, 1, Out, EMsg) == FAILURE)
      return SUCCESS;
    // Only the first line is the record; without a newline, find gives npos and substr keeps the
    // whole text.
    Out = Out.substr(0, Out.find('\n'));
    if (KJobLoadCP(J, Out.c_str()) == SUCCESS) {
      bmset(&J->IFlags, kjifWasLoadedFromCP);
      return SUCCESS;
    }
    if (NoRMStart)
      return __KRMCPJobLost(J, "record does not load", Msg);
    return SUCCESS;
  }

  char FileName[KMAX_LINE] = "";
  char *Buf = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KCPGetCPFileName(J, FileName, sizeof(FileName)) == FAILURE ||
      (Buf = KFULoadStateFile(FileName, 0, nullptr, EMsg, nullptr)) == nullptr) {
    // A job that already has a requirement can go on without a spool file; one without any has
    // nothing to run from. EMsg is still empty if no file name could be built, hence the fallback
    // text.
    if (J->Req[0] == nullptr)
      return __KRMCPJobLost(J, (EMsg[0] != '\0') ? EMsg : "no spool file", Msg);
    return SUCCESS;
  }
  const int Rc = KJobLoadCP(J, Buf);
  KUFree(&Buf);
  if (Rc == SUCCESS) {
    bmset(&J->IFlags, kjifWasLoadedFromCP);
    // Must follow the load, so that the extension string is applied to the restored job.
    if (J->RMXString != nullptr)
      KJobProcessExtensionString(J, J->RMXString, kxaNONE, nullptr, nullptr);
    return SUCCESS;
  }
  if (NoRMStart)
    return __KRMCPJobLost(J, "record does not load", Msg);
  return SUCCESS;
}
