// The kdiag handler: request intake, the requestor's rights, the partition and the routing to
// each object type's diagnosis; the credential diagnoses and the object-table summary
// (include/KUIDiag.h).
#include "KUIDiag.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredShow.h"
#include "KCredConst.h"
#include "KQOSCfg.h"
#include "KFSShow.h"
#include "KLog.h"
#include "KNodePower.h"
#include "KObject.h"
#include "KPar.h"
#include "KPeer.h"
#include "KQOS.h"
#include "KQueueDiagnose.h"
#include "KRMShow.h"
#include "KUINodeReply.h"
#include "KS3.h"
#include "KSRText.h"
#include "KSchedDiag.h"
#include "KSysAuth.h"
#include "KSysStart.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUCode.h"
#include "KUIAuthorize.h"
#include "KUINode.h"
#include "KUISchedOps.h"
#include "KUIJobDiagnose.h"
#include "KUIPrioDiagnose.h"
#include "KUIRsvDiag.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "KUser.h"
#include "KUHash.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KClassAttr.h"
#include "KCredCP.h"
#include "KGroup.h"
#include "KXML.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUKeyword.h"

namespace {

// The credential XML of kdiag (32 attributes).
const char *const KUIGCredXMLNames[] = {
    "ID",        "ADEF",        "ALIST",    "CDEF",      "CSPECIFIC",   "DEFAULT.WCLIMIT",
    "EMAILADDRESS", "ENABLEPROFILING", "FLAGS", "FSCAP", "FSTARGET",    "HOLD",
    "ISDELETED", "JOBFLAGS",    "MAXIWC",   "MIN.WCLIMIT", "MANAGERS",  "MAX.WCLIMIT",
    "MAXJOB",    "MAXNODE",     "MAXPE",    "MAXPROC",   "MAXPS",       "PRIORITY",
    "QLIST",     "QDEF",        "PLIST",    "PDEF",      "OVERRUN",     "REQRID",
    "ROLE",      "VARIABLE",    nullptr};

// The attribute ids of the names above, resolved once, ended by kcaNONE.
const std::vector<KCredAttrEnum> &KUIGCredXMLAttrs()
{
  // The list is built on the first call and never changed afterwards, so a pointer into it stays
  // valid for later callers. It keeps the order of the names above, and a name that KCredAttr does
  // not know is left out without an error.
  static const std::vector<KCredAttrEnum> L = [] {
    std::vector<KCredAttrEnum> V;
    for (int N = 0; KUIGCredXMLNames[N] != nullptr; N++)
      for (int I = 1; KCredAttr[I] != nullptr; I++)
        if (strcasecmp(KUIGCredXMLNames[N], KCredAttr[I]) == 0) {
          // Stopping at the first match gives each name at most one id.
          V.push_back(static_cast<KCredAttrEnum>(I));
          break;
        }
    // The list is handed on as a bare pointer with no length, so this end mark is what tells a
    // reader where to stop.
    V.push_back(kcaNONE);
    return V;
  }();
  return L;
}

// The range test comes before the lookup, so a type that was not recognised yields "NONE" instead
// of an index outside KXO.
std::string KUIDFmtType(int OType)
{
  return (OType > 0 && OType < kxoLAST && KXO[OType] != nullptr) ? KXO[OType] : "NONE";
}

// What the request asked for.
struct kuidiag_t {
  int OType = kxoNONE;
  std::string PName, Policy, Access;
  kbitmap_t Flags;
  // Kind and name given by "op", or by the "otype" and "oid" conditions.
  int OptType = kxoNONE;
  std::string OptID;
  int FilterType = kxoNONE;
  std::string FilterID;
  // Set only by an explicit class or jobspec condition, not when the filter is filled in from
  // OptID.
  bool HasFilter = false;
};

// Fills D in three steps whose order matters: the attributes, then the where conditions, which
// override them, and last the default filter, which needs the final OptID.
void KUIDReadRequest(kxml_t *RE, kuidiag_t &D)
{
  char Buf[KMAX_LINE] = "";
  if (KS3GetObject(RE, Buf) == SUCCESS)
    D.OType = KUGetIndexCI(Buf, KXO, FALSE, kxoNONE);
  // Buf is shared by all the reads, so it is emptied before each one; otherwise a missing
  // attribute could show the value read before it.
  Buf[0] = '\0';
  KXMLGetAttr(RE, "partition", nullptr, Buf, KMAX_NAME);
  D.PName = Buf;
  Buf[0] = '\0';
  KXMLGetAttr(RE, "flags", nullptr, Buf, KMAX_NAME);
  bmfromstring(Buf, KClientMode, &D.Flags, nullptr);
  Buf[0] = '\0';
  KXMLGetAttr(RE, "policy", nullptr, Buf, KMAX_NAME);
  D.Policy = Buf;
  Buf[0] = '\0';
  KXMLGetAttr(RE, "op", nullptr, Buf, KMAX_NAME);
  std::string Op(Buf);
  const size_t Colon = Op.find(':');
  // Only the first colon splits the text: "x:a:b" gives the type named "x" and the id "a:b".
  // Without a colon the whole text is the id and the type stays kxoNONE.
  if (Colon != std::string::npos) {
    D.OptType = KUGetIndexCI(Op.substr(0, Colon).c_str(), KXO, FALSE, kxoNONE);
    D.OptID = Op.substr(Colon + 1, KMAX_NAME - 1);
  } else {
    D.OptID = Op;
  }
  char Name[KMAX_NAME];
  char Value[KMAX_LINE];
  int Tok = -1;
  while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    if (strcasecmp(Name, "access") == 0) {
      D.Access = Value;
    } else if (strcasecmp(Name, "otype") == 0) {
      D.OptType = KUGetIndexCI(Value, KXO, FALSE, kxoNONE);
    } else if (strcasecmp(Name, "oid") == 0) {
      D.OptID = std::string(Value).substr(0, KMAX_NAME - 1);
    } else if (strncasecmp(Name, "par", 3) == 0) {
      // Just three letters are compared, so "par" and "partition" both arrive here and replace the
      // partition attribute.
      D.PName = std::string(Value).substr(0, KMAX_NAME - 1);
    } else if (strcasecmp(Name, "class") == 0) {
      // Class and jobspec share the same fields, so the later condition wins.
      D.FilterID = Value;
      D.FilterType = kxoClass;
      D.HasFilter = true;
    } else if (strcasecmp(Name, "jobspec") == 0) {
      D.FilterID = Value;
      D.FilterType = kxoxTJob;
      D.HasFilter = true;
    }
  }
  // With no explicit filter, the object asked about becomes the filter. A request for account
  // "phys" thus gets FilterType kxoAcct, which lets the manager test in KUIDiagnose find that
  // account.
  if (!D.HasFilter && !D.OptID.empty()) {
    D.FilterID = D.OptID;
    D.FilterType = D.OType;
  }
}

} // namespace

