// The fairshare display and the credential usage reset in the trees.
#include "KFSShow.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "KFSConfig.h"
#include "KFSTree.h"
#include "KLog.h"
#include "KObject.h"
#include "KQOS.h"
#include "KString.h"
#include "KStatXML.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// 2 = not decided; the first text display decides it for the rest of the run.
static int __KFSShowFSCap = 2;

// Makes the next text display scan the credentials for caps again. Without it, a cap set after the
// first display would not bring up the cap column.
void KFSShowReset()
{
  __KFSShowFSCap = 2;
}

// "%.2f" and the mode character (a blank for a plain target).
static std::string __KFSShowTarget(double V, KFSTargetEnum M)
{
  char Buf[64];
  // The check keeps a mode outside the enum from indexing past KFSTargetTypeMod.
  snprintf(Buf, sizeof(Buf), "%.2f%c", V, (M >= kfstNONE && M < kfstLAST) ? KFSTargetTypeMod[M] : ' ');
  return Buf;
}

// The order here is the order of the sections in both output forms.
static const KXMLOTypeEnum __KFSShowTypes[] = {kxoUser, kxoGroup, kxoAcct, kxoQOS, kxoClass};

// Calls Fn with each object of type T that has a fairshare record, and skips the others. Cursor
// and iterator are locals, so a walk may be started inside another one, as the text display does
// for the users of an account.
template <typename FnT> static void __KFSShowEach(KXMLOTypeEnum T, FnT Fn)
{
  void *Cursor = KSched.T[T];
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  char *Name = nullptr;
  for (void *O; (O = KOGetNextObject(&Cursor, T, KSched.E[T], &Iter, &Name)) != nullptr;) {
    void *F = nullptr;
    if (KOGetComponent(O, T, &F, kxoxFS) == SUCCESS && F != nullptr)
      Fn(O, Name, static_cast<kfs_t *>(F));
  }
}

// The result points into the default object and is not to be freed; null means that there is no
// default for this type.
static const kfs_t *__KFSShowDefaultFS(KXMLOTypeEnum T)
{
  switch (T) {
  case kxoUser: return (KSched.DefaultU != nullptr) ? &KSched.DefaultU->F : nullptr;
  case kxoGroup: return (KSched.DefaultG != nullptr) ? &KSched.DefaultG->F : nullptr;
  case kxoAcct: return (KSched.DefaultA != nullptr) ? &KSched.DefaultA->F : nullptr;
  case kxoClass: return (KSched.DefaultC != nullptr) ? &KSched.DefaultC->F : nullptr;
  case kxoQOS: return (KSched.DefaultQ != nullptr) ? &KSched.DefaultQ->F : nullptr;
  default: return nullptr;
  }
}

