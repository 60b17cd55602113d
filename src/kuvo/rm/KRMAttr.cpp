// Resource-manager attributes: keyword tables, the general setter and the renderer.
#include "KRMAttr.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KClass.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KOS.h"
#include "KPar.h"
#include "KRM.h"
#include "KRMNode.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KTJobDir.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUURL.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Sets the attributes of a resource-manager record and renders them as text. KRMSetAttr handles
// the few attributes that also take numbers or records, then hands text to __KRMAttrSetString,
// which stores it, calls a helper or falls back to the driver URL table. KRMAToString goes the
// other way through __KRMAttrText, where empty text means nothing to show. The name tables are
// matched to their enums by position. Several attributes depend on the type already stored in the
// record, so TYPE belongs before them, and a few write to the shared KSched.
const char *KRMFlags[] = {"[NONE]",
  "asyncdelete", "asyncstart", "autostart", "autosync", "alwaysreinitialize", "becomemaster",
  "ckptrequeue", "client", "clockskewchecking", "compresshostlist", "dynamicCred",
  "usePhysicalMemory", "noCondensedQuery", "enableCondensedQuery", "dynamicDataRM",
  "dynamicStorage", "executionServer", "fsisremote", "fullcp", "ignMaxStarters", "ignNP",
  "ignOS", "ignQueueState", "ignWorkloadState", "jobNoExec", "localWorkloadExport",
  "localRsvExport", "migrateNow", "migrateAllJobAttributes", "autoURes", "noCreateAll",
  "noCreateResource", "nodeGroupOpEnabled", "private", "pushSlaveJobUpdates", "queueIsPrivate",
  "recordgpumetrics", "recordmicmetrics", "report", "usekuvodependencies", "rmclassupdate",
  "rootSubmit", "rsvExport", "rsvImport", "shared", "slavePeer", "static", "template",
  "threadedqueries", "threadedactions", "userSpaceIsSeparate", "vlan", "proxyjobsubmission",
  "preemptionTesting", "flushresourceswhendown", "drainon15046", "asyncsubmit", nullptr};

// Names for the bits in IFlags. The setters below raise these bits themselves, for instance
// krmifTimeoutSpecified for TIMEOUT; no attribute here takes the names as text.
const char *KRMIFlags[] = {"[NONE]", "localQueue", "rmstartrequired", "isravlen",
                           "timeoutspecified", "disableincrextjob", "disablepreemptextjob",
                           "maximizeextjob", "notaskordering", "nomigrateckpt",
                           "defaultnadedicated", "allowdeltaresourceinfo",
                           "noexpandpath", "ignoredefaultenv", "nativebasedgrid", nullptr};

// Entry 0 is a name a user may give, not a bracketed placeholder as in the tables around it.
const char *KRMAuthType[] = {"NONE", "CHECKSUM", "OTHER", "PKI", "SECUREPORT", nullptr};

const char *KRMResourceType[] = {"[NONE]", "COMPUTE", "LICENSE", "NETWORK", "PROV",
                                 "STORAGE", "INFO", "ANY", nullptr};

// The renderer bounds this list by krnspPessimistic, and the next one by krmspProcCentric, so a
// name added at the end needs that bound moved as well.
const char *KRMNodeStatePolicy[] = {"[NONE]", "OPTIMISTIC", "PESSIMISTIC", nullptr};

const char *KRMSubmitPolicy[] = {"[NONE]", "NODECENTRIC", "PROCCENTRIC", nullptr};

const char *KSLURMFlags[] = {"[NONE]", "NODEDELTAQUERY", "JOBDELTAQUERY", "COMPRESSOUTPUT",
                             nullptr};

// The + 1 counts the closing null. A flag added to the enum without its name, or a name without
// its flag, stops the build; two names in the wrong order do not.
static_assert(sizeof(KRMFlags) / sizeof(KRMFlags[0]) == krmfLAST + 1, "one name per flag");
static_assert(sizeof(KRMIFlags) / sizeof(KRMIFlags[0]) == krmifLAST + 1, "one name per flag");
static_assert(sizeof(KRMResourceType) / sizeof(KRMResourceType[0]) == krmrtLAST + 1,
              "one name per resource type");

// The driver function each URL attribute configures.
struct krmattrurl_t {
  KRMAttrEnum A;
  KRMFuncEnum F;
};
// One setter and one lookup serve all attributes listed here. A URL attribute that is not in the
// table ends as FAILURE in __KRMAttrSetString.
static const krmattrurl_t __KRMAttrURL[] = {
  {krmaClusterQueryURL, krmClusterQuery},    {krmaCredCtlURL, krmCredCtl},
  {krmaInfoQueryURL, krmInfoQuery},          {krmaJobCancelURL, krmJobCancel},
  {krmaJobModifyURL, krmJobModify},          {krmaJobRequeueURL, krmJobRequeue},
  {krmaJobResumeURL, krmJobResume},          {krmaJobStartURL, krmJobStart},
  {krmaJobSubmitURL, krmJobSubmit},          {krmaJobSuspendURL, krmJobSuspend},
  {krmaNodeModifyURL, krmNodeModify},        {krmaQueueQueryURL, krmQueueQuery},
  {krmaRMInitializeURL, krmRMInitialize},    {krmaRMStartURL, krmRMStart},
  {krmaRMStopURL, krmRMStop},                {krmaSystemModifyURL, krmSystemModify},
  {krmaSystemQueryURL, krmSystemQuery},      {krmaWorkloadQueryURL, krmWorkloadQuery},
  {krmaJobValidateURL, krmXJobValidate},     {krmaNodeMigrateURL, krmXNodeMigrate},
  {krmaNodePowerURL, krmXNodePower},         {krmaNodeVirtualizeURL, krmXNodeVirtualize},
  {krmaParCreateURL, krmXParCreate},         {krmaParDestroyURL, krmXParDestroy},
  {krmaResourceCreateURL, krmResourceCreate},
};

// The driver function of URL attribute A; krmNONE for other attributes.
static KRMFuncEnum __KRMAttrURLFunc(KRMAttrEnum A)
{
  for (const krmattrurl_t &U : __KRMAttrURL)
    if (U.A == A)
      return U.F;
  // Both the setter and the renderer test for krmNONE before they use the result as an index.
  return krmNONE;
}

// Adds a formatted note to R's message list.
__attribute__((format(printf, 2, 3))) static void __KRMAttrNote(krm_t *R, const char *Format, ...)
{
  // A longer note is cut to this size. Callers limit the configured text they quote with a
  // precision such as %.128s, so one long value cannot crowd out the rest of the message.
  char Text[KMAX_LINE];
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Text, sizeof(Text), Format, Ap);
  va_end(Ap);
  KMBAdd(&R->MB, Text, nullptr, kmbtOther, 0, 0, nullptr);
}

// The messages of an unknown type name in TYPE or a server's protocol part.
static void __KRMAttrBadType(krm_t *R, const char *TypeName)
{
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "cannot create RM interface '%.64s' with invalid type '%.128s'",
           R->Name, TypeName);
  // The scheduler's list needs the interface name to tell whose type was wrong; the note on R
  // itself does without it.
  KMBAdd(&KSched.MB, Text, nullptr, kmbtOther, 0, 0, nullptr);
  __KRMAttrNote(R, "invalid RM type '%.128s' specified, using default type", TypeName);
}

// Replaces the owned text *Field by a copy of Text (null or empty: none).
static void __KRMAttrDup(char **Field, const char *Text)
{
  if (Text == nullptr || Text[0] == '\0') {
    KUFree(Field);
    return;
  }
  KUStrDup(Field, Text);
}

// An integer from Text (decimal, or any base when Base is 0) within Min..Max; a refused
// value is noted on R and the field keeps its value.
static bool __KRMAttrInt(krm_t *R, KRMAttrEnum A, const char *Text, int Base, int64_t Min,
                         int64_t Max, int64_t *Out)
{
  char EMsg[KMAX_LINE] = "";
  // The parser judges both syntax and range, so "70000" for a port limited to 65535 is refused
  // with the same note as "abc".
  if (KUParseInt64(Text, Base, Min, Max, Out, nullptr, EMsg) == kunOK)
    return true;
  __KRMAttrNote(R, "invalid %s value '%.128s' specified", KRMAttr[A], Text);
  return false;
}

