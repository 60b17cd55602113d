// Virtual containers: the kvcctl handler's thread-safe query (include/KVCCtl.h).
#include "KVCCtl.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCache.h"
#include "KCred.h"
#include "KLog.h"
#include "KS3.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KObject.h"
#include "KString.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUTok.h"
#include "KVC.h"
#include "KVCAttr.h"
#include "KVCVar.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUser.h"
#include "KVCTrans.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// What the thread-safe query shows of each container (the requested start time is left out).
static const KVCAttrEnum __KVCCtlQueryAttrs[] = {
    kvcaACL,   kvcaCreateTime, kvcaCreator, kvcaDescription, kvcaFlags,     kvcaJobs, kvcaMessages,
    kvcaName,  kvcaNodes,      kvcaOwner,   kvcaRsvs,        kvcaVariables, kvcaVCs,  kvcaVMs,
    kvcaNONE};

// Answers a container query from the cached records, not the live containers: it reads the
// request, collects matching records while holding the cache's read lock, drops those the
// requestor may not see and hangs the rest as XML below a "vcs" element in S->SDE. Errors are
// added to the socket as text and return FAILURE.
int KUIVCCtlThreadSafe(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  // Own is set only when the request has to be parsed here. A tree already in S->RDE is borrowed
  // through RE, so destroying Own on the way out leaves the socket's own tree alone.
  kxml_t *Own = nullptr;
  const kxml_t *RE = S->RDE;
  if (RE == nullptr) {
    // Parsing starts at the first '<', so text ahead of the XML in the buffer is skipped. A buffer
    // without one is reported as corrupt.
    const char *Lt = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    if (Lt == nullptr || KXMLFromString(&Own, Lt) == FAILURE || Own == nullptr) {
      KXMLDestroyE(&Own);
      KUISAddData(S, "ERROR:  corrupt command received\n");
      return FAILURE;
    }
    RE = Own;
  }
  char FlagText[KMAX_LINE] = "";
  KXMLGetAttr(RE, "flags", nullptr, FlagText, sizeof(FlagText));
  kbitmap_t CFlags;
  bmfromstring(FlagText, KClientMode, &CFlags, nullptr);
  const bool FullXML = strcasestr(FlagText, "fullXML") != nullptr;
  char Op[KMAX_NAME] = "";
  KXMLGetAttr(RE, "op", nullptr, Op, sizeof(Op));

  // The first "name" clause names the container; later ones are not read.
  karray_t CL{};
  KUArrayListCreate(&CL, sizeof(kvcconstraint_t), 1);
  bool ALLUsed = false;
  {
    int Tok = -1;
    char Name[KMAX_NAME];
    char Value[KMAX_LINE];
    while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
           SUCCESS) {
      if (strcmp(Name, "name") != 0)
        continue;
      kvcconstraint_t C;
      C.AType = kvcaName;
      C.ACmp = kcmpEQ2;
      KUStrCpy(C.AVal[0], Value, sizeof(C.AVal[0]));
      KUArrayListAppend(&CL, &C);
      // Only the exact upper-case word counts. The flag matters together with FullXML, where
      // containers that have parents are left out of the listing.
      ALLUsed = strcmp(Value, "ALL") == 0;
      break;
    }
  }
  // The flags, the op and the name have been copied to local buffers by now. RE may point into
  // this tree, so it must not be used below this line.
  KXMLDestroyE(&Own);

  karray_t List{};
  // The list holds pointers to records, not the records themselves, so the read hold has to
  // outlast the last use of an entry.
  KUArrayListCreate(&List, sizeof(ktransvc_t *), 16);
  kcachereadhold_t Hold(KCacheVCLock);
  // The single exit once the arrays exist: it gives the lock back before touching the socket's
  // reply, frees both arrays and turns the presence of an error text into the return code. A
  // return that bypasses it would leak the arrays.
  auto Done = [&](const char *Error) {
    Hold.Release();
    KUArrayListFree(&CL);
    KUArrayListFree(&List);
    if (Error != nullptr)
      KUISAddData(S, Error);
    return (Error == nullptr) ? SUCCESS : FAILURE;
  };
  // Refused during shutdown: nothing is read then.
  if (!Hold.Take())
    return Done("ERROR:    cannot create response\n");
  // Without a name clause a null constraint list is passed instead of an empty one.
  KCacheReadVCs(&List, (CL.NumItems > 0) ? &CL : nullptr);

  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return Done("ERROR:    cannot create response\n");
  kxml_t *VCsE = nullptr;
  // The element is attached before any container is looked at, so a query that matches nothing
  // still answers with an empty "vcs". Once attached it belongs to S->SDE and is no longer
  // destroyed here.
  if (KXMLCreateE(&VCsE, "vcs") == FAILURE || KXMLAddE(S->SDE, VCsE) == FAILURE) {
    KXMLDestroyE(&VCsE);
    return Done("ERROR:    cannot create response\n");
  }

  // A pool thread never adds to the user table: the requestor's record is looked up, else a
  // temporary one stands in for the checks.
  kgcred_t *U = nullptr;
  kgcred_t *Temp = nullptr;
  // An empty Auth skips both the lookup and the temporary record, which leaves U null and ends in
  // the refusal below.
  if (Auth[0] != '\0' && (KUserFind(Auth, &U) == FAILURE || U == nullptr)) {
    U = nullptr;
    if (KUserCreate(Auth, &Temp) == SUCCESS)
      U = Temp;
  }
  // Takes the temporary record apart in order: its contents, its destructor, its memory.
  // KCredDestroy gets a copy of the pointer, so Temp still has the address for the two later
  // steps. Does nothing when the record came from the user table.
  auto DropTemp = [&]() {
    if (Temp != nullptr) {
      kgcred_t *C = Temp;
      KCredDestroy(&C);
      Temp->~kgcred_t();
      KUFree(&Temp);
    }
  };
  if (U == nullptr) {
    DropTemp();
    return Done("ERROR:  user not authorized to run this command\n");
  }

  for (int I = 0; I < List.NumItems; I++) {
    const ktransvc_t *T = static_cast<const ktransvc_t *>(KUArrayListGetPtr(&List, I));
    // A null or nameless entry ends the whole list, while the tests below pass over just one
    // entry.
    if (T == nullptr || T->Name.empty())
      break;
    if (T->Name[0] == '\x01')
      continue;
    // The op attribute acts as a second, exact filter on the name, applied on top of the "name"
    // clause. An empty op lets every container through.
    if (Op[0] != '\0' && T->Name != Op)
      continue;
    if (KVCTransitionUserHasAccess(T, U) == FALSE)
      continue;
    // The full listing of all containers nests each below its parents.
    if (FullXML && ALLUsed && !T->ParentVCs.empty())
      continue;
    KLOG(7, fUI, klTRACE3, "evaluating VC '%s'\n", T->Name.c_str());
    kxml_t *E = nullptr;
    // On success E belongs to VCsE. It is destroyed here only when it was built but could not be
    // attached.
    if (KVCTransitionToXML(T, &E, __KVCCtlQueryAttrs, FullXML ? TRUE : FALSE) == SUCCESS &&
        KXMLAddE(VCsE, E) == FAILURE)
      KXMLDestroyE(&E);
  }
  DropTemp();
  return Done(nullptr);
}