// One credential row; FAILURE when the row is not shown. RefF and RefU: the reference
// decayed usage and windows of a sub-row (RefU null: a main row against the global record).
static int __KFSShowCred(KXMLOTypeEnum T, const char *Name, const kfs_t *F, bool Verbose,
                         double RefF, const double *RefU, std::string &Out, kxml_t *XParent)
{
  if (Name == nullptr || Name[0] == '\0' || strcmp(Name, "[ALL]") == 0 || F == nullptr)
    return FAILURE;
  const kfs_t *D = __KFSShowDefaultFS(T);
  double Target = 0, Cap = 0;
  KFSTargetEnum TMode = kfstNONE, CMode = kfstNONE;
  // Value and mode are taken from the same record: the credential's own when its target is
  // positive, else the type's default.
  if (F->FSTarget > 0) {
    Target = F->FSTarget;
    TMode = F->FSTargetMode;
  } else if (D != nullptr) {
    Target = D->FSTarget;
    TMode = D->FSTargetMode;
  }
  // The cap is needed for the column alone, so it is not looked up when the column is off.
  if (__KFSShowFSCap == 1) {
    if (F->FSCap > 0) {
      Cap = F->FSCap;
      CMode = F->FSCapMode;
    } else if (D != nullptr) {
      Cap = D->FSCap;
      CMode = D->FSCapMode;
    }
  }
  // Hides idle credentials: no target of their own or by default, no decayed usage and nothing in
  // the current window.
  if (Target == 0 && F->FSFactor == 0 && F->FSUsage[0] == 0 && !Verbose)
    return FAILURE;

  const bool Main = (RefU == nullptr);
  // A main row is measured against the usage of partition 0; the RefF passed in by the caller is
  // replaced.
  if (Main) {
    RefF = KPar[0].F.FSFactor;
    RefU = KPar[0].F.FSUsage;
  }

  // The XML form ends here, before any percentage is worked out. It writes the record's own cap
  // and target, not the defaults chosen above, and leaves Out alone.
  if (XParent != nullptr) {
    kxml_t *CE = nullptr, *FE = nullptr;
    KXMLAddChild(XParent, KXO[T], nullptr, &CE);
    KXMLSetAttr(CE, "ID", Name, kdfString);
    const int AList[] = {kfsaCap, kfsaTarget, kfsaUsageList, kfsaNONE};
    if (KFSToXML(F, &FE, AList) == SUCCESS)
      KXMLAddE(CE, FE);
    return SUCCESS;
  }

  const double Div = RefF + RefU[0];
  double P = 0;
  std::string N = Name;
  // Usage 30 and factor 20 against a reference of 60 and 40 give 50 / 100, so P is 50. Without
  // reference usage P stays 0 and the row gets no mark, which also avoids a division by zero.
  if (Div > 0) {
    P = (F->FSUsage[0] + F->FSFactor) / Div * 100;
    bool Miss = false;
    // A "*" marks a missed target: below a floor, above a ceiling, or more than 5 points from a
    // plain target. With a plain target of 40, 36 is unmarked and 34 is marked. Other modes get no
    // mark.
    if (Target > 0) {
      if (TMode == kfstFloor)
        Miss = P < Target;
      else if (TMode == kfstCeiling)
        Miss = P > Target;
      else if (TMode == kfstTarget || TMode == kfstNONE)
        Miss = std::fabs(P - Target) > 5;
    }
    if (Miss)
      N += "*";
  }
  char TText[16] = "-------";
  // Cut to seven characters to keep the columns aligned. Sub-rows show dashes, although a target
  // may still have marked their name.
  if (Main && Target > 0)
    snprintf(TText, sizeof(TText), "%7.7s", __KFSShowTarget(Target, TMode).c_str());
  // Two blanks and a 12-character name fill the same 14 characters as a main row, so the figures
  // line up.
  if (Main)
    KStringAppendF(Out, "%-14s %7.2f %7s", N.c_str(), P, TText);
  else
    KStringAppendF(Out, "  %-12s %7.2f %7s", N.c_str(), P, TText);
  if (__KFSShowFSCap == 1) {
    char CText[16] = "-------";
    if (Cap > 0)
      snprintf(CText, sizeof(CText), "%7.7s", __KFSShowTarget(Cap, CMode).c_str());
    KStringAppendF(Out, " %7s", CText);
  }
  for (int I = 0; I < KPar[0].FSC.FSDepth && I < KMAX_FSDEPTH; I++) {
    // Windows without reference usage get no column. For main rows this is the same test as in the
    // three heading lines, so the two must change together; it also keeps the division below from
    // zero.
    if (RefU[I] <= 0)
      continue;
    if (F->FSUsage[I] > 0)
      KStringAppendF(Out, " %7.2f", F->FSUsage[I] / RefU[I] * 100);
    else
      KStringAppendF(Out, " -------");
  }
  Out += "\n";
  return SUCCESS;
}

