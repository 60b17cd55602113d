// Reservation creation by krsvctl "create": one reservation, or a group from transaction ids,
// built from profiles and the request's attributes, authorised and placed, with roll-back of
// a partly made group (KUIRsvCreate in include/KUIRsvCtl.h).
#include "KUIRsvCtl.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <strings.h>
#include <syslog.h>

#include "KACL.h"
#include "KCP.h"
#include "KCred.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KObjectEvent.h"
#include "KPar.h"
#include "KRsv.h"
#include "KRsvAttr.h"
#include "KRsvConfigure.h"
#include "KRsvEvent.h"
#include "KRsvGroup.h"
#include "KRsvJoin.h"
#include "KRsvNL.h"
#include "KRsvProfile.h"
#include "KRsvSysJob.h"
#include "KRsvTable.h"
#include "KRsvTrans.h"
#include "KS3.h"
#include "KSRTable.h"
#include "KString.h"
#include "KSysAction.h"
#include "KUMem.h"
#include "KTrans.h"
#include "KTrig.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KURE.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KUIAuthorize.h"
#include "KUser.h"
#include "KUStr.h"
#include "KVCDir.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KXML.h"
#include "KNL.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KUKeyword.h"

namespace {

// Creates one reservation, or one for each transaction id, from a parsed request. KUIRsvCreate
// gathers the Set items, ids and profiles first; then, for each index, it fills a scratch krsv_t,
// checks authority and has KRsvConfigure produce the real reservation. The scratch record is freed
// on each way out of a round. Placed reservations collect in Made, so that a failure later in a
// group can destroy them through KUIRCRRollBack. Containers made for transactions are remembered
// across rounds, which lets members of a group share them.
constexpr int KUIRCR_MAX = 32;           // reservations, TIDs and profiles of one request
constexpr int KUIRCR_VALUE_SIZE = 65536; // longest attribute value, terminator included
// Stands for "without end", both as an end time and as a duration. A duration of this value
// becomes the end itself and is not added to the start.
constexpr long KUIRCR_NO_END = 2140000000L;

// The reply buffer, written with a bounded cursor.
struct kuircrbuf_t {
  // The caller's memory, not owned. It must hold a terminated string before Add is used, which is
  // why KUIRsvCreate calls Clear first.
  char *Buf;
  int Size;
  void Clear()
  {
    if (Size > 0)
      Buf[0] = '\0';
  }
  void Add(const char *Format, ...) __attribute__((format(printf, 2, 3)))
  {
    // The write position is found afresh from the terminator, so Clear and Add share no counter. A
    // full buffer drops further text silently, and a text that fits in part is cut with its
    // terminator kept.
    const size_t Used = strnlen(Buf, static_cast<size_t>(Size));
    if (Used + 1 >= static_cast<size_t>(Size))
      return;
    va_list Ap;
    va_start(Ap, Format);
    vsnprintf(Buf + Used, static_cast<size_t>(Size) - Used, Format, Ap);
    va_end(Ap);
  }
};

// One Set item. Items stay in request order with duplicates kept, because each round of the
// creation loop walks them again.
struct kuircrset_t {
  std::string Name, Value;
};

// Destroys the reservations made so far by this request, reporting each.
void KUIRCRRollBack(std::vector<krsv_t *> &Made, kuircrbuf_t &Out, bool Group)
{
  // A single reservation has no earlier members to undo, so the reply gets no roll-back lines.
  if (!Group)
    return;
  for (krsv_t *R : Made) {
    // The name has to be read before the reservation is destroyed.
    Out.Add("          reservation %s destroyed\n", R->Name);
    // KRsvDestroy takes the address of a pointer; the copy keeps it away from the vector's own
    // entry.
    krsv_t *D = R;
    KRsvDestroy(&D, TRUE);
  }
  Made.clear();
  Out.Add("          all partial reservations destroyed\n");
}

// TRUE when C may appear in a node name of a plain host list. Every other character (regular
// expression syntax, range brackets, a "x:" or "class:" prefix, "TASKS==") makes a pattern.
bool KUIRCRIsNameChar(char C)
{
  // The cast matters because isalnum is undefined for negative values, which a plain char above
  // 127 can give.
  return isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '_' || C == '.';
}

// A host expression made only of node names separated by commas or blanks names exactly those
// nodes. The default search order would read it as an unanchored regular expression, so that
// "n1,n2" also took n10 to n19 and any such node reported later. Such a list is rewritten in
// place to the exact form "l:n1,n2". A name that no node has (case aside) is refused, as the
// pattern it would be read as takes more than was named: patterns are written as patterns
// ("x:^n1", "r:n[1-4]"). Other expressions, "ALL" and "GLOBAL" lists, and search orders that
// already read names exactly or as ranges, are kept as given. FAILURE with the refused name
// in Bad; H is unchanged then.
int KUIRCRExactHostList(std::string &H, std::string &Bad)
{
  Bad.clear();
  const KOExpSearchOrderEnum O = KSched.OESearchOrder;
  if (O == koesoNONE || O == koesoExact || O == koesoRange)
    return SUCCESS;
  std::vector<std::string> Names;
  std::string Tok;
  // Runs one step past the end and treats that step as a comma, so the last name is stored as
  // well. Empty pieces are dropped: "n1, n2" gives n1 and n2.
  for (size_t I = 0; I <= H.size(); I++) {
    const char C = (I < H.size()) ? H[I] : ',';
    if (C == ',' || C == ' ' || C == '\t' || C == '\n') {
      if (!Tok.empty())
        Names.push_back(Tok);
      Tok.clear();
    } else if (!KUIRCRIsNameChar(C)) {
      return SUCCESS; // a pattern
    } else {
      Tok.push_back(C);
    }
  }
  if (Names.empty())
    return SUCCESS;
  // One such word anywhere in the list leaves the whole expression as given. "ALL" matches in any
  // case, "GLOBAL" in capitals only.
  for (const std::string &N : Names)
    if (strcasecmp(N.c_str(), "ALL") == 0 || strcmp(N.c_str(), "GLOBAL") == 0)
      return SUCCESS;
  std::string Exact = "l:";
  // Names are looked up one at a time so that the reply can say which one is missing.
  for (const std::string &N : Names) {
    karray_t List;
    KUArrayListCreate(&List, sizeof(knode_t *), 4);
    const std::string One = "l:" + N;
    KUREToList(One.c_str(), kxoNode, nullptr, &List, FALSE, nullptr, 0);
    // The count is taken before the list is freed.
    const int Found = List.NumItems;
    KUArrayListFree(&List);
    if (Found == 0) {
      Bad = N;
      return FAILURE;
    }
    // A size above 2 means that a name already follows the "l:" prefix; "n1 n2" thus becomes
    // "l:n1,n2".
    if (Exact.size() > 2)
      Exact.push_back(',');
    Exact += N;
  }
  // Assigned after the last lookup, so a refused list leaves H untouched.
  H = Exact;
  return SUCCESS;
}

// Frees a scratch record and its memory.
void KUIRCRFreeTemp(krsv_t *&R)
{
  if (R == nullptr)
    return;
  // The record comes from new, so it needs both steps: KRsvDestroy for its contents, then delete
  // for the record. R itself keeps the address for the delete whatever KRsvDestroy does to D, and
  // is nulled for the caller at the end.
  krsv_t *D = R;
  KRsvDestroy(&D, FALSE);
  delete R;
  R = nullptr;
}

// A container for a transaction's reservations: "DESTROYWHENEMPTY" and "DESTROYOBJECTS",
// owned by Owner ("USER:<name>", skipped when empty). Null when it cannot be made.
static kvc_t *__KUIRCRMakeVC(const char *Description, const std::string &Owner)
{
  kvc_t *VC = nullptr;
  if (KVCDirAllocate(&VC, Description, nullptr) == FAILURE || VC == nullptr)
    return nullptr;
  std::string Flags = "DESTROYWHENEMPTY,DESTROYOBJECTS";
  // The attribute writer takes the text through a non-const pointer, hence the local strings
  // instead of literals.
  KVCDirSetAttr(VC, kvcaFlags, reinterpret_cast<void **>(Flags.data()), kdfString, kSet);
  if (!Owner.empty()) {
    std::string O = Owner;
    KVCDirSetAttr(VC, kvcaOwner, reinterpret_cast<void **>(O.data()), kdfString, kSet);
  }
  return VC;
}

// Files R in the containers transaction Tr describes (its description chain and master),
// making each once per request (MadeVCs, MasterVC).
static void __KUIRCRJoinTransVCs(krsv_t *R, const ktrans_t *Tr,
                                 std::vector<std::pair<std::string, kvc_t *>> &MadeVCs,
                                 kvc_t *&MasterVC)
{
  const char *Desc = Tr->Val[ktransaVCDescription];
  const char *Master = Tr->Val[ktransaVCMaster];
  const bool HasMaster = Master != nullptr && Master[0] != '\0';
  const std::string OwnerText = (Tr->Requestor != nullptr && Tr->Requestor[0] != '\0')
                                    ? std::string("USER:") + Tr->Requestor
                                    : "";
  // Makes the master on first need and reuses it in later rounds. The result is null when the
  // transaction names none or it could not be made, so callers test it.
  auto GetMaster = [&]() {
    if (MasterVC == nullptr && HasMaster)
      MasterVC = __KUIRCRMakeVC(Master, OwnerText);
    return MasterVC;
  };
  // Without a description the reservation goes straight into the master, if there is one.
  if (Desc == nullptr || Desc[0] == '\0') {
    if (kvc_t *M = GetMaster())
      KVCDirAddObject(M, R, kxoRsv);
    return;
  }
  // A ":"-separated chain of descriptions, outermost first; each container lies inside the
  // one before it, the reservation in the last.
  kvc_t *Prev = nullptr, *First = nullptr;
  std::string Chain = Desc;
  // For "a:b", b is put inside a, the reservation in b, and a in the master. Pos ends at 4, past
  // the size of 3, which stops the loop. Empty pieces are skipped, so "a::b" gives the same chain.
  size_t Pos = 0;
  while (Pos <= Chain.size()) {
    size_t End = Chain.find(':', Pos);
    if (End == std::string::npos)
      End = Chain.size();
    const std::string D = Chain.substr(Pos, End - Pos);
    Pos = End + 1;
    if (D.empty())
      continue;
    kvc_t *VC = nullptr;
    // Containers are matched by description alone, so reservations of one request with the same
    // text share one.
    for (const auto &E : MadeVCs)
      if (E.first == D)
        VC = E.second;
    if (VC == nullptr) {
      VC = __KUIRCRMakeVC(D.c_str(), OwnerText);
      // A container that cannot be made is left out, and the next piece goes into the last one
      // that exists.
      if (VC == nullptr)
        continue;
      MadeVCs.emplace_back(D, VC);
    }
    if (Prev != nullptr)
      KVCDirAddObject(Prev, VC, kxoxVC);
    if (First == nullptr)
      First = VC;
    Prev = VC;
  }
  if (Prev != nullptr)
    KVCDirAddObject(Prev, R, kxoRsv);
  // Only the outermost container joins the master; the inner ones come with it.
  if (First != nullptr)
    if (kvc_t *M = GetMaster())
      KVCDirAddObject(M, First, kxoxVC);
}

// Passes on the attribute writer's status, which callers test where a bad value must stop the
// request.
int KUIRCRSetText(krsv_t *R, KRsvAttrEnum A, const char *Value, KObjectSetModeEnum Op,
                  const char *Auth)
{
  // The value's own address stands for the value (the attribute writer's convention).
  return KRsvSetAttrFromRequest(R, A, reinterpret_cast<void **>(const_cast<char *>(Value)),
                                kdfString, Op, Auth);
}

} // namespace