// -- the kvcctl handler

const char *KVCCtlCmds[] = {"[NONE]", "add",    "create",  "destroy", "modify",
                            "query",  "remove", "execute", nullptr};

// Splits Text at ':' and ',' and compares each word, ignoring case, with the three flags a request
// may not set. Other words, unknown ones included, pass. Blanks are not trimmed and count as part
// of the word. A null Text gives FALSE with nothing written to Invalid.
kbool_t KUIVCCanSetFlags(const char *Text, std::string *Invalid)
{
  if (Text == nullptr)
    return FALSE;
  kbool_t OK = TRUE;
  std::string Word;
  // Tests the word gathered so far and clears it. Offending names are joined with commas onto
  // whatever Invalid already holds, so callers hand in an empty string. Empty words, as between
  // two adjacent separators, are ignored.
  auto Check = [&]() {
    for (const int F : {kvcfDeleting, kvcfHasStarted, kvcfWorkflow}) {
      if (!Word.empty() && strcasecmp(Word.c_str(), KVCFlags[F]) == 0) {
        OK = FALSE;
        if (Invalid != nullptr) {
          if (!Invalid->empty())
            *Invalid += ",";
          *Invalid += KVCFlags[F];
        }
      }
    }
    Word.clear();
  };
  for (const char *P = Text; *P != '\0'; P++) {
    if (*P == ':' || *P == ',')
      Check();
    else
      Word += *P;
  }
  // The last word has no separator after it, so it is checked here; without this call a text of
  // one single flag would never be tested.
  Check();
  return OK;
}

namespace {

// One entry of the request's attribute list.
struct kvcctlattr_t {
  std::string Name, Value, Op;
};

// One "Where" clause.
struct kvcctlclause_t {
  std::string Name, Value;
};

} // namespace

// Lets a handler send its text and return its code in one statement. An empty Text adds nothing to
// the reply.
static int __KVCCtlReply(ksocket_t *S, const std::string &Text, int RC)
{
  if (!Text.empty())
    KUISAddData(S, Text.c_str());
  return RC;
}