// Runs in a fixed order: parse the request, identify the requestor, settle the rights, narrow the
// request, choose the partition, call the handler for the type, then store and compress the reply.
// The narrowing works by adding conditions to S->RDE, so it must be done before a handler reads
// that tree.
int KUIDiagnose(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  // From here on Auth is never null, which the string calls and log formats below need.
  if (Auth == nullptr)
    Auth = (S->RID != nullptr) ? S->RID : "";
  KLOG(3, fUI, klINFO, "%s(S,AuthBM,%s)\n", __func__, Auth);
  // A request that is already parsed is used as it is. Otherwise parsing begins at the first '<',
  // so text in front of the XML is ignored, and the tree is stored in S for the handlers that take
  // only the socket.
  if (S->RDE == nullptr) {
    const char *Text = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    kxml_t *E = nullptr;
    if (Text == nullptr || KXMLFromString(&E, Text) == FAILURE || E == nullptr) {
      KUISAddData(S, "ERROR:    corrupt command received\n");
      return FAILURE;
    }
    S->RDE = E;
  }
  kgcred_t *U = nullptr;
  kpsi_t *Peer = nullptr;
  // Five characters form the prefix, so "peer:east" looks up "east". An unknown peer ends the
  // request. For a peer U stays null, and for a user Peer does, so later code has to test U before
  // using it.
  if (strncasecmp(Auth, "peer:", 5) == 0) {
    if (KPeerFind(Auth + 5, FALSE, &Peer, FALSE) == FAILURE || Peer == nullptr)
      return FAILURE;
  } else {
    KUserAdd(Auth, &U); // the authenticated requestor's own record
  }
  kuidiag_t D;
  KUIDReadRequest(S->RDE, D);

  kbitmap_t Roles;
  KSysGetAuth(Auth, kcsDiagnose, &Roles);
  // A grant from this second check is stored as a role bit, so the tests below need only look at
  // Roles.
  if (KUICheckAuthorization(U, Peer, nullptr, static_cast<KXMLOTypeEnum>(D.OType), kcsDiagnose,
                            0, nullptr, nullptr, 0) == TRUE)
    bmset(&Roles, kcalGranted);
  // Owner access alone (the lowest administrator levels) shows a job diagnosis of the
  // requestor's own jobs only, as the thread-safe job diagnosis does; a class manager's view
  // below is of the class instead.
  const bool OwnJobsOnly = D.OType == kxoJob && U != nullptr &&
                           bmisset(&Roles, kcalOwner) == TRUE &&
                           bmisset(&Roles, kcalGranted) == FALSE;
  // The own-jobs decision above is taken before this step on purpose: the class branch below can
  // set the owner bit itself, which would make a class manager look like an ordinary owner.
  bool ClassView = false;
  // A requestor without a full grant may still gain rights by managing the account or class named
  // in the filter.
  if (bmisset(&Roles, kcalGranted) == FALSE && !D.FilterID.empty()) {
    kgcred_t *M = nullptr;
    if (D.FilterType == kxoAcct) {
      kgcred_t *A = nullptr;
      // An account's manager is granted the account diagnosis only; for other types the role bits
      // stay as they were.
      if (KAcctFind(D.FilterID.c_str(), &A) == SUCCESS && A != nullptr &&
          KCredFindManager(Auth, A->F.ManagerU, &M) == TRUE && D.OType == kxoAcct)
        bmset(&Roles, kcalGranted);
    } else if (D.FilterType == kxoClass) {
      kclass_t *C = nullptr;
      if (KClassFind(D.FilterID.c_str(), &C) == SUCCESS && C != nullptr &&
          KCredFindManager(Auth, C->F.ManagerU, &M) == TRUE) {
        // For jobs and triggers the manager gets owner access, and the added class condition
        // narrows the request to that class.
        if (D.OType == kxoJob || D.OType == kxoTrig) {
          KS3AddWhere(S->RDE, "class", C->Name, nullptr);
          bmset(&Roles, kcalOwner);
          ClassView = true;
        } else if (D.OType == kxoClass) {
          // Asking about the managed class itself needs no narrowing, so this is a full grant.
          bmset(&Roles, kcalGranted);
        }
      }
    }
  }
  // U is not null here, since OwnJobsOnly includes that test.
  if (OwnJobsOnly && !ClassView)
    KS3AddWhere(S->RDE, "user", U->Name, nullptr);
  bool Allowed = bmisset(&Roles, kcalOwner) == TRUE || bmisset(&Roles, kcalGranted) == TRUE;
  // The queue diagnosis needs no role. The scheduler diagnosis has a second way in: the right to
  // query through the scheduler control command.
  if (D.OType == kxoQueue)
    Allowed = true;
  else if (D.OType == kxoSched && !Allowed)
    Allowed = KUICheckAuthorization(U, Peer, nullptr, kxoSched, kcsKSchedCtl, ksctlQuery, nullptr,
                                    nullptr, 0) == TRUE;
  if (!Allowed) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "ERROR:    user '%s' is not authorized to run command '%s'\n",
             Auth, (KUI[kcsDiagnose].SName != nullptr) ? KUI[kcsDiagnose].SName : "kdiag");
    KUISAddData(S, Line);
    return FAILURE;
  }
  kpar_t *P = nullptr;
  // An empty name, "[ALL]" and "[NONE]" fall back to the first partition when the lookup finds
  // nothing. Any other unknown name is refused, so a mistyped partition does not quietly show the
  // wrong data.
  if (KParFind(D.PName.c_str(), &P) == FAILURE || P == nullptr) {
    if (!D.PName.empty() && D.PName != "[ALL]" && D.PName != "[NONE]") {
      char Line[KMAX_LINE];
      snprintf(Line, sizeof(Line), "ERROR:  invalid partition '%s' specified\n", D.PName.c_str());
      KUISAddData(S, Line);
      return FAILURE;
    }
    P = &KPar[0];
  }
  const KFormatModeEnum Format = (bmisset(&D.Flags, kcmXML) == TRUE) ? kfmXML : kfmHuman;
  const bool Verbose = bmisset(&D.Flags, kcmVerbose) == TRUE;
  // The data element is created only for XML and only if the socket has none yet, so content
  // already there is kept.
  if (Format == kfmXML && S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  // A null E tells the handlers that there is no tree to fill.
  kxml_t *E = (Format == kfmXML) ? S->SDE : nullptr;
  std::string Text;
  // Set for types whose answer is in Text even when XML was asked for. For the others, text
  // produced in XML mode is dropped at the end.
  bool AlwaysText = false;
  // Points into D.OptID, so D must not be changed while Opt is in use.
  const char *Opt = D.OptID.c_str();
  switch (D.OType) {
  case kxoAcct:
  case kxoGroup:
  case kxoUser:
    if (Format == kfmXML)
      KUIGCredToXML(Auth, static_cast<KXMLOTypeEnum>(D.OType), Opt, S->SDE, P);
    else
      KUICredDiagnose(Auth, S->RDE, Text, static_cast<KXMLOTypeEnum>(D.OType), Opt, Verbose);
    break;
  case kxoClass:
    KClassShow(Auth, Opt, E, &Text, &D.Flags, FALSE, Format);
    break;
  case kxoJob:
    KUIJobDiagnose(Auth, E, Text, P, Opt, S->RDE, &D.Flags);
    break;
  case kxoNode:
    // The XML reply is written as text into the data element (or as its tree when the
    // element already holds something); a text copy of it would only be dropped. An unknown
    // node or job is refused with the error line the text table shows.
    if (Format == kfmXML) {
      if (KUINodeDiagnoseReply(S, Auth, S->RDE, static_cast<KXMLOTypeEnum>(D.FilterType),
                               D.FilterID.c_str(), P, D.Access.c_str(), Opt,
                               &D.Flags) == FAILURE)
        return FAILURE;
    } else
      KUINodeDiagnose(Auth, S->RDE, static_cast<KXMLOTypeEnum>(D.FilterType),
                      D.FilterID.c_str(), nullptr, &Text, P, D.Access.c_str(), Opt, &D.Flags);
    break;
  case kxoPar:
    KUIParDiagnose(nullptr, nullptr, &Text, Opt, &D.Flags, Format);
    AlwaysText = true;
    break;
  case kxoQOS:
    KQOSShow(Auth, Opt, &Text, &D.Flags, Format);
    AlwaysText = true;
    break;
  case kxoQueue: {
    // A policy name that is not in the table counts as mode 0.
    const int PM = KUGetIndexCI(D.Policy.c_str(), KPolicyMode, FALSE, 0);
    char AuthCopy[KMAX_NAME];
    KUStrCpy(AuthCopy, Auth, sizeof(AuthCopy));
    KUIQueueDiagnose(AuthCopy, KUIQ, static_cast<KPolicyTypeEnum>(PM), P, Text);
    AlwaysText = true;
    break;
  }
  case kxoRsv:
    // This type and kxoSRsv write their reply through S and return at once, so they pass by both
    // the text step and the compression below.
    return KUIRsvDiagnoseXML(S, Auth) == FAILURE ? FAILURE : SUCCESS;
  case kxoRM:
    KRMShow(Auth, Opt, E, &Text, Format, &D.Flags);
    break;
  case kxoSched:
    KSchedDiag(&KSched, E, &Text, Format, &D.Flags);
    break;
  case kxoSRsv:
    KSRDiagXML(S, &D.Flags, Auth);
    return SUCCESS;
  case kxoSys: {
    TopoAwareNodeAlloc *NA = GetTopoAwareNodeAlloc(P);
    // Without an allocator for the partition Text stays empty, and nothing is added to the reply.
    if (NA != nullptr)
      NA->Diagnose(&D.Flags, Text);
    AlwaysText = true;
    break;
  }
  case kxoTrig:
    if (bmisset(&D.Flags, kcmParse) == TRUE)
      KTrigDirDisplayDependencies(Auth, Text);
    else
      KTrigDirDiagnose(Auth, S->RDE, E, &Text, Format, &D.Flags, nullptr, kSet);
    break;
  case kxoxFS:
    // Takes the type from the request's option, not its id as most handlers do.
    KFSShow(Auth, Text, D.OptType, P, &D.Flags, Format, Verbose);
    AlwaysText = true;
    break;
  case kxoxGreen:
    KSysDiagGreen(Auth, &Text);
    AlwaysText = true;
    break;
  case kxoxLimits:
    KUILimitDiagnose(Auth, Text, &D.Flags);
    AlwaysText = true;
    break;
  case kxoxPriority:
    KUIPrioDiagnose(Auth, Text, P, S->RDE, &D.Flags, Format);
    AlwaysText = true;
    break;
  // A type that is missing or unknown in the request ends up here as 'NONE', after the rights were
  // checked.
  default: {
    const std::string W = KUIDFmtType(D.OType);
    KLOG(3, fUI, klALERT, "unexpected diag type, '%s'\n", W.c_str());
    const std::string Line = "ERROR:  unexpected diag type, '" + W + "'\n";
    KUISAddData(S, Line.c_str());
    return FAILURE;
  }
  }
  // The text must be stored before the next call, which packs what the socket already holds.
  if ((AlwaysText || Format != kfmXML) && !Text.empty())
    KUISAddData(S, Text.c_str());
  // The result can be ignored: FALSE means the reply goes out as plain text.
  KUICompressReply(S);
  return SUCCESS;
}

