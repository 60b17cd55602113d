// Fairshare trees: configuration, build from XML, validation, normalisation, replication,
// credential access, the XML writer and freeing.
#include "KFSTree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCfg.h"
#include "KCred.h"
#include "KCredConst.h"
#include "KCredCfg.h"
#include "KCredShow.h"
#include "KLog.h"
#include "KMessages.h"
#include "KObject.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KFSTREE_MAX_ATTR 128 // attribute slots of one line, the last always the end mark

// -- node data

static kcredl_t *__KFSTreeNewLimits()
{
  // ActivePolicy lies inside the record and is initialised in place, while IdlePolicy is a
  // pointer, so its policy has to be created before anything can count in it.
  kcredl_t *L = new kcredl_t{};
  KPUInitialize(&L->ActivePolicy);
  KPUCreate(&L->IdlePolicy);
  for (unsigned int &M : L->MaxNodesPerJob)
    M = ~0U;
  return L;
}

// A new element Name of type Type with fresh node data (record, limits, statistics).
static kxml_t *__KFSTreeNewNode(const char *Name, int Type, int PtIndex, kxml_t *Parent)
{
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, Name) == FAILURE || E == nullptr)
    return nullptr;
  E->Type = Type;
  kfst_t *D = new kfst_t{};
  // The type is kept twice: searches and the XML writer read it from the element, while access
  // grants and credential lookups read OType here, so both must agree.
  D->OType = (KXMLOTypeEnum)Type;
  D->PtIndex = PtIndex;
  // A plain back link without ownership. Freeing goes down through the children, while the
  // searches for a default QOS or a default account climb through Parent.
  D->Parent = Parent;
  D->F = new kfs_t{};
  D->S = new kust_t{};
  D->L = __KFSTreeNewLimits();
  E->TData = D;
  return E;
}

// Frees the node data of E (not the element).
static void __KFSTreeFreeXD(kxml_t *E)
{
  // TData is set to null at the end, so a second call on the same element stops here.
  if (E == nullptr || E->TData == nullptr)
    return;
  // The credential in D->O, the managers and the parent are not deleted below, as the node merely
  // points at them.
  kfst_t *D = E->TData;
  if (D->F != nullptr) {
    KULLFree(&D->F->AAL, nullptr);
    KULLFree(&D->F->GAL, nullptr);
    KULLFree(&D->F->CAL, nullptr);
    delete D->F;
  }
  delete D->S;
  // Unlike the plain deletes, KLimitDestroy needs a dereferenced pointer, so a node without
  // limits, such as a member whose credential could not be added, must be skipped.
  if (D->L != nullptr) {
    KLimitDestroy(*D->L);
    delete D->L;
  }
  delete D;
  E->TData = nullptr;
}

// Frees the node data of the whole subtree, children first, and leaves the elements themselves
// standing. Null children are accepted.
static void __KFSTreeFreeAll(kxml_t *E)
{
  if (E == nullptr)
    return;
  for (int I = 0; I < E->CCount; I++)
    __KFSTreeFreeAll(E->C[I]);
  __KFSTreeFreeXD(E);
}

// Works in two passes: the node data goes first, because it can only be reached through the
// elements, and then the elements. A null or empty tree counts as success, so a partition's tree
// can be replaced without asking whether there was one.
int KFSTreeFree(kxml_t **Tree)
{
  if (Tree == nullptr || *Tree == nullptr)
    return SUCCESS;
  __KFSTreeFreeAll(*Tree);
  KXMLDestroyE(Tree);
  return SUCCESS;
}

// The fairshare record of credential O of type T, or null.
static kfs_t *__KFSTreeCredFS(void *O, KXMLOTypeEnum T)
{
  void *F = nullptr;
  if (O == nullptr || KOGetComponent(O, T, &F, kxoxFS) == FAILURE)
    return nullptr;
  return static_cast<kfs_t *>(F);
}

// Gates the adef attribute in the XML form: nodes of other types, plain nodes included, do not
// take one.
static bool __KFSTreeIsCredType(int T)
{
  return T == kxoUser || T == kxoGroup || T == kxoAcct || T == kxoClass || T == kxoQOS;
}

// Applies one credential attribute text (such as "MAXJOB=4") to the node's limits and record.
static int __KFSTreeApplyCred(kxml_t *E, const char *Text)
{
  // The callers in this file ignore the result, so a text that is refused does not stop the rest
  // of the node from being built.
  kfst_t *D = E->TData;
  if (D == nullptr || D->L == nullptr)
    return FAILURE;
  if (D->F == nullptr)
    D->F = new kfs_t{};
  // The node is the object: its own limits and record take the values, not its credential's.
  return KCredProcessConfig(D, kxoxFSC, nullptr, Text, D->L, D->F, false, nullptr);
}

// -- access that the tree gives credentials

// Adds every member of Src to *Dst (no duplicates).
static void __KFSTreeMergeList(kln_t **Dst, const kln_t *Src)
{
  // FAILURE from KULLCheck means that the name is not in the list yet. Merging {b,c} into {a,b}
  // gives {a,b,c}, and the b already there keeps its own pointer.
  for (const kln_t *L = Src; L != nullptr; L = L->Next)
    if (L->Name != nullptr && KULLCheck(*Dst, L->Name, nullptr) == FAILURE)
      KULLAdd(Dst, L->Name, L->Ptr, nullptr, nullptr);
}