// Passes three arguments whatever the format asks for. A format with fewer conversions leaves the
// rest unread, so the unused ones may stay null.
static std::string __KVCCtlF(const char *Format, const char *A, const char *B = nullptr,
                             const char *C = nullptr)
{
  std::string T;
  KStringAppendF(T, Format, A, B, C);
  return T;
}

static const char *const __KVCCtlNoAccess = "ERROR:  user does not have access to requested VC\n";

// The object types of access-list values whose lookup would create the object.
static KXMLOTypeEnum __KVCCtlACLCredType(int Type)
{
  switch (Type) {
  case kaUser: return kxoUser;
  case kaGroup: return kxoGroup;
  case kaAcct: return kxoAcct;
  case kaClass: return kxoClass;
  case kaQOS: return kxoQOS;
  default: return kxoNONE;
  }
}

// Access-list text from a request may only name credentials that exist: parsing the list
// would otherwise create every user, group, account, class or QoS it names. Reads the
// tokens and values as the access-list parser does and looks each credential name up
// without adding it. FALSE with Unknown ("<type> '<name>'") for the first one that does not
// exist.
static bool __KVCCtlACLNamesKnownCreds(const char *Line, std::string &Unknown)
{
  // strtok_r writes terminators into the text it splits, so it works on a copy and the caller's
  // line stays whole for the real parser. A null line becomes empty text and passes.
  std::string Work = (Line != nullptr) ? Line : "";
  char *SavePtr = nullptr;
  for (char *Tok = strtok_r(Work.data(), " \t\n;,", &SavePtr); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n;,", &SavePtr)) {
    int Type = kaNONE;
    size_t Len = 0;
    // Finds the type whose name starts the token, ignoring case. The character after the name must
    // end the token or be an operator or separator: for a type called USER, "USER:ann" matches
    // with Len 4 and leaves ":ann", whereas "USERS:ann" does not match because of the S.
    for (int T = kaNONE + 1; T < kaLAST; ++T) {
      const size_t N = strlen(KAttrO[T]);
      if (strncasecmp(Tok, KAttrO[T], N) == 0 &&
          (Tok[N] == '\0' || strchr(" \t\n!=%+-<>,:;|", Tok[N]) != nullptr)) {
        Type = T;
        Len = N;
        break;
      }
    }
    const KXMLOTypeEnum OType = __KVCCtlACLCredType(Type);
    if (OType == kxoNONE)
      continue; // no credential: the parser itself judges the token
    std::string Values = Tok + Len;
    // A type with no values, or with "[NONE]" among them, names no credential to look up.
    if (Values.empty() || Values.find("[NONE]") != std::string::npos)
      continue;
    // A colon normally separates values. When "peer:" occurs it is part of a value, so only '|'
    // and ',' split the text then.
    const char *Delims = (strcasestr(Values.c_str(), "peer:") != nullptr) ? "|," : "|,:";
    char *Start = Values.data();
    if (*Start == ':')
      ++Start;
    char *VSave = nullptr;
    for (char *V = strtok_r(Start, Delims, &VSave); V != nullptr;
         V = strtok_r(nullptr, Delims, &VSave)) {
      // Trailing marks (never the first character), a leading "=", the comparison and
      // leading marks are not part of the name.
      for (int P = static_cast<int>(strlen(V)) - 1; P > 0 && strchr("-&+=%^!*~", V[P]) != nullptr;
           --P)
        if (V[P] != '%')
          memmove(V + P, V + P + 1, strlen(V + P + 1) + 1);
      // The first '=' is dropped only when it stands alone or a comparison follows. "=<=ann"
      // becomes "<=ann", while "=ann" keeps its sign for the comparison step below.
      if (V[0] == '=' && (V[1] == '\0' || strchr("<>!=%", V[1]) != nullptr))
        ++V;
      int Size = 0;
      // Size receives the length of the comparison just recognised, which moves V on to the text
      // behind it.
      if (KUCmpFromString(V, &Size) != kcmpNONE)
        V += Size;
      while (*V != '\0' && strchr("-&+=^!*~", *V) != nullptr)
        ++V;
      // A value made up of marks alone holds no name, so there is nothing to look up.
      if (*V == '\0')
        continue;
      // For a QoS these two words are keywords rather than names and would fail the lookup. The
      // match is case-sensitive.
      if (OType == kxoQOS && (strcmp(V, "DEFAULT") == 0 || strcmp(V, "[DEFAULT]") == 0))
        continue;
      void *O = nullptr;
      if (KOGetObject(OType, V, &O, kVerify) == FAILURE || O == nullptr) {
        // V has lost its marks and comparison here, so the message shows the name that was looked
        // up, not the raw token.
        Unknown = std::string(KXO[OType]) + " '" + V + "'";
        return false;
      }
    }
  }
  return true;
}

