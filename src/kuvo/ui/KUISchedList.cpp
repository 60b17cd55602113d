// The read-only sub-commands of kschedctl (list, squery), the status element and the
// configuration view and line changes (include/KUISched.h).
#include "KUISched.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "KCPSched.h"
#include "KCfg.h"
#include "KCfgParam.h"
#include "KCfgText.h"
#include "KCred.h"
#include "KEvent.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNodeCfg.h"
#include "KParShow.h"
#include "KPeer.h"
#include "KRMConfig.h"
#include "KS3.h"
#include "KSRText.h"
#include "KSchedShow.h"
#include "KString.h"
#include "KSysClock.h"
#include "KSysReconfig.h"
#include "KUBitmap.h"
#include "KUIAuthorize.h"
#include "KUISRequest.h"
#include "KUINodeReply.h"
#include "KUIRsvDiag.h"
#include "KUIDiag.h"
#include "KUISchedOps.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "KSimDir.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Answers list and squery, builds the status element and the configuration listing, and applies
// configuration lines sent by request. Listings go from the option to a message, transaction,
// attribute-name or configuration reply; the configuration text is gathered from many renderers,
// narrowed to one parameter if asked, and masked last. Queries are authorised first, then split
// into those answered locally and those that need a resolved peer. Configuration changes are
// authorised, unpacked and applied line by line. The code reads the global KSched and its tables,
// and the change path also marks KSched.EnvChanged.
const char *const KUISL_NOTAUTHTEXT = "ERROR:    user '%s' is not authorized to run command\n";

// On refusal the reply text has already been added, so the caller just returns FAILURE.
bool __ListAuthorized(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, int Sub)
{
  if (KUICheckAuthorization(U, Peer, nullptr, kxoSched, kcsKSchedCtl, Sub, nullptr, nullptr,
                            0) == TRUE)
    return true;
  std::string T;
  KStringAppendF(T, KUISL_NOTAUTHTEXT, Auth);
  KUISAddData(S, T.c_str());
  return false;
}

// Comma-joined names of KAList[Kind] from index 1 up to the first empty one.
std::string __AListNames(int Kind)
{
  std::string Out;
  for (int I = 1; I < KMAX_ATTR && KAList[Kind][I][0] != '\0'; I++) {
    if (!Out.empty())
      Out += ",";
    Out += KAList[Kind][I];
  }
  return Out;
}