// Whether Text is a duration: INFINITY, "<N>days", or up to four ':'-separated fields of
// digits ([[[days:]hours:]minutes:]seconds), with an optional leading '+'.
static bool __KUIRCRIsDuration(const char *Text)
{
  if (Text == nullptr)
    return false;
  if (strcmp(Text, "INFINITY") == 0)
    return true;
  // The sign is skipped for digits only; "+INFINITY" is not accepted.
  const char *P = (Text[0] == '+') ? Text + 1 : Text;
  const char *D = P;
  while (isdigit(static_cast<unsigned char>(*D)))
    D++;
  // Needs at least one digit: "10days" passes and "days" does not.
  if (D > P && strcmp(D, "days") == 0)
    return true;
  // Each field needs a digit, so "5:" and "1::2" fail at the empty field. "1:00:00:00" has the
  // four allowed fields; a fifth makes ++Fields exceed 4.
  int Fields = 0;
  while (true) {
    const char *F = P;
    while (isdigit(static_cast<unsigned char>(*P)))
      P++;
    if (P == F || ++Fields > 4)
      return false;
    if (*P == '\0')
      return true;
    // Steps past the colon as it tests it, so the next round starts on the following field.
    if (*P++ != ':')
      return false;
  }
}

// Leaves the reply in Buf and appends each placed reservation to RList, which may be null. RList
// is to be read on SUCCESS only, since a failing group destroys members already appended. A
// CheckAuth other than TRUE skips the authority check, and AllowTrig lets a requestor who is not
// an administrator keep triggers.
int KUIRsvCreate(kxml_t *RE, const char *Auth, char *Buf, int BufSize, kbool_t CheckAuth,
                 kbool_t AllowTrig, std::vector<krsv_t *> *RList)
{
  if (RE == nullptr || Buf == nullptr || BufSize <= 0)
    return FAILURE;
  kuircrbuf_t Out{Buf, BufSize};
  Out.Clear();
  if (Auth == nullptr)
    Auth = "";
  if (KSched.Mode == ksmSlave) {
    Out.Add("ERROR:  reservations cannot be created on slave cluster - re-issue command on "
            "master\n");
    return FAILURE;
  }

  // First pass: every Set child, the resource text and the profile list.
  std::vector<kuircrset_t> Sets;
  std::string ResText, ProfText;
  {
    char Name[KMAX_NAME];
    std::string Value;
    kxml_t *CE = nullptr;
    int CTok = -1;
    while (KS3GetSetKString(RE, &CE, &CTok, Name, sizeof(Name), Value) == SUCCESS) {
      // The longest value accepted is 65534 characters; a longer one is refused here instead of
      // being cut.
      if (Value.size() >= KUIRCR_VALUE_SIZE - 1) {
        Out.Add("ERROR:    value specified for attribute %s is too long - max length=%d\n", Name,
                KUIRCR_VALUE_SIZE);
        return FAILURE;
      }
      // Picked out early because the ids and profiles decide how many rounds the main loop makes
      // and what each starts from. The items also stay in Sets for the later pass.
      if (strcmp(Name, "Resources") == 0)
        ResText = Value;
      else if (strcmp(Name, "Profile") == 0)
        ProfText = Value.substr(0, KMAX_LINE - 1);
      Sets.push_back({Name, Value});
    }
  }

  // Transaction ids: the resource text begins with a digit.
  std::vector<int> TIDs;
  bool ResourcesOnly = false, AnyPlaceholder = false;
  if (!ResText.empty() && isdigit(static_cast<unsigned char>(ResText[0]))) {
    std::string Copy(ResText);
    char *Save = nullptr;
    int Tokens = 0;
    // "12,15:resources" yields ids 12 and 15, and the suffix on either one sets ResourcesOnly for
    // the whole request. Skipped tokens still count towards the limit of 32.
    for (char *Tok = KUStrTok(Copy.data(), ",", &Save); Tok != nullptr && Tokens < KUIRCR_MAX;
         Tok = KUStrTok(nullptr, ",", &Save), Tokens++) {
      if (!isdigit(static_cast<unsigned char>(Tok[0])))
        continue;
      char *End = nullptr;
      const long V = strtol(Tok, &End, 10);
      // The upper bound keeps the value within int for the cast below.
      if (V <= 0 || V > 1000000000L)
        continue;
      if (strcasecmp(End, ":resources") == 0)
        ResourcesOnly = true;
      TIDs.push_back(static_cast<int>(V));
    }
    ktrans_t *T = nullptr;
    // Only the first id is asked for dependents, and they join the list as further members of the
    // group. Here an overflow is refused, whereas surplus ids in the text above are just not read.
    if (!TIDs.empty() && KTransFind(TIDs[0], Auth, &T) == SUCCESS && T != nullptr &&
        T->Val[ktransaDependentTIDList] != nullptr) {
      std::string Dep(T->Val[ktransaDependentTIDList]);
      char *DSave = nullptr;
      for (char *Tok = KUStrTok(Dep.data(), ",", &DSave); Tok != nullptr;
           Tok = KUStrTok(nullptr, ",", &DSave)) {
        if (TIDs.size() >= KUIRCR_MAX) {
          Out.Add("ERROR:    too many reservations per group (Max = %d)\n", KUIRCR_MAX);
          return FAILURE;
        }
        const long V = strtol(Tok, nullptr, 10);
        if (V > 0 && V <= 1000000000L)
          TIDs.push_back(static_cast<int>(V));
      }
    }
    // Every id is checked before anything is created, so an expired one needs no roll-back.
    for (int TID : TIDs) {
      kbool_t IsPH = FALSE;
      if (KTransIsValid(TID, &IsPH) == FALSE) {
        Out.Add("ERROR:   TID '%d' is no longer valid, please query for available resources\n",
                TID);
        return FAILURE;
      }
      if (IsPH == TRUE)
        AnyPlaceholder = true;
    }
  }
  // Without ids there is still one round, run with a TID of -1.
  const int Count = TIDs.empty() ? 1 : static_cast<int>(TIDs.size());
  const bool Group = Count > 1;

  std::vector<std::string> Profiles;
  {
    std::string Copy(ProfText);
    char *Save = nullptr;
    // Profiles pair with reservations by position: the second profile serves the second id. Rounds
    // beyond the list have no profile, and surplus profiles are not used.
    for (char *Tok = KUStrTok(Copy.data(), ",", &Save); Tok != nullptr;
         Tok = KUStrTok(nullptr, ",", &Save))
      Profiles.emplace_back(Tok);
  }

  kgcred_t *U = nullptr;
  KUserAdd(Auth, &U); // the authenticated requestor's own record
  std::vector<krsv_t *> Made;
  // Containers this request made for transactions: description -> container; the master.
  std::vector<std::pair<std::string, kvc_t *>> MadeVCs;
  kvc_t *MasterVC = nullptr;
  // Group name taken from the first round and given to the later ones.
  std::string FirstGroup;

  for (int Index = 0; Index < Count; Index++) {
    const int TID = TIDs.empty() ? -1 : TIDs[static_cast<size_t>(Index)];
    krsv_t *Prof = nullptr;
    if (static_cast<size_t>(Index) < Profiles.size()) {
      const char *PName = Profiles[static_cast<size_t>(Index)].c_str();
      if (KRsvProfileFind(PName, &Prof) == FAILURE || Prof == nullptr) {
        KLOGEVENT(KWM_LOCATE_RSVPROFILE_FAIL, PName);
        // Removes the "created" notes of earlier rounds, so that the reply starts with the error
        // and the roll-back lines follow it.
        Out.Clear();
        Out.Add("ERROR:    cannot locate RSVPROFILE '%s'\n", PName);
        KUIRCRRollBack(Made, Out, Group);
        return FAILURE;
      }
    }
    // A scratch record: profile and attributes are written here, so a refusal before placement has
    // just this record to free in its own round.
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, "create_rsv", sizeof(R->Name));
    R->Type = krtUser;
    R->DRes.Procs = -1;
    bmset(&R->IFlags, krifTemporaryRsv);
    R->U = U;
    if (Prof != nullptr) {
      // Comes before the attribute pass, so that the request's own values are applied on top of
      // the profile.
      KUIRsvInitialize(R, Prof, ResourcesOnly ? TRUE : FALSE);
      if (ResourcesOnly)
        bmset(&R->Flags, krfApplyProfResources);
      if (R->T != nullptr)
        for (int I = 0; I < R->T->NumItems; I++) {
          ktrig_t *Tr = static_cast<ktrig_t *>(KUArrayListGetPtr(R->T, I));
          if (Tr != nullptr && KTrigIsReal(Tr) == TRUE)
            bmunset(&Tr->SFlags, ktfGlobalTrig);
        }
    }

    bool BestEffort = false, Placeholder = false, Error = false;
    // Read ahead of the main pass because items that come before "flags" in the request already
    // depend on these two. Any value that contains the word counts, in any case.
    for (const kuircrset_t &S : Sets)
      if (strcasecmp(S.Name.c_str(), "flags") == 0) {
        if (strcasestr(S.Value.c_str(), "besteffort") != nullptr)
          BestEffort = true;
        if (strcasestr(S.Value.c_str(), "placeholder") != nullptr)
          Placeholder = true;
      }

    std::string UserName, ChargeAcct, StartText, EndText, GroupName;
    long Duration = -1;
    for (const kuircrset_t &S : Sets) {
      const int AI = KUGetIndexCI(S.Name.c_str(), KRsvAttr, FALSE, 0);
      const char *V = S.Value.c_str();
      const KRsvAttrEnum A = static_cast<KRsvAttrEnum>(AI);
      switch (A) {
      case kraNONE:
        break; // unknown names are ignored
      case kraAAccount:
      case kraAGroup:
      case kraAQOS:
        if (!Placeholder)
          KUIRCRSetText(R, A, V, kSet, Auth);
        break;
      case kraAUser:
        // Held back until the authority check: an administrator's choice of user is honoured,
        // while anyone else gets their own name.
        if (!Placeholder)
          UserName = S.Value.substr(0, KMAX_NAME - 1);
        break;
      case kraCharge:
        ChargeAcct = S.Value.substr(0, KMAX_NAME - 1);
        break;
      case kraDuration:
        Duration = __KUIRCRIsDuration(V) ? KUTimeFromString(V) : -1;
        // A negative duration would read as none given (a reservation without an end); a
        // text that is no duration ("1:00:00:00:00" once read as a day) is refused alike.
        if (Duration < 0) {
          Out.Add("ERROR:    cannot create requested reservation - invalid duration '%s'\n", V);
          KUIRCRFreeTemp(R);
          KUIRCRRollBack(Made, Out, Group);
          return FAILURE;
        }
        break;
      case kraEndTime:
        // Times are converted after the pass, because a transaction's resources may supply them
        // too. Of an explicit time and the transaction's, the one later in the request wins.
        EndText = S.Value.substr(0, KMAX_LINE - 1);
        break;
      case kraExcludeRsv:
        if (KUIRCRSetText(R, A, V, kAdd, Auth) == FAILURE) {
          Out.Add("ERROR:    cannot create requested reservation - no jobs listed to "
                  "exclude(%s)\n", S.Name.c_str());
          KUIRCRFreeTemp(R);
          KUIRCRRollBack(Made, Out, Group);
          return FAILURE;
        }
        break;
      case kraFlags:
        KUIRCRSetText(R, A, V, kAdd, Auth);
        // Set explicitly, in addition to whatever the attribute writer took from the text.
        if (Placeholder)
          bmset(&R->Flags, krfPlaceholder);
        break;
      case kraGlobalID: {
        krsv_t *Old = nullptr;
        // A reservation with this global id already exists, so the request is answered as if it
        // had just been created. This keeps a repeated request from making a second one, and it
        // ends the whole call, not just this round.
        if (KRsvFind(V, &Old, kraGlobalID) == SUCCESS && Old != nullptr) {
          Out.Add("NOTE:  reservation %s created\n", V);
          KUIRCRFreeTemp(R);
          return SUCCESS;
        }
        KUIRCRSetText(R, A, V, kSet, Auth);
        break;
      }
      case kraHostExp: {
        std::string H(S.Value);
        // Changes the first lower-case "tasks", so "tasks==4" becomes "TASKS==4". Its '=' then
        // makes the list check leave it alone, and the test below does not count it as a host
        // expression given by the user.
        const size_t P = H.find("tasks");
        if (P != std::string::npos)
          H.replace(P, 5, "TASKS");
        std::string Bad;
        if (KUIRCRExactHostList(H, Bad) == FAILURE) {
          Out.Add("ERROR:    cannot create requested reservation - no node is named '%s' (write "
                  "a pattern as x:REGEX, e.g. x:^%s, or a range as r:NAME[LOW-HIGH])\n",
                  Bad.c_str(), Bad.c_str());
          KUIRCRFreeTemp(R);
          KUIRCRRollBack(Made, Out, Group);
          return FAILURE;
        }
        KUIRCRSetText(R, A, H.c_str(), kSet, Auth);
        if (strncasecmp(H.c_str(), "TASKS==", 7) != 0)
          R->HostExpIsSpecified = TRUE;
        break;
      }
      case kraPartition:
        if (KUIRCRSetText(R, A, V, kSet, Auth) == FAILURE) {
          Out.Add("ERROR:    error processing partition '%s'\n", V);
          KUIRCRFreeTemp(R);
          KUIRCRRollBack(Made, Out, Group);
          return FAILURE;
        }
        break;
      case kraProfile:
        break;
      case kraReqArch:
      case kraReqMemory:
      case kraReqOS:
        KUIRCRSetText(R, A, V, kVerify, Auth);
        break;
      case kraReqFeatureList:
        if (KUIRCRSetText(R, A, V, kVerify, Auth) == FAILURE) {
          if (Group)
            Out.Add("requested feature '%s' does not exist (index = %d)\n", V, Index);
          else
            Out.Add("requested feature '%s' does not exist\n", V);
          Error = true;
        }
        break;
      case kraReqVC: {
        // The reservation joins a container the requestor may use; it is not being deleted.
        kvc_t *VC = nullptr;
        // Stays true unless all three tests pass, so the refused cases share one clean-up.
        bool Refused = true;
        if (KVCDirFind(V, &VC) == FAILURE || VC == nullptr)
          Out.Add("ERROR:    requested VC '%s' does not exist\n", V);
        else if (KVCDirUserHasAccess(VC, U) == FALSE)
          Out.Add("ERROR:    user '%s' does not have access to VC '%s'\n", Auth, V);
        else if (bmisset(&VC->Flags, kvcfDeleting))
          Out.Add("ERROR:    VC '%s' is currently being deleted\n", V);
        else
          Refused = false;
        if (Refused) {
          KUIRCRFreeTemp(R);
          KUIRCRRollBack(Made, Out, Group);
          return FAILURE;
        }
        // This adds the scratch record; the placed reservation joins the same containers later,
        // through R->ParentVCs.
        KVCDirAddObject(VC, R, kxoRsv);
        break;
      }
      case kraResources:
        if (TID > 0) {
          int T = TID;
          // In this branch the value is the address of an int, not a text, which is why it does
          // not go through KUIRCRSetText.
          KRsvSetAttrFromRequest(R, kraResources, reinterpret_cast<void **>(&T), kdfInt, kSet,
                                 Auth);
          bmset(&R->Flags, krfIgnState);
          // The times found in the record after that call are turned into text, so they take the
          // same path as times given in the request. An end of zero or less counts as not given.
          StartText = std::to_string(R->StartTime);
          if (R->EndTime > 0)
            EndText = std::to_string(R->EndTime);
          ktrans_t *Tr = nullptr;
          if (!Placeholder && KTransFind(TID, Auth, &Tr) == SUCCESS && Tr != nullptr)
            __KUIRCRJoinTransVCs(R, Tr, MadeVCs, MasterVC);
          if (Placeholder)
            bmset(&R->Flags, krfPlaceholder);
        } else {
          std::string Res(S.Value);
          // Raises the first lower-case occurrence of each word: "procs=2,mem=512" becomes
          // "PROCS=2,MEM=512".
          for (const char *W : {"node", "procs", "swap", "mem", "disk"}) {
            std::string Up(W);
            for (char &Ch : Up)
              Ch = static_cast<char>(toupper(static_cast<unsigned char>(Ch)));
            const size_t P = Res.find(W);
            if (P != std::string::npos)
              Res.replace(P, strlen(W), Up);
          }
          if (KUIRCRSetText(R, A, Res.c_str(), kSet, Auth) == FAILURE) {
            Out.Add("ERROR:    cannot set attribute '%s' to '%s'\n", S.Name.c_str(), V);
            Error = true;
          }
        }
        break;
      case kraRsvAccessList:
      case kraVMUsagePolicy:
        KUIRCRSetText(R, A, V, kSet, Auth);
        break;
      case kraRsvGroup:
        GroupName = S.Value.substr(0, KMAX_LINE - 1);
        break;
      case kraStartTime:
        StartText = S.Value.substr(0, KMAX_LINE - 1);
        break;
      case kraReqTaskCount:
        KUIRCRSetText(R, A, V, kSet, Auth);
        // A minimum task count makes a smaller allocation acceptable; without one, krfReqFull is
        // set.
        if (R->MinReqTC > 0)
          BestEffort = true;
        else
          bmset(&R->Flags, krfReqFull);
        break;
      default:
        if (KUIRCRSetText(R, A, V, kAdd, Auth) == FAILURE) {
          Out.Add("ERROR:    cannot set attribute '%s' to '%s'\n", S.Name.c_str(), V);
          Error = true;
        }
        break;
      }
    }

    // Applied after the pass, so the last group name in the request is the one used.
    if (!GroupName.empty())
      KUIRCRSetText(R, kraRsvGroup, GroupName.c_str(), kSet, Auth);
    // -1 means not given; both values are tested for that further down.
    long Start = -1, End = -1;
    if (!StartText.empty() && KUStringToE(StartText.c_str(), &Start, TRUE) == FAILURE) {
      if (Group)
        Out.Add("ERROR:    invalid starttime specification (index = %d)\n", Index);
      else
        Out.Add("ERROR:    invalid starttime specification\n");
      Error = true;
    }
    if (!EndText.empty() && KUStringToE(EndText.c_str(), &End, TRUE) == FAILURE) {
      if (Group)
        Out.Add("ERROR:    invalid endtime specification (index = %d)\n", Index);
      else
        Out.Add("ERROR:    invalid endtime specification\n");
      Error = true;
    }
    // Bad attributes and times only set Error, so one reply can list several of them before the
    // request is given up here.
    if (Error) {
      KUIRCRFreeTemp(R);
      KUIRCRRollBack(Made, Out, Group);
      return FAILURE;
    }
    // A request that gives features but neither hosts nor a task count is read as covering all
    // nodes, so the host expression becomes "ALL".
    if (!bmisclear(&R->ReqFBM) && R->HostExp == nullptr && R->ReqTC <= 0)
      KUIRCRSetText(R, kraHostExp, "ALL", kSet, Auth);
    if (KSched.ForceRsvSubType == TRUE && R->SubType == krsubNONE) {
      Out.Add("rsv subtype not specified/valid\n");
      KUIRCRFreeTemp(R);
      KUIRCRRollBack(Made, Out, Group);
      return FAILURE;
    }

    // Starts as TRUE and stays so when the check is skipped; such a call is handled as an
    // administrator's.
    kbool_t IsAdmin = TRUE;
    if (CheckAuth == TRUE &&
        KUICheckAuthorization(R->U, nullptr, R, kxoRsv, kcsKRsvCtl, krcmCreate, &IsAdmin,
                              nullptr, 0) == FALSE) {
      Out.Add("user '%s' does not have access to reservation creation\n", Auth);
      KUIRCRFreeTemp(R);
      KUIRCRRollBack(Made, Out, Group);
      return FAILURE;
    }
    // Drops triggers, including those from the profile, for a placeholder and for a requestor who
    // is neither an administrator nor allowed them.
    if ((IsAdmin == FALSE && AllowTrig == FALSE) || Placeholder) {
      if (R->T != nullptr) {
        KTListDirClearObject(R->T, FALSE);
        KTListDirDestroy(&R->T);
      }
    }
    if (IsAdmin == TRUE) {
      if (!UserName.empty())
        KUIRCRSetText(R, kraAUser, UserName.c_str(), kSet, Auth);
    } else {
      // For anyone but an administrator the user is set to the requestor, whatever the request
      // named, and the access list gets an entry for that user.
      bmset(&R->Flags, krfExcludeAll);
      KUIRCRSetText(R, kraAUser, Auth, kSet, Auth);
      KACLSet(&R->ACL, kaUser, Auth, kcmpSEQ, 1, nullptr, FALSE);
    }
    if (!ChargeAcct.empty())
      KUIRCRSetText(R, kraCharge, ChargeAcct.c_str(), kSet, Auth);
    if (IsAdmin == FALSE) {
      kgcred_t *G = nullptr;
      KUserGetCreds(R->U, &G, nullptr, nullptr, nullptr);
      // Account access is checked for requestors who are not administrators, and just when R->A is
      // set.
      if (R->A != nullptr && KCredCheckAcctAccess(R->U, G, R->A) == FALSE) {
        Out.Add("user '%s' does not have access to reservation credentials\n", Auth);
        KUIRCRFreeTemp(R);
        KUIRCRRollBack(Made, Out, Group);
        return FAILURE;
      }
      bmset(&R->Flags, krfPRsv);
    }

    const long Now = KSched.Time;
    bool InPast = false, Adjusted = false;
    if (Start < 0)
      Start = Now;
    if (Start < Now) {
      InPast = true;
      // Shortens the duration by the time already gone, which keeps the intended end. With now
      // 1000, start 900 and duration 300, the duration becomes 200 and the end stays 1200. A
      // duration already used up is kept whole: 50 instead of 300 gives an end of 1050.
      if (Duration > 0 && Now - Start < Duration) {
        Duration -= Now - Start;
        Adjusted = true;
      }
      Start = Now;
    }
    char EMsg[KMAX_LINE] = "";
    KRsvSetTimeframe(R, kraStartTime, kSet, Start, EMsg);
    // An end given in the request wins over a duration. Otherwise the end is the start plus the
    // duration, with a fixed long span when none was given.
    if (End < 0) {
      if (Duration == KUIRCR_NO_END)
        End = KUIRCR_NO_END;
      else if (Duration < 0)
        End = Start + 200000000L;
      else
        End = Start + Duration;
    }
    KRsvSetTimeframe(R, kraEndTime, kSet, End, EMsg);

    // Stays null on the deadline path, which is how the code below tells the two paths apart.
    krsv_t *New = nullptr;
    int RC = SUCCESS;
    if (bmisset(&R->Flags, krfDeadline) == TRUE) {
      // Without a duration, the span between start and end is used.
      if (KRsvCreateDeadlineRsv(R, (Duration > 0) ? Duration : End - Start, End, EMsg) ==
          FAILURE) {
        Out.Add("failure when attempting to schedule deadline reservation: '%s'\n", EMsg);
        KUIRCRFreeTemp(R);
        KUIRCRRollBack(Made, Out, Group);
        return FAILURE;
      }
    } else {
      RC = KRsvConfigure(nullptr, R, 0, EMsg, &New, (IsAdmin == TRUE) ? FALSE : TRUE, FALSE);
      if (RC == SUCCESS && New != nullptr && R->ReqTC > 0) {
        // With ReqTC 8 and MinReqTC 4, best effort accepts 4 tasks and refuses 3; otherwise all 8
        // are needed. Best effort without a minimum accepts any count.
        const bool Short = BestEffort ? (R->MinReqTC > 0 && New->AllocTC < R->MinReqTC)
                                      : (New->AllocTC < R->ReqTC);
        if (Short) {
          // Written before the reservation is destroyed, because it reads New->AllocTC.
          snprintf(EMsg, sizeof(EMsg), "insufficient resources available (%d available)",
                   New->AllocTC);
          KRsvDestroy(&New, TRUE);
          RC = FAILURE;
        }
      }
      std::string Why;
      // Runs on a reservation that passed the count test, and is skipped when krfIgnRsv is set.
      // The reason is copied to EMsg for the shared failure reply.
      if (RC == SUCCESS && New != nullptr && bmisset(&New->Flags, krfIgnRsv) == FALSE &&
          KRsvTakesReservedProcs(New, nullptr, Why)) {
        KUStrCpy(EMsg, Why.c_str(), sizeof(EMsg));
        KRsvDestroy(&New, TRUE);
        RC = FAILURE;
      }
      // Success without a reservation would otherwise be taken for the deadline path below.
      if (RC == SUCCESS && New == nullptr)
        RC = FAILURE;
    }
    if (RC == FAILURE) {
      KUIRCRFreeTemp(R);
      KLOGEVENT(KWM_CREATE_RESERVATION_FAIL, EMsg);
      // The reply starts over with the error. A reason of several lines goes on lines of its own,
      // and a cluster without processors gets a plainer text than the scheduler's reason.
      Out.Clear();
      if (strchr(EMsg, '\n') != nullptr)
        Out.Add("ERROR:    cannot create requested reservation - could not allocate requested "
                "resources\n%s\n", EMsg);
      else if (KPar[0].CRes.Procs > 0)
        Out.Add("ERROR:    cannot create requested reservation - %s\n", EMsg);
      else
        Out.Add("ERROR:    cannot create requested reservation - no nodes in cluster\n");
      KUIRCRRollBack(Made, Out, Group);
      return FAILURE;
    }
    if (New == nullptr) { // a deadline reservation is placed under its own name
      KUIRCRFreeTemp(R);
      continue;
    }

    // The new reservation joins every container the scratch record was added to.
    for (kln_t *L = R->ParentVCs; L != nullptr; L = L->Next)
      if (L->Name != nullptr && L->Ptr != nullptr)
        KVCDirAddObject(static_cast<kvc_t *>(L->Ptr), New, kxoRsv);
    KOSSyslog(LOG_INFO, "reservation %s created by %s", New->Name, Auth);
    Made.push_back(New);
    // With no node list requested, the nodes actually given are recorded as the request.
    if (KNLIsEmpty(&New->ReqNL) == TRUE)
      New->ReqNL = New->NL;
    // Must follow the walk over R->ParentVCs above.
    KUIRCRFreeTemp(R);
    if (static_cast<long>(New->StartTime) <= Now)
      KSysRaiseEvent();
    // The deadline is only moved earlier. With now 1000 and an aggregation time of 60, a start at
    // 5000 gives 1060 and a start at 1030 gives 1030. A negative aggregation time leaves the start
    // itself as the deadline.
    if (static_cast<long>(New->StartTime) < KUIDeadLine) {
      long D = static_cast<long>(New->StartTime);
      if (KSched.AdminEventAggregationTime >= 0 && Now + KSched.AdminEventAggregationTime < D)
        D = Now + KSched.AdminEventAggregationTime;
      KUIDeadLine = D;
    }
    // The first reservation's group, or its name when it has none, becomes the group of all made
    // from these ids, itself included.
    if (!TIDs.empty()) {
      if (Index == 0)
        FirstGroup = (New->RsvGroup != nullptr) ? New->RsvGroup : New->Name;
      KUIRCRSetText(New, kraRsvGroup, FirstGroup.c_str(), kSet, Auth);
    }
    if (bmisset(&New->Flags, krfSystemJob) == TRUE && !ResourcesOnly)
      KRsvSyncSystemJob(New);
    if (!Placeholder) {
      if (New->T != nullptr)
        for (int I = 0; I < New->T->NumItems; I++) {
          ktrig_t *Tr = static_cast<ktrig_t *>(KUArrayListGetPtr(New->T, I));
          if (Tr == nullptr || KTrigIsValid(Tr) == FALSE)
            continue;
          // The triggers are pointed at the placed reservation before they are initialised. The
          // create, start and end events follow, so they are reported with the triggers already
          // set up.
          Tr->O = New;
          Tr->OType = kxoRsv;
          KUStrDup(&Tr->OID, New->Name);
          KTrigDirInitialize(Tr, TRUE);
        }
      KTrigDirReportEvent(New, nullptr, kxoRsv, ktetCreate, New->CTime, TRUE);
      KTrigDirReportEvent(New, nullptr, kxoRsv, ktetStart, New->StartTime, TRUE);
      KTrigDirReportEvent(New, nullptr, kxoRsv, ktetEnd, New->EndTime, TRUE);
    }
    {
      char CmdLine[KMAX_LINE] = "";
      if (KXMLGetAttr(RE, "cmdline", nullptr, CmdLine, sizeof(CmdLine)) == SUCCESS &&
          CmdLine[0] != '\0') {
        std::string Unpacked;
        // Kept only when it unpacks; a bad command line does not fail the reservation.
        if (KUStringUnpackToKString(CmdLine, Unpacked) == SUCCESS)
          KUStrDup(&New->CmdLineArgs, Unpacked.c_str());
      }
    }
    if (RList != nullptr)
      RList->push_back(New);
    {
      char Text[KMAX_LINE];
      snprintf(Text, sizeof(Text), "reservation %s successfully created by %s\n", New->Name, Auth);
      KOWriteEvent(New, kxoRsv, krelRsvCreate, Text, nullptr, nullptr);
      KLOGEVENT(KWM_RSV_CREATE, New->Name, Text);
    }
    Out.Add("NOTE:     reservation %s created\n", New->Name);
    if (InPast) {
      Out.Add("WARNING:  specified starttime is in the past and will be changed to now\n");
      if (Adjusted)
        Out.Add("          Reservation duration adjusted to account for starttime in the past\n");
    }
    // Notes the reservation's name on the transaction, so that the placeholder can be traced from
    // its id.
    if (TID > 0 && Placeholder) {
      ktrans_t *T = nullptr;
      if (KTransFind(TID, Auth, &T) == SUCCESS && T != nullptr)
        KTransSet(TID, ktransaRsvID, New->Name);
    }
    KRsvTransition(New, FALSE);
  }

  // The ids referred to placeholders that the new reservations now replace. The old group goes
  // only after every round has succeeded, so a failed request leaves it in place. Invalidating the
  // transaction comes last, since its RsvID names the group to destroy.
  if (AnyPlaceholder) {
    ktrans_t *T = nullptr;
    if (KTransFind(TIDs[0], Auth, &T) == SUCCESS && T != nullptr) {
      if (T->RsvID != nullptr)
        KRsvDestroyGroup(T->RsvID, FALSE);
      KTransInvalidate(T);
    }
  } else if (!TIDs.empty()) {
    KTransSetLastCommittedTID();
  }
  // Reached only when the whole request succeeded; failures return earlier.
  KCPNoteChange();
  return SUCCESS;
}