// Limit text from a request may only hold plain limits ("MAXJOB=4 MAXPROC=16"): the limit
// reader also takes credential lists and per-credential limits, which would create every
// user, group, account, class or QoS they name.
static bool __KVCCtlPlainLimits(const std::string &Text)
{
  std::string Work = Text;
  char *Save = nullptr;
  for (char *Tok = strtok_r(Work.data(), " \t\n:", &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, " \t\n:", &Save))
    if (strncasecmp(Tok, "MAX", 3) != 0 || strchr(Tok, '[') != nullptr)
      return false;
  return true;
}

// The attributes create and execute take from "Where" clauses (those modify may set, less
// OWNER): member lists, the creator and the owner never come from clauses.
static bool __KVCCtlClauseSettable(int A)
{
  switch (A) {
  case kvcaACL:
  case kvcaDescription:
  case kvcaFlags:
  case kvcaMessages:
  case kvcaReqNodeSet:
  case kvcaReqStartTime:
  case kvcaThrottlePolicies:
  case kvcaVariables:
    return true;
  default:
    return false;
  }
}

// Applies one "Where" clause of create or execute to VC (kSet); warnings and refusals go to
// Reply. IsAdmin lets an administrator's create name the owner.
static void __KVCCtlApplyClause(kvc_t *VC, const kvcctlclause_t &CL, bool IsAdmin,
                                std::string &Reply)
{
  // An unknown name yields kvcaNONE, which is not settable and so ends in the warning below. The
  // name clause is skipped silently, because KUIVCCtl also keeps the clause that selects the
  // container in this list.
  const int A = KUGetIndexCI(CL.Name.c_str(), KVCAttr, FALSE, kvcaNONE);
  if (A == kvcaName)
    return;
  if (!__KVCCtlClauseSettable(A) && !(A == kvcaOwner && IsAdmin)) {
    Reply += __KVCCtlF("WARNING:  failed to Set attribute '%s'\n", CL.Name.c_str());
    return;
  }
  if (A == kvcaFlags) {
    std::string Invalid;
    if (KUIVCCanSetFlags(CL.Value.c_str(), &Invalid) == FALSE)
      Reply += __KVCCtlF("WARNING:  cannot set %s (display flags only)\n", Invalid.c_str());
  }
  // The names are checked before KVCSetAttr sees the text, since parsing the list there would
  // already create them. One unknown name drops the whole clause, but the command goes on.
  if (A == kvcaACL) {
    std::string Unknown;
    if (!__KVCCtlACLNamesKnownCreds(CL.Value.c_str(), Unknown)) {
      Reply += __KVCCtlF("ERROR:  unknown %s\n", Unknown.c_str());
      Reply += __KVCCtlF("WARNING:  failed to Set attribute '%s'\n", CL.Name.c_str());
      return;
    }
  }
  if (A == kvcaThrottlePolicies && !__KVCCtlPlainLimits(CL.Value)) {
    Reply += __KVCCtlF("WARNING:  failed to Set attribute '%s'\n", CL.Name.c_str());
    return;
  }
  // With kdfString the characters themselves are passed, cast to void **, not the address of a
  // pointer to them. The copy provides a writable buffer, as the clause is const.
  std::string V = CL.Value;
  if (KVCSetAttr(VC, static_cast<KVCAttrEnum>(A), reinterpret_cast<void **>(V.data()),
                 kdfString, kSet) == FAILURE)
    Reply += __KVCCtlF("WARNING:  failed to Set attribute '%s'\n", CL.Name.c_str());
}

// The member type an "add" or "remove" entry names; kxoNONE when unsupported.
static KXMLOTypeEnum __KVCCtlMemberType(const std::string &Name)
{
  const int T = KUGetIndexCI(Name.c_str(), KXO, FALSE, kxoNONE);
  // A failed lookup gives kxoNONE, so the first test covers unknown names and keeps them away from
  // the support check.
  if (T <= kxoNONE || KVCIsSupportedOType(static_cast<KXMLOTypeEnum>(T)) == FALSE)
    return kxoNONE;
  return static_cast<KXMLOTypeEnum>(T);
}