// The tree lines, one per node, children after their parent.
static int __KFSTreeShow(const kxml_t *E, const kxml_t *Parent, const kbitmap_t *Flags, int Depth,
                         std::string &Out)
{
  // A node without name or data stops the whole walk, since the callers pass the failure up. Lines
  // already written stay in Out.
  if (E == nullptr || E->Name == nullptr || E->TData == nullptr)
    return FAILURE;
  // The name column widens with the depth of the trees, four characters for each level; the
  // headings use the same width.
  const int W = KSched.FSTreeDepth * 4;
  const kfst_t *D = E->TData;
  const kfs_t *F = D->F;
  std::string Name;
  // The root has no indent. Below it the indent is 2 * Depth - 2: "- name" at depth 1, two blanks
  // more at depth 2.
  if (Depth == 0) {
    KStringAppendF(Name, "%.16s", E->Name);
  } else {
    // Built in a growable string: deep trees need more than any fixed buffer.
    KStringAppendF(Name, "%*.*s- %.*s", 2 * Depth - 2, 2 * Depth - 2, "", W, E->Name);
  }
  // A type outside the enum is shown with the character of kfstNONE instead of reading past the
  // table.
  const char Mode = KFSTargetTypeMod[(D->ShareTargetType >= kfstNONE && D->ShareTargetType < kfstLAST)
                                         ? D->ShareTargetType
                                         : kfstNONE];
  // A node's shares are shown out of its parent's CShares; the root has no parent and is shown out
  // of its own shares.
  const double ParentC = (Parent != nullptr && Parent->TData != nullptr) ? Parent->TData->CShares
                                                                         : D->Shares;
  // A node without a fairshare record gets a short line marked CORRUPT, and its children are still
  // shown.
  if (F == nullptr) {
    KStringAppendF(Out, "%-16.16s  %8.2f  %8.2f%c of %8.2f --- CORRUPT\n", Name.c_str(),
                 D->Shares + D->Offset, D->Shares, Mode, ParentC);
  } else {
    double S, U, B;
    const double C = KPar[0].FSC.FSTreeConstant;
    // Normalised trees show the stored normalised numbers. Otherwise usage is worked back from the
    // offset: shares 40, offset 10 and constant 2 give 10 / 2 + 40 = 45. With a constant of zero
    // the offset is left out, since it could not be divided.
    if (KPar[0].FSC.FSTreeShareNormalize) {
      S = D->NShares;
      U = D->UsageNShares;
      B = D->NShares;
    } else {
      S = D->Shares;
      U = std::fabs(((C != 0) ? D->Offset / C : 0) + D->Shares);
      B = ParentC;
    }
    // Nodes outside the known types are labelled "node"; those of kxoNONE also show a factor of 0.
    const char *TypeName = (E->Type > kxoNONE && E->Type < kxoLAST) ? KXO[E->Type] : "node";
    const double T = (E->Type != kxoNONE) ? F->FSTreeFactor : 0;
    char Q[KMAX_LINE + 1] = "";
    if (bmisclear(&F->QAL) == FALSE)
      KQOSBMToString(&F->QAL, Q);
    const std::string Limits = KFSTreeLimitsText(D);
    // The short form is the default. kcmVerbose2 adds the cap, managers, offset, usage windows and
    // comment.
    if (Flags == nullptr || bmisset(Flags, kcmVerbose2) == FALSE) {
      KStringAppendF(Out, "%-*.*s  %8.2f  %8.2f%c of %8.2f (%s: %.2f) (%.2f) %s %s%s\n", W, W,
                   Name.c_str(), U, S, Mode, B, TypeName, F->FSUsage[0] + F->FSFactor, T,
                   Limits.c_str(), (Q[0] != '\0') ? "QLIST=" : "", Q);
    } else {
      char CapText[64] = "-----";
      if (F->FSCap > 0)
        snprintf(CapText, sizeof(CapText), "%.1f%c", F->FSCap,
                 (F->FSCapMode == kfstNONE) ? '%' : KFSTargetTypeMod[F->FSCapMode]);
      std::string Managers;
      // The manager array is filled from the front; the first null entry ends it.
      for (const kgcred_t *M : F->ManagerU) {
        if (M == nullptr)
          break;
        if (!Managers.empty())
          Managers += ",";
        Managers += M->Name;
      }
      KStringAppendF(Out, "%-*.*s  %8.2f  %8.2f%c of %8.2f %8.8s  (%s: %.2f) (%.2f) %s %s (%.2f)", W,
                   W, Name.c_str(), U, S, Mode, B, CapText, TypeName, F->FSUsage[0] + F->FSFactor,
                   T, Limits.c_str(), Managers.c_str(), D->Offset);
      // These are raw values, not percentages, and empty windows are skipped, so the position in
      // the line does not tell which window a value belongs to.
      for (int I = 0; I < KPar[0].FSC.FSDepth && I < KMAX_FSDEPTH; I++)
        if (F->FSUsage[I] > 0)
          KStringAppendF(Out, " %7.2f", F->FSUsage[I]);
      if (!D->Comment.empty())
        KStringAppendF(Out, "\n %s", D->Comment.c_str());
      Out += "\n";
    }
  }
  // Missing children are skipped, but a child that fails ends the walk for its parents and
  // remaining siblings too.
  for (int I = 0; I < E->CCount; I++)
    if (E->C[I] != nullptr && __KFSTreeShow(E->C[I], E, Flags, Depth + 1, Out) == FAILURE)
      return FAILURE;
  return SUCCESS;
}

