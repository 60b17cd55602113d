// The kstat handlers: one report per request, chosen by the object type of "args".
#include "KUIStat.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <strings.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredCP.h"
#include "KFSShow.h"
#include "KJobReport.h"
#include "KJobTemplate.h"
#include "KJobTemplateProfile.h"
#include "KLog.h"
#include "KMessages.h"
#include "KObject.h"
#include "KPar.h"
#include "KPeer.h"
#include "KS3.h"
#include "KSchedStat.h"
#include "KStatMatrix.h"
#include "KStatUtil.h"
#include "KStatValidate.h"
#include "KString.h"
#include "KSysAuth.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIAuthorize.h"
#include "KUINode.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Byte size of the text buffers for the matrix, partition and scheduler reports, closing NUL
// included. A matrix report keeps at most 65535 characters.
constexpr int KUISTAT_BUF = 65536;

// What one kstat request asks for.
struct statreq_t {
  // Index into KXO, taken from the word before the colon in "args". It stays kxoNONE for an
  // unknown word, which no report accepts.
  int Type = kxoNONE;
  std::string Name;       // "" when none was given
  kpar_t *P = nullptr;    // partition of the partition and fairshare reports
  bool Eligible = false;  // eligible-job counts only
  // Start and End mean something only when this is true; without it the reports give current
  // figures.
  bool HasRange = false;
  long Start = 0, End = 0;
  // Modes, OpText and FlagText stay empty in a thread-safe request.
  kbitmap_t Modes;        // client-mode words of "op"
  std::string OpText, FlagText;
};

// Returns FAILURE so that a caller can send the text and leave in one statement; the reply is then
// complete and nothing more should be added.
int __KUIStatFail(ksocket_t *S, const std::string &Msg)
{
  KUISAddData(S, Msg.c_str());
  return FAILURE;
}

// These five types share __KUIStatCred and are the only ones the thread-safe entry serves.
bool __KUIStatIsCred(int Type)
{
  return Type == kxoAcct || Type == kxoClass || Type == kxoGroup || Type == kxoQOS ||
         Type == kxoUser;
}

// Reads "args" and the Where items. ThreadSafe: only "type" and "timeframe" are read.
// FAILURE with the reply sent.
int __KUIStatRead(ksocket_t *S, statreq_t &R, bool ThreadSafe)
{
  std::string Args;
  if (KXMLGetAttrKString(S->RDE, "args", nullptr, Args) == FAILURE)
    return __KUIStatFail(S, "internal error - cannot generate requested statistics\n");
  // The reports write into S->SDE without creating it, so it has to exist before any of them runs.
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return __KUIStatFail(S, "ERROR:    cannot create response\n");
  Args = Args.substr(0, 1023);
  // "class:batch" gives type word "class" and name "batch"; "user:a:b" gives name "a:b", since
  // only the first colon splits. Without a colon the whole text is the type word and the name
  // stays empty.
  const size_t Colon = Args.find(':');
  const std::string TypeWord = Args.substr(0, Colon);
  R.Type = KUGetIndexCI(TypeWord.c_str(), KXO, FALSE, kxoNONE);
  if (Colon != std::string::npos)
    R.Name = Args.substr(Colon + 1, 63);
  R.P = &KPar[0];

  // Tok is declared outside the loop because KS3GetWhere gets it back on each call to go on from
  // the item before.
  int Tok = -1;
  char Name[KMAX_NAME];
  char Value[KMAX_NAME];
  while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
         SUCCESS) {
    // The class is only checked for existence and not kept; an unknown one ends the request.
    if (!ThreadSafe && strcasecmp(Name, "class") == 0) {
      kclass_t *C = nullptr;
      if (KClassFind(Value, &C) == FAILURE || C == nullptr)
        return __KUIStatFail(S, "cannot locate specified class");
    } else if (!ThreadSafe && strcmp(Name, "partition") == 0) {
      kpar_t *P = nullptr;
      // Unlike a class, an unknown partition is no error: the report falls back to the first
      // partition.
      R.P = (KParFind(Value, &P) == SUCCESS && P != nullptr) ? P : &KPar[0];
    } else if (strcmp(Name, "type") == 0) {
      if (strcmp(Value, KJobStateType[4]) == 0)
        R.Eligible = true;
    } else if (strcmp(Name, "timeframe") == 0) {
      long Start = 0, End = 0;
      // A time frame that cannot be read is skipped, so HasRange stays false and the request gets
      // the current report.
      if (KStatGetRange(Value, &Start, &End) == FAILURE)
        continue;
      std::string Msg;
      // Start equal to End passes, and so does a span of exactly KUISTAT_MAX_TIMEFRAME.
      if (Start > End) {
        KStringAppendF(Msg, "          timeframe '%s' is not valid\n\n", Value);
        return __KUIStatFail(S, Msg);
      }
      if (End - Start > KUISTAT_MAX_TIMEFRAME) {
        KStringAppendF(Msg, "          timeframe '%s' is too long\n\n", Value);
        return __KUIStatFail(S, Msg);
      }
      R.HasRange = true;
      R.Start = Start;
      R.End = End;
    }
  }
  if (!ThreadSafe) {
    KXMLGetAttrKString(S->RDE, "op", nullptr, R.OpText);
    R.OpText = R.OpText.substr(0, 1023);
    if (!R.OpText.empty())
      bmfromstring(R.OpText.c_str(), KClientMode, &R.Modes, nullptr);
    KXMLGetAttrKString(S->RDE, "flags", nullptr, R.FlagText);
    R.FlagText = R.FlagText.substr(0, 63);
  }
  return SUCCESS;
}

