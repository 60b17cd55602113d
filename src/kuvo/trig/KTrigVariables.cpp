// Trigger variables: set on the trigger's owner when its action ends (values from the
// action's output, or "TRUE"), removed by its unsets lists, exported to the owner's group
// leader, and the container namespace of variable names.
#include "KTrig.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>

#include "KJobFind.h"
#include "KJobReport.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRsvTable.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KVCVar.h"
#include "kuvo-global.h"

// The list store of a list owner, or null.
static kln_t **__ListStore(const ktrig_t *T)
{
  if (T->O == nullptr)
    return nullptr;
  // Returns the address of the list head, not the head itself, so callers can add to an empty list
  // or remove its first entry. Jobs and nodes keep their variables in other containers and give
  // null here, as does a trigger without an owner record; callers tell these cases apart by OType.
  switch (T->OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: return &static_cast<kgcred_t *>(T->O)->Variables;
  case kxoClass: return &static_cast<kclass_t *>(T->O)->Variables;
  case kxoQOS: return &static_cast<kqos_t *>(T->O)->Variables;
  case kxoRsv: return &static_cast<krsv_t *>(T->O)->Variables;
  default: return nullptr;
  }
}

static std::string __Incr(const char *Old)
{
  // Counting starts at 1 when there is no old value. "5" becomes "6", and text that does not start
  // with a number counts as 0, so "abc" becomes "1".
  return std::to_string((Old != nullptr && *Old != '\0') ? atol(Old) + 1 : 1);
}

// Sets Name in a list store; the entry keeps its value until replaced.
static void __ListSet(kln_t **L, const char *Name, bool Incr, bool Export, const char *Value)
{
  kln_t *E = nullptr;
  if (KULLCheckCS(*L, Name, &E) == FAILURE || E == nullptr) {
    if (KULLAdd(L, Name, nullptr, &E, nullptr) == FAILURE || E == nullptr)
      return;
  }
  // The export mark is only ever set here, so a later plain set does not take it away.
  if (Export)
    bmset(&E->BM, ktvaExport);
  std::string New;
  if (Incr)
    New = __Incr(static_cast<const char *>(E->Ptr));
  else if (Value != nullptr)
    New = Value;
  else
    return;
  char *Copy = nullptr;
  KUStrDup(&Copy, New.c_str());
  // The old text can go only now, because an increment has read it to build New.
  KUFree(&E->Ptr);
  E->Ptr = Copy;
}

// Sets Name in a job's table, recording each change.
static void __JobSet(kjob_t *J, const char *Name, bool Incr, bool Export, const char *Value,
              int *CCode, bool Leader)
{
  void *Old = nullptr;
  kbitmap_t BM;
  bool Has = KUHTGet(&J->Variables, Name, &Old, &BM) == SUCCESS;
  // A new name is first added and recorded without a value. If a value follows, it is recorded
  // separately below, so creating and setting a variable makes two records.
  if (!Has) {
    KUHTAdd(&J->Variables, Name, nullptr, nullptr, KUFree);
    KJobWriteVarStats(J, kSet, Name, nullptr, CCode);
  }
  std::string New;
  if (Incr)
    New = __Incr(static_cast<const char *>(Old));
  else if (Value != nullptr)
    New = Value;
  else if (!Leader) {
    if (Export) {
      bmset(&BM, ktvaExport);
      KUHTAdd(&J->Variables, Name, nullptr, &BM, KUFree);
    }
    return;
  } else {
    return;
  }
  // A plain set on a leader drops the flags found with the old entry, while an increment keeps
  // them. This must come before the export mark is set, or that mark would be lost too.
  if (Leader && !Incr)
    bmclear(&BM);
  if (Export)
    bmset(&BM, ktvaExport);
  char *Copy = nullptr;
  KUStrDup(&Copy, New.c_str());
  KUHTAdd(&J->Variables, Name, Copy, &BM, KUFree);
  KJobWriteVarStats(J, kSet, Name, New.c_str(), CCode);
}

// The uid owning the action's files: the trigger's user, else the server's (-1).
int KTrigOwnerUID(const ktrig_t *T)
{
  if (T->UserName == nullptr || *T->UserName == '\0')
    return -1;
  struct passwd PW, *R = nullptr;
  char B[4096];
  // getpwnam_r returns 0 with a null R when the user does not exist, so both results are tested.
  // The strings in PW point into the local B, so only the numeric uid may leave this function.
  if (getpwnam_r(T->UserName, &PW, B, sizeof(B), &R) != 0 || R == nullptr)
    return -1;
  return (int)R->pw_uid;
}

