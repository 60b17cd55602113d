// The credential access display and the configured-credential XML of kcredctl
// (include/KUICred.h).
#include "KUICred.h"

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KCredCP.h"
#include "KCredConst.h"
#include "KJobEnv.h"
#include "KLog.h"
#include "KObject.h"
#include "KUIObjWalk.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KSysForm.h"
#include "KUArray.h"
#include "KUDirective.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The credential types of the display, in output order, with their list attributes.
const KXMLOTypeEnum __CATypes[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};
// The two arrays run in parallel: KUIOShowAccess writes the names of __CATypes[I] into
// __CAListAttr[I], so a type added to one needs its attribute at the same position in the other.
const char *const __CAListAttr[] = {"UList", "GList", "AList", "CList", "QList"};

// Nodes a step may add to its tree, as the caller's result buffer.
#define KUI_ACCESS_NODES 1024

// The pairs one step added, in insertion order, with their own tree.
struct knewtree_t {
  kxtree_t T;
  std::vector<ktree_t> Nodes;
  std::vector<ktree_t *> Order;
  // Nodes gets its full size before the body runs, so T.Buf and the pointers in Order stay valid.
  // Growing the vector later would move the nodes and leave both dangling.
  knewtree_t() : Nodes(KUI_ACCESS_NODES)
  {
    T.Buf = Nodes.data();
    T.BufSize = KUI_ACCESS_NODES;
  }
};

// Adds (Name, Type) to the result and, when it was not there, to the step's new pairs.
void __CAInsert(kxtree_t *Tree, knewtree_t &New, const char *Name, KXMLOTypeEnum Type)
{
  if (Name == nullptr || Name[0] == '\0')
    return;
  kbool_t Exists = FALSE;
  // This one call both searches and adds. A pair the result already holds leaves here and never
  // reaches New, which is what keeps a nested request from expanding the same credential twice,
  // even when two credentials refer to each other.
  if (KSTreeFind(&Tree->Root, Name, Type, Tree->Buf, Tree->BufSize, &Tree->BufIndex, TRUE,
                 &Exists) == FAILURE ||
      Exists == TRUE)
    return;
  // The next free index is noted first because the lookup hands back no index here. If BufIndex
  // has moved afterwards, the pair sits at Buf[Before]; if it has not, no node was used and
  // nothing is queued.
  const int Before = New.T.BufIndex;
  if (KSTreeFind(&New.T.Root, Name, Type, New.T.Buf, New.T.BufSize, &New.T.BufIndex, TRUE,
                 &Exists) == SUCCESS &&
      New.T.BufIndex > Before)
    New.Order.push_back(&New.T.Buf[Before]);
}

// Each ","-separated name of Text.
template <typename Fn> void __CAEachName(const std::string &Text, Fn F)
{
  // For "a,,b" F gets "a" and then "b": the empty piece is dropped, and so is one left by a
  // trailing comma.
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t C = Text.find(',', Pos);
    std::string W = Text.substr(Pos, (C == std::string::npos) ? std::string::npos : C - Pos);
    Pos = (C == std::string::npos) ? Text.size() : C + 1;
    if (!W.empty())
      F(W);
  }
}

kfs_t *__CAFS(void *O, KXMLOTypeEnum T)
{
  void *F = nullptr;
  if (O == nullptr || KOGetComponent(O, T, &F, kxoxFS) == FAILURE)
    return nullptr;
  return static_cast<kfs_t *>(F);
}