// Swaps the reply text for its packed form in the place where it was found. TRUE is returned only
// after the swap; on every FALSE path the reply is left as it was.
kbool_t KUICompressReply(ksocket_t *S)
{
  if (S == nullptr || KSched.DisableUICompression == TRUE)
    return FALSE;
  // The plain text is the data element's value on the structured wire forms, else the send
  // buffer.
  const bool InElement = S->SDE != nullptr && S->SDE->CCount == 0 && S->SDE->Val != nullptr;
  const char *Text = InElement ? S->SDE->Val : S->SBuffer;
  if (Text == nullptr)
    return FALSE;
  const size_t Len = strlen(Text);
  // A text of exactly the threshold length stays plain. The upper bound is the largest value 32
  // bits can hold, so the cast of Len below cannot cut it.
  if (Len <= KUI_COMPRESS_THRESHOLD || Len > 0xffffffffu)
    return FALSE;
  std::string Packed;
  // A null key is passed when encryption is switched off.
  const char *Key = (KSched.EnableEncryption == TRUE) ? KSecGetCompressionKey() : nullptr;
  if (KSecCompressToString(reinterpret_cast<const unsigned char *>(Text),
                           static_cast<unsigned int>(Len), Packed, Key) == FAILURE ||
      Packed.size() >= Len)
    return FALSE;
  if (InElement) {
    KXMLSetVal(S->SDE, Packed.c_str(), kdfString);
  } else {
    // The packed form is shorter than the text, so it fits where the text was.
    memcpy(S->SBuffer, Packed.c_str(), Packed.size() + 1);
    // The length leaves out the closing zero byte, although the copy above includes it.
    S->SBufSize = static_cast<long>(Packed.size());
  }
  return TRUE;
}