// An exported variable reaches every parent container of the owner (each passes it on to its
// own parents). A user's trigger reaches only containers that user owns: a container's
// variables steer the other work in it.
static void __KTrigExportToVCs(const ktrig_t *T, const kln_t *ParentVCs, const std::string &Name,
                               bool Incr, const char *VarValue)
{
  for (const kln_t *L = ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC == nullptr)
      continue;
    // A user's trigger without a UserName is refused for every container. A refusal skips only
    // this container, and the loop goes on to the next.
    if (T->Origin == ktoUser &&
        (VC->OwnerType != kxoUser || T->UserName == nullptr || VC->Owner != T->UserName)) {
      KLOG(7, fSTRUCT, klDEBUG, "user trigger %s may not export '%s' to container %s\n",
           (T->TName != nullptr) ? T->TName : "", Name.c_str(), VC->Name);
      continue;
    }
    KVCAddVarRecursive(VC, Name.c_str(), Incr ? nullptr : VarValue, TRUE, Incr ? TRUE : FALSE,
                       TRUE);
  }
}

// Increment and export can be asked for by FlagBM or by '+' and '^' in the name itself. The value
// is stored with the owner first, and an exported variable of a reservation or job then goes to
// the group leader and the parent containers. An increment ignores VarValue.
int KTrigAddVariable(ktrig_t *T, const char *SVarName, const kbitmap_t *FlagBM,
                     const char *VarValue)
{
  if (T == nullptr || SVarName == nullptr)
    return FAILURE;
  const bool FlagIncr = FlagBM != nullptr && bmisset(FlagBM, ktvaIncr);
  // For a class, a '+' in the name does not ask for an increment; only the flag does. The
  // character is still stripped from the name below.
  const bool Incr = FlagIncr || (T->OType != kxoClass && strchr(SVarName, '+') != nullptr);
  const bool Export = (FlagBM != nullptr && bmisset(FlagBM, ktvaExport)) ||
                      strchr(SVarName, '^') != nullptr;
  // Skips leading markers and blanks, then takes the name up to the next one. "^+hits" gives
  // "hits" with both export and increment, and "a+b" gives "a" with increment.
  const char *P = SVarName + strspn(SVarName, "+^ \n\t");
  std::string Name(P, strcspn(P, "+^ \n\t"));
  // A name made only of markers, such as "+^", sets nothing and still counts as success.
  if (Name.empty() || T->OType > kxoUser)
    return SUCCESS;

  if (kln_t **L = __ListStore(T); L != nullptr) {
    __ListSet(L, Name.c_str(), Incr, Export, VarValue);
    if (T->OType == kxoRsv && Export) {
      const krsv_t *R = static_cast<const krsv_t *>(T->O);
      krsv_t *Leader = nullptr;
      // Leader != R keeps an increment from being applied twice to the same list. For a user's
      // trigger the leader must also have the same U.
      if (R->RsvGroup != nullptr && KRsvFind(R->RsvGroup, &Leader) == SUCCESS &&
          Leader != nullptr && Leader != R && (T->Origin != ktoUser || Leader->U == R->U))
        __ListSet(&Leader->Variables, Name.c_str(), Incr, true, VarValue);
      __KTrigExportToVCs(T, R->ParentVCs, Name, Incr, VarValue);
    }
    return SUCCESS;
  }
  switch (T->OType) {
  case kxoUser: case kxoGroup: case kxoAcct: case kxoClass: case kxoQOS: case kxoRsv:
    return FAILURE; // a storing owner whose record is gone
  case kxoJob: {
    if (T->O == nullptr)
      return FAILURE;
    kjob_t *J = static_cast<kjob_t *>(T->O);
    __JobSet(J, Name.c_str(), Incr, Export, VarValue, &T->ExitCode, false);
    // The leader is looked up by the group's name and may turn out to be this job. Without the
    // Leader != J test, an increment of 4 would then end at 6 instead of 5.
    if (Export && J->JGroup != nullptr && J->JGroup->Name[0] != '\0') {
      kjob_t *Leader = nullptr;
      // A user's trigger reaches only a leader of the same user.
      if (KJobFind(J->JGroup->Name, &Leader, kjsmExtended) == SUCCESS && Leader != nullptr &&
          Leader != J &&
          (T->Origin != ktoUser || Leader->Credential.U == J->Credential.U))
        __JobSet(Leader, Name.c_str(), Incr, true, VarValue, &T->ExitCode, true);
    }
    if (Export)
      __KTrigExportToVCs(T, J->ParentVCs, Name, Incr, VarValue);
    return SUCCESS;
  }
  case kxoNode: {
    if (T->O == nullptr)
      return FAILURE;
    knode_t *N = static_cast<knode_t *>(T->O);
    // Node variables hold plain text with no flags, so Export has no effect here. Incrementing a
    // missing variable gives "1", and setting one without a value stores "".
    auto It = N->Variables.find(Name);
    std::string New = Incr ? __Incr((It != N->Variables.end()) ? It->second.c_str() : nullptr)
                           : ((VarValue != nullptr) ? VarValue : "");
    N->Variables[Name] = New;
    return SUCCESS;
  }
  default:
    return SUCCESS;
  }
}