// Writes the two heading lines, then the nodes. SUCCESS is returned even when the walk stopped
// early, so Out may hold part of a tree.
int KFSShowTreeWithFlags(kxml_t *Tree, const kbitmap_t *Flags, std::string &Out, bool Verbose)
{
  const int W = KSched.FSTreeDepth * 4;
  // The cap heading needs both Verbose and kcmVerbose2, while the cap column in the lines depends
  // on the flag alone.
  const bool V2 = (Flags != nullptr && bmisset(Flags, kcmVerbose2) == TRUE);
  if (Verbose) {
    KStringAppendF(Out, "%-*.*s      Usage    Target             %s   (FSFACTOR)\n", W, W, "Name",
                 V2 ? "   FSCAP " : "");
    KStringAppendF(Out, "%-*.*s      -----    ------             %s ------------\n", W, W, "----",
                 V2 ? "   ----- " : "");
  } else {
    KStringAppendF(Out, "%-*.*s      Usage    Target                (FSFACTOR)\n", W, W, "Name");
    KStringAppendF(Out, "%-*.*s      -----    ------              ------------\n", W, W, "----");
  }
  // Sorting is done on a duplicate, so the order of the real tree does not change for its other
  // users. If the duplicate cannot be made, just the headings appear.
  if (Flags != nullptr && bmisset(Flags, kcmSort) == TRUE && Tree != nullptr) {
    kxml_t *Copy = nullptr;
    if (KXMLDupE(Tree, &Copy) == SUCCESS && Copy != nullptr) {
      // Done before the sort, while both trees still have their children in the same order.
      KXMLShallowCopyXD(Tree, Copy);
      // Types travel with the node data; the copy's own tags come from it.
      KXMLSort(Copy, KXMLCompareByName);
      struct Fix {
        static void Types(kxml_t *E)
        {
          if (E == nullptr)
            return;
          if (E->TData != nullptr)
            E->Type = E->TData->OType;
          for (int I = 0; I < E->CCount; I++)
            Types(E->C[I]);
        }
      };
      // Has to run before the display, which takes the label and the factor of a line from the
      // node's type.
      Fix::Types(Copy);
      __KFSTreeShow(Copy, nullptr, Flags, 0, Out);
      KXMLDestroyE(&Copy); // the node data stays with the tree
    }
    return SUCCESS;
  }
  __KFSTreeShow(Tree, nullptr, Flags, 0, Out);
  return SUCCESS;
}