// Adds the listed objects one at a time. An unsupported type or a failed add stops the loop, but
// objects added before it stay in the container, which is why the lines gathered so far are sent
// ahead of the error.
static int __kvccmAdd(ksocket_t *S, kvc_t *VC, const char *Expr, kgcred_t *U,
                      const std::vector<kvcctlattr_t> &Attrs)
{
  if (KVCUserHasAccess(VC, U) == FALSE)
    return __KVCCtlReply(S, __KVCCtlNoAccess, FAILURE);
  if (bmisset(&VC->Flags, kvcfDeleting))
    return __KVCCtlReply(S, "ERROR:  cannot add objects to a VC that is being deleted\n", FAILURE);
  std::string Reply;
  for (const kvcctlattr_t &A : Attrs) {
    const KXMLOTypeEnum OType = __KVCCtlMemberType(A.Name);
    if (OType == kxoNONE)
      return __KVCCtlReply(S, Reply + __KVCCtlF("ERROR:  type '%s' is not supported\n",
                                                A.Name.c_str()),
                           FAILURE);
    // An object that is already a member is only reported, so repeating an add still succeeds.
    if (KVCHasObject(VC, A.Value.c_str(), OType) == TRUE) {
      Reply += __KVCCtlF("%s '%s' already in VC '%s'\n", KXO[OType], A.Value.c_str(), Expr);
      continue;
    }
    if (KVCAddObjectByName(VC, A.Value.c_str(), OType, U) == FAILURE)
      return __KVCCtlReply(S, Reply + __KVCCtlF("ERROR:  failed to add %s '%s'\n", KXO[OType],
                                                A.Value.c_str()),
                           FAILURE);
    Reply += __KVCCtlF("%s '%s' added to VC '%s'\n", KXO[OType], A.Value.c_str(), Expr);
  }
  return __KVCCtlReply(S, Reply, SUCCESS);
}

// Makes a container owned and created by the requestor, then works through the clauses. Once the
// container is allocated, problems with clauses only add lines to the reply and the command still
// returns SUCCESS.
static int __kvccmCreate(ksocket_t *S, const char *Expr, kgcred_t *U,
                         const std::vector<kvcctlclause_t> &Clauses)
{
  kvc_t *VC = nullptr;
  if (KVCAllocate(&VC, (Expr[0] != '\0') ? Expr : nullptr, nullptr) == FAILURE || VC == nullptr)
    return __KVCCtlReply(S, "ERROR:  failed to create VC\n", FAILURE);
  std::string Owner = std::string("USER:") + U->Name;
  std::string Creator = U->Name;
  // Owner and creator are set before the clauses are read, so that an administrator's owner clause
  // replaces this default. In the opposite order the default would overwrite it.
  KVCSetAttr(VC, kvcaOwner, reinterpret_cast<void **>(Owner.data()), kdfString, kSet);
  KVCSetAttr(VC, kvcaCreator, reinterpret_cast<void **>(Creator.data()), kdfString, kSet);
  const bool IsAdmin = KVCCredIsFullAdmin(U) == TRUE;
  std::string Reply;
  for (const kvcctlclause_t &CL : Clauses) {
    // "vc" is taken as a parent container only if it is not the name of a container attribute. The
    // requestor needs access to the parent, and a refusal there leaves the new container in place
    // without that parent.
    if (KUGetIndexCI(CL.Name.c_str(), KVCAttr, FALSE, kvcaNONE) == kvcaNONE &&
        strcasecmp(CL.Name.c_str(), "vc") == 0) {
      kvc_t *Parent = nullptr;
      if (KVCFind(CL.Value.c_str(), &Parent) == FAILURE || Parent == nullptr)
        continue;
      if (KVCUserHasAccess(Parent, U) == FALSE) {
        Reply += __KVCCtlNoAccess;
        continue;
      }
      char EMsg[KMAX_LINE] = "";
      if (KVCAddToVC(VC, Parent, EMsg) == FAILURE)
        Reply += EMsg;
      continue;
    }
    __KVCCtlApplyClause(VC, CL, IsAdmin, Reply);
  }
  // The server names the container; the text given is its description, said back so that it
  // is not taken for the name.
  if (Expr[0] != '\0')
    Reply += __KVCCtlF("VC '%s' created (description '%s')\n", VC->Name, Expr);
  else
    Reply += __KVCCtlF("VC '%s' created\n", VC->Name);
  return __KVCCtlReply(S, Reply, SUCCESS);
}