// VarName must be the bare name, since no markers are stripped here. With RemoveGlobal the group
// leader's copy goes too, but containers that received the variable by export are not touched. A
// name that is not set still gives SUCCESS.
int KTrigRemoveVariable(const ktrig_t *T, const char *VarName, kbool_t RemoveGlobal)
{
  if (T == nullptr || VarName == nullptr)
    return FAILURE;
  if (kln_t **L = __ListStore(T); L != nullptr) {
    KULLRemove(L, VarName, KUFree);
    if (T->OType == kxoRsv && RemoveGlobal == TRUE) {
      const krsv_t *R = static_cast<const krsv_t *>(T->O);
      krsv_t *Leader = nullptr;
      if (R->RsvGroup != nullptr && KRsvFind(R->RsvGroup, &Leader) == SUCCESS &&
          Leader != nullptr)
        KULLRemove(&Leader->Variables, VarName, KUFree);
    }
    return SUCCESS;
  }
  switch (T->OType) {
  case kxoUser: case kxoGroup: case kxoAcct: case kxoClass: case kxoQOS: case kxoRsv:
    return FAILURE;
  case kxoJob: {
    if (T->O == nullptr)
      return FAILURE;
    kjob_t *J = static_cast<kjob_t *>(T->O);
    // Only a removal that found the variable is recorded. If the leader is this same job, the
    // second removal below finds nothing and adds no second record.
    if (KUHTRemove(&J->Variables, VarName, KUFree) == SUCCESS)
      KJobWriteVarStats(J, kUnset, VarName, nullptr, nullptr);
    if (RemoveGlobal == TRUE && J->JGroup != nullptr && J->JGroup->Name[0] != '\0') {
      kjob_t *Leader = nullptr;
      if (KJobFind(J->JGroup->Name, &Leader, kjsmExtended) == SUCCESS && Leader != nullptr &&
          KUHTRemove(&Leader->Variables, VarName, KUFree) == SUCCESS)
        KJobWriteVarStats(Leader, kUnset, VarName, nullptr, nullptr);
    }
    return SUCCESS;
  }
  case kxoNode:
    if (T->O == nullptr)
      return FAILURE;
    static_cast<knode_t *>(T->O)->Variables.erase(VarName);
    return SUCCESS;
  default:
    return SUCCESS;
  }
}

int KTrigSetVars(ktrig_t *T, kbool_t TrigFailed, const char *)
{
  if (T == nullptr)
    return FAILURE;
  // Names and Flags point to the trigger's fields, not to the arrays, so the loop below reads
  // whatever arrays KTrigInitSets leaves there.
  karray_t **Names = TrigFailed ? &T->FSets : &T->SSets;
  karray_t **Flags = TrigFailed ? &T->FSetsFlags : &T->SSetsFlags;
  KTrigInitSets(Names, FALSE);
  KTrigInitSets(Flags, TRUE);

  // The output is read without following a link, owned by the action's user, bounded.
  char *Out = nullptr;
  // Missing or unreadable output is logged but does not end the call: Text stays empty and the
  // listed variables are still set.
  if (T->OBuf == nullptr ||
      KUSpawnLoadOutput(T->OBuf, KTrigOwnerUID(T), &Out, nullptr, nullptr) == FAILURE) {
    KLOGEVENT(KWM_TRIGGER_LOAD_OUTPUT, (T->TName != nullptr) ? T->TName : "",
              (T->OBuf != nullptr) ? T->OBuf : "NULL");
    Out = nullptr;
  }
  const std::string Text = (Out != nullptr) ? Out : "";
  KUFree(&Out);

  for (int I = 0; I < (*Names)->NumItems; I++) {
    const char *Listed = static_cast<const char *>(KUArrayListGetPtr(*Names, I));
    if (Listed == nullptr)
      continue;
    // Flags runs parallel to Names by index, and a name without a flag word gets 0. ktvaIncr and
    // ktvaExport are bit positions, so a word of 1 << ktvaExport asks for export alone.
    int FW = (I < (*Flags)->NumItems) ? *static_cast<int *>(KUArrayListGet(*Flags, I)) : 0;
    kbitmap_t BM;
    if (FW & (1 << ktvaIncr))
      bmset(&BM, ktvaIncr);
    if (FW & (1 << ktvaExport))
      bmset(&BM, ktvaExport);
    std::string Search = (Listed[0] == '$') ? Listed + 1 : Listed;
    std::string Value;
    const KTrigOutValueResultEnum R =
        KTrigOutputValue(T, Text, Search.c_str(), ktovAfterDollar, Value);
    if (R == ktovrTooLong)
      continue; // refused and logged; the variable keeps what it had
    // A value that is absent from the output and one that is present but empty both become "TRUE",
    // so a listed variable is never set to "".
    if (R != ktovrFound || Value.empty())
      Value = "TRUE";
    KTrigAddVariable(T, Listed, &BM, Value.c_str());
  }

  // Takes the first match and reads to the end of that line, or of the text if no newline follows.
  // In "A\nPOSTACTION=go\n" the match is at 2, the value starts at 13 and the newline is at 15,
  // giving "go".
  size_t PA = Text.find("POSTACTION=");
  if (PA != std::string::npos) {
    size_t S = PA + strlen("POSTACTION=");
    size_t E = Text.find('\n', S);
    std::string V = Text.substr(S, ((E == std::string::npos) ? Text.size() : E) - S);
    KUStrDup(&T->PostAction, V.c_str());
    // The table entry is added without a release function, unlike the job variables, which pass
    // KUFree.
    if (T->PostAction != nullptr && T->TName != nullptr)
      KUHTAdd(&KTPostActions, T->TName, T->PostAction, nullptr, nullptr);
  }
  return SUCCESS;
}