// The credential report, current or as a profile over the request's time frame.
int __KUIStatCred(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth, statreq_t &R,
                  bool Warnings, bool Shared)
{
  // Without a time frame the report shows current figures. The eligible-only choice has effect
  // only on this branch; the profile below ignores it.
  if (!R.HasRange) {
    kbitmap_t Flags;
    if (R.Eligible)
      bmset(&Flags, KUISTAT_ELIGIBLE);
    char EMsg[KMAX_LINE] = "";
    int RC;
    if (Shared) {
      // The shared lock lets several readers run together while keeping out a writer that takes it
      // exclusively. It covers the whole table walk and is released before the error text is
      // added. The main-thread call passes Shared as false and takes no lock.
      std::shared_lock<std::shared_mutex> Lock(KStatRecordLock());
      RC = KUIShowCStats(AuthBM, R.Name.c_str(), static_cast<KXMLOTypeEnum>(R.Type), &Flags,
                         Auth, S->SDE, -1, -1, EMsg);
    } else {
      RC = KUIShowCStats(AuthBM, R.Name.c_str(), static_cast<KXMLOTypeEnum>(R.Type), &Flags,
                         Auth, S->SDE, -1, -1, EMsg);
    }
    // KUIShowCStats only fills EMsg, so sending it is left to this function. The text may be
    // empty, as for an unknown requestor.
    if (RC == FAILURE)
      KUISAddData(S, EMsg);
    return RC;
  }
  // The warning does not stop the report. A default credential that does not exist counts as
  // enabled, so it causes no warning.
  if (Warnings) {
    const char *Which = nullptr;
    bool On = true;
    switch (R.Type) {
    case kxoUser:
      Which = "user";
      On = KSched.DefaultU == nullptr || KSched.DefaultU->ProfilingIsEnabled;
      break;
    case kxoGroup:
      Which = "group";
      On = KSched.DefaultG == nullptr || KSched.DefaultG->ProfilingIsEnabled;
      break;
    case kxoClass:
      Which = "class";
      On = KSched.DefaultC == nullptr || KSched.DefaultC->ProfilingIsEnabled;
      break;
    case kxoAcct:
      Which = "account";
      On = KSched.DefaultA == nullptr || KSched.DefaultA->ProfilingIsEnabled;
      break;
    case kxoQOS:
      Which = "QOS";
      On = KSched.DefaultQ == nullptr || KSched.DefaultQ->ProfilingIsEnabled;
      break;
    default: break;
    }
    if (!On && Which != nullptr) {
      std::string Msg;
      KStringAppendF(Msg, "WARNING: profiling is not enabled for default %s\n", Which);
      KUISAddData(S, Msg.c_str());
    }
  }
  const KXMLOTypeEnum T = static_cast<KXMLOTypeEnum>(R.Type);
  int RC;
  if (Shared)
    RC = KCredProfileToXMLShared(T, R.Name.c_str(), "", R.Start, R.End, -1, nullptr, TRUE, TRUE,
                                 S->SDE);
  else
    RC = KCredProfileToXML(T, R.Name.c_str(), "", R.Start, R.End, -1, nullptr, TRUE, TRUE,
                           S->SDE);
  // The scheduler figures are added even when the profile failed; the return value is still that
  // of the profile.
  if (Shared) {
    std::shared_lock<std::shared_mutex> Lock(KStatRecordLock());
    // With the last argument true, the char pointer carries an XML element and the size is 0. With
    // false, as in __KUIStatSched, it is a real text buffer with its size.
    KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(S->SDE), 0, true);
  } else {
    KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(S->SDE), 0, true);
  }
  return RC;
}