static int __kvccmDestroy(ksocket_t *S, kvc_t *VC, const char *Expr, kgcred_t *U, bool Force,
                          const char *Auth)
{
  if (KVCUserHasAccess(VC, U) == FALSE)
    return __KVCCtlReply(S, __KVCCtlNoAccess, FAILURE);
  // Marked before KVCRemove runs, so that the removal already sees it as cancelled by the user.
  bmset(&VC->IFlags, kvcifUserCanceled);
  // The third argument is the reverse of Force: FALSE when force was asked for, TRUE otherwise.
  if (KVCRemove(&VC, FALSE, Force ? FALSE : TRUE, Auth) == FAILURE)
    return __KVCCtlReply(S, "ERROR:  failed to destroy VC\n", FAILURE);
  // A successful KVCRemove does not prove that the container is gone. It counts as destroyed when
  // the pointer was cleared or its name is no longer found; otherwise the reply says that
  // destruction is pending. The lookup goes by name, so VC itself is not followed here.
  if (VC == nullptr || KVCFind(Expr, nullptr) == FAILURE)
    return __KVCCtlReply(S, __KVCCtlF("VC '%s' destroyed\n", Expr), SUCCESS);
  return __KVCCtlReply(
      S, __KVCCtlF("VC '%s' pending destruction (waiting for sub-objects to be released)\n", Expr),
      SUCCESS);
}

// Checks and sets one attribute after the other and stops at the first that is refused. Those set
// before it keep their new values, and the reply then holds only the error.
static int __kvccmModify(ksocket_t *S, kvc_t *VC, kgcred_t *U,
                         const std::vector<kvcctlattr_t> &Attrs)
{
  if (KVCUserHasAccess(VC, U) == FALSE)
    return __KVCCtlReply(S, __KVCCtlNoAccess, FAILURE);
  for (const kvcctlattr_t &E : Attrs) {
    const int A = KUGetIndexCI(E.Name.c_str(), KVCAttr, FALSE, kvcaNONE);
    if (!__KVCCtlClauseSettable(A) && A != kvcaOwner)
      return __KVCCtlReply(S, __KVCCtlF("ERROR:  invalid attribute '%s'\n", E.Name.c_str()),
                           FAILURE);
    // General access is enough for the other attributes, but handing the container to someone else
    // needs the owner check.
    if (A == kvcaOwner && KVCCredIsOwner(VC, nullptr, U) == FALSE)
      return __KVCCtlReply(S, "ERROR:  only the owner can change ownership on a VC\n", FAILURE);
    if (A == kvcaFlags) {
      std::string Invalid;
      if (KUIVCCanSetFlags(E.Value.c_str(), &Invalid) == FALSE)
        return __KVCCtlReply(
            S, __KVCCtlF("ERROR:  cannot set %s (display flags only)\n", Invalid.c_str()), FAILURE);
    }
    if (A == kvcaACL) {
      std::string Unknown;
      if (!__KVCCtlACLNamesKnownCreds(E.Value.c_str(), Unknown))
        return __KVCCtlReply(S, __KVCCtlF("ERROR:  unknown %s\n", Unknown.c_str()), FAILURE);
    }
    if (A == kvcaThrottlePolicies && !__KVCCtlPlainLimits(E.Value))
      return __KVCCtlReply(
          S, __KVCCtlF("ERROR:  failed to modify attribute '%s'\n", E.Name.c_str()), FAILURE);
    int Mode = KUGetIndexCI(E.Op.c_str(), KObjOpType, FALSE, kNONE2);
    // A missing or unknown operation falls back to kSet, so a plain name and value replaces the
    // attribute.
    if (E.Op.empty() || Mode == kNONE2)
      Mode = kSet;
    std::string V = E.Value;
    if (KVCSetAttr(VC, static_cast<KVCAttrEnum>(A), reinterpret_cast<void **>(V.data()),
                   kdfString, static_cast<KObjectSetModeEnum>(Mode)) == FAILURE)
      return __KVCCtlReply(
          S, __KVCCtlF("ERROR:  failed to modify attribute '%s'\n", E.Name.c_str()), FAILURE);
  }
  return __KVCCtlReply(S, __KVCCtlF("VC '%s' successfully modified\n", VC->Name), SUCCESS);
}

// Leaves lookup, access and formatting to KVCShowVCs, which gets the requestor. Human output is
// added as text; XML output is parsed again and attached to S->SDE, which KUIVCCtl creates before
// it calls any of these handlers.
static int __kvccmQuery(ksocket_t *S, const char *Expr, kgcred_t *U, bool XML, bool FullXML)
{
  bmset(&S->Flags, ksftReadOnlyCommand);
  std::string Text;
  if (KVCShowVCs(&Text, Expr, U, XML ? kfmXML : kfmHuman, FullXML ? TRUE : FALSE) == FAILURE)
    return __KVCCtlReply(S, __KVCCtlF("ERROR:  VC '%s' not found\n", Expr), FAILURE);
  if (Text.empty())
    return __KVCCtlReply(S, XML ? "" : "no VCs found\n", SUCCESS);
  if (!XML)
    return __KVCCtlReply(S, Text, SUCCESS);
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Text.c_str()) == FAILURE || E == nullptr ||
      KXMLAddE(S->SDE, E) == FAILURE) {
    KXMLDestroyE(&E);
    return __KVCCtlReply(S, __KVCCtlF("ERROR:  VC '%s' not found\n", Expr), FAILURE);
  }
  return SUCCESS;
}