// Gives node C the access that follows from its place under Parent, then passes it on to the
// credential behind C. It looks one level up only, so Parent must be complete before its children
// are handled; that way grants from higher levels arrive through Parent's own lists.
static int __KFSTreeBuildCredAccess(kxml_t *C, kxml_t *Parent)
{
  if (C == nullptr || Parent == nullptr || C->TData == nullptr || Parent->TData == nullptr)
    return FAILURE;
  kfs_t *CF = C->TData->F;
  const kfs_t *PF = Parent->TData->F;
  if (CF == nullptr || PF == nullptr)
    return FAILURE;

  // With the full policy a child also takes over what its parent inherited. For account A above
  // account B above user u, u gets both A and B; under another policy this function gives it just
  // B.
  if (KSched.FSTreeACLPolicy == kfsaclpFull) {
    __KFSTreeMergeList(&CF->AAL, PF->AAL);
    __KFSTreeMergeList(&CF->GAL, PF->GAL);
    __KFSTreeMergeList(&CF->CAL, PF->CAL);
    bmor(&CF->QAL, &PF->QAL);
    int CI = 0;
    for (int PI = 0; PI < 4 && PF->ManagerU[PI] != nullptr; PI++) {
      if (CI >= 4) {
        KLOGEVENT(KWM_CRED_MANAGER_OVERFLOW_CHILD);
        return FAILURE;
      }
      if (CF->ManagerU[CI] == nullptr)
        CF->ManagerU[CI] = PF->ManagerU[PI];
      CI++;
    }
  }

  const kfst_t *PD = Parent->TData;
  // The parent itself becomes an entry in the list for its type. Its credential goes along as the
  // entry's pointer, because the defaults further down are taken from that pointer. User and plain
  // parents add nothing.
  switch (PD->OType) {
  case kxoAcct:
    if (Parent->Name != nullptr && KULLCheck(CF->AAL, Parent->Name, nullptr) == FAILURE)
      KULLAdd(&CF->AAL, Parent->Name, PD->O, nullptr, nullptr);
    break;
  case kxoClass:
    if (Parent->Name != nullptr && KULLCheck(CF->CAL, Parent->Name, nullptr) == FAILURE)
      KULLAdd(&CF->CAL, Parent->Name, PD->O, nullptr, nullptr);
    break;
  case kxoGroup:
    if (Parent->Name != nullptr && KULLCheck(CF->GAL, Parent->Name, nullptr) == FAILURE)
      KULLAdd(&CF->GAL, Parent->Name, PD->O, nullptr, nullptr);
    break;
  case kxoQOS:
    if (Parent->Name != nullptr) {
      // QOS access is a bitmap and not a list, so the parent's name is first turned into a bitmap
      // and then or-ed in.
      kbitmap_t Q{};
      KQOSListBMFromString(Parent->Name, &Q, nullptr, kAdd);
      bmor(&CF->QAL, &Q);
    }
    break;
  default:
    break;
  }

  // The credential the node stands for receives what the tree granted.
  kfs_t *OF = __KFSTreeCredFS(C->TData->O, C->TData->OType);
  // The node normally has a record of its own, apart from the credential's. The second test keeps
  // a list from being merged into itself should both be the same.
  if (OF != nullptr && OF != CF) {
    // A default is filled in only where the credential has none, from the first entry of the
    // node's list. A credential found at several nodes therefore keeps the default it got first,
    // while the lists and the QOS bits below add up over all its nodes.
    if (OF->ADef == nullptr && CF->AAL != nullptr)
      OF->ADef = static_cast<kgcred_t *>(CF->AAL->Ptr);
    __KFSTreeMergeList(&OF->AAL, CF->AAL);
    if (OF->GDef == nullptr && CF->GAL != nullptr)
      OF->GDef = static_cast<kgcred_t *>(CF->GAL->Ptr);
    __KFSTreeMergeList(&OF->GAL, CF->GAL);
    if (OF->CDef == nullptr && CF->CAL != nullptr)
      OF->CDef = static_cast<kclass_t *>(CF->CAL->Ptr);
    __KFSTreeMergeList(&OF->CAL, CF->CAL);
    bmor(&OF->QAL, &CF->QAL);
  }
  return SUCCESS;
}

// -- build from XML

// Reads "number[mode]" into *Shares and *Mode; FAILURE when there is no number.
static int __KFSTreeReadShare(const char *Item, double *Shares, KFSTargetEnum *Mode, const char **End)
{
  // On "10+@p1" this yields 10 and kfstFloor and leaves End at "@p1"; on a bare "20" the mode is
  // kfstTarget. A minus sign in front belongs to the number, one behind it is the ceiling mark.
  char *E = nullptr;
  const double V = strtod(Item, &E);
  // strtod moved nowhere, so there is no number. The outputs stay untouched, and the caller keeps
  // the share it had.
  if (E == Item)
    return FAILURE;
  KFSTargetEnum M = kfstTarget;
  switch (*E) {
  case '%': M = kfstCapRel; E++; break;
  case '+': M = kfstFloor; E++; break;
  case '-': M = kfstCeiling; E++; break;
  case '^': M = kfstCapAbs; E++; break;
  default: break;
  }
  *Shares = V;
  *Mode = M;
  if (End != nullptr)
    *End = E;
  return SUCCESS;
}