// Builds one comma-joined reply for a kind of attribute, or the Empty text when there are no
// names. Operating systems return early, because they need two lists and have an XML form of their
// own.
int __ListNames(ksocket_t *S, int Kind, KFormatModeEnum Format, bool Verbose)
{
  std::string Out;
  std::string Empty = std::string("no configured or reported ") + KAttrType[Kind];
  switch (Kind) {
  case keNFeature:
    for (size_t I = 1; I < KFeatures.size() && !KFeatures[I].empty(); I++) {
      if (!Out.empty())
        Out += ",";
      Out += KFeatures[I];
    }
    break;
  case keOpsys: {
    std::string OS = __AListNames(keOpsys);
    std::string VM;
    // The text reply takes entry 0 of VMOSList. The XML reply instead gives one vmoslist element
    // per operating system, using the same index in VMOSList as in KAList.
    if (!KSched.VMOSList.empty())
      for (const std::string &Name : KSched.VMOSList[0]) {
        if (!VM.empty())
          VM += ",";
        VM += Name;
      }
    if (Format == kfmXML) {
      kxml_t *E = nullptr;
      KXMLCreateE(&E, "oslist");
      KXMLSetVal(E, OS.c_str(), kdfString);
      KXMLAddE(S->SDE, E);
      for (int I = 1; I < KMAX_ATTR && KAList[keOpsys][I][0] != '\0'; I++) {
        std::string L;
        // VMOSList can be shorter than the table of operating systems; the element is then added
        // with an empty value.
        if (static_cast<size_t>(I) < KSched.VMOSList.size())
          for (const std::string &Name : KSched.VMOSList[I]) {
            if (!L.empty())
              L += ",";
            L += Name;
          }
        kxml_t *VE = nullptr;
        KXMLCreateE(&VE, "vmoslist");
        KXMLSetAttr(VE, "os", KAList[keOpsys][I], kdfString);
        KXMLSetVal(VE, L.c_str(), kdfString);
        KXMLAddE(S->SDE, VE);
      }
      return SUCCESS;
    }
    KUISAddData(S, ("oslist=" + OS + "\nvmoslist=" + VM + "\n").c_str());
    return SUCCESS;
  }
  case keGRes:
    Empty = "no configured or reported gres";
    // The null test sits in the loop condition so that a table without names gives an empty list
    // instead of a crash.
    for (int I = 1; I < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[I][0] != '\0'; I++) {
      if (!Out.empty())
        Out += ",";
      Out += KGRes.Name[I];
      if (Verbose && KGRes.GRes != nullptr && KGRes.GRes[I] != nullptr) {
        const bool Lic = KGRes.GRes[I]->IsLicense != 0;
        const bool Numa = KGRes.GRes[I]->IsNUMA != 0;
        // The verbose form appends the traits to the name: "x{license}", "x{numa}" or
        // "x{license,numa}".
        if (Lic || Numa)
          Out += std::string("{") + (Lic ? "license" : "") + ((Lic && Numa) ? "," : "") +
                 (Numa ? "numa" : "") + "}";
      }
    }
    break;
  case keGMetrics:
    Empty = "no configured or reported gmetrics";
    for (int I = 1; I < KGMetric.Size && KGMetric.Name != nullptr && KGMetric.Name[I] != nullptr &&
                    KGMetric.Name[I][0] != '\0';
         I++) {
      if (!Out.empty())
        Out += ",";
      Out += KGMetric.Name[I];
    }
    break;
  default:
    Out = __AListNames(Kind);
    break;
  }
  // The reply is held below KMAX_BUFFER / 16 characters, so a long list may end in the middle of a
  // name.
  if (Out.size() >= KMAX_BUFFER / 16)
    Out.resize(KMAX_BUFFER / 16 - 1);
  KUISAddData(S, Out.empty() ? Empty.c_str() : Out.c_str());
  return SUCCESS;
}

} // namespace

// *EP is cleared first and set last, so a caller sees either null or a finished element. A null or
// empty Auth leaves out the requester attribute.
int KUIGenerateSchedStatusXML(kxml_t **EP, const char *Auth)
{
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "sched") == FAILURE)
    return FAILURE;
  KXMLSetAttr(E, "Status", "active", kdfString);
  // Numbers are passed by address and the kdf code names their type, so the code must change
  // together with the type of the field.
  KXMLSetAttr(E, "time", &KSched.Time, kdfLong);
  KXMLSetAttr(E, "iteration", &KSched.Iteration, kdfInt);
  KXMLSetAttr(E, "kuvoversion", KSched.Version, kdfString);
  BuildDateTime B;
  KXMLSetAttr(E, "kuvorevision", B.getDefaultDateTime(), kdfString);
  KXMLSetAttr(E, "kuvobuilddate", B.getXSDDateTime(), kdfString);
  // The stopped and sreserved attributes are present just when they are true; a reader has to take
  // their absence as false.
  if (KSched.State == kssmStopped)
    KXMLSetAttr(E, "stopped", "true", kdfString);
  if (KSched.SRsvIsActive == TRUE)
    KXMLSetAttr(E, "sreserved", "true", kdfString);
  if (Auth != nullptr && Auth[0] != '\0')
    KXMLSetAttr(E, "requester", Auth, kdfString);
  KXMLSetAttr(E, "cfgdir", KSched.CfgDir, kdfString);
  // The range test protects the index into KActivity. The two user-interface activities are left
  // out, so they do not show up as an activity in the reply.
  if (KSched.Activity != kacUIProcess && KSched.Activity != kacUIWait &&
      KSched.Activity > 0 && KSched.Activity < kacLAST)
    KXMLSetAttr(E, "activity", KActivity[KSched.Activity], kdfString);
  *EP = E;
  return SUCCESS;
}