// Appends to Buffer, so text already in it is kept. The three Show functions share one signature,
// which lets a single loop serve users, groups and accounts.
int KUICredDiagnose(const char *Auth, kxml_t *ReqE, std::string &Buffer, KXMLOTypeEnum OType,
                    const char *OName, bool Verbose)
{
  int (*Show)(kgcred_t *, std::string *, bool, const char *) = nullptr;
  switch (OType) {
  case kxoUser: Show = KUserShow; break;
  case kxoGroup: Show = KGroupShow; break;
  case kxoAcct: Show = KAcctShow; break;
  default: return FAILURE;
  }
  Buffer += "evaluating " + KUIDFmtType(OType) + " information\n";
  // A constraint credential's required-credential list limits the listing to its users.
  const kacl_t *CredList = nullptr;
  bool Constrained = false;
  if (ReqE != nullptr) {
    char Name[KMAX_NAME];
    char Value[KMAX_LINE];
    int Tok = -1;
    while (KS3GetWhere(ReqE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
           SUCCESS) {
      // Conditions that do not name one of these five credential kinds are no constraint and are
      // passed over.
      const int T = KUGetIndexCI(Name, KXO, FALSE, kxoNONE);
      if (T != kxoAcct && T != kxoClass && T != kxoGroup && T != kxoQOS && T != kxoUser)
        continue;
      void *O = nullptr;
      // Looked up only: a name in a request never creates a credential.
      if (KOGetObject(static_cast<KXMLOTypeEnum>(T), Value, &O, kVerify) == FAILURE ||
          O == nullptr) {
        KLOG(3, fUI, klTRACE2, "cannot locate %s %s for constraint in %s\n", KXO[T], Value,
             __func__);
        return FAILURE;
      }
      void *LP = nullptr;
      // The constraint is read from the credential's job minimums in slot 0, whichever partition
      // was asked for.
      if (KOGetComponent(O, static_cast<KXMLOTypeEnum>(T), &LP, kxoxLimits) == FAILURE ||
          LP == nullptr)
        return FAILURE;
      const kjob_t *Min = static_cast<kcredl_t *>(LP)->JobMinimums[0];
      // A constraint without a list fails the call instead of falling back to the full listing.
      if (Min == nullptr || Min->RequiredCredList == nullptr)
        return FAILURE;
      // Each constraint replaces the list of the one before, so with two of them the later list
      // applies.
      CredList = Min->RequiredCredList;
      Constrained = true;
    }
  }
  char PName[KMAX_LINE] = "";
  if (ReqE != nullptr)
    KXMLGetAttr(ReqE, "partition", nullptr, PName, sizeof(PName));
  // An empty name or "ALL" in any letter case adds no note, but Show still receives PName as it
  // was given.
  if (PName[0] != '\0' && strcasecmp(PName, "ALL") != 0)
    Buffer += std::string("Filtered by partition ") + PName + "\n";
  // Show is called once without a record, before the calls for single credentials.
  Show(nullptr, &Buffer, Verbose, PName);
  // Cursor and It together hold the position in the table, so both must live across the whole
  // loop.
  void *Cursor = KSched.T[OType];
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  while ((O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &It, nullptr)) != nullptr) {
    kgcred_t *G = static_cast<kgcred_t *>(O);
    if (G == nullptr)
      continue;
    // These two names are skipped before the name test, so they are not listed even when asked for
    // by name.
    if (strcmp(G->Name, "[ALL]") == 0 || strcmp(G->Name, "NOGROUP") == 0)
      continue;
    // The comparison is exact, including letter case; a null or empty OName lets every name
    // through.
    if (OName != nullptr && OName[0] != '\0' && strcmp(G->Name, OName) != 0)
      continue;
    if (Constrained) {
      bool Hit = false;
      // Only entries of type kaUser count. With alice and bob in the list, carol finds no match
      // and is skipped.
      for (const kacl_t *A = CredList; A != nullptr && !Hit; A = A->Next)
        Hit = A->Type == kaUser && A->Name != nullptr && strcmp(A->Name, G->Name) == 0;
      if (!Hit)
        continue;
    }
    KLOG(3, fUI, klTRACE3, "checking %s '%s'\n", KXO[OType], G->Name);
    Show(G, &Buffer, Verbose, PName);
  }
  (void)Auth;
  return SUCCESS;
}