// Builds the node for E and, by recursion, all below it. Out is set only on success; on failure
// the part built so far is freed, so the caller has nothing to clean up. A tnode without a name
// fails the whole tree, whereas an unknown type just makes a plain node.
static int __KFSTreeBuildFromXML(kxml_t **Out, const kxml_t *E, const kpar_t *P, kxml_t *Parent)
{
  char Name[KMAX_NAME + 1];
  if (KXMLGetAttr(E, "name", nullptr, Name, sizeof(Name)) == FAILURE || Name[0] == '\0')
    return FAILURE;
  char Val[KMAX_LINE + 1];
  int Type = kxoNONE;
  if (KXMLGetAttr(E, "type", nullptr, Val, sizeof(Val)) == SUCCESS && Val[0] != '\0')
    Type = KUGetIndexCI(Val, KXO, FALSE, kxoNONE);

  kxml_t *N = __KFSTreeNewNode(Name, Type, (P != nullptr) ? P->Index : 0, Parent);
  if (N == nullptr)
    return FAILURE;
  kfst_t *D = N->TData;
  if (Type != kxoNONE) {
    void *O = nullptr;
    // With kAdd a credential that does not exist yet is created. N is not attached to its parent
    // at this point, so freeing it cannot leave a dangling child.
    if (KOGetObject((KXMLOTypeEnum)Type, Name, &O, kAdd) == FAILURE ||
        __KFSTreeCredFS(O, (KXMLOTypeEnum)Type) == nullptr) {
      KFSTreeFree(&N);
      return FAILURE;
    }
    D->O = O;
    // The account is named as its own default account. KFSFindAcctFromUser accepts account nodes
    // on its way up, so a user below without a default of its own can end here.
    if (Type == kxoAcct) {
      const std::string ADef = std::string("adef=") + Name;
      __KFSTreeApplyCred(N, ADef.c_str());
    }
    if (__KFSTreeIsCredType(Type) && KXMLGetAttr(E, "adef", nullptr, Val, sizeof(Val)) == SUCCESS &&
        Val[0] != '\0') {
      const std::string ADef = std::string("adef=") + Val;
      __KFSTreeApplyCred(N, ADef.c_str());
    }
  }
  if (KXMLGetAttr(E, "share", nullptr, Val, sizeof(Val)) == SUCCESS) {
    // strtok cuts up Val, which is a local copy. Items overwrite each other: "10,20%" ends as 20
    // with kfstCapRel, and an item without a number changes nothing.
    for (char *Tok = strtok(Val, ","); Tok != nullptr; Tok = strtok(nullptr, ","))
      __KFSTreeReadShare(Tok, &D->Shares, &D->ShareTargetType, nullptr);
  }
  // Only a trailing '^' makes the cap absolute: "50^" is absolute, while "50" and "50%" are both
  // relative. A share without a mark, by contrast, is a target.
  if (KXMLGetAttr(E, "fscap", nullptr, Val, sizeof(Val)) == SUCCESS && Val[0] != '\0') {
    char *End = nullptr;
    D->F->FSCap = strtod(Val, &End);
    D->F->FSCapMode = (End != nullptr && *End == '^') ? kfstCapAbs : kfstCapRel;
  }
  if (KXMLGetAttr(E, "comment", nullptr, Val, sizeof(Val)) == SUCCESS)
    D->Comment = Val;
  if (KXMLGetAttr(E, "limits", nullptr, Val, sizeof(Val)) == SUCCESS && Val[0] != '\0')
    __KFSTreeApplyCred(N, Val);
  // Slot 0 is the current one, which KFSTreeUpdateTNodeUsage adds up from the leaves. For a node
  // with children the value is replaced there by their sum.
  if (KXMLGetAttr(E, "usage", nullptr, Val, sizeof(Val)) == SUCCESS && Val[0] != '\0')
    D->F->FSUsage[0] = strtod(Val, nullptr);
  // The credential parser expects "KEY=value", so the keyword is put back in front of the
  // attribute's value.
  if (KXMLGetAttr(E, "qlist", nullptr, Val, sizeof(Val)) == SUCCESS && Val[0] != '\0')
    __KFSTreeApplyCred(N, (std::string("QLIST=") + Val).c_str());
  if (KXMLGetAttr(E, "qdef", nullptr, Val, sizeof(Val)) == SUCCESS && Val[0] != '\0')
    __KFSTreeApplyCred(N, (std::string("QDEF=") + Val).c_str());

  // Has to come after the node's own attributes and before its children: they inherit from the
  // record completed here. The root has no parent and inherits nothing.
  if (Parent != nullptr && KSched.FSTreeACLPolicy != kfsaclpOff)
    __KFSTreeBuildCredAccess(N, Parent);

  kxml_t *CE = nullptr;
  for (int Tok = -1; KXMLGetChild(E, "tnode", &Tok, &CE) == SUCCESS;) {
    kxml_t *Child = nullptr;
    // One bad child fails the tree. Each level above it logs the message and frees its own part,
    // so a fault three levels down is logged more than once.
    if (__KFSTreeBuildFromXML(&Child, CE, P, N) == FAILURE) {
      KLOG(1, fFS, klALERT, "could not build fstree\n");
      KFSTreeFree(&N);
      return FAILURE;
    }
    // From here on the child belongs to N and is freed with it.
    KXMLAddE(N, Child);
  }
  *Out = N;
  return SUCCESS;
}

// Renders the node's limits as configuration text, or an empty string when it has none. The text
// can begin with blanks, which the XML writer strips.
std::string KFSTreeLimitsText(const kfst_t *D)
{
  if (D == nullptr || D->L == nullptr)
    return "";
  kcredl_t *L = D->L;
  char Line[KMAX_LINE + 1];
  KCredShowAttrs(L, &L->ActivePolicy, L->IdlePolicy, L->OverrideActivePolicy,
                 L->OverrideIdlePolicy, L->OverrideJobPolicy, L->RsvPolicy, L->RsvActivePolicy,
                 D->F, 0, false, true, Line);
  return Line;
}

// Edits the text in place and returns a pointer into it, so the result lives as long as Text and
// must not be freed by itself. It is null without "FSTREE[", and points at unchanged text when
// there is no complete fstree element.
char *KFSTreeReformatXML(char *Text)
{
  if (Text == nullptr)
    return nullptr;
  char *Head = strstr(Text, "FSTREE[");
  if (Head == nullptr)
    return nullptr;
  char *Open = strstr(Head, "<fstree>");
  char *Close = (Open != nullptr) ? strstr(Open, "</fstree>") : nullptr;
  if (Close == nullptr)
    return Head;
  char *After = Close + strlen("</fstree>");
  // Open[-1] stays within the text, because Open was searched from Head, which begins with
  // "FSTREE[". Quoted XML loses both quotes to blanks and what follows is kept; without a quote
  // the text is cut off right after the closing tag.
  if (Open[-1] == '\'') {
    Open[-1] = ' ';
    // The closing quote goes with its opening one; the text's end is never overwritten.
    if (*After != '\0')
      *After = ' ';
  } else {
    *After = '\0';
  }
  // Line breaks and tabs become blanks, so that the whole value stands on one line.
  for (char *C = Head; *C != '\0'; C++)
    if (*C == '\n' || *C == '\t')
      *C = ' ';
  return Head;
}