// Works from the candidates' side: every object of the other types is asked whether it may use
// Target. On FAILURE the pairs found so far are still in Tree. The returns inside the walk leave
// only the lambda, so RC carries a failure out and control still reaches Free at the end.
int __AccessTo(void *O, KXMLOTypeEnum OType, const char *Target, kxtree_t *Tree, knewtree_t &New)
{
  kjob_t *J = nullptr;
  if (KJobMakeTemp(&J) == FAILURE || J == nullptr)
    return FAILURE;
  // The candidates are borrowed: the job must not free them.
  auto Free = [&]() {
    J->Credential.U = J->Credential.G = J->Credential.A = nullptr;
    J->Credential.C = nullptr;
    KJobFreeTemp(&J);
  };
  // An unknown Target is not yet an error. Account access, and group access by list, need only the
  // name; the class, QoS and group membership cases fail by themselves when TO is null.
  void *TO = O;
  if (TO == nullptr && KOGetObject(OType, Target, &TO, kVerify) == FAILURE)
    TO = nullptr;
  int RC = SUCCESS;
  for (KXMLOTypeEnum CT : __CATypes) {
    // A type is not tested against itself, and after one failure the remaining types are passed
    // over.
    if (CT == OType || RC == FAILURE)
      continue;
    if (OType == kxoQOS)
      KUStrCpy(J->Name, "access", sizeof(J->Name));
    KUIWalkObjects(CT, [&](void *C, const char *Name) {
      if (strcmp(Name, "[NONE]") == 0 || strcmp(Name, "[ALL]") == 0 ||
          strcmp(Name, "DEFAULT") == 0 || strcmp(Name, "NOGROUP") == 0)
        return true;
      kfs_t *F = __CAFS(C, CT);
      if (F == nullptr) {
        RC = FAILURE;
        return false;
      }
      bool Granted = false;
      switch (OType) {
      case kxoClass:
        if (TO == nullptr) {
          RC = FAILURE;
          return false;
        }
        // Only users are tested against a class; for groups, accounts and QoS Granted stays false.
        Granted = CT == kxoUser && KClassCheckAccess(static_cast<kclass_t *>(TO),
                                                     static_cast<kgcred_t *>(C)) == TRUE;
        break;
      case kxoAcct:
        Granted = F->AAL != nullptr && KULLCheck(F->AAL, Target, nullptr) == TRUE;
        break;
      case kxoGroup:
        Granted = F->GAL != nullptr && KULLCheck(F->GAL, Target, nullptr) == TRUE;
        // A user whose own list lacks the group can still belong to it in the operating system, so
        // that membership is looked up second. Whole names are compared: group "dev" is not
        // matched by "devops".
        if (!Granted && CT == kxoUser) {
          if (TO == nullptr) {
            RC = FAILURE;
            return false;
          }
          std::string Groups(65536, '\0');
          int GList[2] = {-1, -1};
          if (KOSGetGListFromUName(Name, Groups.data(), GList, 65536, nullptr) == SUCCESS)
            __CAEachName(Groups.c_str(), [&](const std::string &G) {
              if (G == Target)
                Granted = true;
            });
        }
        break;
      case kxoQOS:
        if (TO == nullptr) {
          RC = FAILURE;
          return false;
        }
        // KQOSGetAccess judges a job, so the candidate is placed in the slot of its own type in
        // the temporary job.
        switch (CT) {
        case kxoUser: J->Credential.U = static_cast<kgcred_t *>(C); break;
        case kxoGroup: J->Credential.G = static_cast<kgcred_t *>(C); break;
        case kxoAcct: J->Credential.A = static_cast<kgcred_t *>(C); break;
        case kxoClass: J->Credential.C = static_cast<kclass_t *>(C); break;
        default: break;
        }
        Granted = KQOSGetAccess(J, static_cast<kqos_t *>(TO), nullptr, nullptr, nullptr) ==
                  SUCCESS;
        break;
      default:
        break;
      }
      if (Granted)
        __CAInsert(Tree, New, Name, CT);
      return true;
    });
  }
  Free();
  return RC;
}

// Works from the object's side: its own lists are read instead of asking every candidate. The
// object itself is therefore required, and an unknown name or an object without its kxoxFS
// component is a FAILURE.
int __AccessFrom(void *O, KXMLOTypeEnum OType, const char *Target, kxtree_t *Tree,
                 knewtree_t &New)
{
  if (O == nullptr && KOGetObject(OType, Target, &O, kVerify) == FAILURE)
    return FAILURE;
  kfs_t *F = __CAFS(O, OType);
  if (O == nullptr || F == nullptr)
    return FAILURE;
  std::string Groups;
  if (OType == kxoUser && KSched.OSCredLookup != kapNever) {
    std::string Buf(65536, '\0');
    int GList[2] = {-1, -1};
    if (KOSGetGListFromUName(Target, Buf.data(), GList, 65536, nullptr) == SUCCESS)
      Groups = Buf.c_str();
  }
  if (F->GAL != nullptr) {
    char Buf[KMAX_LINE] = "";
    KULLToString(F->GAL, FALSE, ",", Buf, sizeof(Buf));
    // Avoids a doubled comma: "a,b" joined with "c" or with ",c" gives "a,b,c" both times. If Buf
    // is empty the trailing comma does no harm, since __CAEachName skips empty names.
    Groups += (Groups.empty() || Buf[0] == ',') ? "" : ",";
    Groups += Buf;
  }
  __CAEachName(Groups, [&](const std::string &G) {
    kgcred_t *GR = nullptr;
    // Names from the operating system may be groups the scheduler does not know; those are left
    // out. Accounts and QoS below are inserted without such a lookup.
    if (KGroupFind(G.c_str(), &GR) == SUCCESS && GR != nullptr)
      __CAInsert(Tree, New, G.c_str(), kxoGroup);
  });
  if (F->AAL != nullptr) {
    char Buf[KMAX_LINE] = "";
    KULLToString(F->AAL, FALSE, ",", Buf, sizeof(Buf));
    __CAEachName(Buf, [&](const std::string &A) { __CAInsert(Tree, New, A.c_str(), kxoAcct); });
  }
  char QBuf[KMAX_LINE] = "";
  KQOSBMToString(&F->QAL, QBuf);
  __CAEachName(QBuf, [&](const std::string &Q) { __CAInsert(Tree, New, Q.c_str(), kxoQOS); });
  if (OType == kxoUser) {
    for (int I = 2; I < KMAX_CLASS; I++) {
      const kclass_t &C = KClass[I];
      // Both kinds of unused slot are skipped rather than ending the scan, so classes behind a gap
      // are still tested.
      if (C.Name[0] == '\0' || C.Name[0] == '\1')
        continue;
      if (KClassCheckAccess(&C, static_cast<kgcred_t *>(O)) == TRUE)
        __CAInsert(Tree, New, C.Name, kxoClass);
    }
  }
  return SUCCESS;
}

} // namespace