// Mirrors the add: a member that is not there gets an error line but the loop goes on and may
// still return SUCCESS, while an unsupported type or a failed removal ends it with the earlier
// removals kept.
static int __kvccmRemove(ksocket_t *S, kvc_t *VC, const char *Expr, kgcred_t *U,
                         const std::vector<kvcctlattr_t> &Attrs)
{
  if (KVCUserHasAccess(VC, U) == FALSE)
    return __KVCCtlReply(S, __KVCCtlNoAccess, FAILURE);
  std::string Reply;
  for (const kvcctlattr_t &A : Attrs) {
    const KXMLOTypeEnum OType = __KVCCtlMemberType(A.Name);
    if (OType == kxoNONE)
      return __KVCCtlReply(S, Reply + __KVCCtlF("ERROR:  type '%s' is not supported\n",
                                                A.Name.c_str()),
                           FAILURE);
    if (KVCHasObject(VC, A.Value.c_str(), OType) == FALSE) {
      Reply += __KVCCtlF("ERROR:  %s '%s' was not found in VC '%s'\n", KXO[OType],
                         A.Value.c_str(), Expr);
      continue;
    }
    if (KVCRemoveObjectByName(VC, A.Value.c_str(), OType) == FAILURE)
      return __KVCCtlReply(S, Reply + __KVCCtlF("ERROR:  failed to remove %s '%s'\n", KXO[OType],
                                                A.Value.c_str()),
                           FAILURE);
    Reply += __KVCCtlF("%s '%s' removed from VC '%s'\n", KXO[OType], A.Value.c_str(), Expr);
  }
  return __KVCCtlReply(S, Reply, SUCCESS);
}

static int __kvccmExecute(ksocket_t *S, kvc_t *VC, kgcred_t *U, KVCExecuteEnum Action,
                          const std::vector<kvcctlclause_t> &Clauses, bool XML)
{
  // Actions change the container and release holds: they need the same access as modify.
  if (KVCUserHasAccess(VC, U) == FALSE)
    return __KVCCtlReply(S, __KVCCtlNoAccess, FAILURE);
  std::string Reply;
  // Clauses are applied before the action runs, so the action works with the values they set.
  // Passing false for IsAdmin means that an owner clause is refused here even for administrators.
  // A refused clause does not prevent the action.
  for (const kvcctlclause_t &CL : Clauses)
    __KVCCtlApplyClause(VC, CL, false, Reply);
  std::string Msg;
  // The action's own result becomes the command's, and its message follows the clause warnings.
  const int RC = KVCExecuteAction(VC, Action, &Msg, XML ? kfmXML : kfmHuman);
  Reply += Msg;
  if (!Msg.empty() && Msg.back() != '\n')
    Reply += "\n";
  return __KVCCtlReply(S, Reply, RC);
}