// Replaces the reply's data element by E (owned by the reply afterwards).
void __KUIStatSetData(ksocket_t *S, kxml_t *E)
{
  // Whatever the old element held is lost, so this must run before anything is added to the reply,
  // and no pointer to the old element may be used afterwards.
  KXMLDestroyE(&S->SDE);
  S->SDE = E;
}

int __KUIStatTemplates(ksocket_t *S, statreq_t &R)
{
  // The lookup only proves that the template exists; TJ is not used further, and the report calls
  // get the name. With no name, at least one template must be defined.
  if (R.Name.empty()) {
    if (KTJob.NumItems <= 0)
      return __KUIStatFail(S, "no job templates defined");
  } else {
    kjob_t *TJ = nullptr;
    if (KTJobFind(R.Name.c_str(), &TJ) == FAILURE || TJ == nullptr)
      return __KUIStatFail(S, "cannot locate specified job template");
  }
  if (!R.HasRange) {
    kxml_t *E = nullptr;
    // "No name" is written "[NONE]" for this call but passed as a null pointer to the profile call
    // below.
    KUITJobStatToXML(R.Name.empty() ? "[NONE]" : R.Name.c_str(), &E);
    if (E != nullptr)
      __KUIStatSetData(S, E);
  } else {
    KTJobStatProfileToXML(nullptr, R.Name.empty() ? nullptr : R.Name.c_str(), "", R.Start, R.End,
                          -1, TRUE, TRUE, S->SDE);
  }
  // Has to follow __KUIStatSetData, which would otherwise destroy these figures together with the
  // old element.
  KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(S->SDE), 0, true);
  return SUCCESS;
}

// The reply's data element from XML text; the text is sent as is when it does not parse.
int __KUIStatDataFromText(ksocket_t *S, const char *Text)
{
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Text) == SUCCESS && E != nullptr) {
    __KUIStatSetData(S, E);
    return SUCCESS;
  }
  // Both callers ignore this FAILURE, because the client has its text either way, and return their
  // own result.
  KUISAddData(S, Text);
  return FAILURE;
}

// A name selects one statistics matrix, which checks the requestor itself in KUIStatShowMatrix.
// Without a name the general report needs kcalGranted in Access.
int __KUIStatSched(ksocket_t *S, const char *Auth, statreq_t &R, const kbitmap_t &Access)
{
  if (!R.Name.empty()) {
    // A copy, so that the peer bit does not get into the request's own modes.
    kbitmap_t Flags = R.Modes;
    // Only the first 63 characters are searched: a "peer" starting at index 59 is found, one at
    // index 60 is cut off.
    if (R.OpText.substr(0, 63).find("peer") != std::string::npos)
      bmset(&Flags, KSTAT_CM_PEER);
    std::string Buf(KUISTAT_BUF, '\0');
    const int RC = KUIStatShowMatrix(R.Name.c_str(), Buf.data(), &Flags, Auth, KUISTAT_BUF);
    const char *Text = Buf.c_str();
    // XML is parsed and nested in the reply; human-readable output and error texts go out as plain
    // text, even when XML was asked for.
    if (RC == SUCCESS && bmisset(&R.Modes, kcmXML)) {
      kxml_t *E = nullptr;
      if (KXMLFromString(&E, Text) == SUCCESS && E != nullptr)
        KXMLAddE(S->SDE, E);
    } else {
      KUISAddData(S, Text);
    }
    return RC;
  }
  if (!bmisset(&Access, kcalGranted)) {
    std::string Msg;
    KStringAppendF(Msg, "          user '%s' not authorized to run command\n\n", Auth);
    return __KUIStatFail(S, Msg);
  }
  // Matches "elastic" anywhere in the flags and replaces the general report. It succeeds even when
  // no element comes back.
  if (R.FlagText.find("elastic") != std::string::npos) {
    kxml_t *E = nullptr;
    KSchedElasticStatToXML(&E);
    if (E != nullptr)
      KXMLAddE(S->SDE, E);
    return SUCCESS;
  }
  std::string Buf(KUISTAT_BUF, '\0');
  KSchedStatToString(&KSched, kwpXML, Buf.data(), KUISTAT_BUF, false);
  __KUIStatDataFromText(S, Buf.c_str());
  return SUCCESS;
}

} // namespace