// Collects into Tree whatever is reachable in up to Depth steps and, when E is given, appends one
// element with a list attribute per type. Either O or OName is enough: a missing name is taken
// from O, a missing object is looked up by name.
int KUIOShowAccess(void *O, KXMLOTypeEnum OType, const char *OName, bool ShowAccessTo,
                   int Depth, kxtree_t *Tree, kxml_t *E)
{
  if (OType == kxoNONE || Tree == nullptr || (O == nullptr && OName == nullptr))
    return FAILURE;
  const char *Target = (OName != nullptr) ? OName : KOGetName(O, OType, nullptr);
  if (Target == nullptr)
    return FAILURE;
  if (Depth > KUI_MAX_ACCESS_DEPTH)
    Depth = KUI_MAX_ACCESS_DEPTH;
  // The step's own tree lives on the heap: deep requests must not exhaust the stack.
  auto New = std::make_unique<knewtree_t>();
  const int RC = ShowAccessTo ? __AccessTo(O, OType, Target, Tree, *New)
                              : __AccessFrom(O, OType, Target, Tree, *New);
  if (RC == FAILURE)
    return FAILURE;
  // Only pairs new to the result are expanded, one level lower: Depth 3 calls with 2, those call
  // with 1, and there it ends. All levels share Tree, and the null E leaves the writing to the
  // outermost call. A pair that cannot be expanded does not fail the request.
  if (Depth > 1)
    for (ktree_t *N : New->Order)
      KUIOShowAccess(nullptr, static_cast<KXMLOTypeEnum>(N->Type), N->SBuf, ShowAccessTo,
                     Depth - 1, Tree, nullptr);
  if (E == nullptr)
    return SUCCESS;
  kxml_t *CE = nullptr;
  if (KXMLCreateE(&CE, KXO[OType]) == FAILURE)
    return SUCCESS;
  if (OName != nullptr)
    KXMLSetAttr(CE, "ID", OName, kdfString);
  KXMLAddE(E, CE);
  std::string Buf(65536, '\0');
  for (size_t I = 0; I < sizeof(__CATypes) / sizeof(__CATypes[0]); I++) {
    // The buffer serves all five types, so it is emptied first; otherwise a type without names
    // could repeat the list before it. An empty list writes no attribute.
    Buf[0] = '\0';
    if (Tree->Root == nullptr ||
        KSTreeToString(Tree->Root, __CATypes[I], Buf.data(), static_cast<int>(Buf.size())) ==
            FAILURE)
      continue;
    if (Buf[0] != '\0')
      KXMLSetAttr(CE, __CAListAttr[I], Buf.c_str(), kdfString);
  }
  return SUCCESS;
}