// The index of parameter Name in KParam (any case), or 0. The table has gaps where an index
// names no parameter, so it is searched whole rather than up to its first gap.
static int __ParamIndex(const char *Name)
{
  for (int I = 1; I < KMAX_PARAMNAME; I++)
    if (KParam[I] != nullptr && strcasecmp(KParam[I], Name) == 0)
      return I;
  return 0;
}

// The lines of listing Text that set parameter Name; a comment line saying so when none does.
static std::string __OnlyParam(const std::string &Text, const char *Name)
{
  const size_t L = strlen(Name);
  std::string Out;
  for (size_t At = 0; At < Text.size();) {
    size_t NL = Text.find('\n', At);
    // The last line may lack a newline; it then ends at the end of the text, and the next At lies
    // past the end, which finishes the loop.
    if (NL == std::string::npos)
      NL = Text.size();
    const std::string Line = Text.substr(At, NL - At);
    At = NL + 1;
    // The character after the name must be a blank, a tab or "[", so that a name does not match a
    // longer one: asking for LOG does not pick up "LOGLEVEL 3".
    if (Line.size() > L && strncasecmp(Line.c_str(), Name, L) == 0 &&
        (Line[L] == ' ' || Line[L] == '\t' || Line[L] == '['))
      Out += Line + "\n";
    else if (Line.size() == L && strcasecmp(Line.c_str(), Name) == 0)
      Out += Line + "\n";
  }
  if (Out.empty())
    Out = std::string("# ") + Name + " not set\n";
  return Out;
}

// Collects the listing in T and appends the result to Out without clearing what Out already held.
// PIndex 0 asks for the whole configuration. For one parameter the renderers still run, and their
// joined text is then reduced to that parameter's lines. Masking comes after that, so both forms
// pass through it.
int KUIConfigShow(const char *Auth, int PIndex, bool Verbose, std::string &Out)
{
  const int V = Verbose ? 1 : 0;
  std::string T;
  if (PIndex == 0) {
    KStringAppendF(T, "# %s version %s  PID: %d\n# requestor: %s\n", "Kuvo Workload Manager",
                   KSched.Version, static_cast<int>(getpid()),
                   (Auth != nullptr && Auth[0] != '\0') ? Auth : "N/A");
    if (KSched.InRecovery == TRUE)
      T += "# recovery mode initiated\n\n";
  }
  // Several renderers empty the text they are given: each writes into its own piece.
  std::string P;
  if (PIndex == 0 || PIndex == kcoSchedCfg) {
    KSchedConfigShow(&KSched, &T);
    T += "\n";
  }
  // The scheduler-wide parameters: all of them, or the one asked for (picked out below).
  P.clear();
  KSchedOConfigShow(PIndex, V, P);
  T += P;
  // The walk ends at the first empty partition name or after 32 entries. A name starting with the
  // byte 1 marks a slot that is skipped without ending the walk.
  for (int I = 0; I < KMAX_PAR && I < 32 && KPar[I].Name[0] != '\0'; I++) {
    if (KPar[I].Name[0] == '\1')
      continue;
    P.clear();
    KParConfigShow(&KPar[I], V, PIndex, &P);
    T += P;
    P.clear();
    KPrioConfigShow(&KPar[I], P);
    T += P;
  }
  P.clear();
  KSRConfigShow(V, PIndex, P);
  T += P;
  P.clear();
  KRsvProfileConfigShow(V, PIndex, P);
  T += P;
  P.clear();
  KNodeConfigShow(true, V, P);
  T += P;
  P.clear();
  KNodeConfigShow(false, V, P);
  T += P;
  T += "\n\n# to see CLASSCFG values please use 'kdiag -c' command\n"
       "# to see USERCFG values please use 'kdiag -u' command\n"
       "# to see QOSCFG values please use 'kdiag -q' command\n"
       "# to see GROUPCFG values please use 'kdiag -g' command\n"
       "# to see ACCOUNTCFG values please use 'kdiag -a' command\n\n\n";
  P.clear();
  // This renderer is given -1 for the whole configuration, where the ones above are given 0.
  KSysConfigShow(&P, (PIndex == 0) ? -1 : PIndex, Verbose ? TRUE : FALSE);
  T += P;
  P.clear();
  KRMConfigShow(nullptr, V, P);
  T += P;
  if (KSched.Mode == ksmSim) {
    P.clear();
    KSimDirShow(Verbose ? TRUE : FALSE, P);
    T += P;
  }
  // One parameter asked for: only its lines ("NAME value" or "NAME[index] ..."), whatever
  // the renderers add around them.
  if (PIndex > 0 && PIndex < KMAX_PARAMNAME && KParam[PIndex] != nullptr)
    T = __OnlyParam(T, KParam[PIndex]);
  // The renderers mask what they know; this pass catches any secret parameter left.
  Out += KCfgMaskSecrets(T.c_str());
  return SUCCESS;
}

