// Host-range text of node lists: node[01-04,06]*2 written and read, and the name order the
// writer can apply first.
#include "KNode.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "KLog.h"
#include "KNL.h"
#include "KUParse.h"
#include "kuvo-global.h"

namespace {
// A node name cut into prefix and trailing number.
struct NameParts {
  std::string Prefix; // text before the trailing digits (the whole name without a number)
  std::string Digits; // the trailing digits as written; "" = no number
  long Number = -1;   // their value; -1 = no number
};

NameParts Parse(const char *Name)
{
  NameParts P;
  size_t Len = strlen(Name), I = Len;
  while (I > 0 && Name[I - 1] >= '0' && Name[I - 1] <= '9')
    I--;
  P.Prefix.assign(Name, I);
  if (I < Len && Len - I < 10) {
    P.Digits.assign(Name + I);
    P.Number = strtol(P.Digits.c_str(), nullptr, 10);
  } else {
    P.Prefix = Name;
  }
  return P;
}

struct Run {
  const knode_t *First = nullptr, *Last = nullptr;
  NameParts FirstP, LastP;
  int TC = 0;
  int Dir = 0; // +1 up, -1 down, 0 = one node so far
};

void WriteRun(const Run &R, bool ShowKey, std::string &Buf)
{
  if (!Buf.empty())
    Buf += ':';
  if (R.FirstP.Number < 0) {
    Buf += R.First->Name;
  } else if (R.First == R.Last) {
    Buf += R.FirstP.Prefix + "[" + R.FirstP.Digits + "]";
  } else {
    const NameParts &Lo = (R.Dir > 0) ? R.FirstP : R.LastP;
    const NameParts &Hi = (R.Dir > 0) ? R.LastP : R.FirstP;
    Buf += R.FirstP.Prefix + "[" + Lo.Digits + "-" + Hi.Digits + "]";
  }
  if (ShowKey)
    Buf += "*" + std::to_string(R.TC);
}

// Splits Text at ":" outside brackets.
std::vector<std::string> SplitElements(const std::string &Text)
{
  std::vector<std::string> Out;
  std::string Cur;
  int Depth = 0;
  for (char C : Text) {
    if (C == '[')
      Depth++;
    else if (C == ']' && Depth > 0)
      Depth--;
    if (C == ':' && Depth == 0) {
      Out.push_back(Cur);
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  Out.push_back(Cur);
  return Out;
}

// Merges neighbouring elements with the same text before "[" and after "]" into one bracket.
// Elements without brackets stay as they are (each its own group).
std::string Collapse(const std::string &Text)
{
  std::vector<std::string> El = SplitElements(Text);
  std::string Out, Head, Body, Tail;
  bool Open = false; // a bracketed group is being built
  auto Flush = [&]() {
    if (!Open)
      return;
    if (!Out.empty())
      Out += ':';
    Out += Head + "[" + Body + "]" + Tail;
    Open = false;
  };
  for (const std::string &E : El) {
    size_t L = E.find('['), R = E.find(']');
    if (L == std::string::npos || R == std::string::npos || R < L) {
      Flush();
      if (!Out.empty())
        Out += ':';
      Out += E;
      continue;
    }
    std::string H = E.substr(0, L), B = E.substr(L + 1, R - L - 1), T = E.substr(R + 1);
    if (Open && H == Head && T == Tail) {
      Body += "," + B;
      continue;
    }
    Flush();
    Head = H, Body = B, Tail = T, Open = true;
  }
  Flush();
  return Out;
}
} // namespace

int KUNLSortLex(knl_t *NL, int NLSize)
{
  int C = std::min(NLSize, KNLCount(NL));
  if (C <= 1)
    return SUCCESS;
  bool ByIndex = (NL->Array[0].N->Name[0] == '\0');
  std::stable_sort(NL->Array, NL->Array + C,
                   [ByIndex](const knalloc_old_t &A, const knalloc_old_t &B) {
                     return (ByIndex ? __KNodeCompareIndex(&A.N, &B.N)
                                     : __KNodeCompareMixed(&A.N, &B.N)) < 0;
                   });
  return SUCCESS;
}

int KUNLToRangeString(const knl_t *NL, const char *KeyList, int Key, bool ShowKey, bool DoSort,
                      std::string &Buf)
{
  if (NL == nullptr && KeyList == nullptr)
    return FAILURE;

  // The entries to write: a copy of the list, or the table's nodes with count Key.
  knl_t Copy;
  if (NL != nullptr) {
    Copy.Copy(*NL);
    if (DoSort)
      KUNLSortLex(&Copy, KNLCount(&Copy));
  } else {
    int W = 0;
    for (int I = 0; I < KNodeTableSlots(); I++) {
      knode_t *N = KNodeTableGet(I);
      if (N == nullptr) // free slots are passed over: marked nodes after them still count
        continue;
      KNLSetNodeAtIndex(&Copy, W, N);
      KNLSetTCAtIndex(&Copy, W, (Key > 0) ? Key : 0);
      KNLTerminateAtIndex(&Copy, ++W);
    }
  }

  int Count = KNLCount(&Copy);
  if (NL != nullptr && Count == 1) {
    Buf = Copy.Array[0].N->Name;
    if (Copy.Array[0].TC > 1)
      Buf += "*" + std::to_string(Copy.Array[0].TC);
    return SUCCESS;
  }

  std::string Text = Buf;
  Run R;
  for (int I = 0; I < Count; I++) {
    const knode_t *N = Copy.Array[I].N;
    int TC = Copy.Array[I].TC;
    if (N->Name[0] == '\0')
      break;
    if (N->Name[1] == '\1')
      continue;
    if (Key > 0) {
      int Pos = (NL != nullptr) ? I : N->Index;
      bool Take = (KeyList != nullptr) ? (KeyList[Pos] == Key) : (TC == Key);
      if (!Take)
        continue;
    }
    NameParts P = Parse(N->Name);
    bool Extends = false;
    if (R.First != nullptr && P.Number >= 0 && R.LastP.Number >= 0 &&
        P.Prefix == R.LastP.Prefix && (!ShowKey || TC == R.TC)) {
      int Step = (P.Number == R.LastP.Number + 1) ? 1 : (P.Number == R.LastP.Number - 1) ? -1 : 0;
      if (Step != 0 && (R.Dir == 0 || Step == R.Dir) && (DoSort || Step > 0)) {
        Extends = true;
        R.Dir = Step;
      }
    }
    if (Extends) {
      R.Last = N;
      R.LastP = P;
      continue;
    }
    if (R.First != nullptr)
      WriteRun(R, ShowKey, Text);
    R = Run{N, N, P, P, TC, 0};
  }
  if (R.First != nullptr)
    WriteRun(R, ShowKey, Text);

  if (std::count(Text.begin(), Text.end(), '[') >= 2)
    Text = Collapse(Text);
  Buf = Text;
  return SUCCESS;
}

// Cuts Text into tokens at delimiters outside brackets and quotes.
static std::vector<std::string> __Tokens(const char *Text, const char *Delims)
{
  std::vector<std::string> Out;
  std::string Cur;
  int Depth = 0;
  bool Quote = false;
  for (const char *C = Text; *C != '\0'; C++) {
    if (*C == '"')
      Quote = !Quote;
    else if (*C == '[')
      Depth++;
    else if (*C == ']' && Depth > 0)
      Depth--;
    if (!Quote && Depth == 0 && strchr(Delims, *C) != nullptr) {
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

// Reads a task count; FAILURE unless it is a whole decimal number of at least 1.
static int __TC(const std::string &S, int *TC)
{
  const char *B = S.c_str(), *E = B + S.size();
  auto [P, Ec] = std::from_chars(B, E, *TC);
  return (Ec == std::errc() && P == E && *TC >= 1) ? SUCCESS : FAILURE;
}

static void __AppendEntry(knl_t *NL, int *W, knode_t *N, int TC)
{
  if (KNLSetNodeAtIndex(NL, *W, N) == SUCCESS && KNLSetTCAtIndex(NL, *W, TC) == SUCCESS) {
    (*W)++;
    KNLTerminateAtIndex(NL, *W);
  }
}

// The node numbered Number (pad width Pad) with prefix Prefix: from the node-number map when
// it names such a node, else by name. FAILURE when it is out of range or not found/created.
static int __NodeFor(const std::string &Prefix, int Number, int Pad, bool Create, knode_t **NP)
{
  *NP = nullptr;
  int Slots = KNodeTableSlots();
  if (Number < 0 || (long)Number > 4L * Slots + 511) {
    KLOG(3, fSTRUCT, klTRACE1, "node number %d is out of range\n", Number);
    return FAILURE;
  }
  int Slot = KNodeIndexGet(Number);
  if (Slot >= Slots)
    return FAILURE; // a corrupt map entry
  char Name[KMAX_LINE];
  snprintf(Name, sizeof(Name), "%s%0*d", Prefix.c_str(), Pad, Number);
  // The node-number map is a shortcut only: node1a, node01 and node1 share number 1, and
  // only the node of exactly this name is meant.
  if (Slot >= 0) {
    knode_t *N = KNodeTableGet(Slot);
    if (N != nullptr && N->NodeIndex == Number && strcmp(N->Name, Name) == 0) {
      *NP = N;
      return SUCCESS;
    }
  }
  if (Create)
    return KNodeAdd(Name, NP);
  if (KNodeFind(Name, NP) == SUCCESS)
    return SUCCESS;
  if (KSched.DefaultDomain[0] != '\0') {
    std::string Q = std::string(Name) + (KSched.DefaultDomain[0] == '.' ? "" : ".") +
                    KSched.DefaultDomain;
    if (KNodeFind(Q.c_str(), NP) == SUCCESS)
      return SUCCESS;
  }
  return FAILURE;
}

int KUNLFromRangeString(char *RangeString, const char *SDelim, knl_t *NL, int DefTC,
                        bool IsMPPNodes, bool CreateNode)
{
  if (NL == nullptr)
    return FAILURE;
  KNLClear(NL);
  if (RangeString == nullptr || RangeString[0] == '\0')
    return FAILURE;
  std::string Delims = (SDelim != nullptr) ? std::string(SDelim).substr(0, 63) : " ,\t\n";
  const int Slots = KNodeTableSlots();
  if (Slots <= 0)
    return FAILURE;
  std::vector<int> Numbers((size_t)Slots), Pads((size_t)Slots);

  int W = 0;
  std::string LastPrefix;
  for (const std::string &Tok : __Tokens(RangeString, Delims.c_str())) {
    std::string Prefix, List;
    int TC = 1;
    size_t L = Tok.find('['), R = Tok.find(']');
    bool Ranged = false;
    if (IsMPPNodes && Tok.find('-') != std::string::npos && L == std::string::npos) {
      Prefix = LastPrefix;
      List = Tok;
      Ranged = true;
    } else if (L != std::string::npos && R != std::string::npos && R > L) {
      Prefix = Tok.substr(0, L);
      List = Tok.substr(L + 1, R - L - 1);
      size_t Star = Tok.find('*', R);
      if (Star != std::string::npos && __TC(Tok.substr(Star + 1), &TC) == FAILURE) {
        KLOG(3, fSTRUCT, klTRACE1, "invalid task count in hostlist token '%s'\n", Tok.c_str());
        continue;
      }
      Ranged = true;
    }

    if (Ranged) {
      LastPrefix = Prefix;
      int Count = 0;
      if (KUParseRangeString(List.c_str(), nullptr, Numbers.data(), Slots, &Count,
                             Pads.data()) == FAILURE) {
        KLOG(3, fSTRUCT, klTRACE1, "cannot read range list '%s'\n", List.c_str());
        continue;
      }
      for (int I = 0; I < Count; I++) {
        knode_t *N = nullptr;
        if (__NodeFor(Prefix, Numbers[I], Pads[I], CreateNode, &N) == FAILURE || N == nullptr)
          return FAILURE;
        __AppendEntry(NL, &W, N, (DefTC < 0) ? N->CRes.Procs : TC);
      }
      continue;
    }

    // A plain name: prefix and trailing number.
    std::string Name = Tok;
    size_t Star = Name.find('*');
    if (Star != std::string::npos) {
      if (__TC(Name.substr(Star + 1), &TC) == FAILURE) {
        KLOG(3, fSTRUCT, klTRACE1, "invalid task count in hostlist token '%s'\n", Tok.c_str());
        continue;
      }
      Name.resize(Star);
    }
    size_t D = Name.size();
    while (D > 0 && Name[D - 1] >= '0' && Name[D - 1] <= '9')
      D--;
    if (D == Name.size() || Name.size() - D > 9 || D > 63) {
      KLOG(3, fSTRUCT, klTRACE1,
           "Cannot include non-numeric host name with hostlist ranges '%s'\n", Tok.c_str());
      continue;
    }
    Prefix = Name.substr(0, D);
    LastPrefix = Prefix;
    int Number = atoi(Name.c_str() + D);
    knode_t *N = nullptr;
    if (__NodeFor(Prefix, Number, (int)(Name.size() - D), CreateNode, &N) == FAILURE ||
        N == nullptr)
      return FAILURE;
    __AppendEntry(NL, &W, N, (DefTC < 0) ? N->CRes.Procs : TC);
  }
  return SUCCESS;
}