namespace {

const char *const __CACConfigAttrNames[] = {
    "ID",          "ADEF",        "ALIST",   "CDEF",    "CSPECIFIC", "DEFAULT.WCLIMIT",
    "EMAILADDRESS", "ENABLEPROFILING", "HOLD", "ISDELETED", "JOBFLAGS", "MAXIWC",
    "MAXIJOB",     "MAXIPROC",    "MAXINODE", "MIN.WCLIMIT", "MAX.WCLIMIT", "MAXJOB",
    "MAXNODE",     "MAXPE",       "MAXPROC", "MAXPS",   "PRIORITY",  "QLIST",
    "QDEF",        "PLIST",       "PDEF",    "OVERRUN", "REQRID",    "ROLE",
    "VARIABLE",    nullptr};

// Turns the names above into enum values once, on first use, keeping their order. A name without a
// match in KCredAttr is dropped. The closing kcaNONE ends the list for KCOToXML, and being static
// the array stays valid for every caller.
const std::vector<KCredAttrEnum> &__CACConfigAttrs()
{
  static const std::vector<KCredAttrEnum> L = [] {
    std::vector<KCredAttrEnum> V;
    for (int N = 0; __CACConfigAttrNames[N] != nullptr; N++)
      for (int I = 1; KCredAttr[I] != nullptr; I++)
        if (strcasecmp(__CACConfigAttrNames[N], KCredAttr[I]) == 0) {
          V.push_back(static_cast<KCredAttrEnum>(I));
          break;
        }
    V.push_back(kcaNONE);
    return V;
  }();
  return L;
}

const int __CACConfigLimits[] = {klaHLAJobs, klaHLAProcs, klaHLAPS,   klaHLANodes, klaHLINodes,
                               klaHLIProcs, klaHLIJobs, klaHLIPS,   klaSLAJobs,  klaSLAProcs,
                               klaSLAPS,    klaSLANodes, klaSLIProcs, klaSLINodes, klaSLIJobs,
                               klaSLIPS,    0};

// Builds one element that is not yet attached to a parent, or returns null if the credential
// itself cannot be written. Limits and fairshare are optional: a type that lacks the component
// simply gets no such child.
kxml_t *__CACConfigElement(void *O, KXMLOTypeEnum OType, const int *LimitAList)
{
  static const KXMLOTypeEnum NoChild[] = {kxoNONE};
  kbitmap_t Verbose;
  bmset(&Verbose, kcmVerbose);
  kxml_t *E = nullptr;
  if (KCOToXML(O, OType, &E, __CACConfigAttrs().data(), NoChild, TRUE, &Verbose, nullptr) ==
          FAILURE ||
      E == nullptr)
    return nullptr;
  void *LP = nullptr;
  if (KOGetComponent(O, OType, &LP, kxoxLimits) == SUCCESS && LP != nullptr) {
    kxml_t *LE = nullptr;
    if (KLimitToXML(static_cast<kcredl_t *>(LP), &LE,
                    (LimitAList != nullptr) ? LimitAList : __CACConfigLimits) == SUCCESS)
      KXMLAddE(E, LE);
  }
  void *FP = nullptr;
  if (KOGetComponent(O, OType, &FP, kxoxFS) == SUCCESS && FP != nullptr) {
    const kfs_t *F = static_cast<const kfs_t *>(FP);
    kxml_t *FE = nullptr;
    if (KXMLCreateE(&FE, KXO[kxoxFS]) == SUCCESS) {
      KXMLSetAttr(FE, "target", &F->FSTarget, kdfDouble);
      KXMLSetAttr(FE, "cap", &F->FSCap, kdfDouble);
      KXMLAddE(E, FE);
    }
  }
  return E;
}

} // namespace

// A null, empty or "[NONE]" Name selects all objects of the type. EP receives the last element
// added and stays null if there was none, which can happen even with SUCCESS.
int KUIShowCConfig(const char *Name, KXMLOTypeEnum OType, kxml_t *PE, kxml_t **EP,
                   const int *LimitAList)
{
  if (EP != nullptr)
    *EP = nullptr;
  if (PE == nullptr)
    return FAILURE;
  const bool One = Name != nullptr && Name[0] != '\0' && strcmp(Name, "[NONE]") != 0;
  void *Named = nullptr;
  if (One && (KOGetObject(OType, Name, &Named, kVerify) == FAILURE || Named == nullptr)) {
    std::string T = std::string("cannot locate ") + KXO[OType] + " '" + Name +
                    "' in Kuvo's historical data\n";
    KLOG(3, fUI, klINFO, "%s", T.c_str());
    // The message becomes the value of PE, so the requestor sees the reason in the reply itself.
    KXMLSetVal(PE, T.c_str(), kdfString);
    return FAILURE;
  }
  // The default QoS sits in the slot the walk starts from.
  if (OType == kxoQOS && One && strcmp(Name, "DEFAULT") == 0) {
    kxml_t *E = __CACConfigElement(Named, OType, LimitAList);
    if (E != nullptr) {
      KXMLAddE(PE, E);
      if (EP != nullptr)
        *EP = E;
    }
  }
  KUIWalkObjects(OType, [&](void *O, const char *N) {
    // DEFAULT is not passed over here, so the default object of a type is shown when the walk
    // visits it.
    if (strcmp(N, "[NONE]") == 0 || strcmp(N, "[ALL]") == 0 || (One && strcmp(N, Name) != 0))
      return true;
    kxml_t *E = __CACConfigElement(O, OType, LimitAList);
    if (E != nullptr) {
      KXMLAddE(PE, E);
      if (EP != nullptr)
        *EP = E;
    }
    return true;
  });
  return SUCCESS;
}