int KTrigUnsetVars(ktrig_t *T, kbool_t TrigFailed)
{
  if (T == nullptr)
    return FAILURE;
  // A trigger with no list for this outcome returns FAILURE, whereas an empty list returns
  // SUCCESS.
  const karray_t *L = TrigFailed ? T->FUnsets : T->Unsets;
  if (L == nullptr)
    return FAILURE;
  for (int I = 0; I < L->NumItems; I++) {
    const char *N = static_cast<const char *>(KUArrayListGetPtr(L, I));
    // Drops one leading '$' because KTrigRemoveVariable needs the bare name. Its result is not
    // checked, so one failed removal does not stop the rest.
    if (N != nullptr)
      KTrigRemoveVariable(T, (N[0] == '$') ? N + 1 : N, TRUE);
  }
  return SUCCESS;
}

// A namespaced name is "vc", a nonzero number and a dot: "vc12.size" qualifies and yields "size",
// while "vc.size", "vc0.size" and "vc12" do not. The name handed back points into VariableName, so
// it must not be freed and lives only as long as that string.
kbool_t KTrigVarIsNamespace(const char *VariableName, const char **NameWONameSpace)
{
  if (NameWONameSpace != nullptr)
    *NameWONameSpace = nullptr;
  if (VariableName == nullptr || strlen(VariableName) <= 2 || strncmp(VariableName, "vc", 2) != 0)
    return FALSE;
  char *End = nullptr;
  long N = strtol(VariableName + 2, &End, 10);
  if (End == VariableName + 2 || N == 0 || *End != '.')
    return FALSE;
  if (NameWONameSpace != nullptr)
    *NameWONameSpace = strchr(VariableName, '.') + 1;
  return TRUE;
}

int KTrigValidNamespace(const char *VarName, const char *ValidNamespaces)
{
  if (VarName == nullptr)
    return FAILURE;
  // A null list accepts every name, and a name without a namespace passes any list. An empty list
  // is different from a null one: it refuses every namespaced name.
  if (ValidNamespaces == nullptr || KTrigVarIsNamespace(VarName, nullptr) == FALSE)
    return SUCCESS;
  // The dot is certain to exist here because KTrigVarIsNamespace has just required it. For
  // "vc12.size" NS is "vc12".
  std::string NS(VarName, strchr(VarName, '.') - VarName);
  // Only the first 4095 characters of the list are considered.
  std::string List(ValidNamespaces, strnlen(ValidNamespaces, 4095));
  size_t P = 0;
  while (P <= List.size()) {
    size_t C = List.find(',', P);
    // Whole entries are compared, so "vc1" does not match "vc12". Blanks are not trimmed: in "vc1,
    // vc2" the second entry is " vc2" and does not match "vc2".
    if (List.substr(P, (C == std::string::npos ? List.size() : C) - P) == NS)
      return SUCCESS;
    if (C == std::string::npos)
      break;
    P = C + 1;
  }
  return FAILURE;
}