// Turns one request into a command, a requestor, an expression, a clause list and an attribute
// list, then frees the parsed tree and dispatches to the matching handler. Each handler checks
// access or passes the requestor on.
int KUIVCCtl(ksocket_t *S, kbitmap_t *, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  KUISClear(S);
  S->WireProtocol = kwpS32;
  kxml_t *Own = nullptr;
  const kxml_t *RE = S->RDE;
  if (RE == nullptr) {
    const char *Text = (S->RBuffer != nullptr) ? S->RBuffer : "";
    const char *Lt = strchr(Text, '<');
    if (Lt == nullptr || KXMLFromString(&Own, Lt) == FAILURE || Own == nullptr) {
      KXMLDestroyE(&Own);
      std::string T = "ERROR:  corrupt command received\n";
      T += __KVCCtlF("ERROR:  invalid request received by command '%s'\n", Text);
      return __KVCCtlReply(S, T, FAILURE);
    }
    RE = Own;
  }
  char Action[64] = "";
  char FlagText[KMAX_LINE] = "";
  KXMLGetAttr(RE, "action", nullptr, Action, sizeof(Action));
  KXMLGetAttr(RE, "flags", nullptr, FlagText, sizeof(FlagText));
  // For errors raised while the parsed tree may still be alive. After the tree is destroyed below,
  // errors go straight to __KVCCtlReply.
  auto Fail = [&](const std::string &T) {
    KXMLDestroyE(&Own);
    return __KVCCtlReply(S, T, FAILURE);
  };
  // The position in KVCCtlCmds is used directly as the kvccm value, so the table has to keep the
  // order of that enum.
  int Cmd = KUGetIndexCI(Action, KVCCtlCmds, FALSE, kvccmNONE);
  KVCExecuteEnum ExecAction = kvceNONE;
  if (Cmd <= kvccmNONE || Cmd >= kvccmLAST) {
    // An action that is no subcommand is tried as the name of an execute action. It then runs as
    // kvccmExecute with that action, so a client can send the action's name by itself.
    const int X = KUGetIndexCI(Action, KVCExecute, FALSE, kvceNONE);
    if (X <= kvceNONE || X >= kvceLAST)
      return Fail(__KVCCtlF("ERROR:  invalid subcommand received (%s)\n", Action));
    Cmd = kvccmExecute;
    ExecAction = static_cast<KVCExecuteEnum>(X);
  }
  kbitmap_t CFlags;
  bmfromstring(FlagText, KClientMode, &CFlags, nullptr);
  const bool XML = bmisset(&CFlags, kcmXML) == TRUE;
  const bool Force = bmisset(&CFlags, kcmForce) == TRUE;
  const bool FullXML = strcasestr(FlagText, "fullXML") != nullptr;

  // The requestor is the connection's authenticated identity.
  kgcred_t *U = nullptr;
  // KUserAdd may add the requestor to the user table, which the thread-safe query avoids.
  if (Auth[0] == '\0' || KUserAdd(Auth, &U) == FAILURE || U == nullptr)
    return Fail("ERROR:  user not authorized to run this command\n");

  std::string Expr;
  std::vector<kvcctlclause_t> Clauses;
  {
    int Tok = -1;
    char Name[KMAX_LINE];
    char Value[KMAX_LINE];
    bool HaveExpr = false;
    while (KS3GetWhere(RE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
      // The first "name" clause becomes the expression. It is also kept in Clauses with all the
      // others, in the order received.
      if (!HaveExpr && strcmp(Name, "name") == 0) {
        Expr = Value;
        HaveExpr = true;
      }
      Clauses.push_back({Name, Value});
    }
  }
  // For create the expression is an optional description, so only the other commands insist on it.
  if (Cmd != kvccmCreate && Expr.empty())
    return Fail("ERROR:  no VC expression received\n");

  // The attribute list: the request's own name/value pair, then each "Set" child, at most 8,
  // ending at the first empty name. "args" and "option" drive nothing here.
  std::vector<kvcctlattr_t> Attrs;
  {
    kvcctlattr_t A;
    if (KXMLGetAttrKString(RE, "name", nullptr, A.Name) == SUCCESS && !A.Name.empty()) {
      KXMLGetAttrKString(RE, "value", nullptr, A.Value);
      Attrs.push_back(A);
    }
    int Tok = -1;
    kxml_t *C = nullptr;
    char Name[KMAX_LINE];
    std::string Value;
    // The request's own pair counts towards the limit: with it present, up to seven "Set" children
    // are read.
    while (Attrs.size() < 8 &&
           KS3GetSetKString(RE, &C, &Tok, Name, sizeof(Name), Value) == SUCCESS) {
      if (Name[0] == '\0')
        break;
      kvcctlattr_t B;
      B.Name = Name;
      B.Value = Value.substr(0, 4095);
      // C is the child just returned, so the operation belongs to this pair. If there is none,
      // B.Op stays empty and modify treats it as a plain set.
      KXMLGetAttrKString(C, "op", nullptr, B.Op);
      Attrs.push_back(B);
    }
  }
  KXMLDestroyE(&Own);

  const char *E = Expr.c_str();
  kvc_t *VC = nullptr;
  // Create has no container yet, and query passes its expression on unresolved. The other commands
  // need one existing container, so their handlers can rely on VC not being null.
  if (Cmd != kvccmCreate && Cmd != kvccmQuery && (KVCFind(E, &VC) == FAILURE || VC == nullptr))
    return __KVCCtlReply(S, __KVCCtlF("ERROR:  VC '%s' not found\n", E), FAILURE);
  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE)
    return __KVCCtlReply(S, "ERROR:    cannot create response\n", FAILURE);

  switch (Cmd) {
  case kvccmAdd: return __kvccmAdd(S, VC, E, U, Attrs);
  case kvccmCreate: return __kvccmCreate(S, E, U, Clauses);
  case kvccmDestroy: return __kvccmDestroy(S, VC, E, U, Force, Auth);
  case kvccmModify: return __kvccmModify(S, VC, U, Attrs);
  case kvccmQuery: return __kvccmQuery(S, E, U, XML, FullXML);
  case kvccmRemove: return __kvccmRemove(S, VC, E, U, Attrs);
  case kvccmExecute: return __kvccmExecute(S, VC, U, ExecAction, Clauses, XML);
  default: return __KVCCtlReply(S, "ERROR:  invalid subcommand received\n", FAILURE);
  }
}