// The numeric value of V in Format (text read as decimal); false when neither fits.
static bool __KRMAttrNumber(krm_t *R, KRMAttrEnum A, void **V, KDataFormatEnum Format,
                            int64_t Min, int64_t Max, int64_t *Out)
{
  if (V == nullptr)
    return false;
  // V is the address of the data itself, cast to the type that Format names, so a caller must
  // match Format to the object it passes.
  switch (Format) {
  case kdfString:
    return __KRMAttrInt(R, A, reinterpret_cast<const char *>(V), 10, Min, Max, Out);
  case kdfInt: *Out = *reinterpret_cast<int *>(V); break;
  case kdfLong: *Out = *reinterpret_cast<long *>(V); break;
  default: return false;
  }
  // A number out of range is refused without a note, unlike text. *Out has been written by then,
  // so callers may use it only after true.
  return *Out >= Min && *Out <= Max;
}

// A duration from text (seconds or [[DD:]HH:]MM:SS) or, with kdfLong, from a long.
static bool __KRMAttrTime(void **V, KDataFormatEnum Format, long *Out)
{
  if (V == nullptr)
    return false;
  // Neither form is checked for range; true says only that Format was one of the two accepted.
  if (Format == kdfLong) {
    *Out = *reinterpret_cast<long *>(V);
    return true;
  }
  if (Format != kdfString)
    return false;
  *Out = KUTimeFromString(reinterpret_cast<const char *>(V));
  return true;
}

// Index of the first name in List that begins with Value (any case); an exact match wins.
static int __KRMAttrPrefixIndex(const char *Value, const char *const *List)
{
  size_t N = strlen(Value);
  // An empty value would match the first name, since comparing 0 characters finds any two texts
  // equal, so it is answered with entry 0 at once.
  if (N == 0)
    return 0;
  int First = 0;
  // Entry 0 means no match and is not compared. A prefix match is only remembered, because an
  // exact name may still follow: "AB" against "[NONE]", "ABC", "AB" gives 2, not 1.
  for (int I = 1; List[I] != nullptr; I++) {
    if (strcasecmp(List[I], Value) == 0)
      return I;
    if (First == 0 && strncasecmp(List[I], Value, N) == 0)
      First = I;
  }
  return First;
}

// Calls Fn for every token of Text separated by any character of Delim.
template <typename F> static void __KRMAttrEach(const char *Text, const char *Delim, F Fn)
{
  std::string S = Text;
  size_t Pos = 0;
  while (Pos < S.size()) {
    // Runs of delimiters count as one, and those at either end are skipped. With ", " as Delim, ",
    // a,,b " calls Fn for "a" and "b", so Fn does not have to expect an empty token.
    size_t Start = S.find_first_not_of(Delim, Pos);
    if (Start == std::string::npos)
      break;
    size_t End = S.find_first_of(Delim, Start);
    if (End == std::string::npos)
      End = S.size();
    Fn(S.substr(Start, End - Start));
    Pos = End;
  }
}

// Driver URL of function F: stores the URL and, for programs and files, checks the path.
static int __KRMAttrSetURL(krm_t *R, KRMAttrEnum A, KRMFuncEnum F, const char *Value)
{
  // An empty value unsets the function's protocol, path and URL together; the host and port of an
  // earlier URL stay.
  if (Value[0] == '\0') {
    R->ND.Protocol[F] = kbpNONE;
    R->ND.Path[F].clear();
    R->FuncURL[F].clear();
    return SUCCESS;
  }
  // Stored before the checks, so the renderer shows the configured text even if the program turns
  // out not to be executable.
  R->FuncURL[F] = Value;

  char Proto[KMAX_NAME] = "", Host[KMAX_NAME] = "";
  std::string Dir(KMAX_LINE, '\0');
  int Port = 0;
  int Protocol = kbpExec;
  std::string Path;
  // $TOOLSDIR and $HOME stand for their directories (the tools directory is read first).
  if (KUURLParse(Value, Proto, Host, Dir.data(), KMAX_LINE, &Port, TRUE, TRUE) == SUCCESS) {
    R->ND.Port[F] = Port;
    R->ND.Host[F] = Host;
    // A protocol we do not know runs as a program, as a bare path does.
    Protocol = KUGetIndexCI(Proto, KBaseProtocol, FALSE, kbpNONE);
    if (Protocol == kbpNONE)
      Protocol = kbpExec;
    // Going through c_str() stops at the first null and drops the unused rest of the KMAX_LINE
    // buffer.
    Path = Dir.c_str();
  } else {
    // Text that does not parse as a URL is taken whole as the path of a program, as Protocol still
    // holds kbpExec.
    Path = Value;
  }

  if (Protocol == kbpExec || Protocol == kbpFile) {
    // Text after '?' is not part of the file name: "/opt/q.pl?a=1" is checked as "/opt/q.pl",
    // while Path keeps the full form. Without '?' the whole path is used.
    std::string File = Path.substr(0, Path.find('?'));
    struct stat St;
    // A file that does not exist is only warned about and the URL is still stored; a program that
    // exists but cannot be executed is refused.
    if (stat(File.c_str(), &St) != 0) {
      KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, KRMAttr[A], "Cannot locate path");
      __KRMAttrNote(R, "file %.512s for %s does not exist", File.c_str(), KRMAttr[A]);
    } else if (Protocol == kbpExec && access(File.c_str(), X_OK) != 0) {
      KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, KRMAttr[A], "Path not executable");
      __KRMAttrNote(R, "file %.512s for %s is not executable", File.c_str(), KRMAttr[A]);
      // ND.Protocol and ND.Path keep their earlier values on this way out, as they are written
      // only below.
      return FAILURE;
    }
  }
  R->ND.Protocol[F] = Protocol;
  // For the cluster query an empty path leaves the earlier one in place; for other functions it
  // overwrites it.
  if (F != krmClusterQuery || !Path.empty())
    R->ND.Path[F] = Path;
  return SUCCESS;
}

// SERVER (interface 0) and FBSERVER (interface 1, the fall-back of interface 0).
static int __KRMAttrSetServer(krm_t *R, int PIndex, const char *Value)
{
  char Proto[KMAX_NAME] = "", Host[KMAX_NAME] = "";
  std::string Dir(KMAX_LINE, '\0');
  int Port = 0;
  // A value that does not parse changes nothing and still counts as success.
  if (KUURLParse(Value, Proto, Host, Dir.data(), KMAX_LINE, &Port, TRUE, FALSE) == FAILURE)
    return SUCCESS;
  kpsi_t *P = &R->P[PIndex];
  // The link points into R's own array, so R has to stay at its address for as long as the link is
  // used.
  if (PIndex == 1)
    R->P[0].FallBackP = P;
  if (Proto[0] != '\0') {
    int T = KUGetIndexCI(Proto, KRMType, FALSE, krmtNONE);
    if (T == krmtNONE) {
      __KRMAttrBadType(R, Proto);
      return SUCCESS;
    }
    // Stored as given (RAVLEN too), unlike TYPE.
    R->Type = static_cast<KRMTypeEnum>(T);
    R->TypeIsExplicit = TRUE;
  }
  if (Host[0] != '\0') {
    KUStrCpy(P->HostName, Host, sizeof(P->HostName));
    char *IP = nullptr;
    // The address is looked up again for each new host and blanked when that fails, so that the
    // address of an earlier server does not stay beside the new name.
    if (KUGetIPAddr(Host, &IP) == SUCCESS && IP != nullptr)
      KUStrCpy(P->IPAddr, IP, sizeof(P->IPAddr));
    else
      P->IPAddr[0] = '\0';
    // The looked-up address is released here after it was copied; free accepts the null of a
    // failed lookup.
    free(IP);
  }
  // A port in the value wins; without one, only a krmtKuvo record gets KRM_PEER_PORT. The test
  // comes after the protocol part was stored, so the type named in this same value counts.
  if (Port > 0)
    P->Port = Port;
  else if (R->Type == krmtKuvo)
    P->Port = KRM_PEER_PORT;
  return SUCCESS;
}