// Adds one element to DE for the named credential, or one for each record of the type when OSpec
// is null or empty.
int KUIGCredToXML(const char *Auth, KXMLOTypeEnum OType, const char *OSpec, kxml_t *DE,
                  kpar_t *Par)
{
  if (Auth == nullptr || Auth[0] == '\0' || DE == nullptr)
    return FAILURE;
  if (OType != kxoUser && OType != kxoGroup && OType != kxoAcct)
    return FAILURE;
  const KCredAttrEnum *AL = KUIGCredXMLAttrs().data();
  // A record that cannot be converted is left out and the others still follow. Accounts have their
  // own converter; users and groups share one that also takes the partition.
  auto Add = [&](kgcred_t *G) {
    kxml_t *E = nullptr;
    const int RC = (OType == kxoAcct)
                       ? KAcctToXML(G, &E, AL)
                       : KCOToXML(G, OType, &E, AL, nullptr, TRUE, nullptr, Par);
    if (RC == SUCCESS && E != nullptr)
      KXMLAddE(DE, E);
  };
  if (OSpec != nullptr && OSpec[0] != '\0') {
    kgcred_t *G = nullptr;
    const int RC = (OType == kxoUser)    ? KUserFind(OSpec, &G)
                   : (OType == kxoGroup) ? KGroupFind(OSpec, &G)
                                         : KAcctFind(OSpec, &G);
    // An unknown name is no error: the call succeeds and DE gets no new child.
    if (RC == SUCCESS && G != nullptr)
      Add(G);
    return SUCCESS;
  }
  void *Cursor = KSched.T[OType];
  khashiter_t It;
  KUHTIterInit(&It);
  void *O = nullptr;
  // Unlike the text listing, this walk skips no names.
  while ((O = KOGetNextObject(&Cursor, OType, KSched.E[OType], &It, nullptr)) != nullptr)
    Add(static_cast<kgcred_t *>(O));
  return SUCCESS;
}