// Chooses the listing by Option, in this order: messages, transactions, a full attribute name, and
// otherwise the configuration. The first two are substring tests, so an option that merely
// contains "trans" is a transaction listing.
int KUISchedCtlList(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth,
                    KFormatModeEnum Format, bool Verbose, long ClientSerial, const char *Option,
                    const char *Args)
{
  if (S == nullptr)
    return FAILURE;
  bmset(&S->Flags, ksftReadOnlyCommand);
  const char *O = (Option != nullptr) ? Option : "";
  if (strstr(O, "message") != nullptr) {
    if (!__ListAuthorized(S, U, Peer, Auth, ksctlList))
      return FAILURE;
    if (Format == kfmXML) {
      KMBPrintMessages(KSched.MB, kfmXML, TRUE, -1, S->SDE, 0);
      return SUCCESS;
    }
    std::string Buf(KMAX_BUFFER, '\0');
    // Two calls fill one buffer: the first is given no messages, the second appends the real ones
    // behind its output, with the space reduced by what is used.
    KMBPrintMessages(nullptr, kfmHuman, TRUE, -1, Buf.data(), KMAX_BUFFER);
    size_t Used = strlen(Buf.c_str());
    if (KSched.MB != nullptr && Used < KMAX_BUFFER)
      KMBPrintMessages(KSched.MB, kfmHuman, TRUE, -1, Buf.data() + Used,
                       static_cast<int>(KMAX_BUFFER - Used));
    KUISAddData(S, Buf.c_str());
    return SUCCESS;
  }
  if (strstr(O, "trans") != nullptr)
    return KUISchedCtlListTID(S, U, Args, Format, S->SDE);

  const int Kind = KUGetIndexCI(O, KAttrType, FALSE, -1);
  // The index is confirmed by comparing the full name, so a lookup that accepts a partial match
  // cannot turn a configuration request into a name list. An empty option also means the
  // configuration.
  if (Kind < 0 || O[0] == '\0' || strcasecmp(O, KAttrType[Kind]) != 0) {
    if (!__ListAuthorized(S, U, Peer, Auth, ksctlList))
      return FAILURE;
    // A client that already has the current configuration gets an empty success. With the serial
    // number at 7, a client sending 7 gets no text, while one sending 6 gets the listing and the
    // new number at its end.
    if (ClientSerial >= 0 && ClientSerial >= KSched.ConfigSerialNumber)
      return SUCCESS;
    std::string A = (Args != nullptr) ? Args : "";
    // Args counts up to the first blank, tab or newline; further words are ignored.
    size_t WS = A.find_first_of(" \t\n");
    if (WS != std::string::npos)
      A.erase(WS);
    std::string Out;
    if (A.find("CONFIGSERIALNUMBER") != std::string::npos) {
      KStringAppendF(Out, "CONFIGSERIALNUMBER %d\n", KSched.ConfigSerialNumber);
    } else if (A.find("KUVOVERSION") != std::string::npos) {
      KStringAppendF(Out, "KUVOVERSION %s\n", KSched.Version);
    } else {
      const int PIndex = A.empty() ? 0 : __ParamIndex(A.c_str());
      if (!A.empty() && PIndex <= 0) {
        KUISAddData(S, ("ERROR:  unknown parameter '" + A + "'\n").c_str());
        return FAILURE;
      }
      KUIConfigShow(Auth, PIndex, Verbose, Out);
      // The listing is cut 64 characters short of the limit so that the serial number line added
      // next still fits.
      if (Out.size() > 524288 - 64)
        Out.resize(524288 - 64);
      if (ClientSerial >= 0)
        KStringAppendF(Out, "CONFIGSERIALNUMBER %d\n", KSched.ConfigSerialNumber);
    }
    KUISAddData(S, Out.c_str());
    return SUCCESS;
  }
  return __ListNames(S, Kind, Format, Verbose);
}