// TYPE: TYPE[:SUBTYPE].
static int __KRMAttrSetType(krm_t *R, const char *Value)
{
  std::string Text = Value;
  // Without a colon, find gives npos and substr(0, npos) is the whole text, so "A" and "A:B" both
  // yield the type "A".
  size_t Colon = Text.find(':');
  std::string Main = Text.substr(0, Colon);
  int T = KUGetIndexCI(Main.c_str(), KRMType, FALSE, krmtNONE);
  if (T == krmtNONE) {
    // The record keeps its previous type, as the message says.
    __KRMAttrBadType(R, Main.c_str());
    return FAILURE;
  }
  // Ravlen is kept as krmtPBS plus a flag, so the tests for krmtPBS further down cover it too.
  // Another type drops the flag again, so a changed record is not still taken for Ravlen.
  if (T == krmtRavlen) {
    R->Type = krmtPBS;
    bmset(&R->IFlags, krmifIsRavlen);
  } else {
    R->Type = static_cast<KRMTypeEnum>(T);
    bmunset(&R->IFlags, krmifIsRavlen);
  }
  // Bits are only added here, so the languages of an earlier type remain.
  bmset(&R->Languages, R->Type);
  // Without a colon the earlier subtype stays; an unknown subtype becomes krmstNONE without a
  // message.
  if (Colon != std::string::npos)
    R->SubType = static_cast<KRMSubTypeEnum>(
        KUGetIndexCI(Text.substr(Colon + 1).c_str(), KRMSubType, FALSE, krmstNONE));
  // A native manager without a subtype is not marked as explicitly typed by this value; other
  // combinations are.
  if (R->Type != krmtNative || R->SubType != krmstNONE)
    R->TypeIsExplicit = TRUE;
  // Only a port that is still 0 is filled, so one configured before TYPE is kept.
  if (R->Type == krmtKuvo && R->P[0].Port == 0)
    R->P[0].Port = KRM_PEER_PORT;
  // These two types reset the authentication, so AUTHTYPE has to follow TYPE to have an effect on
  // them.
  if (R->Type == krmtNative || R->Type == krmtKWS)
    R->AuthType = krmapNONE;
  return SUCCESS;
}

// FLAGS with Mode.
static int __KRMAttrSetFlags(krm_t *R, const char *Value, KObjectSetModeEnum Mode)
{
  kbitmap_t Set;
  // With ':' as a delimiter, "noCreateAll:rmA" yields the flag and then "rmA", which is normally
  // no flag and drops out. The manager's name is picked up in a second pass over the text.
  __KRMAttrEach(Value, " ,:\t\n", [&](const std::string &Name) {
    int F = KUGetIndexCI(Name.c_str(), KRMFlags, FALSE, krmfNONE);
    if (F != krmfNONE)
      bmset(&Set, F);
  });
  // Unknown names are skipped as long as one known flag was found; a value without any is refused
  // before R is touched. An empty value passes, and in the replacing mode it clears the flags.
  if (Value[0] != '\0' && bmisclear(&Set) == TRUE) {
    KLOGEVENT(KWM_INVALID_FILE_ATTRIBUTES_WARNING, Value, "FLAGS", "Flags not valid");
    return FAILURE;
  }
  krm_t *Master = nullptr;
  if (bmisset(&Set, krmfNoCreateAll)) {
    static const char Key[] = "noCreateAll:";
    // The tokens no longer show which name followed the flag, so the text is searched again. The
    // name runs to the next comma. If it is not found the search moves on, so in
    // "noCreateAll:x,noCreateAll:rmA" an unknown x still leads to rmA.
    for (const char *P = Value; (P = strcasestr(P, Key)) != nullptr; P++) {
      std::string Name(P + strlen(Key));
      Name = Name.substr(0, Name.find(','));
      if (!Name.empty() && KRMFind(Name.c_str(), &Master) == SUCCESS)
        break;
    }
  }
  if (Mode == kAdd) {
    bmor(&R->Flags, &Set);
    // Adding flags without naming a master keeps the earlier one, while the replacing mode below
    // overwrites it, with null if none was found.
    if (Master != nullptr)
      R->MRM = Master;
  } else if (Mode == kUnset || Mode == kDecr) {
    for (int F = krmfNONE + 1; F < krmfLAST; F++)
      if (bmisset(&Set, F))
        bmunset(&R->Flags, F);
    if (Master != nullptr)
      R->MRM = nullptr;
  } else {
    bmcopy(&R->Flags, &Set);
    R->MRM = Master;
  }
  // The test looks at R's resulting flags, not at Set, so a client flag from an earlier setting
  // forces the type as well.
  if (bmisset(&R->Flags, krmfClient))
    R->Type = krmtKuvo;
  bmcopy(&R->SpecFlags, &R->Flags);
  return SUCCESS;
}

// RESOURCETYPE: replaces the set, or adds to it when the value holds '+'.
static int __KRMAttrSetResourceType(krm_t *R, const char *Value)
{
  kbitmap_t Set;
  __KRMAttrEach(Value, "+,: \t\n", [&](const std::string &Name) {
    int T = KUGetIndexCI(Name.c_str(), KRMResourceType, FALSE, krmrtNONE);
    if (T != krmrtNONE)
      bmset(&Set, T);
  });
  // A '+' anywhere means add: "+LICENSE" extends the set, "LICENSE" replaces it. Unknown names are
  // ignored, so replacing with nothing but those leaves the set empty.
  if (strchr(Value, '+') == nullptr)
    bmcopy(&R->RTypes, &Set);
  else
    bmor(&R->RTypes, &Set);

  // The first manager with this type becomes the one the scheduler uses, and later ones do not
  // displace it. The same holds for provisioning and storage below.
  if (bmisset(&R->RTypes, krmrtNetwork) && KSched.NetworkRM == nullptr)
    KSched.NetworkRM = R;
  if (bmisset(&R->RTypes, krmrtProvisioning) && KSched.ProvRM == nullptr)
    KSched.ProvRM = R;
  if (bmisset(&R->RTypes, krmrtLicense)) {
    // One empty name is made per slot, and names from before are dropped. The max keeps a negative
    // limit from becoming a huge size_t.
    int Slots = std::max(KSched.M[kxoxGRes], 0);
    R->LicenseNames.assign(static_cast<size_t>(Slots), std::string());
  }
  if (bmisset(&R->RTypes, krmrtStorage)) {
    if (KSched.DefStorageRM == nullptr)
      KSched.DefStorageRM = R;
    // Workload queries and job submission are taken out for storage. That needs a filled list to
    // take them from, so an empty one is filled first. An FNLIST given later rebuilds the list and
    // can bring the two back.
    if (bmisclear(&R->FnList) == TRUE)
      KRMFuncSetAll(R);
    bmunset(&R->FnList, krmWorkloadQuery);
    bmunset(&R->FnList, krmJobSubmit);
  }
  return SUCCESS;
}

// JOBEXTENDDURATION: MIN[,MAX] with the markers '!', '<' and "<<".
static int __KRMAttrSetJobExtend(krm_t *R, const char *Value)
{
  std::string Text = Value;
  // With all markers, "10:00,20:00<<!" raises the three flags and gives a minimum of 600 and a
  // maximum of 1200 seconds. A value without markers does not lower flags raised earlier.
  if (!Text.empty() && Text.back() == '!')
    bmset(&R->IFlags, krmifDisablePreemptExtJob);
  // "<<" is looked for first because it also ends in '<'; the single form is recognised only as
  // the last character.
  if (Text.find("<<") != std::string::npos) {
    bmset(&R->IFlags, krmifMaximizeExtJob);
    bmset(&R->IFlags, krmifDisableIncrExtJob);
  } else if (!Text.empty() && Text.back() == '<') {
    bmset(&R->IFlags, krmifDisableIncrExtJob);
  }
  // The markers are cut off before the durations are parsed.
  Text = Text.substr(0, Text.find_first_of("!<"));
  size_t Comma = Text.find(',');
  long Min = KUTimeFromString(Text.substr(0, Comma).c_str());
  long Max = Min;
  if (Comma != std::string::npos) {
    long M = KUTimeFromString(Text.substr(Comma + 1).c_str());
    // A maximum below the minimum is ignored: "20:00,10:00" gives 1200 seconds for both.
    if (M >= Min)
      Max = M;
  }
  R->MinJobExtendDuration = Min;
  R->MaxJobExtendDuration = Max;
  return SUCCESS;
}