static void __KFSShowText(std::string &Out, int OType, const kpar_t *P, const kbitmap_t *Flags,
                          bool Verbose)
{
  const kfsc_t &FC = KPar[0].FSC;
  const kfs_t &G = KPar[0].F;
  // Settled before anything is written, because the headings and the rows must agree on whether
  // there is a cap column.
  if (__KFSShowFSCap == 2) {
    __KFSShowFSCap = 0;
    for (KXMLOTypeEnum T : __KFSShowTypes) {
      if (OType != 0 && OType != T)
        continue;
      __KFSShowEach(T, [&](void *, const char *, kfs_t *F) {
        if (F->FSCap > 0)
          __KFSShowFSCap = 1;
      });
    }
  }
  char Dur[64] = "";
  KULToTString(FC.FSInterval, Dur);
  Out += "FairShare Information\n\n";
  KStringAppendF(Out, "Depth: %d intervals   Interval Length: %s   Decay Rate: %.2f\n\n", FC.FSDepth,
               Dur, FC.FSDecay);
  // The policy name is looked up only when a policy is set; otherwise dashes are printed.
  KStringAppendF(Out, "FS Policy: %s%s %s\n",
               (FC.FSPolicy == kfspNONE) ? "---" : KFSPolicyType[FC.FSPolicy],
               FC.TargetIsAbsolute ? "%" : "", FC.EnableCapPriority ? "(Cap Priority Enabled)" : "");
  KStringAppendF(Out, "System FS Settings:  Target Usage: %s\n\n",
               __KFSShowTarget(G.FSTarget, G.FSTargetMode).c_str());
  const bool Cap = (__KFSShowFSCap == 1);
  const int Depth = (FC.FSDepth < KMAX_FSDEPTH) ? FC.FSDepth : KMAX_FSDEPTH;
  KStringAppendF(Out, "%-14s %7s %7s", "FSInterval", "  %   ", "Target");
  if (Cap)
    KStringAppendF(Out, " %7s", "FSCap");
  // The three heading lines use the same test for a window, so its number, weight and total stand
  // in one column.
  for (int I = 0; I < Depth; I++)
    if (G.FSUsage[I] > 0)
      KStringAppendF(Out, " %7d", I);
  Out += "\n";
  KStringAppendF(Out, "%-14s %7s %7s", "FSWeight", "-------", "-------");
  if (Cap)
    KStringAppendF(Out, " %7s", "-------");
  for (int I = 0; I < Depth; I++)
    if (G.FSUsage[I] > 0)
      KStringAppendF(Out, " %7.4f", std::pow(FC.FSDecay, I));
  Out += "\n";
  KStringAppendF(Out, "%-14s %7.2f %7s", "TotalUsage", 100.0, "-------");
  if (Cap)
    KStringAppendF(Out, " %7s", "-------");
  for (int I = 0; I < Depth; I++)
    if (G.FSUsage[I] > 0)
      KStringAppendF(Out, " %7.1f", G.FSUsage[I] / 3600);
  Out += "\n";

  const bool Relative = (Flags != nullptr && bmisset(Flags, kcmRelative) == TRUE);
  for (KXMLOTypeEnum T : __KFSShowTypes) {
    if (OType != 0 && OType != T)
      continue;
    bool First = true;
    __KFSShowEach(T, [&](void *O, const char *Name, kfs_t *F) {
      // The section heading waits for the first credential with a fairshare record, so a type
      // without one leaves no empty section. It appears even if that credential's row is then
      // hidden.
      if (First)
        KStringAppendF(Out, "\n%s\n-------------\n", KXOC[T]);
      First = false;
      __KFSShowCred(T, Name, F, Verbose, 0, nullptr, Out, nullptr);
      // In relative mode each account and group is followed by its users. This does not depend on
      // whether the row above was shown.
      if (!Relative || (T != kxoAcct && T != kxoGroup))
        return;
      // A user belongs here when the account or group is in the user's own list, matched by
      // pointer or by name. The break after the row keeps a user with a repeated entry from being
      // shown twice.
      __KFSShowEach(kxoUser, [&](void *, const char *UName, kfs_t *UF) {
        const kln_t *L = (T == kxoAcct) ? UF->AAL : UF->GAL;
        for (; L != nullptr; L = L->Next)
          if (L->Ptr == O || (L->Name != nullptr && Name != nullptr && strcmp(L->Name, Name) == 0)) {
            // Passing the usage of the account or group as reference makes the figures the user's
            // part of it, not of the whole system.
            __KFSShowCred(T, UName, UF, Verbose, F->FSFactor, F->FSUsage, Out, nullptr);
            break;
          }
      });
    });
  }

  const kxml_t *PT = (P != nullptr) ? P->FSC.ShareTree : nullptr;
  // The partition's tree is shown by itself when its root has shares. Without a partition, or with
  // a tree that has none, the trees of all listed partitions follow instead.
  if (PT != nullptr && PT->TData != nullptr && PT->TData->CShares != 0) {
    KStringAppendF(Out, "\n\nShare Tree Overview for partition '%s'\n", P->Name);
    // The cast is needed for the parameter type; the sorted form works on a duplicate.
    KFSShowTreeWithFlags(const_cast<kxml_t *>(PT), Flags, Out, Verbose);
  } else {
    // An empty name ends the partition table, while a name starting with '\1' is just passed over.
    for (int I = 0; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++) {
      if (KPar[I].Name[0] == '\1' || KPar[I].FSC.ShareTree == nullptr)
        continue;
      KStringAppendF(Out, "\n\nShare Tree Overview for partition '%s'\n", KPar[I].Name);
      KFSShowTreeWithFlags(KPar[I].FSC.ShareTree, Flags, Out, Verbose);
      KStringAppendF(Out, "\n End of Share Tree for partition '%s\n", KPar[I].Name);
    }
  }
  if (FC.FSPolicy == kfspNONE && KPar[0].FSC.ShareTree != nullptr)
    Out += "WARNING:  share tree configured but FSPOLICY not set (tree usage info will not be "
           "updated)\n";
}