int KUIShowStats(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  // Set before the first possible failure, so that error replies use this protocol too.
  S->WireProtocol = kwpS32;
  if (S->RDE == nullptr) {
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, (S->RBuffer != nullptr) ? S->RBuffer : "");
    return __KUIStatFail(S, "ERROR:    corrupt command received\n");
  }
  // KUserAdd comes before any report because KUIShowCStats and KUIStatShowMatrix look the
  // requestor up with KUserFind and fail without a record. A "peer:" name is looked up as a peer
  // instead, without its five-character prefix, and is not added as a user.
  if (strncasecmp(Auth, "peer:", 5) == 0) {
    kpsi_t *P = nullptr;
    KPeerFind(Auth + 5, FALSE, &P, FALSE);
  } else {
    kgcred_t *U = nullptr;
    KUserAdd(Auth, &U);
  }
  statreq_t R;
  if (__KUIStatRead(S, R, false) == FAILURE)
    return FAILURE;

  kbitmap_t Access;
  KSysGetAuth(Auth, kcsStatShow, &Access);
  if (!bmisset(&Access, kcalGranted) && !R.Name.empty()) {
    kgcred_t *M = nullptr;
    if (R.Type == kxoAcct) {
      kgcred_t *A = nullptr;
      if (KAcctFind(R.Name.c_str(), &A) == SUCCESS && A != nullptr &&
          KCredFindManager(Auth, A->F.ManagerU, &M) == TRUE)
        bmset(&Access, kcalGranted);
    } else if (R.Type == kxoClass) {
      kclass_t *C = nullptr;
      if (KClassFind(R.Name.c_str(), &C) == SUCCESS && C != nullptr &&
          KCredFindManager(Auth, C->F.ManagerU, &M) == TRUE)
        bmset(&Access, kcalGranted);
    }
  }

  // Credential reports leave here, with profiling warnings and without the shared lock; the switch
  // handles the remaining types.
  if (__KUIStatIsCred(R.Type))
    return __KUIStatCred(S, AuthBM, Auth, R, true, false);
  switch (R.Type) {
  case kxoJob:
    return __KUIStatTemplates(S, R);
  case kxoNode: {
    char EMsg[KMAX_LINE] = "";
    kxml_t *E = nullptr;
    // No node named: every node. A window with nothing recorded yet (a server just started)
    // is an empty answer, not a failure.
    int RC = KUINodeStatsToXML(R.Name.empty() ? "ALL" : R.Name.c_str(),
                               R.HasRange ? R.Start : -1, R.HasRange ? R.End : -1, EMsg, &E);
    if (RC == FAILURE && EMsg[0] == '\0') {
      KUISAddData(S, "INFO:  no node statistics recorded in the time frame yet\n");
      return SUCCESS;
    }
    if (E != nullptr)
      __KUIStatSetData(S, E);
    // On success the scheduler figures join the data. On failure the error text becomes the value
    // of the data element, whichever element is in place by then.
    if (RC == SUCCESS)
      KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(S->SDE), 0, true);
    else if (S->SDE != nullptr)
      KXMLSetVal(S->SDE, EMsg, kdfString);
    return RC;
  }
  case kxoPar: {
    // An empty or unknown name after the colon reports on the first partition instead of failing.
    kpar_t *P = nullptr;
    if (R.Name.empty() || KParFind(R.Name.c_str(), &P) == FAILURE || P == nullptr)
      P = &KPar[0];
    std::string Buf(KUISTAT_BUF, '\0');
    const int RC = KUIParShowStats(Auth, P, Buf.data(), KUISTAT_BUF);
    __KUIStatDataFromText(S, Buf.c_str());
    return RC;
  }
  case kxoSched:
    return __KUIStatSched(S, Auth, R, Access);
  case kxoxFS: {
    kxml_t *E = nullptr;
    // A partition without a share tree leaves E null; the reply then holds just the scheduler
    // figures.
    if (R.P != nullptr && R.P->FSC.ShareTree != nullptr)
      KFSTreeStatShow(R.P->FSC.ShareTree, kxoUser, nullptr, 0, &E);
    if (E != nullptr)
      __KUIStatSetData(S, E);
    KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(S->SDE), 0, true);
    return SUCCESS;
  }
  default: {
    std::string Msg;
    KStringAppendF(Msg, "internal error - cannot generate requested statistics for %s\n",
                   KXO[R.Type]);
    return __KUIStatFail(S, Msg);
  }
  }
}