// Args names the object type at its start; when no type matches, pending actions are meant. Events
// and pending actions are answered for an authorised requestor of either kind, while the other
// types need a resource manager that KUIPeerSetup can resolve.
int KUISchedCtlQuery(ksocket_t *S, kgcred_t *U, kpsi_t *Peer, const char *Auth, kxml_t *RE,
                     const char *Args)
{
  if (S == nullptr)
    return FAILURE;
  bmset(&S->Flags, ksftReadOnlyCommand);
  if (KUICheckAuthorization(U, Peer, nullptr, kxoSched, kcsKSchedCtl, ksctlQuery, nullptr,
                            nullptr, 0) == FALSE) {
    std::string T;
    if (Peer != nullptr || (Auth != nullptr && strncasecmp(Auth, "peer:", 5) == 0)) {
      char Host[KMAX_NAME] = "";
      gethostname(Host, sizeof(Host) - 1);
      KStringAppendF(T,
                     "ERROR:    cannot locate peer '%s' or peer is not authorized to run "
                     "command - %s (check kuvo-private.cfg on %s)\n",
                     Auth + 5, "squery", Host);
    } else {
      KStringAppendF(T, KUISL_NOTAUTHTEXT, Auth);
    }
    KUISAddData(S, T.c_str());
    return FAILURE;
  }
  std::string A = (Args != nullptr) ? Args : "";
  int Type = kxoxPendingAction;
  for (int I = 1; I < kxoLAST && KXO[I] != nullptr; I++) {
    size_t L = strlen(KXO[I]);
    // This is a prefix compare and the first match wins, so if one name in KXO begins another, the
    // one placed earlier is chosen.
    if (L > 0 && strncasecmp(A.c_str(), KXO[I], L) == 0) {
      Type = I;
      break;
    }
  }
  if (Type == kxoxEvent)
    return KUISchedCtlQueryEvents(RE, S->SDE);
  if (Type == kxoxPendingAction)
    return KUISchedCtlQueryPendingActions(RE, S->SDE);
  krm_t *RM = nullptr;
  kbool_t GridOnly = FALSE;
  if (KUIPeerSetup(S, Auth, &GridOnly, &RM) == FAILURE || RM == nullptr) {
    KUISAddData(S, "only supported for peer requests");
    return FAILURE;
  }
  // A peer that is not initialised yet gets status 740, except for a scheduler query, which is
  // answered regardless.
  if (RM->IsInitialized == FALSE && Type != kxoSched) {
    KUISSetStatus(S, 740, "WARNING: client not yet initialized");
    S->StatusCode = 740;
    return FAILURE;
  }
  std::string Flags;
  KXMLGetAttrKString(RE, "flags", nullptr, Flags);
  kbitmap_t Modes;
  if (!Flags.empty() && isalpha(static_cast<unsigned char>(Flags[0])) &&
      Flags.find("XML") != std::string::npos)
    bmset(&Modes, kcmXML);
  std::string Op;
  KXMLGetAttrKString(RE, "op", nullptr, Op);
  switch (Type) {
  case kxoCluster:
  case kxoALL:
    if (Type == kxoCluster) {
      KUINodeDiagnoseReply(S, Auth, nullptr, kxoNONE, nullptr, nullptr, nullptr, nullptr, &Modes);
      break;
    }
    // The peer's jobs and reservations follow the nodes in the same element: a tree.
    KUINodeDiagnose(Auth, nullptr, kxoNONE, nullptr, &S->SDE, nullptr, nullptr, nullptr,
                    nullptr, &Modes);
    if (KUIPeerJobQuery(RM, Auth, S->SDE, GridOnly, Op.c_str()) == FAILURE ||
        KUIExportRsvQuery(nullptr, RM, Auth, S->SDE) == FAILURE)
      return FAILURE;
    break;
  case kxoJob:
    if (strcasecmp(Op.c_str(), "starttime") == 0) {
      if (KUIPeerQueryLocalResAvail(S, RE, Auth, S->SDE) == FAILURE)
        return FAILURE;
    } else if (KUIPeerJobQuery(RM, Auth, S->SDE, GridOnly, Op.c_str()) == FAILURE) {
      return FAILURE;
    }
    break;
  case kxoRsv:
    if (KUIExportRsvQuery(nullptr, RM, Auth, S->SDE) == FAILURE)
      return FAILURE;
    break;
  case kxoSched:
    if (KUIPeerSchedQuery(RM, RE, S->SDE, &Modes) == FAILURE)
      return FAILURE;
    break;
  default: {
    std::string Text;
    KSchedToString(&KSched, kfmXML, false, Text);
    KUISAddData(S, Text.c_str());
    break;
  }
  }
  // Compression works on the finished reply, so it comes after the elements are added; the failure
  // paths return before it.
  KUICompressReply(S);
  return SUCCESS;
}