// Builds one document under "Data": the configuration inside "sched", then the credentials, then
// the trees. It is turned into text at the end; if the root cannot be made, Out stays empty.
static void __KFSShowXML(std::string &Out, int OType, const kpar_t *P, bool Verbose)
{
  kxml_t *DE = nullptr;
  if (KXMLCreateE(&DE, "Data") == FAILURE)
    return;
  kxml_t *SE = nullptr, *FCE = nullptr;
  KXMLAddChild(DE, "sched", nullptr, &SE);
  if (KFSCToXML(&KPar[0].FSC, &KPar[0].F, &FCE, nullptr) == SUCCESS)
    KXMLAddE(SE, FCE);
  for (KXMLOTypeEnum T : __KFSShowTypes) {
    if (OType != 0 && OType != T)
      continue;
    __KFSShowEach(T, [&](void *, const char *Name, kfs_t *F) {
      // Out is passed for the signature's sake; with DE as parent the row becomes an element
      // there.
      __KFSShowCred(T, Name, F, Verbose, 0, nullptr, Out, DE);
    });
  }
  std::vector<int> Flags = {kfstaUsage, kfstaFSFactor, kfstaLimits, kfstaShare, kfstaType, kfstaPartition,
                            kfstaTotalShare, kfstaQList};
  if (Verbose) {
    Flags.push_back(kfstaFSCap);
    Flags.push_back(kfstaComment);
  }
  // Must come after the optional entries: kfstaNONE ends the list, and what followed it would not
  // be read as part of it.
  Flags.push_back(kfstaNONE);
  auto AddTree = [&](const kxml_t *Tree) {
    kxml_t *TE = nullptr;
    if (KFSTreeToXML(Tree, &TE, Flags.data()) == SUCCESS)
      KXMLAddE(DE, TE);
  };
  // The same choice as in the text form: one partition's tree if its root has shares, else the
  // tree of each listed partition.
  const kxml_t *PT = (P != nullptr) ? P->FSC.ShareTree : nullptr;
  if (PT != nullptr && PT->TData != nullptr && PT->TData->CShares != 0) {
    AddTree(PT);
  } else {
    for (int I = 0; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++)
      if (KPar[I].Name[0] != '\1' && KPar[I].FSC.ShareTree != nullptr)
        AddTree(KPar[I].FSC.ShareTree);
  }
  KXMLToKString(DE, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&DE);
}