// CSALGO from the private file: ALGO[:ID].
static int __KRMAttrSetCSAlgo(krm_t *R, const char *Value)
{
  std::string Text = Value;
  size_t Cut = Text.find_first_of(":'\"");
  std::string Algo = Text.substr(0, Cut);
  // The beginning of an algorithm name is enough. An unknown name leaves the algorithm of each
  // interface unchanged, and the ID is still read.
  int A = __KRMAttrPrefixIndex(Algo.c_str(), KCSAlgoType);
  for (kpsi_t &P : R->P) {
    if (A != kcsaNONE)
      P.CSAlgo = static_cast<KChecksumAlgoEnum>(A);
  }
  if (Cut != std::string::npos) {
    std::string ID = Text.substr(Cut + 1);
    // The ID may be set off by a colon or by quotes, so ALGO:id and ALGO'id' both give "id".
    ID = ID.substr(0, ID.find_first_of("'\""));
    for (kpsi_t &P : R->P)
      P.DstAuthID = ID;
  }
  return SUCCESS;
}

// CSKEY from the private file: KEY[,...] or KEY[:...].
static int __KRMAttrSetCSKey(krm_t *R, const char *Value)
{
  if (Value[0] == '\0')
    return FAILURE;
  std::string Text = Value;
  size_t Cut = Text.find_first_of(",:");
  std::string Key = Text.substr(0, Cut);
  R->P[0].CSKey = Key;
  if (Cut != std::string::npos && Cut + 1 < Text.size())
    R->P[1].CSKey = Key;
  // An identity is made up only if none is set, so one configured before stays. With the scheduler
  // name "abc" it becomes "PEER:abc".
  if (R->P[0].RID.empty())
    R->P[0].RID = std::string("PEER:") + KSched.Name;
  return SUCCESS;
}

// AUTHALIST .. AUTHULIST: the credential list (and a server reference when the value
// holds ':').
static int __KRMAttrSetAuthList(krm_t *R, int L, const char *Value)
{
  // The value is stored whole as the server reference and also split into the list: "a:b" gives
  // the reference "a:b" and the names "a" and "b". The renderer shows only the reference, so a
  // plain list renders as empty.
  if (strchr(Value, ':') != nullptr)
    R->AuthServer[L] = Value;
  std::vector<std::string> &List = R->AuthList[L];
  List.clear();
  __KRMAttrEach(Value, " \t\n,:", [&](const std::string &Name) {
    // Names beyond KRM_MAX_AUTHLIST are dropped without a note.
    if (List.size() < KRM_MAX_AUTHLIST)
      List.push_back(Name);
  });
  return SUCCESS;
}

// VARIABLES: NAME[=VALUE] items; a name given again replaces its item.
static int __KRMAttrSetVariables(krm_t *R, const char *Value)
{
  // Items join those of earlier settings whatever the mode. A comma ends an item, so "A=1,2" is
  // read as "A=1" and "2".
  __KRMAttrEach(Value, ",", [&](const std::string &Item) {
    // An item without '=' is its own name, so "A" and "A=1" replace each other.
    std::string Name = Item.substr(0, Item.find('='));
    for (std::string &V : R->Variables) {
      if (V.substr(0, V.find('=')) == Name) {
        V = Item;
        // This leaves the lambda for the current item only; the next one is still handled.
        return;
      }
    }
    R->Variables.push_back(Item);
  });
  return SUCCESS;
}

// ENV from a record: replaces, or with kAdd appends after ';'.
static int __KRMAttrSetEnv(krm_t *R, const char *Value, KObjectSetModeEnum Mode)
{
  if (Mode == kAdd && R->Env != nullptr && R->Env[0] != '\0') {
    // The joined text is built separately because R->Env is both a source and the field to be
    // replaced. "A=1" followed by an added "B=2" gives "A=1;B=2".
    std::string Joined = std::string(R->Env) + ";" + Value;
    KUStrDup(&R->Env, Joined.c_str());
    return SUCCESS;
  }
  __KRMAttrDup(&R->Env, Value);
  return SUCCESS;
}

// A signal attribute: text of at most 63 characters, or an int.
static int __KRMAttrSetSignal(char *Field, void **V, KDataFormatEnum Format)
{
  if (Format == kdfInt) {
    // Field is a bare pointer, so KMAX_NAME stands in for its size; a field passed here must be at
    // least that large.
    snprintf(Field, KMAX_NAME, "%d", *reinterpret_cast<int *>(V));
    return SUCCESS;
  }
  if (Format != kdfString)
    return FAILURE;
  KUStrCpy(Field, reinterpret_cast<const char *>(V), KMAX_NAME);
  return SUCCESS;
}

// A text up to Max characters; a longer one is refused rather than cut.
static int __KRMAttrSetText(krm_t *R, KRMAttrEnum A, kzstr_t &Field, const char *Value,
                            size_t Max)
{
  // Max leaves out the closing null, hence the KMAX_LINE - 1 of the callers. A refused text leaves
  // Field as it was.
  if (strlen(Value) > Max) {
    __KRMAttrNote(R, "%s value is longer than %zu characters", KRMAttr[A], Max);
    return FAILURE;
  }
  Field = Value;
  return SUCCESS;
}