int KUIShowStatsThreadSafe(ksocket_t *S, kbitmap_t *AuthBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  S->WireProtocol = kwpS32;
  if (S->RDE == nullptr) {
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, (S->RBuffer != nullptr) ? S->RBuffer : "");
    return __KUIStatFail(S, "ERROR:    corrupt command received\n");
  }
  // No user is registered here: the credential tables change only on the main thread; a
  // requestor without a record simply sees nothing.
  statreq_t R;
  if (__KUIStatRead(S, R, true) == FAILURE)
    return FAILURE;
  // No warnings, and shared access: __KUIStatCred takes the record lock where it needs it, so no
  // lock may be held by this function when it calls.
  if (__KUIStatIsCred(R.Type))
    return __KUIStatCred(S, AuthBM, Auth, R, false, true);
  std::string Msg;
  KStringAppendF(Msg, "internal error - cannot generate requested statistics for %s\n",
                 KXO[R.Type]);
  return __KUIStatFail(S, Msg);
}

// Adds the scheduler figures and then one child per visible credential to E. EMsg must have room
// for KMAX_LINE bytes. The unnamed parameters have no effect on the result.
int KUIShowCStats(kbitmap_t *, const char *OName, KXMLOTypeEnum OType, const kbitmap_t *FlagBM,
                  const char *Auth, kxml_t *E, long, long, char *EMsg)
{
  if (EMsg == nullptr)
    return FAILURE;
  // Cleared first because several failures below set no text, and the caller sends EMsg whatever
  // it holds.
  EMsg[0] = '\0';
  if (E == nullptr || Auth == nullptr)
    return FAILURE;
  kgcred_t *U = nullptr;
  if (KUserFind(Auth, &U) == FAILURE || U == nullptr)
    return FAILURE;
  // "[NONE]" means the same as no name: all credentials of the type.
  const bool Named = OName != nullptr && OName[0] != '\0' && strcmp(OName, "[NONE]") != 0;
  if (Named) {
    void *O = nullptr;
    if (KOGetObject(OType, OName, &O, kVerify) == FAILURE || O == nullptr) {
      snprintf(EMsg, KMAX_LINE, "cannot locate %s '%s' in Kuvo's historical data\n", KXO[OType],
               OName);
      return FAILURE;
    }
    // A refusal for a credential asked for by name fails the whole report and gives the reason; in
    // the loop below a refusal just skips that entry.
    if (KUICheckAuthorization(U, nullptr, O, OType, kcsStatShow, 5, nullptr, EMsg, KMAX_LINE) ==
        FALSE)
      return FAILURE;
  }
  KSchedStatToString(&KSched, kwpXML, reinterpret_cast<char *>(E), 0, true);

  const bool Eligible = FlagBM != nullptr && bmisset(FlagBM, KUISTAT_ELIGIBLE);
  static const KCredAttrEnum AList[] = {kcaID, kcaNONE};
  // The lists are passed without a length, so each must end with its NONE value.
  static const KXMLOTypeEnum Full[] = {kxoxStats, kxoxLimits, kxoxFS, kxoNONE};
  static const KXMLOTypeEnum StatsOnly[] = {kxoxStats, kxoNONE};
  kbitmap_t Mode;
  bmset(&Mode, kcmVerbose);

  // Cursor and It hold the position in the table between calls, so both must live outside the
  // loop.
  void *Cursor = KSched.T[OType];
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  char *Name = nullptr;
  while ((O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &It, &Name)) != nullptr) {
    if (Name == nullptr)
      continue;
    // A named report still walks the whole table; the comparison here is exact, including case.
    if (Named && strcmp(Name, OName) != 0)
      continue;
    // These entries are skipped even when asked for by name, so a request for "DEFAULT" that
    // passes the checks above yields only the scheduler figures.
    if (!strcmp(Name, "[NONE]") || !strcmp(Name, "[ALL]") || !strcmp(Name, "DEFAULT"))
      continue;
    // A separate buffer, so that the reason for a skipped entry does not end up in EMsg of a
    // successful report.
    char Why[KMAX_LINE] = "";
    if (KUICheckAuthorization(U, nullptr, O, OType, kcsStatShow, 5, nullptr, Why, sizeof(Why)) ==
        FALSE) {
      // A refused credential is only left out of the report.
      continue;
    }
    kxml_t *CE = nullptr;
    // A credential that cannot be converted is left out and the report goes on.
    if (KCOToXML(O, OType, &CE, AList, Eligible ? StatsOnly : Full, TRUE, &Mode, nullptr) ==
            FAILURE ||
        CE == nullptr)
      continue;
    if (Eligible) {
      // Only the eligible-job counts stay on the statistics child.
      kxml_t *SE = nullptr;
      // Attributes kstaTQJC and kstaTQPH are kept. Entries of KStatAttr without a name are passed
      // over, since there is nothing to remove.
      if (KXMLGetChild(CE, KXO[kxoxStats], nullptr, &SE) == SUCCESS && SE != nullptr)
        for (int A = 1; A < kstaLAST; A++)
          if (A != kstaTQJC && A != kstaTQPH && KStatAttr[A] != nullptr)
            KXMLRemoveAttr(SE, KStatAttr[A]);
    }
    KXMLAddE(E, CE);
  }
  return SUCCESS;
}