// Has two modes. With TreeOut it builds just the first tnode, as a tree for KPar[0], and hands it
// to the caller without storing it; credentials named in it are still created and may be granted
// access. Without TreeOut each tnode becomes the stored tree of its partition.
int KFSTreeLoadXML(const char *Text, kxml_t **TreeOut, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  kxml_t *X = nullptr;
  if (Text == nullptr || KXMLFromLocalString(&X, Text) == FAILURE || X == nullptr)
    return KUEMsgFail(EMsg, "Invalid XML specified\n");
  if (X->Name == nullptr || strcasecmp(X->Name, "fstree") != 0) {
    KXMLDestroyE(&X);
    return KUEMsgFail(EMsg, "XML is not for fstree\n");
  }
  int RC = SUCCESS;
  kxml_t *TE = nullptr;
  if (TreeOut != nullptr) {
    *TreeOut = nullptr;
    int Tok = -1;
    if (KXMLGetChild(X, "tnode", &Tok, &TE) == FAILURE ||
        __KFSTreeBuildFromXML(TreeOut, TE, &KPar[0], nullptr) == FAILURE)
      RC = FAILURE;
    // The built tree has elements of its own, so the parsed XML can go on success as well as on
    // failure.
    KXMLDestroyE(&X);
    return RC;
  }
  for (int Tok = -1; KXMLGetChild(X, "tnode", &Tok, &TE) == SUCCESS;) {
    kpar_t *P = &KPar[0];
    char PName[KMAX_NAME + 1];
    char Name[KMAX_NAME + 1] = "";
    KXMLGetAttr(TE, "name", nullptr, Name, sizeof(Name));
    if (KXMLGetAttr(TE, "partition", nullptr, PName, sizeof(PName)) == SUCCESS && PName[0] != '\0') {
      // A tnode called "root" takes the partition attribute as its partition; one with another
      // name is itself the partition name. So name="root" partition="p1" goes to p1, and name="p2"
      // partition="p1" goes to p2.
      const char *Which = (Name[0] == '\0' || strcmp(Name, "root") == 0) ? PName : Name;
      if (KParFind(Which, &P) == FAILURE && KParAdd(Which, &P) == FAILURE)
        continue;
      KSched.ParHasFSTree[P->Index] = 1;
    } else if (KPar[0].FSC.ShareTree != nullptr) {
      // Without a partition the tnode is meant for the global tree, and a global tree that exists
      // already is kept.
      continue;
    }
    kxml_t *Tree = nullptr;
    if (__KFSTreeBuildFromXML(&Tree, TE, P, nullptr) == FAILURE) {
      KLOG(1, fFS, klALERT, "could not build fstree\n");
      // A failed build also drops the tree the partition had before and ends the loop. Trees
      // stored for earlier tnodes stay in place.
      KFSTreeFree(&P->FSC.ShareTree);
      RC = FAILURE;
      break;
    }
    KFSTreeFree(&P->FSC.ShareTree);
    P->FSC.ShareTree = Tree;
    KSched.FSTreeConfigDetected = true;
  }
  KXMLDestroyE(&X);
  return RC;
}

// -- the line form

// The root of P's tree (the global one without P), created unless P is given without AddNode.
static kxml_t *__KFSTreeRoot(kpar_t *P, bool AddNode)
{
  // Creating the global root on demand lets the first FSTREE line start a tree. For a partition,
  // null tells the caller that there is no copy to change.
  kpar_t *TP = (P != nullptr) ? P : &KPar[0];
  if (TP->FSC.ShareTree == nullptr) {
    if (P != nullptr && !AddNode)
      return nullptr;
    TP->FSC.ShareTree = __KFSTreeNewNode("root", kxoNONE, TP->Index, nullptr);
  }
  return TP->FSC.ShareTree;
}

// The shares of one SHARE value: items "number[mode][@partition]".
static void __KFSTreeLineShares(kxml_t *N, const char *Value, kpar_t *P)
{
  // The same value is read once for the global tree and again for each replicated partition. Given
  // "20,30@p1", the first pass (P null) sets 20 and marks p1 as having a tree; the pass for p1
  // then skips 20 and sets 30.
  std::string V = Value;
  size_t Pos = 0;
  while (Pos <= V.size()) {
    size_t Comma = V.find(',', Pos);
    if (Comma == std::string::npos)
      Comma = V.size();
    const std::string Item = V.substr(Pos, Comma - Pos);
    Pos = Comma + 1;
    double S = 0;
    KFSTargetEnum M = kfstTarget;
    const char *End = nullptr;
    if (__KFSTreeReadShare(Item.c_str(), &S, &M, &End) == FAILURE)
      continue;
    N->TData->ShareTargetType = M;
    if (*End == '@') {
      const char *PName = End + 1;
      if (P != nullptr) {
        if (strcasecmp(PName, P->Name) == 0)
          N->TData->Shares = S;
      } else {
        kpar_t *SP = nullptr;
        // The mark makes KFSTreeLoadConfig replicate the global tree for that partition later,
        // even if the partition had to be created here.
        if (KParFind(PName, &SP) == SUCCESS || KParAdd(PName, &SP) == SUCCESS)
          KSched.ParHasFSTree[SP->Index] = 1;
      }
    } else if (P == nullptr) {
      N->TData->Shares = S;
    }
  }
  // Notes on KPar[0], whichever partition's tree is being changed, that shares exist for this type
  // of credential. Plain nodes leave Sub at 0 and set nothing.
  int Sub = 0;
  switch (N->Type) {
  case kxoUser: Sub = kpsFU; break;
  case kxoGroup: Sub = kpsFG; break;
  case kxoAcct: Sub = kpsFA; break;
  case kxoQOS: Sub = kpsFQ; break;
  case kxoClass: Sub = kpsFC; break;
  default: break;
  }
  if (Sub != 0)
    bmset(&KPar[0].FSC.PSCIsActive, Sub);
}