// The attributes that take a text value (everything but the numeric and record forms).
static int __KRMAttrSetString(krm_t *R, KRMAttrEnum A, const char *V, KObjectSetModeEnum Mode)
{
  int64_t N = 0;
  // Each case returns by itself, so only attributes without one get past the switch to the URL
  // table. A value that is ignored for the record's type still counts as success.
  switch (A) {
  case krmaAdminExec:
    // Names add to the set and unknown ones are ignored; unlike FNLIST, nothing is cleared first.
    __KRMAttrEach(V, ", \t\n", [&](const std::string &Name) {
      int F = KUGetIndexCI(Name.c_str(), KRMFuncType, FALSE, krmNONE);
      if (F != krmNONE)
        bmset(&R->ND.AdminExec, F);
    });
    return SUCCESS;
  case krmaApplyGResToAllReqs: R->ApplyGResToAllReqs = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaAuthType: {
    // NONE is a valid choice, so a lookup that fails needs -1 to be told apart from it. A bad name
    // is reported, becomes krmapNONE and still succeeds.
    int T = KUGetIndexCI(V, KRMAuthType, FALSE, -1);
    if (T < 0) {
      T = krmapNONE;
      __KRMAttrNote(R, "invalid %s value '%.128s' specified", "AUTHTYPE", V);
      KLOGEVENT(KWM_RM_CONFIG_INVALID_VALUE, "AUTHTYPE", V, R->Name);
    }
    R->AuthType = static_cast<KRMAuthEnum>(T);
    return SUCCESS;
  }
  // The numbers 0 to 4 for A, C, G, Q and U are shared with the renderer and have to change there
  // too.
  case krmaAuthAList: return __KRMAttrSetAuthList(R, 0, V);
  case krmaAuthCList: return __KRMAttrSetAuthList(R, 1, V);
  case krmaAuthGList: return __KRMAttrSetAuthList(R, 2, V);
  case krmaAuthQList: return __KRMAttrSetAuthList(R, 3, V);
  case krmaAuthUList: return __KRMAttrSetAuthList(R, 4, V);
  case krmaBandwidth: {
    char *End = nullptr;
    double BW = strtod(V, &End);
    // End still at V means that no number was read. G multiplies by 1024 and T by 1024 * 1024:
    // "2G" gives 2048.0, while "500M" gives 500.0, as other letters are ignored.
    if (End == V)
      return FAILURE;
    if (*End == 'G' || *End == 'g')
      BW *= 1024.0;
    else if (*End == 'T' || *End == 't')
      BW *= 1048576.0;
    R->MaxStageBW = BW;
    return SUCCESS;
  }
  case krmaBaseURL: {
    std::string U = V;
    // A single closing slash is dropped: "a/b/" becomes "a/b".
    if (!U.empty() && U.back() == '/')
      U.pop_back();
    R->P[0].BaseURL = U;
    return SUCCESS;
  }
  case krmaCancelFailureExtendTime: R->CancelFailureExtendTime = KUTimeFromString(V); return SUCCESS;
  case krmaCheckpointTimeout: R->CheckpointTimeout = KUTimeFromString(V); return SUCCESS;
  case krmaClient: KUStrCpy(R->ClientName, V, sizeof(R->ClientName)); return SUCCESS;
  case krmaCompletedJobPurge: R->PBS.EnableCompletedJobPurge = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaConfigFile:
    // CONFIGFILE, SBINDIR and NONEEDNODES apply only to certain types and are otherwise dropped
    // without an error, so they take effect only after TYPE.
    if (R->Type == krmtWiki || R->Type == krmtNative || R->Type == krmtKuvo || R->Type == krmtKWS)
      return __KRMAttrSetText(R, A, R->ConfigFile, V, KMAX_LINE - 1);
    return SUCCESS;
  case krmaCSAlgo: return __KRMAttrSetCSAlgo(R, V);
  case krmaCSKey: return __KRMAttrSetCSKey(R, V);
  case krmaDataRM: {
    // An empty name returns before KRMAdd is called and leaves DataRM as it was.
    if (V[0] == '\0')
      return SUCCESS;
    krm_t *D = nullptr;
    if (KRMAdd(V, &D) == FAILURE || D == nullptr)
      return FAILURE;
    R->DataRM = D;
    return SUCCESS;
  }
  case krmaDefaultClass: {
    kclass_t *C = nullptr;
    if (KClassAdd(V, &C) == FAILURE || C == nullptr)
      return FAILURE;
    R->DefaultC = C;
    return SUCCESS;
  }
  case krmaDefOS: R->DefOS = KUMAGetIndex(keOpsys, V, kAdd); return SUCCESS;
  case krmaDefStageInTime: R->DefDStageInTime = KUTimeFromString(V); return SUCCESS;
  case krmaDefaultJob:
  case krmaMaxJob:
  case krmaMinJob:
  case krmaSetJob: {
    // Four attributes share this path, and the attribute chooses which of the four fields receives
    // the job. If another one is added, the choice below must name it, or it ends up in JSet.
    kjob_t *J = nullptr;
    if (KTJobDirAdd(V, &J) == FAILURE || J == nullptr)
      return FAILURE;
    (A == krmaDefaultJob ? R->JDef : A == krmaMaxJob ? R->JMax : A == krmaMinJob ? R->JMin : R->JSet) = J;
    return SUCCESS;
  }
  case krmaDescription: __KRMAttrDup(&R->Description, V); return SUCCESS;
  case krmaExtHost: __KRMAttrDup(&R->ExtHost, V); return SUCCESS;
  case krmaPTYString: __KRMAttrDup(&R->PTYString, V); return SUCCESS;
  case krmaNodeFailureRsvProfile: R->NodeFailureRsvProfile = V; return SUCCESS;
  case krmaProfile: R->Profile = V; return SUCCESS;
  case krmaEncryption: R->P[0].DoEncryption = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaEnv: return __KRMAttrSetEnv(R, V, Mode);
  case krmaEPort:
    if (!__KRMAttrInt(R, A, V, 10, 0, 65535, &N))
      return FAILURE;
    R->EPort = static_cast<int>(N);
    return SUCCESS;
  case krmaFailTime: R->TrigFailDuration = KUTimeFromString(V); return SUCCESS;
  case krmaFBServer: return __KRMAttrSetServer(R, 1, V);
  case krmaServer: return __KRMAttrSetServer(R, 0, V);
  case krmaFeatureList:
    __KRMAttrEach(V, ":, \t\n", [&](const std::string &Name) {
      int F = KUMAGetIndex(keNFeature, Name.c_str(), kAdd);
      if (F > 0)
        bmset(&R->FBM, F);
    });
    return SUCCESS;
  case krmaFlags: return __KRMAttrSetFlags(R, V, Mode);
  case krmaFnList:
    // The list is rebuilt from nothing, so a value without a known name leaves it empty while
    // FnListSpecified is still set.
    bmclear(&R->FnList);
    __KRMAttrEach(V, ", \t\n:", [&](const std::string &Name) {
      int F = KUGetIndexCI(Name.c_str(), KRMFuncType, FALSE, krmNONE);
      if (F != krmNONE)
        bmset(&R->FnList, F);
    });
    R->FnListSpecified = TRUE;
    return SUCCESS;
  // Sets the name alone; unlike SERVER it looks up no address and leaves type and port as they
  // are.
  case krmaHost: KUStrCpy(R->P[0].HostName, V, sizeof(R->P[0].HostName)); return SUCCESS;
  case krmaIgnHNodes: R->IgnHNodes = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaJobCounter: {
    if (!__KRMAttrInt(R, A, V, 0, 0, INT32_MAX, &N))
      return FAILURE;
    // The counter is not set below the stored id, so a low setting cannot go back over numbers
    // already reached: with 500 stored, "100" gives 500 and "800" gives 800.
    long Stored = KSched.idStorage.getID(kirJobID);
    R->JobCounter = static_cast<int>(std::max<int64_t>(N, Stored));
    return SUCCESS;
  }
  case krmaJobExtendDuration: return __KRMAttrSetJobExtend(R, V);
  case krmaJobIDFormat:
    // The flag can only be raised here; other text is accepted and changes nothing.
    if (strcasecmp(V, "integer") == 0)
      R->JobIDFormatIsInteger = TRUE;
    return SUCCESS;
  case krmaJobRsvRecreate: R->JobRsvRecreate = KUBoolFromString(V, TRUE); return SUCCESS;
  case krmaLanguages:
    __KRMAttrEach(V, ", \t\n:", [&](const std::string &Name) {
      int T = KUGetIndexCI(Name.c_str(), KRMType, FALSE, krmtNONE);
      if (T != krmtNONE)
        bmset(&R->Languages, T);
    });
    return SUCCESS;
  case krmaLocalDiskFS: return __KRMAttrSetText(R, A, R->PBS.LocalDiskFS, V, KMAX_LINE - 1);
  case krmaMasterRM: {
    krm_t *M = nullptr;
    KRMFind(V, &M);
    // Assigned without a look at the search result, so a name that is not found does not preserve
    // the earlier link.
    R->MRM = M;
    return SUCCESS;
  }
  case krmaMaxIterationFailureCount:
  case krmaMaxJobPerMinute:
  case krmaMaxJobs:
    // The upper limit makes the cast to int below exact for the three fields.
    if (!__KRMAttrInt(R, A, V, 10, 0, INT32_MAX, &N))
      return FAILURE;
    (A == krmaMaxIterationFailureCount ? R->MaxFailCount
     : A == krmaMaxJobPerMinute        ? R->MaxJobPerMinute
                                       : R->MaxJobsAllowed) = static_cast<int>(N);
    return SUCCESS;
  case krmaMaxJobStartDelay: R->MaxJobStartDelay = KUTimeFromString(V); return SUCCESS;
  case krmaMessages:
    return KMBAdd(&R->MB, V, nullptr, kmbtOther, 0, 0, nullptr);
  case krmaMinETime: R->EMinTime = KUTimeFromString(V); return SUCCESS;
  case krmaNMHost:
  case krmaNMServer:
    // These settings use interface 1, which FBSERVER fills too, so the later one decides the host
    // name.
    KUStrCpy(R->P[1].HostName, V, sizeof(R->P[1].HostName));
    R->P[1].Type = kpstNM;
    return SUCCESS;
  case krmaNMPort:
    if (!__KRMAttrInt(R, A, V, 10, 0, 65535, &N))
      return FAILURE;
    // The port is held twice: the renderer reads R->NMPort, while interface 1 has it beside its
    // host name.
    R->NMPort = static_cast<int>(N);
    R->P[1].Port = static_cast<int>(N);
    R->P[1].Type = kpstNM;
    return SUCCESS;
  case krmaNoAllocMaster: R->NoAllocMaster = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaNodeDestroyPolicy: {
    int P = KUGetIndexCI(V, KNodeDestroyPolicy, FALSE, -1);
    // An unknown name (-1) and kndpNONE both become kndpSoft, so the record ends up with a
    // definite policy.
    R->NodeDestroyPolicy = (P <= kndpNONE) ? kndpSoft : static_cast<KNodeDestroyPolicyEnum>(P);
    return SUCCESS;
  }
  case krmaNodeStatePolicy:
    R->NodeStatePolicy =
        static_cast<KRMNodeStatePolicyEnum>(KUGetIndexCI(V, KRMNodeStatePolicy, FALSE, krnspNONE));
    return SUCCESS;
  case krmaNoNeedNodes:
    if (R->Type == krmtPBS)
      R->PBS.NoNN = KUBoolFromString(V, FALSE);
    return SUCCESS;
  case krmaOMap: {
    R->OMapServer = V;
    char EMsg[KMAX_LINE] = "";
    // A failed load does not fail the setting: the server text stays and the reason goes to
    // OMapMsg. A load that succeeds with a message keeps it as well, and one without clears the
    // old message.
    if (KRMLoadOMap(R, V, EMsg) == FAILURE || EMsg[0] != '\0')
      R->OMapMsg = EMsg;
    else
      R->OMapMsg.clear();
    return SUCCESS;
  }
  case krmaPartition: {
    kpar_t *P = nullptr;
    if (KParAdd(V, &P) == FAILURE || P == nullptr)
      return FAILURE;
    // The index is stored, not the pointer; the renderer looks it up in KPar and treats values
    // outside 1..KMAX_PAR as no partition.
    R->PtIndex = P->Index;
    return SUCCESS;
  }
  // Shares its field with CSKEY, so the later of the two wins. A password is stored whole, while
  // CSKEY stops at ',' or ':'.
  case krmaPassword: R->P[0].CSKey = V; return SUCCESS;
  case krmaPollInterval: R->PollInterval = KUTimeFromString(V); return SUCCESS;
  case krmaPollTimeIsRigid: R->PollTimeIsRigid = KUBoolFromString(V, TRUE); return SUCCESS;
  case krmaPreemptDelay: R->PreemptDelay = KUTimeFromString(V); return SUCCESS;
  case krmaResourceType: return __KRMAttrSetResourceType(R, V);
  case krmaSBinDir:
    if (R->Type == krmtWiki)
      return __KRMAttrSetText(R, A, R->Wiki.SBinDir, V, KMAX_LINE - 1);
    // These three types share the field under R->PBS; Wiki has its own.
    if (R->Type == krmtPBS || R->Type == krmtNative || R->Type == krmtKWS)
      return __KRMAttrSetText(R, A, R->PBS.SBinDir, V, KMAX_LINE - 1);
    return SUCCESS;
  case krmaSLURMFlags:
    // Flags are added to those already set; there is no way to clear one here.
    __KRMAttrEach(V, ", \t\n", [&](const std::string &Name) {
      int F = KUGetIndexCI(Name.c_str(), KSLURMFlags, FALSE, kslfNONE);
      if (F != kslfNONE)
        bmset(&R->Wiki.Flags, F);
    });
    return SUCCESS;
  case krmaSocketProtocol: {
    int P = KUGetIndexCI(V, KSockProtocol, FALSE, kspNONE);
    // Both interfaces get the same protocol, and the renderer reads it from interface 0. An
    // unknown name stores kspNONE.
    R->P[0].SocketProtocol = R->P[1].SocketProtocol = P;
    return SUCCESS;
  }
  case krmaSSLCACert: R->P[0].SSLCACertificate = V; return SUCCESS;
  case krmaSSLNoHostCheck: R->P[0].SSLNoHostCheck = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaSSLNoPeerCheck: R->P[0].SSLNoPeerCheck = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaStartCmd:
    // An empty command is ignored, so unlike DESCRIPTION or EXTHOST it cannot be unset this way.
    if (V[0] != '\0')
      KUStrDup(&R->StartCmd, V);
    return SUCCESS;
  case krmaSubmitCmd:
    if (V[0] != '\0')
      KUStrDup(&R->SubmitCmd, V);
    return SUCCESS;
  case krmaState: {
    int S = KUGetIndexCI(V, KRMState, FALSE, krmsNONE);
    R->State = static_cast<KRMStateEnum>(S);
    return SUCCESS;
  }
  case krmaSubmitPolicy: R->SubmitPolicy = KUGetIndexCI(V, KRMSubmitPolicy, FALSE, krmspNONE); return SUCCESS;
  case krmaSyncJobID: R->SyncJobID = KUBoolFromString(V, FALSE); return SUCCESS;
  case krmaTargetUsage: {
    char *End = nullptr;
    double U = strtod(V, &End);
    if (End == V)
      return FAILURE;
    R->TargetUsage = U;
    return SUCCESS;
  }
  case krmaTimeout: {
    // A colon makes the text a duration, otherwise it is a count of seconds: "1:30" and "90" both
    // give 90.
    double Seconds = (strchr(V, ':') != nullptr) ? static_cast<double>(KUTimeFromString(V))
                                                 : static_cast<double>(strtol(V, nullptr, 10));
    // Checked before the cast, since converting a negative double to an unsigned type is
    // undefined. The upper limit keeps the product below at 4e12 at most, which needs a 64-bit
    // unsigned long.
    if (Seconds < 0 || Seconds > 4e6) {
      __KRMAttrNote(R, "invalid %s value '%.128s' specified", KRMAttr[A], V);
      return FAILURE;
    }
    unsigned long USec = static_cast<unsigned long>(Seconds) * 1000000UL;
    R->P[0].TimeoutInUSec = R->P[1].TimeoutInUSec = USec;
    bmset(&R->IFlags, krmifTimeoutSpecified);
    // Only whole seconds are stored, so it is a timeout of 0 that comes in under this limit; it is
    // logged but kept.
    if (USec < 50000)
      KLOGEVENT(KWM_RM_CONFIG_TIMEOUT, R->Name);
    return SUCCESS;
  }
  case krmaTrigger: {
    char EMsg[KMAX_LINE] = "";
    if (KTrigDirLoadString(&R->T, V, true, false, kxoRM, R->Name, nullptr, EMsg) == FAILURE) {
      __KRMAttrNote(R, "invalid trigger '%.128s': %.256s", V, EMsg);
      return FAILURE;
    }
    // The loop covers the whole array, not just what this value added.
    for (int I = 0; R->T != nullptr && I < R->T->NumItems; I++) {
      ktrig_t *T = reinterpret_cast<ktrig_t **>(R->T->Array)[I];
      // The value 1 in a slot is a marker and not an address, so it has to be skipped before the
      // pointer is used.
      if (T != nullptr && T != reinterpret_cast<ktrig_t *>(1))
        KTrigDirInitialize(T, TRUE);
    }
    return SUCCESS;
  }
  case krmaType: return __KRMAttrSetType(R, V);
  case krmaUpdateJobRMCreds:
    // The field holds the opposite of the attribute: a value read as FALSE sets NoUpdateJobRMCreds
    // to TRUE.
    R->NoUpdateJobRMCreds = (KUBoolFromString(V, TRUE) == FALSE) ? TRUE : FALSE;
    return SUCCESS;
  case krmaUserName: R->P[0].Username = V; return SUCCESS;
  case krmaVariables: return __KRMAttrSetVariables(R, V);
  case krmaVersion:
    KUStrCpy(R->APIVersion, V, sizeof(R->APIVersion));
    // Only the leading digits count: "2.5.1" gives 2. Text that starts otherwise gives 0, and the
    // full text stays in APIVersion.
    R->Version = atoi(V);
    return SUCCESS;
  case krmaVMOwnerRM: {
    krm_t *O = nullptr;
    // An owner that is not known yet is added, so it can be named before its own settings are
    // read.
    if (KRMFind(V, &O) == FAILURE)
      KRMAdd(V, &O);
    R->VMOwnerRM = O;
    return SUCCESS;
  }
  case krmaVPGRes: {
    std::string Text = V;
    size_t Star = Text.find('*');
    int Mult = 1;
    // "disk*4" stores the index of "disk" and the multiplier 4; without '*' the multiplier is 1.
    // The number is checked before the name is looked up with kAdd, so a bad multiplier adds no
    // name.
    if (Star != std::string::npos) {
      if (!__KRMAttrInt(R, A, Text.substr(Star + 1).c_str(), 10, 1, INT32_MAX, &N))
        return FAILURE;
      Mult = static_cast<int>(N);
    }
    int G = KUGenericGetIndex(keGRes, Text.substr(0, Star).c_str(), kAdd);
    if (G <= 0)
      return FAILURE;
    R->VPGResIndex = G;
    R->VPGResMultiplier = Mult;
    return SUCCESS;
  }
  case krmaWireProtocol: {
    int P = KUGetIndexCI(V, KWireProtocol, FALSE, kwpNONE);
    R->P[0].WireProtocol = R->P[1].WireProtocol = static_cast<KWireProtocolEnum>(P);
    return SUCCESS;
  }
  default: break;
  }
  KRMFuncEnum F = __KRMAttrURLFunc(A);
  if (F != krmNONE)
    return __KRMAttrSetURL(R, A, F, V);
  return FAILURE;
}