bool KUISchedConfigLineAllowed(const char *Line)
{
  // Lines that move files the server trusts or runs are refused over the wire: the key,
  // the private configuration and the home directory stay as the administrator set them
  // in the files.
  static const char *const Refused[] = {"KEYFILE", "SERVERHOMEDIR", "KUVOHOMEDIR",
                                        "CONFIGFILE", nullptr};
  char Word[KMAX_NAME] = "";
  // The word ends at a blank, tab, newline or "[", so an indexed form such as "KEYFILE[0] x" is
  // still recognised. The width of 63 needs Word to hold at least 64 bytes. For an empty line
  // nothing is read, Word stays empty and the line is allowed.
  sscanf(Line, " %63[^ \t\n[]", Word);
  for (int I = 0; Refused[I] != nullptr; I++)
    if (strcasecmp(Word, Refused[I]) == 0)
      return false;
  return true;
}

// Applies the lines in Args in order and collects one INFO or ALERT message per line in Response.
// The requestor is resolved again from Auth, since just the name is passed in. Empty args fail
// without a message.
int KUISchedConfigModify(const char *Auth, kxml_t *RE, std::string &Response)
{
  if (Auth == nullptr || RE == nullptr)
    return FAILURE;
  kgcred_t *U = nullptr;
  kpsi_t *Peer = nullptr;
  if (strncasecmp(Auth, "peer:", 5) == 0)
    KPeerFind(Auth, FALSE, &Peer, FALSE);
  else
    KUserAdd(Auth, &U);
  std::string Flags;
  KXMLGetAttrKString(RE, "flags", nullptr, Flags);
  // Substring tests in any case: "pers" makes the change persistent, "eval" asks for an evaluation
  // without applying it.
  const bool Persistent = strcasestr(Flags.c_str(), "pers") != nullptr;
  const bool EvalOnly = strcasestr(Flags.c_str(), "eval") != nullptr;
  std::string Annotation;
  {
    char Name[KMAX_LINE];
    std::string Value(KMAX_LINE, '\0');
    int Tok = -1;
    while (KS3GetSet(RE, nullptr, &Tok, Name, sizeof(Name), Value.data(), KMAX_LINE) == SUCCESS)
      if (strcmp(Name, "annotation") == 0)
        Annotation = Value.c_str();
  }
  if (KUICheckAuthorization(U, Peer, nullptr, kxoSched, kcsKSchedCtl, ksctlModify, nullptr,
                            nullptr, 0) == FALSE) {
    KStringAppendF(Response, KUISL_NOTAUTHTEXT, Auth);
    return FAILURE;
  }
  std::string Args;
  KXMLGetAttrKString(RE, "args", nullptr, Args);
  if (Args.empty())
    return FAILURE;
  std::string Text;
  // Args may arrive packed; text that cannot be unpacked is taken as it stands.
  if (KUStringUnpackToKString(Args.c_str(), Text) == FAILURE)
    Text = Args;

  kreconf_caller_t Caller{krsAdmin, nullptr};
  bool Refused = false;
  int LineNo = 0;
  size_t Pos = 0;
  while (Pos <= Text.size()) {
    size_t NL = Text.find('\n', Pos);
    std::string Line = Text.substr(Pos, (NL == std::string::npos) ? std::string::npos : NL - Pos);
    Pos = (NL == std::string::npos) ? Text.size() + 1 : NL + 1;
    LineNo++;
    if (KCfgLineIsEmpty(Line.c_str()))
      continue;
    char Msg[KMAX_LINE] = "";
    const bool Allowed = KUISchedConfigLineAllowed(Line.c_str());
    if (!Allowed)
      KUStrCpy(Msg, "parameter cannot be changed by request", sizeof(Msg));
    // What is shown or logged of the line hides secret values.
    const std::string Shown = KCfgMaskSecrets(Line.c_str());
    // If Allowed is false the && stops before KSysReconfigure is called, and Msg keeps the refusal
    // text set above for the ALERT line.
    const bool Done = Allowed && KSysReconfigure(Line.c_str(), Persistent ? TRUE : FALSE,
                                                 EvalOnly ? TRUE : FALSE, TRUE, LineNo, Msg,
                                                 &Caller) == SUCCESS;
    if (Done) {
      KLOGEVENT(KWM_CONFIG_LINE_SUCCESSFUL, Shown.c_str());
      // An event is recorded just when the request carries an annotation. The change and the
      // message are each cut to 256 characters in it.
      if (!Annotation.empty()) {
        std::string E;
        KStringAppendF(E, "config user=%s  change='%.256s'  message='%.256s'", Auth,
                       Shown.c_str(), Annotation.c_str());
        KSysRecordEvent(kxoSched, KSched.Name, krelSchedModify, Auth, E.c_str(), nullptr,
                        FALSE);
      }
      if (Msg[0] != '\0')
        KStringAppendF(Response, "INFO:  %s\n", Msg);
      else
        KStringAppendF(Response, "INFO:  config line #%d '%s' successfully processed\n", LineNo,
                       Shown.c_str());
    } else if (strncmp(Line.c_str(), "INCLUDE ", 8) == 0) {
      KStringAppendF(Response, "ALERT: cannot process '%s'\n", Shown.c_str());
    } else {
      size_t L = strlen(Msg);
      // A trailing newline in the message is removed so that the closing bracket stays on the same
      // line of the reply.
      if (L > 0 && Msg[L - 1] == '\n')
        Msg[L - 1] = '\0';
      KStringAppendF(Response, "ALERT: cannot process parameter line #%d '%s' (%s)\n", LineNo,
                     Shown.c_str(), Msg);
    }
    if (!Done)
      Refused = true;
  }
  // Set even when a line was refused, because others before or after it may have been applied. An
  // evaluation leaves the flag alone.
  if (!EvalOnly)
    KSched.EnvChanged = TRUE;
  // Lines that were applied stay applied; a refused line fails the request, so that the
  // administrator's command reports it.
  return Refused ? FAILURE : SUCCESS;
}