// MEMBERLIST: each member type:name (or a bare name) becomes a child of N.
static void __KFSTreeLineMembers(kxml_t *N, const char *Value, int PtIndex)
{
  std::string V = Value;
  size_t Pos = 0;
  while (Pos < V.size()) {
    size_t Comma = V.find(',', Pos);
    if (Comma == std::string::npos)
      Comma = V.size();
    std::string M = V.substr(Pos, Comma - Pos);
    Pos = Comma + 1;
    if (M.empty())
      continue;
    int Type = kxoNONE;
    const size_t Colon = M.find(':');
    if (Colon != std::string::npos) {
      // In "user:u1,team" the first item becomes a user node u1 and the second a plain node. An
      // item with an unknown type before the colon is dropped.
      Type = KUGetIndexCI(M.substr(0, Colon).c_str(), KXO, FALSE, kxoNONE);
      if (Type == kxoNONE)
        continue;
      M = M.substr(Colon + 1);
    }
    kxml_t *C = nullptr;
    if (KXMLCreateE(&C, M.c_str()) == FAILURE || C == nullptr)
      continue;
    C->Type = Type;
    kfst_t *D = new kfst_t{};
    D->OType = (KXMLOTypeEnum)Type;
    D->PtIndex = PtIndex;
    D->Parent = N;
    C->TData = D;
    if (Type != kxoNONE) {
      void *O = nullptr;
      kfs_t *OF = nullptr;
      if (KOGetObject((KXMLOTypeEnum)Type, M.c_str(), &O, kAdd) == FAILURE ||
          (OF = __KFSTreeCredFS(O, (KXMLOTypeEnum)Type)) == nullptr) {
        // The member stays in the tree, but without record, statistics and limits.
        // KFSTreeValidateConfig reports such a node as a failure, and code that walks the tree
        // must be ready for a null F or L.
        KLOGEVENT(KWM_COULD_NOT_ADD_FS_TREE_NODE, M.c_str());
        KXMLAddE(N, C);
        continue;
      }
      D->O = O;
      D->F = new kfs_t{};
      // The credential's own target serves as the starting share, until a SHARE on the node's line
      // replaces it.
      D->Shares = OF->FSTarget;
    } else {
      D->F = new kfs_t{};
    }
    D->S = new kust_t{};
    D->L = __KFSTreeNewLimits();
    KXMLAddE(N, C);
    // Passes on what N holds at this moment. Access that a later line gives to N does not reach C
    // here; with the full policy, the QOS part is handed down during validation.
    if (KSched.FSTreeACLPolicy != kfsaclpOff)
      __KFSTreeBuildCredAccess(C, N);
  }
}

// MANAGERS: up to four users in the node's manager slots.
static int __KFSTreeLineManagers(kxml_t *N, const char *Value)
{
  kfs_t *F = N->TData->F;
  if (F == nullptr)
    return FAILURE;
  if (F->ManagerU[0] == nullptr)
    for (kgcred_t *&U : F->ManagerU)
      U = nullptr;
  std::string V = Value;
  size_t Pos = 0;
  int Slot = 0;
  while (Pos < V.size()) {
    size_t Comma = V.find(',', Pos);
    if (Comma == std::string::npos)
      Comma = V.size();
    const std::string Name = V.substr(Pos, Comma - Pos);
    Pos = Comma + 1;
    if (Name.empty())
      continue;
    kgcred_t *U = nullptr;
    if (KUserFind(Name.c_str(), &U) == FAILURE && KUserAdd(Name.c_str(), &U) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_ADD_MANAGER_TO_FS_TREE, Name.c_str());
      return FAILURE;
    }
    // Slot carries on from name to name and steps over taken slots. With one manager in slot 0,
    // "a,b" goes to slots 1 and 2. When all four are taken the call fails, and the managers stored
    // before that remain.
    for (;; Slot++) {
      if (Slot >= 4) {
        KLOGEVENT(KWM_CRED_MANAGER_OVERFLOW, Name.c_str());
        return FAILURE;
      }
      if (F->ManagerU[Slot] == nullptr) {
        F->ManagerU[Slot] = U;
        break;
      }
      if (F->ManagerU[Slot] == U)
        return SUCCESS;
    }
  }
  return SUCCESS;
}