// From here on Buffer holds a terminated string on every return: the report, or the error text
// when the result is FAILURE.
int KUIStatShowMatrix(const char *Name, char *Buffer, kbitmap_t *Flags, const char *Auth,
                      int BufSize)
{
  if (Buffer == nullptr || BufSize <= 0)
    return FAILURE;
  Buffer[0] = '\0';
  kgcred_t *U = nullptr;
  if (Auth == nullptr || KUserFind(Auth, &U) == FAILURE || U == nullptr ||
      KUICheckAuthorization(U, nullptr, nullptr, kxoSched, kcsStatShow, 5, nullptr, nullptr, 0) ==
          FALSE) {
    snprintf(Buffer, static_cast<size_t>(BufSize),
             "          user '%s' not authorized to run command\n",
             (Auth != nullptr) ? Auth : "");
    return FAILURE;
  }
  char Word[64] = "";
  // Takes the first word only: " abc def" gives "abc". The limit of 63 leaves room for the NUL in
  // Word.
  if (Name != nullptr)
    sscanf(Name, "%63s", Word);
  // An unknown word gives the default 0, so index 0 of KStatType cannot be requested.
  const int T = KUGetIndexCI(Word, KStatType, FALSE, 0);
  if (T <= 0) {
    KLOGEVENT(KWM_INVALID_STAT_TYPE, Word);
    snprintf(Buffer, static_cast<size_t>(BufSize), "ERROR:  invalid statistics type requested\n");
    return FAILURE;
  }
  // Stands in when the caller passes no flags; kcmXML is then not set and the output is
  // human-readable.
  kbitmap_t Local;
  kbitmap_t *F = (Flags != nullptr) ? Flags : &Local;
  const bool XML = bmisset(F, kcmXML);
  std::string Out;
  KStatBuildMatrix(T, &Out, F, XML ? kfmXML : kfmHuman, nullptr);
  // Output longer than BufSize - 1 characters is cut, and the result is still SUCCESS.
  snprintf(Buffer, static_cast<size_t>(BufSize), "%s", Out.c_str());
  return SUCCESS;
}