// OType 0 shows every credential type, another value just that one; the trees are shown either
// way. Flags affect the text form alone. The result is SUCCESS even if a part could not be built.
int KFSShow(const char *Requestor, std::string &Out, int OType, const kpar_t *P,
            const kbitmap_t *Flags, KFormatModeEnum Format, bool Verbose)
{
  (void)Requestor;
  Out.clear();
  if (Format == kfmXML)
    __KFSShowXML(Out, OType, P, Verbose);
  else
    __KFSShowText(Out, OType, P, Flags, Verbose);
  return SUCCESS;
}

// Appends the statistics elements of E's subtree to DE; a node without data ends the walk there.
static int __KFSTreeGetStatXML(const kxml_t *E, KXMLOTypeEnum OType, int Depth, kxml_t *DE)
{
  if (E == nullptr || E->TData == nullptr || E->Name == nullptr)
    return FAILURE;
  kxml_t *NE = nullptr;
  if (KXMLAddChild(DE, KXO[OType], nullptr, &NE) == FAILURE || NE == nullptr)
    return FAILURE;
  KXMLSetAttr(NE, "ID", E->Name, kdfString);
  KXMLSetAttr(NE, "INDEX", &Depth, kdfInt);
  kxml_t *SE = nullptr;
  // A node without statistics still gets its element, with ID and INDEX alone.
  if (E->TData->S != nullptr && KStatToXML(E->TData->S, ksoCred, &SE, FALSE, nullptr) == SUCCESS &&
      SE != nullptr)
    KXMLAddE(NE, SE);
  for (int I = 0; I < E->CCount; I++)
    if (E->C[I] != nullptr && __KFSTreeGetStatXML(E->C[I], OType, Depth + 1, DE) == FAILURE)
      return FAILURE;
  return SUCCESS;
}

int KFSTreeStatShow(kxml_t *Root, KXMLOTypeEnum OType, const kbitmap_t *Flags, int Depth,
                    kxml_t **Out)
{
  (void)Flags;
  if (Out != nullptr)
    *Out = nullptr;
  if (Root == nullptr || Out == nullptr || OType <= kxoNONE || OType >= kxoLAST)
    return FAILURE;
  if (KXMLCreateE(Out, "Data") == FAILURE)
    return FAILURE;
  // The statistics are brought up to date first, since the walk below reads them from the nodes.
  KFSTreeUpdateStats(Root);
  // The result is not passed on: if the walk stops at a node without data, *Out holds the elements
  // made so far.
  __KFSTreeGetStatXML(Root, OType, Depth, *Out);
  return SUCCESS;
}

// Searches depth first and stops at the first node that matches type and name and has a fairshare
// record. A matching node without a record does not end the search.
static bool __KFSCredResetElement(kxml_t *E, KXMLOTypeEnum OType, const char *Name)
{
  if (E == nullptr)
    return false;
  if (E->Type == OType && E->Name != nullptr && strcmp(E->Name, Name) == 0 &&
      E->TData != nullptr && E->TData->F != nullptr) {
    KLOG(7, fFS, klTRACE1, "reset %s usage %f to 0\n", Name, E->TData->F->FSUsage[0]);
    // Just the current window is cleared; the older windows and FSFactor keep their values.
    E->TData->F->FSUsage[0] = 0;
    return true;
  }
  for (int I = 0; I < E->CCount; I++)
    if (__KFSCredResetElement(E->C[I], OType, Name))
      return true;
  return false;
}

int KFSCredReset(KXMLOTypeEnum OType, const char *Name, const char *PName)
{
  if (Name == nullptr || PName == nullptr)
    return FAILURE;
  bool Reset = false;
  for (int I = 0; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++) {
    if (strcmp(KPar[I].Name, PName) != 0 || KPar[I].FSC.ShareTree == nullptr)
      continue;
    // The search is the left operand on purpose: with Reset first, a success in one partition
    // would skip the call for a later one of the same name.
    Reset = __KFSCredResetElement(KPar[I].FSC.ShareTree, OType, Name) || Reset;
  }
  // FAILURE also tells the caller that no partition or credential of that name was found.
  return Reset ? SUCCESS : FAILURE;
}