// Applies one FSTREE line to P's tree, or to the global one without P. Attrs must end with a null
// pointer. AddNode is set for the first reading, which may create nodes; without it the node must
// exist already, as in a replicated tree. EvalOnly succeeds without looking into the attributes.
int KFSTreeProcessConfig(char **Attrs, const char *Name, kpar_t *P, bool EvalOnly, bool AddNode,
                         char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Attrs == nullptr || Attrs[0] == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;
  if (EvalOnly)
    return SUCCESS;

  kxml_t *N = nullptr;
  for (int I = 0; Attrs[I] != nullptr; I++) {
    const char *A = Attrs[I];
    if (A[0] == '<') {
      const char *S = strstr(A, "<fstree>");
      const char *E = (S != nullptr) ? strstr(S, "</fstree>") : nullptr;
      if (S == nullptr || E == nullptr) {
        KUEMsg(EMsg, "Invalid XML specified\n");
        continue;
      }
      const std::string X(S, E + strlen("</fstree>") - S);
      KFSTreeLoadXML(X.c_str(), nullptr, nullptr);
      continue;
    }
    // The node is looked up at the first attribute that is not XML. A line holding just XML thus
    // creates neither a root nor a node of its own.
    if (N == nullptr) {
      kxml_t *Root = __KFSTreeRoot(P, AddNode);
      if (Root == nullptr)
        return FAILURE;
      int Type = -1;
      const char *NName = Name;
      const char *Colon = strchr(Name, ':');
      std::string TypeName;
      // "user:u1" looks for u1 with type kxoUser. If the part before the colon is no known type,
      // Type stays -1 and the full name, colon included, is searched for.
      if (Colon != nullptr) {
        TypeName.assign(Name, Colon - Name);
        const int T = KUGetIndexCI(TypeName.c_str(), KXO, FALSE, kxoNONE);
        if (T != kxoNONE) {
          Type = T;
          NName = Colon + 1;
        }
      }
      if (KXMLFind(Root, NName, Type, &N) == FAILURE) {
        if (!AddNode)
          return FAILURE;
        N = __KFSTreeNewNode(NName, kxoNONE, Root->TData->PtIndex, Root);
        if (N == nullptr)
          return FAILURE;
        KXMLAddE(Root, N);
      }
      if (N->TData == nullptr)
        return FAILURE;
    }
    const char *Eq = strchr(A, '=');
    const std::string Key = (Eq != nullptr) ? std::string(A, Eq - A) : std::string(A);
    const char *Value = (Eq != nullptr) ? Eq + 1 : "";
    const int K = KUGetIndexCI(Key.c_str(), KFSTreeAttr, TRUE, kfstaNONE);
    switch (K) {
    case kfstaShare:
      __KFSTreeLineShares(N, Value, P);
      continue;
    case kfstaMemberList:
      // Members are added on the first reading only. A partition's copy received its children
      // through replication, and adding them again would double them.
      if (AddNode)
        __KFSTreeLineMembers(N, Value, N->TData->PtIndex);
      continue;
    case kfstaManagers:
      if (Value[0] == '\0')
        continue;
      if (__KFSTreeLineManagers(N, Value) == FAILURE)
        return FAILURE;
      continue;
    case kfstaNONE:
      // Other keywords are passed on only if they are credential attributes, and then as the full
      // "KEY=value" text; unknown ones are ignored.
      if (KUGetIndexCI(Key.c_str(), KCredAttr, TRUE, kcaNONE) != kcaNONE)
        __KFSTreeApplyCred(N, A);
      continue;
    default:
      continue; // the other tree keywords only act in the XML form
    }
  }
  return SUCCESS;
}

// Splits Value at blanks, tabs and newlines, quoted parts kept together.
static std::vector<std::string> __KFSTreeSplit(const char *Value)
{
  std::vector<std::string> Out;
  std::string Cur;
  char Quote = '\0';
  for (const char *C = Value; *C != '\0'; C++) {
    // Inside quotes blanks and the other kind of quote are ordinary characters, and the quotes
    // themselves are dropped: COMMENT='a b' gives the single item "COMMENT=a b". A quote left open
    // runs to the end of the value.
    if (Quote != '\0') {
      if (*C == Quote)
        Quote = '\0';
      else
        Cur += *C;
      continue;
    }
    if (*C == '"' || *C == '\'') {
      Quote = *C;
      continue;
    }
    if (*C == ' ' || *C == '\t' || *C == '\n') {
      if (!Cur.empty())
        Out.push_back(Cur);
      Cur.clear();
      continue;
    }
    Cur += *C;
  }
  if (!Cur.empty())
    Out.push_back(Cur);
  return Out;
}

// Applies one remembered line.
static void __KFSTreeApplyLine(const std::string &Name, const std::vector<std::string> &Items,
                               kpar_t *P, bool AddNode)
{
  std::vector<char *> Attrs;
  for (const std::string &S : Items) {
    // Stops at 127 items, which leaves the last of the 128 slots for the null pointer that
    // KFSTreeProcessConfig stops at.
    if (Attrs.size() + 1 >= KFSTREE_MAX_ATTR) {
      KLOG(3, fFS, klWARNING, "FSTREE[%s] has more than %d attributes; the rest are ignored\n",
           Name.c_str(), KFSTREE_MAX_ATTR - 1);
      break;
    }
    // The pointers refer to the strings in Items, which must outlive the call below. That call
    // just reads them, in spite of the cast.
    Attrs.push_back(const_cast<char *>(S.c_str()));
  }
  Attrs.push_back(nullptr);
  KFSTreeProcessConfig(Attrs.data(), Name.c_str(), P, false, AddNode, nullptr);
}

// Reads all FSTREE lines into the global tree, copies that tree to the marked partitions, and then
// computes the depth, normalises the shares and validates. The order matters: copies need the
// finished global tree, and the last steps must cover the copies too.
int KFSTreeLoadConfig(char *Buf)
{
  // The depth is set once trees are loaded, so any later call does nothing.
  if (KSched.FSTreeDepth >= 1)
    return SUCCESS;
  char *Text = (Buf != nullptr) ? Buf : KSched.ConfigBuffer;
  if (Text == nullptr)
    return SUCCESS;

  struct Line {
    std::string Name;
    std::vector<std::string> Items;
  };
  // The lines are remembered because the copies made below start with empty limits and records,
  // and shares with "@partition" can only be applied once the partition has its tree.
  std::vector<Line> Lines;
  std::vector<char> Val(KMAX_BUFFER + 1);
  char *Tail = Text;
  for (;;) {
    char IName[KMAX_CFG_INAME];
    char *Next = nullptr;
    if (KCfgGetParameter(Tail, "FSTREE", nullptr, IName, Val.data(), (int)Val.size(), false,
                         &Next) == FAILURE || Next == nullptr)
      break;
    Tail = Next;
    Line L;
    L.Name = IName;
    // XML contains blanks and quotes, so it is kept as one item; splitting would tear it apart.
    if (Val[0] == '<')
      L.Items.push_back(Val.data());
    else
      L.Items = __KFSTreeSplit(Val.data());
    if (L.Items.empty())
      continue;
    __KFSTreeApplyLine(L.Name, L.Items, nullptr, true);
    Lines.push_back(std::move(L));
  }

  if (KPar[0].FSC.ShareTree != nullptr) {
    // Starts at 1, since slot 0 holds the global tree that is copied. Partitions that got a tree
    // of their own from XML keep it.
    for (int I = 1; I < KMAX_PAR; I++) {
      kpar_t *P = &KPar[I];
      if (P->Name[0] == '\0' || P->Name[0] == '\1' || !KSched.ParHasFSTree[I] ||
          P->FSC.ShareTree != nullptr)
        continue;
      if (KFSTreeReplicate(KPar[0].FSC.ShareTree, &P->FSC.ShareTree, I) == FAILURE)
        continue;
      // Replayed without AddNode, so the lines change nodes of the copy but do not create any.
      for (const Line &L : Lines)
        __KFSTreeApplyLine(L.Name, L.Items, P, false);
    }
  }

  // KFSTreeAssignPriority needs the depth when the tier multiplier is negative.
  KFSTreeGetDepth();
  for (int I = 0; I < KMAX_PAR; I++) {
    kxml_t *Root = KPar[I].FSC.ShareTree;
    if (KPar[I].Name[0] == '\0' || Root == nullptr || Root->TData == nullptr)
      continue;
    if (KPar[0].FSC.FSTreeShareNormalize) {
      // The root counts as its own only sibling. A share of 50 gives 100 * 50 / 50 = 100 and one
      // of 200 gives 200, so the normalised root is at least 100, except that a share of 0 gives
      // 0.
      const double RS = Root->TData->Shares;
      KFSTreeShareNormalize(Root, (RS > 100) ? RS : 100, RS);
    }
    if (KFSTreeValidateConfig(Root) == FAILURE)
      KLOG(1, fFS, klALERT, "fstree for partition %s is corrupt\n", KPar[I].Name);
  }
  return SUCCESS;
}