// Value is the address of the data, cast to void **: characters for kdfString, an int or long for
// the numeric formats, the record itself for kdfOther. Mode matters only to FLAGS and ENV. FAILURE
// means a null record, an attribute out of range, an unsupported format or a refused value.
int KRMSetAttr(krm_t *R, KRMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode)
{
  if (R == nullptr || AIndex <= krmaNONE || AIndex >= krmaLAST)
    return FAILURE;

  // The attributes that also take a number or a record.
  int64_t N = 0;
  long L = 0;
  // These attributes come first because the check for kdfString below would turn their other
  // formats away.
  switch (AIndex) {
  case krmaPort:
    if (!__KRMAttrNumber(R, AIndex, Value, Format, 0, 65535, &N))
      return FAILURE;
    R->P[0].Port = static_cast<int>(N);
    return SUCCESS;
  case krmaReqNC:
    if (!__KRMAttrNumber(R, AIndex, Value, Format, 0, INT32_MAX, &N))
      return FAILURE;
    R->ReqNC = static_cast<int>(N);
    return SUCCESS;
  case krmaCheckpointSig: return __KRMAttrSetSignal(R->CheckpointSig, Value, Format);
  case krmaSuspendSig: return __KRMAttrSetSignal(R->SuspendSig, Value, Format);
  case krmaSoftTermSig: return __KRMAttrSetSignal(R->SoftTermSig, Value, Format);
  case krmaStageThreshold:
    if (!__KRMAttrTime(Value, Format, &L))
      return FAILURE;
    R->StageThreshold = L;
    // The separate flag tells a threshold configured as 0 from one that was not configured.
    R->StageThresholdConfigured = TRUE;
    return SUCCESS;
  // Both durations belong to the scheduler, so the last manager to set one changes it for all, and
  // R itself stays unchanged.
  case krmaMinProvDuration:
  case krmaProvDuration:
    if (!__KRMAttrTime(Value, Format, &L))
      return FAILURE;
    (AIndex == krmaMinProvDuration ? KSched.MinProvDuration : KSched.DefProvDuration) = L;
    return SUCCESS;
  case krmaVMOwnerRM:
    // The pointer is stored as it is, so the record must outlive its use through R, and a null
    // clears the owner. Text leaves the switch and is looked up by name.
    if (Format == kdfOther) {
      R->VMOwnerRM = reinterpret_cast<krm_t *>(Value);
      return SUCCESS;
    }
    break;
  default: break;
  }
  if (Format != kdfString)
    return FAILURE;
  // A null value turns into empty text, so the setters can read V[0] without a test of their own.
  const char *V = (Value != nullptr) ? reinterpret_cast<const char *>(Value) : "";
  return __KRMAttrSetString(R, AIndex, V, Mode);
}