int KUILimitDiagnose(const char *, std::string &Buffer, const kbitmap_t *FlagBM)
{
  if (FlagBM != nullptr && bmisset(FlagBM, kcmXML) == TRUE) {
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "Data") == SUCCESS) {
      KXMLToKString(E, Buffer, nullptr, TRUE, FALSE);
      KXMLDestroyE(&E);
    }
    return SUCCESS;
  }
  char Line[KMAX_LINE];
  Buffer += "object table summary\n";
  snprintf(Line, sizeof(Line), "%-8.8s %6.6s/%-6.6s  %15.15s %18.18s\n", "object", "active", "max",
           "table size (MB)", "object size (byte)");
  Buffer += Line;
  // The precision in each format cuts the text as well as padding it, so this one string, longer
  // than the widest column, draws a rule of the right length under every heading.
  const char *Dash = "----------------------";
  snprintf(Line, sizeof(Line), "%-8.8s %6.6s/%-6.6s  %15.15s %18.18s\n", Dash, Dash, Dash, Dash,
           Dash);
  Buffer += Line;
  // The total is summed in 64 bits: a large table times a large record must not wrap.
  long long Total = 0;
  const int Rows[] = {kxoNode, kxoRsv, kxoJob, kxoUser, kxoGroup, kxoAcct, kxoQOS, kxoClass};
  for (int T : Rows) {
    // The figure in AS is used when it is above 0, otherwise the one in Size. Both go into a
    // 64-bit value so that the products below are computed in 64 bits.
    const long long Size = (KSched.AS[T] > 0) ? KSched.AS[T] : KSched.Size[T];
    const long long Active = KSched.A[T];
    Total += Size * Active;
    switch (T) {
    case kxoJob:
    case kxoNode: {
      // For jobs and nodes the row shows the count from the table itself, not KSched.A.
      const long long Count = (T == kxoJob) ? KJobTableSize() : KNodeTableSize();
      // 1048576 bytes make one MB here: 1024 records of 2048 bytes are 2097152 bytes, shown as
      // 2.00.
      snprintf(Line, sizeof(Line), "%-8.8s %6lld/%-6d  %15.2f %18lld\n", KXO[T], Count,
               static_cast<int>(KSched.M[T]), static_cast<double>(Size * Count) / 1048576.0,
               Size);
      break;
    }
    case kxoQOS:
    case kxoClass:
      snprintf(Line, sizeof(Line), "%-8.8s %6lld/%-6d  %15.2f %18lld\n", KXO[T], Active,
               static_cast<int>(KSched.M[T]), static_cast<double>(Size * Active) / 1048576.0,
               Size);
      break;
    default:
      // The remaining types print a dash where the others show their maximum.
      snprintf(Line, sizeof(Line), "%-8.8s %6lld/ -      %15.2f %18lld\n", KXO[T], Active,
               static_cast<double>(Size * Active) / 1048576.0, Size);
      break;
    }
    Buffer += Line;
  }
  // The total is turned into MB once, from the sum in bytes, so the rounding of single rows does
  // not add up.
  snprintf(Line, sizeof(Line), "%-8.8s %6.6s/%-6.6s  %15.2f %18.18s\n", "total", "------",
           "------", static_cast<double>(Total) / 1048576.0, Dash);
  Buffer += Line;
  return SUCCESS;
}