// Besides checking that nodes have their records, this hands default QOS and QOS access down under
// the full policy. A parent is finished before its children are entered, so settings at the root
// reach the leaves. A bad node is not entered, but its siblings still are.
int KFSTreeValidateConfig(kxml_t *E)
{
  if (E == nullptr)
    return FAILURE;
  int RC = SUCCESS;
  for (int I = 0; I < E->CCount; I++) {
    kxml_t *C = E->C[I];
    if (C == nullptr)
      continue;
    if (C->TData == nullptr || C->TData->F == nullptr || E->TData == nullptr ||
        E->TData->F == nullptr) {
      RC = FAILURE;
      continue;
    }
    if (KSched.FSTreeACLPolicy == kfsaclpFull) {
      kfs_t *CF = C->TData->F;
      const kfs_t *PF = E->TData->F;
      // The four defaults are inherited as a set: a child with a first entry of its own takes none
      // from its parent.
      if (CF->QDef[0] == nullptr)
        for (int Q = 0; Q < 4; Q++)
          CF->QDef[Q] = PF->QDef[Q];
      bmor(&CF->QAL, &PF->QAL);
    }
    if (KFSTreeValidateConfig(C) == FAILURE)
      RC = FAILURE;
  }
  return RC;
}

// Splits the parent's normalised shares among siblings in proportion to their shares. Under a
// parent with 100, children with 30 and 10 make a sum of 40 and get 75 and 25. The sum must be
// complete before the recursion, as each child is divided by it.
int KFSTreeShareNormalize(kxml_t *E, double ParentNShares, double SiblingShares)
{
  if (E == nullptr || E->TData == nullptr)
    return SUCCESS;
  kfst_t *D = E->TData;
  // A zero share sum (a root share of 0) gives normalised shares of 0, not a division by zero.
  D->NShares = (SiblingShares != 0) ? ParentNShares * D->Shares / SiblingShares : 0;
  D->CShares = 0;
  for (int I = 0; I < E->CCount; I++)
    if (E->C[I] != nullptr && E->C[I]->TData != nullptr)
      D->CShares += E->C[I]->TData->Shares;
  for (int I = 0; I < E->CCount; I++)
    KFSTreeShareNormalize(E->C[I], D->NShares, D->CShares);
  return SUCCESS;
}

// Copies the node data of Src onto the copy Dst (top-down), for partition PtIndex.
static void __KFSTreeReplicateTNode(const kxml_t *Src, kxml_t *Dst, kxml_t *Parent, int PtIndex)
{
  if (Src == nullptr || Dst == nullptr)
    return;
  Dst->Type = Src->Type;
  if (Src->TData != nullptr) {
    const kfst_t *S = Src->TData;
    kfst_t *D = new kfst_t{};
    D->Shares = S->Shares;
    D->ShareTargetType = S->ShareTargetType;
    D->CShares = S->CShares;
    D->NShares = S->NShares;
    D->UsageNShares = S->UsageNShares;
    D->UsageShares = S->UsageShares;
    D->Offset = S->Offset;
    D->OType = S->OType;
    // The copy points at the same credential as the original. Limits, record and statistics are
    // new and empty instead: each partition counts for itself, and sharing them would make freeing
    // both trees delete them twice.
    D->O = S->O;
    D->Comment = S->Comment;
    D->PtIndex = PtIndex;
    D->Parent = Parent;
    D->L = __KFSTreeNewLimits();
    D->F = new kfs_t{};
    D->S = new kust_t{};
    Dst->TData = D;
  }
  // Walks both trees in step, which relies on the copy having its children in the same order.
  for (int I = 0; I < Src->CCount && I < Dst->CCount; I++)
    __KFSTreeReplicateTNode(Src->C[I], Dst->C[I], Dst, PtIndex);
}

// Makes a copy of Src for partition PtIndex that the caller owns. Its root gets a null parent, so
// searches that climb end within the copy.
int KFSTreeReplicate(const kxml_t *Src, kxml_t **Out, int PtIndex)
{
  if (Src == nullptr || Out == nullptr)
    return FAILURE;
  *Out = nullptr;
  if (KXMLDupE(Src, Out) == FAILURE || *Out == nullptr)
    return FAILURE;
  __KFSTreeReplicateTNode(Src, *Out, nullptr, PtIndex);
  return SUCCESS;
}

// Counts levels, not edges: null gives 0, a lone root 1, and a root with one row of children 2.
static int __KFSTreeDepth(const kxml_t *E)
{
  if (E == nullptr)
    return 0;
  int Max = 0;
  for (int I = 0; I < E->CCount; I++) {
    const int D = __KFSTreeDepth(E->C[I]);
    if (D > Max)
      Max = D;
  }
  return Max + 1;
}