// -- rendering

// "[DD:]HH:MM:SS" of a duration.
static std::string __KRMAttrDuration(long D)
{
  char Buf[KMAX_NAME] = "";
  KULToTString(D, Buf);
  const char *P = Buf;
  // The converted text may be padded on the left, so blanks are skipped. Returning P copies the
  // rest into a string before Buf goes away.
  while (*P == ' ')
    P++;
  return P;
}

// The text of attribute A, "" when it renders nothing.
static std::string __KRMAttrText(krm_t *R, KRMAttrEnum A)
{
  // Shared by the cases that format numbers; returning it makes a string copy, so no pointer to
  // this buffer leaves the function.
  char B[KMAX_LINE] = "";
  auto Num = [&](long V) { return std::to_string(V); };
  switch (A) {
  case krmaAuthType:
    return (R->AuthType > krmapNONE && R->AuthType < krmapLAST) ? KRMAuthType[R->AuthType] : "";
  case krmaAuthAList: return R->AuthServer[0];
  case krmaAuthCList: return R->AuthServer[1];
  case krmaAuthGList: return R->AuthServer[2];
  case krmaAuthQList: return R->AuthServer[3];
  case krmaAuthUList: return R->AuthServer[4];
  case krmaBandwidth:
    if (R->MaxStageBW <= 0.0)
      return "";
    // Written in the unit without a suffix, so "2G" comes back as "2048.000000" and reads in again
    // as the same value.
    snprintf(B, sizeof(B), "%f", R->MaxStageBW);
    return B;
  case krmaBaseURL: return R->P[0].BaseURL;
  case krmaCheckpointSig: return R->CheckpointSig;
  case krmaSuspendSig: return R->SuspendSig;
  case krmaCheckpointTimeout: return (R->CheckpointTimeout > 0) ? __KRMAttrDuration(R->CheckpointTimeout) : "";
  case krmaClient: return R->ClientName;
  case krmaClockSkew: return (R->ClockSkewOffset != 0) ? Num(R->ClockSkewOffset) : "";
  case krmaConfigFile: return R->ConfigFile;
  case krmaDataRM: return (R->DataRM != nullptr) ? R->DataRM->Name : "";
  case krmaDefaultClass: return (R->DefaultC != nullptr) ? R->DefaultC->Name : "";
  case krmaDefOS:
    // Index 0 and slots without a name count as no operating system.
    return (R->DefOS > 0 && R->DefOS < KMAX_ATTR && KAList[keOpsys][R->DefOS][0] != '\0')
               ? KAList[keOpsys][R->DefOS]
               : "";
  case krmaDefStageInTime: return (R->DefDStageInTime != 0) ? __KRMAttrDuration(R->DefDStageInTime) : "";
  case krmaDefaultJob: return (R->JDef != nullptr) ? R->JDef->Name : "";
  case krmaSetJob: return (R->JSet != nullptr) ? R->JSet->Name : "";
  case krmaExtHost: return (R->ExtHost != nullptr) ? R->ExtHost : "";
  case krmaNodeFailureRsvProfile: return R->NodeFailureRsvProfile;
  case krmaProfile: return R->Profile;
  case krmaEnv: return (R->Env != nullptr) ? R->Env : "";
  case krmaEPort: return (R->EPort > 0) ? Num(R->EPort) : "";
  case krmaFeatureList: {
    std::string Out;
    // Features come out by index, which need not be the order they were configured in, and bits
    // without a name are left out.
    for (int F = 1; F < KMAX_ATTR; F++) {
      if (!bmisset(&R->FBM, F) || KAList[keNFeature][F][0] == '\0')
        continue;
      if (!Out.empty())
        Out += ",";
      Out += KAList[keNFeature][F];
    }
    return Out;
  }
  case krmaFlags: {
    std::string Out;
    bmtostring(&R->Flags, KRMFlags, Out, ",", nullptr);
    return Out;
  }
  case krmaFnList: {
    std::string Out;
    bmtostring(&R->FnList, KRMFuncType, Out, ",", nullptr);
    return Out;
  }
  case krmaHost: return R->P[0].HostName;
  case krmaIgnHNodes: return (R->IgnHNodes == TRUE) ? "TRUE" : "";
  case krmaSyncJobID: return (R->SyncJobID == TRUE) ? "TRUE" : "";
  case krmaSSLNoHostCheck: return (R->P[0].SSLNoHostCheck == TRUE) ? "TRUE" : "";
  case krmaSSLNoPeerCheck: return (R->P[0].SSLNoPeerCheck == TRUE) ? "TRUE" : "";
  // Rendered even when it is 0, unlike the counts below, which give empty text and so FAILURE from
  // KRMAToString.
  case krmaJobCounter: return Num(R->JobCounter);
  case krmaJobCount: return (R->JobCount > 0) ? Num(R->JobCount) : "";
  case krmaJobStartCount: return (R->JobStartCount > 0) ? Num(R->JobStartCount) : "";
  case krmaNC: return (R->NC > 0) ? Num(R->NC) : "";
  case krmaReqNC: return (R->ReqNC > 0) ? Num(R->ReqNC) : "";
  case krmaMasterRM: return (R->MRM != nullptr) ? R->MRM->Name : "";
  case krmaMaxJobPerMinute: return (R->MaxJobPerMinute > 0) ? Num(R->MaxJobPerMinute) : "";
  case krmaMaxJobs: return (R->MaxJobsAllowed > 0) ? Num(R->MaxJobsAllowed) : "";
  case krmaMessages: {
    // The failure ring, oldest first.
    const kpsi_t &P = R->P[0];
    std::string Out;
    // This shows the failures recorded on interface 0, not the notes that the setters add to
    // R->MB.
    for (int K = 0; K < KMAX_PSIFAIL; K++) {
      int I = (P.FailIndex + K) % KMAX_PSIFAIL;
      if (P.FailTime[I] <= 0)
        continue;
      char Date[KMAX_NAME] = "";
      time_t T = static_cast<time_t>(P.FailTime[I]);
      struct tm TM;
      if (localtime_r(&T, &TM) != nullptr)
        strftime(Date, sizeof(Date), "%a %b %d %H:%M:%S", &TM);
      int FT = P.FailType[I];
      const char *FName = (FT > krmNONE && FT < krmLAST) ? KRMFuncType[FT] : "";
      std::string Msg = P.FailMsg[I].empty() ? "no msg" : P.FailMsg[I];
      snprintf(B, sizeof(B), "failure %19.19s  %-15s  '%.900s'\n", Date, FName, Msg.c_str());
      // Only whole lines are added and the text stays below 1024 characters. As the oldest come
      // first, it is the newest failures that are left out.
      if (Out.size() + strlen(B) >= 1024)
        break;
      Out += B;
    }
    return Out;
  }
  case krmaName: return R->Name;
  case krmaNMPort: return (R->NMPort != 0) ? Num(R->NMPort) : "";
  case krmaNMServer: return R->P[1].HostName;
  case krmaNodeStatePolicy:
    return (R->NodeStatePolicy > krnspNONE && R->NodeStatePolicy <= krnspPessimistic)
               ? KRMNodeStatePolicy[R->NodeStatePolicy]
               : "";
  case krmaOMap: return R->OMapServer;
  case krmaPartition: return (R->PtIndex > 0 && R->PtIndex <= KMAX_PAR) ? KPar[R->PtIndex].Name : "";
  // The mask has five characters whatever the length of the stored text.
  case krmaPassword: return R->P[0].CSKey.empty() ? "" : "*****";
  case krmaPort: return (R->P[0].Port > 0) ? Num(R->P[0].Port) : "";
  case krmaPreemptDelay: return (R->PreemptDelay != 0) ? Num(R->PreemptDelay) : "";
  case krmaProcs: {
    // Without a valid partition the figures of KPar[0] are used.
    int Procs = KPar[(R->PtIndex > 0 && R->PtIndex <= KMAX_PAR) ? R->PtIndex : 0].CRes.Procs;
    return (Procs > 0) ? Num(Procs) : "";
  }
  case krmaResourceType: {
    std::string Out;
    bmtostring(&R->RTypes, KRMResourceType, Out, ",", nullptr);
    return Out;
  }
  case krmaSocketProtocol: {
    int P = R->P[0].SocketProtocol;
    return (P > kspNONE && P < kspLAST) ? KSockProtocol[P] : "";
  }
  case krmaSSLCACert: return R->P[0].SSLCACertificate;
  case krmaStageThreshold: return (R->StageThreshold != 0) ? Num(R->StageThreshold) : "";
  case krmaStartCmd: return (R->StartCmd != nullptr) ? R->StartCmd : "";
  case krmaSubmitCmd: return (R->SubmitCmd != nullptr) ? R->SubmitCmd : "";
  case krmaState: return (R->State >= krmsNONE && R->State < krmsLAST) ? KRMState[R->State] : "";
  case krmaStats: {
    const kpsi_t &P = R->P[0];
    int Count = P.RespTotalCount[0];
    double Avg = (Count > 0) ? static_cast<double>(P.RespTotalTime[0]) / Count / 1000.0 : 0.0;
    // Times are divided by 1000: 3 calls with a total of 4500 and a maximum of 2000 give
    // "1.50,2.00,3".
    snprintf(B, sizeof(B), "%.2f,%.2f,%d", Avg, static_cast<double>(P.RespMaxTime[0]) / 1000.0,
             Count);
    return B;
  }
  case krmaSubmitPolicy:
    return (R->SubmitPolicy > krmspNONE && R->SubmitPolicy <= krmspProcCentric)
               ? KRMSubmitPolicy[R->SubmitPolicy]
               : "";
  case krmaTargetUsage:
    if (R->TargetUsage <= 0.0)
      return "";
    snprintf(B, sizeof(B), "%.2f", R->TargetUsage);
    return B;
  // Interface 0 is enough, as TIMEOUT gives both interfaces the same value; the division drops
  // parts of a second.
  case krmaTimeout: return __KRMAttrDuration(static_cast<long>(R->P[0].TimeoutInUSec / 1000000UL));
  case krmaType: {
    if (R->Type <= krmtNONE || R->Type >= krmtLAST)
      return "";
    // A Ravlen manager set through TYPE shows the name of krmtPBS here, as only its flag records
    // the difference; SERVER stores the type as given.
    std::string Out = KRMType[R->Type];
    if (R->SubType > krmstNONE && R->SubType < krmstLAST)
      Out += std::string(":") + KRMSubType[R->SubType];
    return Out;
  }
  case krmaUpdateTime: return (R->UTime != 0) ? Num(R->UTime) : "";
  case krmaUserName: return R->P[0].Username;
  case krmaVariables: {
    std::string Out;
    // Joined by the comma at which the setter splits, so the text can be read in again.
    for (const std::string &V : R->Variables)
      Out += (Out.empty() ? "" : ",") + V;
    return Out;
  }
  case krmaVersion:
    // Rendering can change the record here: a Version still at 0 is filled from APIVersion, so R
    // cannot be const.
    if (R->Version == 0 && R->APIVersion[0] != '\0')
      R->Version = atoi(R->APIVersion);
    return R->APIVersion;
  case krmaVMOwnerRM: return (R->VMOwnerRM != nullptr) ? R->VMOwnerRM->Name : "";
  case krmaWireProtocol: {
    int P = R->P[0].WireProtocol;
    return (P > kwpNONE && P < kwpLAST) ? KWireProtocol[P] : "";
  }
  default: break;
  }
  KRMFuncEnum F = __KRMAttrURLFunc(A);
  // These two URLs can be set but are not rendered.
  if (F != krmNONE && A != krmaInfoQueryURL && A != krmaResourceCreateURL)
    return R->FuncURL[F];
  return "";
}

// Buf is emptied before R and AIndex are checked, so it can be printed after those fail. FAILURE
// stands both for a bad argument and for an attribute with nothing to show. The result is judged
// on the full text, not on how much of it fits into BufSize.
int KRMAToString(krm_t *R, KRMAttrEnum AIndex, char *Buf, int BufSize)
{
  if (Buf == nullptr || BufSize <= 0)
    return FAILURE;
  Buf[0] = '\0';
  if (R == nullptr || AIndex <= krmaNONE || AIndex >= krmaLAST)
    return FAILURE;
  std::string Text = __KRMAttrText(R, AIndex);
  KUStrCpy(Buf, Text.c_str(), BufSize);
  return Text.empty() ? FAILURE : SUCCESS;
}