int KFSTreeGetDepth()
{
  for (const kpar_t &P : KPar) {
    const int D = __KFSTreeDepth(P.FSC.ShareTree);
    // The stored depth is the largest over all partitions and only grows here; removing a tree
    // does not lower it.
    if (D > KSched.FSTreeDepth)
      KSched.FSTreeDepth = D;
  }
  return KSched.FSTreeDepth;
}

// -- the XML writer

static bool __KFSTreeHasFlag(const int *Flags, int F)
{
  // The list ends with kfstaNONE. A null list has no flags, which leaves the writer with the names
  // alone.
  for (int I = 0; Flags != nullptr && Flags[I] != kfstaNONE; I++)
    if (Flags[I] == F)
      return true;
  return false;
}

static void __KFSTreeToXML(const kxml_t *E, const kxml_t *Parent, kxml_t *PE, const int *Flags)
{
  if (E == nullptr || E->Name == nullptr)
    return;
  kxml_t *T = nullptr;
  if (KXMLAddChild(PE, "tnode", nullptr, &T) == FAILURE || T == nullptr)
    return;
  KXMLSetAttr(T, "name", E->Name, kdfString);
  const kfst_t *D = E->TData;
  if (__KFSTreeHasFlag(Flags, kfstaLimits)) {
    const std::string Limits = KFSTreeLimitsText(D);
    const size_t First = Limits.find_first_not_of(' ');
    if (First != std::string::npos)
      KXMLSetAttr(T, "limits", Limits.c_str() + First, kdfString);
  }
  const kfs_t *F = (D != nullptr) ? D->F : nullptr;
  const bool IsRoot = (Parent == nullptr);
  char Buf[KMAX_LINE + 1];
  // The partition is written at the root only. The index is checked first, because it selects a
  // slot in KPar.
  if (IsRoot && __KFSTreeHasFlag(Flags, kfstaPartition) && D != nullptr && D->PtIndex >= 0 &&
      D->PtIndex < KMAX_PAR)
    KXMLSetAttr(T, "partition", KPar[D->PtIndex].Name, kdfString);
  if (F != nullptr && __KFSTreeHasFlag(Flags, kfstaUsage)) {
    snprintf(Buf, sizeof(Buf), "%f", F->FSUsage[0]);
    KXMLSetAttr(T, "usage", Buf, kdfString);
  }
  if (D != nullptr && F != nullptr && __KFSTreeHasFlag(Flags, kfstaFSFactor)) {
    // Undoes the offset formula of the usage pass without normalisation, Offset = (UsageShares -
    // Shares) * constant. With shares 20, usage shares 30 and constant 2 the offset is 20, and 20
    // / 2 + 20 gives 30 again.
    const double C = KPar[0].FSC.FSTreeConstant;
    const double U = (C != 0) ? D->Offset / C + D->Shares : D->Shares;
    snprintf(Buf, sizeof(Buf), "%f", (U < 0) ? -U : U);
    KXMLSetAttr(T, "fsfactor", Buf, kdfString);
  }
  if (E->Type != kxoNONE && __KFSTreeHasFlag(Flags, kfstaType) && E->Type > 0 && E->Type < kxoLAST)
    KXMLSetAttr(T, "type", KXO[E->Type], kdfString);
  if (D != nullptr && D->Shares != 0 && __KFSTreeHasFlag(Flags, kfstaShare)) {
    snprintf(Buf, sizeof(Buf), "%f", D->Shares);
    KXMLSetAttr(T, "share", Buf, kdfString);
  }
  if (!IsRoot && D != nullptr) {
    if (__KFSTreeHasFlag(Flags, kfstaCShare)) {
      snprintf(Buf, sizeof(Buf), "%f", D->CShares);
      KXMLSetAttr(T, "cshare", Buf, kdfString);
    }
    // A cap without a mode is written with '%', which the loader reads back as relative.
    if (F != nullptr && F->FSCap > 0 && __KFSTreeHasFlag(Flags, kfstaFSCap)) {
      snprintf(Buf, sizeof(Buf), "%.1f%c", F->FSCap,
               (F->FSCapMode == kfstNONE) ? '%' : KFSTargetTypeMod[F->FSCapMode]);
      KXMLSetAttr(T, "fscap", Buf, kdfString);
    }
    if (!D->Comment.empty() && __KFSTreeHasFlag(Flags, kfstaComment))
      KXMLSetAttr(T, "comment", D->Comment.c_str(), kdfString);
    if (Parent->TData != nullptr && Parent->TData->CShares != 0 &&
        __KFSTreeHasFlag(Flags, kfstaTotalShare)) {
      // The parent's CShares is the sum that this node's own share is measured against.
      snprintf(Buf, sizeof(Buf), "%f", Parent->TData->CShares);
      KXMLSetAttr(T, "totalshare", Buf, kdfString);
    }
  }
  if (F != nullptr && bmisclear(&F->QAL) == FALSE && __KFSTreeHasFlag(Flags, kfstaQList)) {
    char Q[KMAX_LINE + 1];
    KQOSBMToString(&F->QAL, Q);
    if (Q[0] != '\0')
      KXMLSetAttr(T, "qlist", Q, kdfString);
  }
  for (int I = 0; I < E->CCount; I++)
    __KFSTreeToXML(E->C[I], E, T, Flags);
}

// The caller owns the result and frees it. The outer element is called "FSTREE", which the loader
// accepts because it compares that name without regard to case.
int KFSTreeToXML(const kxml_t *Tree, kxml_t **Out, const int *Flags)
{
  if (Out == nullptr)
    return FAILURE;
  *Out = nullptr;
  if (Tree == nullptr || KXMLCreateE(Out, "FSTREE") == FAILURE)
    return FAILURE;
  __KFSTreeToXML(Tree, nullptr, *Out, Flags);
  return SUCCESS;
}
