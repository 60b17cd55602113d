// Node attributes: KNodeSetAttr for the whole keyword vocabulary.
#include "KNodeAttr.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "KCredDir.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KNodeOC.h"
#include "KNodeOS.h"
#include "KObject.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KSNL.h"
#include "KSchedDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUTok.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns a keyword-and-value pair into a change on one node record, and in some cases on
// scheduler-wide tables as well. KNodeSetAttr switches on the attribute. Simple values are read
// there through the small typed readers, while lists, generic resources, rack placement and
// credentials go to a static helper each. KNodeSetResAmount is the shortcut for amounts that are
// already integers, and it shares the memory, swap and override helpers with the switch so both
// paths store alike. Several setters also register names in shared tables or raise flags in
// KSched, so one node's setting can affect the whole scheduler.
#define KNODE_GRES_DEFAULT 9999 // count of a generic resource named without one

// -- reading values

// Text of a kdfString value; null for other formats or no value.
static const char *__Text(void **Value, KDataFormatEnum Format)
{
  // For kdfString the Value pointer is itself the address of the characters, not a pointer to a
  // string pointer. For the typed formats it is the address of the number, which is why they yield
  // null here.
  return (Format == kdfString) ? reinterpret_cast<const char *>(Value) : nullptr;
}

// An integer from text (decimal, range Min..Max) or a typed value. FALSE, *Out untouched,
// for no value, text that is not a number or a value out of range.
static bool __Int64(void **Value, KDataFormatEnum Format, int64_t Min, int64_t Max, int64_t *Out)
{
  if (Value == nullptr)
    return false;
  // V collects the number from whichever format applies, and *Out is written only after the range
  // check, so a caller's default survives a failed read.
  int64_t V = 0;
  switch (Format) {
  case kdfString:
    if (KUParseInt64(reinterpret_cast<const char *>(Value), 10, Min, Max, &V, nullptr, nullptr) != kunOK)
      return false;
    break;
  case kdfInt: V = *reinterpret_cast<int *>(Value); break;
  case kdfLong: V = *reinterpret_cast<long *>(Value); break;
  case kdfMulong: {
    unsigned long U = *reinterpret_cast<unsigned long *>(Value);
    // An unsigned value above INT64_MAX would turn negative in the cast below, so it is refused
    // first.
    if (U > (unsigned long)INT64_MAX)
      return false;
    V = (int64_t)U;
    break;
  }
  // The fraction is dropped toward zero before the range check: 2.9 becomes 2 and -0.5 becomes 0.
  case kdfDouble: V = (int64_t)*reinterpret_cast<double *>(Value); break;
  default: return false;
  }
  // Text was already limited by the parser; this check is what holds the typed formats to
  // Min..Max.
  if (V < Min || V > Max)
    return false;
  *Out = V;
  return true;
}

static bool __Int(void **Value, KDataFormatEnum Format, int *Out)
{
  int64_t V = 0;
  // The INT_MIN..INT_MAX range makes the narrowing cast below lossless, so an oversized long fails
  // instead of wrapping.
  if (!__Int64(Value, Format, INT_MIN, INT_MAX, &V))
    return false;
  *Out = (int)V;
  return true;
}

// A size in MB: a typed integer, or text with an optional unit suffix.
static bool __Size(void **Value, KDataFormatEnum Format, int *Out)
{
  // Typed integers are taken as MB already, with no unit conversion.
  if (Format != kdfString)
    return __Int(Value, Format, Out);
  const char *T = __Text(Value, Format);
  // Empty text is no size. Callers that test Value for null then report FAILURE for it, while a
  // null Value passes as nothing to set.
  if (T == nullptr || T[0] == '\0')
    return false;
  long V = KURSpecToL(T, kvmMega, kvmMega);
  if (V < INT_MIN || V > INT_MAX)
    return false;
  *Out = (int)V;
  return true;
}

// A double from text or a typed value.
static bool __Double(void **Value, KDataFormatEnum Format, double *Out)
{
  if (Value == nullptr)
    return false;
  switch (Format) {
  case kdfString: {
    const char *T = reinterpret_cast<const char *>(Value);
    char *End = nullptr;
    double D = strtod(T, &End);
    // strtod leaves End at the start when it finds no number. Text after a number is accepted, so
    // "50%" reads as 50; knaMaxPEPerJob depends on this and looks for the percent sign itself.
    if (End == T)
      return false;
    *Out = D;
    return true;
  }
  case kdfDouble: *Out = *reinterpret_cast<double *>(Value); return true;
  case kdfInt: *Out = *reinterpret_cast<int *>(Value); return true;
  case kdfLong: *Out = (double)*reinterpret_cast<long *>(Value); return true;
  default: return false;
  }
}

// Index of Text in Table (any case); 0 when absent.
static int __Key(const char *Text, const char *const *Table)
{
  // Zero serves both for a missing word and for the table's first entry. Setters that cast the
  // result straight to an enum therefore fall back to value 0 on null or unknown text.
  return (Text == nullptr) ? 0 : KUGetIndexCI(Text, Table, FALSE, 0);
}

static knpolicy_t *__NP(knode_t *N)
{
  // The policy record is created on first use, with its members value-initialized. Allocation does
  // not throw, so callers must check the result for null before writing through it.
  if (N->NP == nullptr)
    N->NP = new (std::nothrow) knpolicy_t{};
  return N->NP;
}

// -- generic resources

// One "name<sep>count" entry: the name's slot (registered when new) and the count
// (KNODE_GRES_DEFAULT when none). FALSE for a count that is not a number in range.
static bool __GResEntry(const std::string &Entry, char Sep, std::string *Name, std::string *Count)
{
  // Only splits the text: "gpu=2" gives "gpu" and "2", while "gpu" and "gpu=" both give an empty
  // count, which callers read as KNODE_GRES_DEFAULT. The result is false just for an empty name;
  // registering the name and parsing the count are left to the caller.
  size_t P = Entry.find(Sep);
  *Name = Entry.substr(0, P);
  *Count = (P == std::string::npos) ? std::string() : Entry.substr(P + 1);
  return !Name->empty();
}

static bool __ParseCount(const std::string &Text, int *Count)
{
  int64_t V = 0;
  // The lower bound of 0 makes a negative count fail like text that is no number, and *Count then
  // keeps the caller's default.
  if (KUParseInt64(Text.c_str(), 10, 0, INT_MAX, &V, nullptr, nullptr) != kunOK)
    return false;
  *Count = (int)V;
  return true;
}

// Splits Text at any character of Delims into non-empty entries.
static std::vector<std::string> __Split(const char *Text, const char *Delims)
{
  std::vector<std::string> Out;
  std::string Cur;
  for (const char *C = Text; *C != '\0'; C++) {
    // The loop stops at the terminator, so strchr is not asked for '\0', which it would find at
    // the end of Delims. Empty pieces are dropped: "a,,b" split at commas gives "a" and "b".
    if (strchr(Delims, *C) != nullptr) {
      if (!Cur.empty())
        Out.push_back(Cur);
      Cur.clear();
    } else {
      Cur += *C;
    }
  }
  // The last entry has no delimiter after it and would be lost without this.
  if (!Cur.empty())
    Out.push_back(Cur);
  return Out;
}

// Available generic resources. The equals form is checked whole before any count changes,
// so a malformed entry leaves the node as it was.
static int __SetAvlGRes(knode_t *N, const char *Text, KObjectSetModeEnum Mode)
{
  // Three notations are told apart by their characters, in this order: brackets or semicolons go
  // to the KSNLFromString parser, an equals sign selects "name=count", and anything else is read
  // as "name:count" joined by plus signs, commas or blanks.
  if (strchr(Text, '[') != nullptr || strchr(Text, ';') != nullptr)
    return KSNLFromString(&N->ARes.GenericRes, Text, nullptr);
  if (strchr(Text, '=') != nullptr) {
    // Slot and count pairs wait here until the whole text has been read, so that a FAILURE from a
    // later entry comes before the first SetCount.
    std::vector<std::pair<int, int>> Counts;
    for (const std::string &E : __Split(Text, ", \t\n")) {
      std::string Name, CountText;
      int Count = KNODE_GRES_DEFAULT;
      if (!__GResEntry(E, '=', &Name, &CountText) ||
          (!CountText.empty() && !__ParseCount(CountText, &Count)))
        return FAILURE;
      int G = KUGenericGetIndex(keGRes, Name.c_str(), kAdd);
      // A usable slot lies in 1..KGRes.Size-1; zero or less means the name got no slot.
      if (G <= 0 || G >= KGRes.Size) {
        KLOG(1, fSTRUCT, klALERT, "cannot add GRes '%s' in %s()\n", Name.c_str(), __func__);
        // Running out of slots is not treated like a malformed entry: the rest of the text is
        // dropped, but the pairs collected so far are still applied and the call succeeds.
        break;
      }
      Counts.emplace_back(G, Count);
    }
    for (const auto &GC : Counts) {
      int Now = N->ARes.GenericRes.GetIndexCount(GC.first);
      int New = GC.second;
      // Modes other than kAdd and kDecr replace the count. With 2 available, "gpu=3" gives 5 under
      // kAdd and 3 under kSet.
      if (Mode == kAdd)
        New = Now + GC.second;
      else if (Mode == kDecr)
        New = Now - std::min(GC.second, N->CRes.GenericRes.GetIndexCount(GC.first));
      N->ARes.GenericRes.SetCount(GC.first, New);
    }
    return SUCCESS;
  }
  // This form writes each count as it is read and does not look at Mode. Entries ahead of a bad
  // one stay set when FAILURE is returned.
  for (const std::string &E : __Split(Text, "+, \t\n")) {
    std::string Name, CountText;
    int Count = KNODE_GRES_DEFAULT;
    if (!__GResEntry(E, ':', &Name, &CountText) ||
        (!CountText.empty() && !__ParseCount(CountText, &Count)))
      return FAILURE;
    int G = KUGenericGetIndex(keGRes, Name.c_str(), kAdd);
    if (G <= 0 || G >= KGRes.Size) {
      KLOG(1, fSTRUCT, klALERT, "cannot add GRes '%s' in %s()\n", Name.c_str(), __func__);
      return FAILURE;
    }
    N->ARes.GenericRes.SetCount(G, Count);
  }
  return SUCCESS;
}

// Registers a feature resource as a node feature; with Mark its bit in KSched.FeatureGRes.
// FALSE when the feature cannot be registered.
static bool __FeatureGRes(const char *Name, bool Mark)
{
  int F = KNodeFeatureGetIndex(Name, kAdd);
  // Index 0 or below means the feature was not registered, and indexes above 1023 are refused
  // before the bit is set.
  if (F <= 0 || F > 1023) {
    KLOG(1, fSTRUCT, klALERT, "cannot add feature gres '%s' in %s()\n", Name, "__SetCfgGRes");
    return false;
  }
  // Without Mark the feature is still registered, but its bit is left as it is rather than
  // cleared.
  if (Mark)
    bmset(&KSched.FeatureGRes, (unsigned int)F);
  return true;
}

// Configured generic resources. A bad entry changes only the resource it names.
static int __SetCfgGRes(knode_t *N, const char *Text)
{
  // The notations are chosen by the same characters as in __SetAvlGRes, but here a bad count does
  // not fail the call, and the caller's mode plays no part.
  if (strchr(Text, '[') != nullptr || strchr(Text, ';') != nullptr)
    return KSNLFromString(&N->CRes.GenericRes, Text, nullptr);
  if (strchr(Text, '=') != nullptr) {
    for (const std::string &E : __Split(Text, ", \t\n")) {
      std::string Name, CountText;
      int Count = KNODE_GRES_DEFAULT;
      if (!__GResEntry(E, '=', &Name, &CountText))
        continue;
      // An unreadable count is remembered rather than returned at once, because the name must
      // still be registered and its configured count set to 0 below.
      bool Good = CountText.empty() || __ParseCount(CountText, &Count);
      int G = KUGenericGetIndex(keGRes, Name.c_str(), kAdd);
      if (G <= 0 || G >= KGRes.Size) {
        KLOG(1, fSTRUCT, klALERT, "cannot add GRes '%s' in %s()\n", Name.c_str(), __func__);
        // With no slot for this name the remaining entries are not read. Counts already written
        // stay, and the call still succeeds.
        return SUCCESS;
      }
      // A resource flagged FeatureGRes is kept as a node feature instead of a count, so SetCount
      // is skipped. "name=0" or a bad count registers the feature without marking it.
      if (KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr && KGRes.GRes[G]->FeatureGRes) {
        if (!__FeatureGRes(Name.c_str(), Good && Count > 0))
          return SUCCESS;
        continue;
      }
      N->CRes.GenericRes.SetCount(G, Good ? Count : 0);
    }
    return SUCCESS;
  }
  for (const std::string &E : __Split(Text, "+, \t\n")) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    // Unlike __Split, this keeps empty fields, so positions stay meaningful: field 0 is the name,
    // field 1 the count, and fields from 2 on are labels.
    while (true) {
      size_t P = E.find(':', Start);
      Parts.push_back(E.substr(Start, (P == std::string::npos) ? std::string::npos : P - Start));
      if (P == std::string::npos)
        break;
      Start = P + 1;
    }
    std::string Name = Parts[0];
    if (Name.empty())
      continue;
    // A second field that starts with a letter makes the entry an attribute: "color:red" adds the
    // pair to AttrList and registers no generic resource. An empty second field is fine to index,
    // since a std::string yields '\0' at its end.
    if (Parts.size() >= 2 && isalpha((unsigned char)Parts[1][0])) {
      N->AttrList.emplace(Name, Parts[1]);
      continue;
    }
    bool IsLicense = false;
    const char *Suffix = "{license}";
    // The name must be longer than the suffix, so a bare "{license}" is not cut down to an empty
    // name. "tool{license}:5" registers "tool", marks that resource as a license and counts 5. The
    // mark is on the shared resource record, so it holds for all nodes.
    if (Name.size() > strlen(Suffix) &&
        strcasecmp(Name.c_str() + Name.size() - strlen(Suffix), Suffix) == 0) {
      Name.resize(Name.size() - strlen(Suffix));
      IsLicense = true;
    }
    int G = KUGenericGetIndex(keGRes, Name.c_str(), kAdd);
    if (G <= 0 || G >= KGRes.Size) {
      KLOG(1, fSTRUCT, klALERT, "cannot add GRes '%s' in %s()\n", Name.c_str(), __func__);
      return SUCCESS;
    }
    if (IsLicense && KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr)
      KGRes.GRes[G]->IsLicense = 1;
    int Count = KNODE_GRES_DEFAULT;
    bool HasCount = Parts.size() >= 2;
    bool Good = !HasCount || __ParseCount(Parts[1], &Count);
    if (KGRes.GRes != nullptr && KGRes.GRes[G] != nullptr && KGRes.GRes[G]->FeatureGRes) {
      // No count at all marks the feature; a given count must be readable and above 0 to do so.
      if (!__FeatureGRes(Name.c_str(), !(HasCount && (!Good || Count <= 0))))
        return SUCCESS;
      continue;
    }
    // Labels override the number in the second field: "gpu:5:a:b" ends with a count of 2, not 5.
    // "gpu:-1" has an unreadable count and no labels, so it ends at 0.
    if (HasCount && (!Good || Parts.size() > 2)) {
      // A count that is no number, or labels: this resource is counted from its labels
      // alone; the other resources of the node keep their counts.
      N->CRes.GenericRes.SetCount(G, 0);
      for (size_t L = 2; L < Parts.size(); L++) {
        N->AttrList.emplace(Name, Parts[L]);
        N->CRes.GenericRes.SetCount(G, N->CRes.GenericRes.GetIndexCount(G) + 1);
      }
      N->CRes.GenericRes.RefreshTotal();
      continue;
    }
    N->CRes.GenericRes.SetCount(G, Count);
  }
  return SUCCESS;
}

// -- place in the grid

static bool __CellHeld(int Rack, int Slot)
{
  // The bounds are tested before KSys is indexed, so callers may pass unset or out-of-range
  // positions, which count as not held.
  return Rack >= 1 && Rack <= KMAX_RACK && Slot >= 1 && Slot <= KMAX_RACKSIZE &&
         KSys[Rack][Slot].N != nullptr;
}

static int __SetRack(knode_t *N, void **Value, KDataFormatEnum Format)
{
  // -1 stands for no usable rack. Formats other than integer and text, and values that cannot be
  // read, keep it and are refused by the range check below.
  int Rack = -1;
  if (Format == kdfInt || Format == kdfString) {
    if (!__Int(Value, Format, &Rack))
      Rack = -1;
  }
  // The node carries its slot number along to the new rack, so the move is refused while that same
  // slot there is occupied. Nothing has been changed at this point.
  if (Rack > 0 && N->SlotIndex > 0 && __CellHeld(Rack, N->SlotIndex))
    return FAILURE;
  if (Rack < 1 || Rack > KMAX_RACK)
    return FAILURE;
  if (Rack == N->RackIndex)
    return SUCCESS;
  // The node leaves its old rack before joining the new one. Without this the old cell would keep
  // pointing at a node that has moved. The count is guarded so that it does not drop below zero.
  if (N->RackIndex >= 1 && N->RackIndex <= KMAX_RACK) {
    if (KRack[N->RackIndex].NodeCount > 0)
      KRack[N->RackIndex].NodeCount--;
    if (__CellHeld(N->RackIndex, N->SlotIndex))
      KSys[N->RackIndex][N->SlotIndex].N = nullptr;
  }
  return KRackAddNode(&KRack[Rack], N, -1);
}

static int __SetSlot(knode_t *N, void **Value, KDataFormatEnum Format)
{
  // The current rack is the default, so a bare slot number moves the node within its own rack.
  int Rack = N->RackIndex;
  int Slot = -1;
  if (Format == kdfInt) {
    if (!__Int(Value, Format, &Slot))
      Slot = -1;
  } else if (Format == kdfString) {
    const char *T = __Text(Value, Format);
    if (T == nullptr)
      return FAILURE;
    const char *Colon = strchr(T, ':');
    int64_t R = 0, S = 0;
    // "3:12" means rack 3, slot 12, and both halves must be numbers; "12" alone is a slot.
    if (Colon != nullptr) {
      std::string RT(T, (size_t)(Colon - T));
      if (KUParseInt64(RT.c_str(), 10, INT_MIN, INT_MAX, &R, nullptr, nullptr) != kunOK ||
          KUParseInt64(Colon + 1, 10, INT_MIN, INT_MAX, &S, nullptr, nullptr) != kunOK)
        return FAILURE;
      Rack = (int)R;
      Slot = (int)S;
    } else if (KUParseInt64(T, 10, INT_MIN, INT_MAX, &S, nullptr, nullptr) == kunOK) {
      Slot = (int)S;
    } else {
      return FAILURE;
    }
  }
  // A negative rack passes only when it is the node's own unset rack, which lets a slot be stored
  // before a rack is known. Slot is still -1 for a format that was not read, so that case fails
  // here too.
  if ((Rack < 0 && Rack != N->RackIndex) || Rack > KMAX_RACK || Slot < 0 || Slot > KMAX_RACKSIZE)
    return FAILURE;
  // Zero in either place means "not given" and does not count as a change. For a node at rack 3,
  // slot 12, the text "0:12" succeeds without touching anything.
  bool Change = (Rack != 0 && Rack != N->RackIndex) || (Slot != 0 && Slot != N->SlotIndex);
  if (!Change)
    return SUCCESS;
  // The target must be free before the old cell is released below, so a refused move leaves the
  // node where it was.
  if (Rack >= 1 && Slot >= 1 && __CellHeld(Rack, Slot))
    return FAILURE;
  // The old cell is given up only if the node had both a rack and a slot.
  if (N->RackIndex >= 1 && N->RackIndex <= KMAX_RACK && N->SlotIndex >= 1) {
    if (KRack[N->RackIndex].NodeCount > 0)
      KRack[N->RackIndex].NodeCount--;
    if (__CellHeld(N->RackIndex, N->SlotIndex))
      KSys[N->RackIndex][N->SlotIndex].N = nullptr;
  }
  // Without a rack there is no cell to occupy, so just the number is kept; __SetRack later checks
  // it against the rack it is given.
  if (Rack < 0) {
    N->SlotIndex = Slot;
    return SUCCESS;
  }
  return KRackAddNode(&KRack[Rack], N, Slot);
}

// -- lists

static int __SetFlags(knode_t *N, void **Value, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (Value == nullptr)
    return SUCCESS;
  kbitmap_t Given;
  // For these two formats the caller must pass the address of a whole kbitmap_t, because that is
  // what gets copied.
  if (Format == kdfLong || Format == kdfOther) {
    Given = *reinterpret_cast<kbitmap_t *>(Value);
  } else if (Format == kdfString) {
    // Brackets count as delimiters, so "[a][b]" and "a,b" name the same two flags. Unknown words
    // map to 0 and are skipped.
    for (const std::string &W : __Split(__Text(Value, Format), ",[] \t\n")) {
      int F = __Key(W.c_str(), KNodeFlags);
      if (F > 0)
        bmset(&Given, (unsigned int)F);
    }
  } else {
    return SUCCESS;
  }
  // kSet replaces the node's flags, kAdd merges into them, and kUnset and kDecr both clear the
  // given bits one at a time. Other modes change nothing yet still succeed.
  switch (Mode) {
  case kSet: N->Flags = Given; break;
  case kAdd: bmor(&N->Flags, &Given); break;
  case kUnset:
  case kDecr:
    for (unsigned int F = 0; F < knfLAST; F++)
      if (bmisset(&Given, F))
        bmunset(&N->Flags, F);
    break;
  default: break;
  }
  return SUCCESS;
}

static const char *__ModeName(KObjectSetModeEnum Mode)
{
  // Names is indexed directly by the mode, so its entries must stay in the order of
  // KObjectSetModeEnum, with one for each value below kLAST2.
  static const char *const Names[] = {"NONE", "verify", "set", "setonempty", "add", "clear", "unset", "decr"};
  return (Mode >= 0 && Mode < kLAST2) ? Names[Mode] : "NONE";
}

static int __SetVariables(knode_t *N, const char *Text, KObjectSetModeEnum Mode)
{
  if (Text == nullptr)
    return SUCCESS;
  // Modes with no meaning for a variable list are refused before anything is changed.
  if (Mode != kSet && Mode != kAdd && Mode != kUnset && Mode != kDecr)
    return FAILURE;
  // The tokenizer takes a writable buffer and Text is const, so it works on this copy, which must
  // outlive the loop because Ptr points into it.
  std::string Copy = Text;
  char *Ptr = nullptr;
  for (char *Tok = KUStrTokEPlus(Copy.data(), ",", &Ptr); Tok != nullptr;
       Tok = KUStrTokEPlus(nullptr, ",", &Ptr)) {
    std::string Entry = Tok;
    size_t Eq = Entry.find('=');
    std::string Name = Entry.substr(0, Eq);
    // kSet behaves like kAdd here: it writes the named variables and leaves the others in place.
    // The first equals sign splits, so "a=b=c" stores "b=c" under "a", and "a" alone stores an
    // empty value. When removing, anything after the equals sign is ignored.
    if (Mode == kSet || Mode == kAdd)
      N->Variables[Name] = (Eq == std::string::npos) ? std::string() : Entry.substr(Eq + 1);
    else
      N->Variables.erase(Name);
    KLOG(7, fSTRUCT, klTRACE1, "%s:     variable '%s' %s on node %s\n", "INFO", Name.c_str(),
         __ModeName(Mode), N->Name);
  }
  return SUCCESS;
}

// Owner credentials: "type:name" entries; null empties all five.
static int __SetOwner(knode_t *N, const char *Text)
{
  if (Text == nullptr) {
    N->Cred.U = N->Cred.G = N->Cred.A = nullptr;
    N->Cred.C = nullptr;
    N->Cred.Q = nullptr;
    return SUCCESS;
  }
  // Entries are applied one by one, so "user:x,group:y" changes two owners and leaves the account,
  // class and QOS alone. Entries without a colon or with an unknown type are skipped.
  for (const std::string &E : __Split(Text, ",")) {
    size_t Colon = E.find(':');
    if (Colon == std::string::npos)
      continue;
    std::string Type = E.substr(0, Colon), Name = E.substr(Colon + 1);
    static const struct { const char *Word; KXMLOTypeEnum OType; } Types[] = {
        {"acct", kxoAcct}, {"class", kxoClass}, {"group", kxoGroup}, {"qos", kxoQOS}, {"user", kxoUser}};
    for (const auto &T : Types) {
      if (strcasecmp(T.Word, Type.c_str()) != 0)
        continue;
      void *O = nullptr;
      // A lookup that fails or gives no object ends the search for this entry, and the previous
      // owner of that kind stays.
      if (KOGetObject(T.OType, Name.c_str(), &O, kAdd) == FAILURE || O == nullptr)
        break;
      switch (T.OType) {
      case kxoAcct: N->Cred.A = static_cast<kgcred_t *>(O); break;
      case kxoClass: N->Cred.C = static_cast<kclass_t *>(O); break;
      case kxoGroup: N->Cred.G = static_cast<kgcred_t *>(O); break;
      case kxoQOS: N->Cred.Q = static_cast<kqos_t *>(O); break;
      // kxoUser is the one type in the table without its own case, so it lands here. A new row in
      // Types needs a case as well, or its object would be stored as the user.
      default: N->Cred.U = static_cast<kgcred_t *>(O); break;
      }
      break;
    }
  }
  return SUCCESS;
}

static int __SetRMList(knode_t *N, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  int I = 0;
  // The old list is emptied first, so the text replaces it completely. Empty text leaves the node
  // without managers, whereas null returned above and kept them.
  for (krm_t *&R : N->RMList)
    R = nullptr;
  for (const std::string &Name : __Split(Text, ",")) {
    krm_t *R = nullptr;
    if (I >= KMAX_NODE_RM || KRMFind(Name.c_str(), &R) == FAILURE || R == nullptr)
      continue;
    N->RMList[I++] = R;
  }
  return SUCCESS;
}

static int __SetGMetric(knode_t *N, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  for (const std::string &E : __Split(Text, ", \t\n")) {
    // Either separator is accepted, as in "temp=41.5" or "temp:41.5". Entries with no separator,
    // no name or no number are skipped one by one while the rest are applied.
    size_t P = E.find_first_of("=:");
    if (P == std::string::npos || P == 0)
      continue;
    std::string Name = E.substr(0, P);
    char *End = nullptr;
    double V = strtod(E.c_str() + P + 1, &End);
    if (End == E.c_str() + P + 1)
      continue;
    int G = KGMetricGetIndexByName(Name.c_str(), kAdd);
    // Valid metric indexes start at 1 and end below the scheduler's current limit.
    if (G < 1 || G >= KSched.M[kxoxGMetric])
      continue;
    // A refused value (no memory, the unset marker) leaves the metric as it was.
    KNodeSetGMetric(N, G, V);
  }
  return SUCCESS;
}

// A node in the table keeps its name: the name keys the lookup hash. Records outside the
// table (templates, temporary records) may be renamed.
static int __SetNodeID(knode_t *N, const char *Text)
{
  if (Text == nullptr || Text[0] == '\0' || strlen(Text) > KMAX_NAME)
    return FAILURE;
  if (strcmp(N->Name, Text) == 0)
    return SUCCESS;
  // Compares the record itself, not just its index, because a record outside the table may carry
  // an index that belongs to another node.
  if (KNodeTableGet(N->Index) == N) {
    KLOG(3, fSTRUCT, klWARNING, "cannot rename node '%s' to '%s' (node is in the node table)\n",
         N->Name, Text);
    return FAILURE;
  }
  KUStrCpy(N->Name, Text, sizeof(N->Name));
  return SUCCESS;
}

// -- access and classes

// Access entries of one credential kind read into the node's access list; the kinds not
// named keep their entries.
static int __SetCredList(knode_t *N, KNodeAttrEnum AIndex, const char *Text)
{
  // Each attribute that KNodeSetAttr sends here needs a row in this table. One without a row would
  // fall through to SUCCESS with nothing stored.
  static const struct { KNodeAttrEnum Attr; KAttrEnum Type; } Kinds[] = {
      {knaAccountList, kaAcct},         {knaClassList, kaClass},
      {knaGroupList, kaGroup},          {knaJPriorityAccess, kaJPriority},
      {knaJTemplateList, kaJTemplate},  {knaQOSList, kaQOS},
      {knaUserList, kaUser}};
  if (Text == nullptr)
    return SUCCESS;
  for (const auto &K : Kinds) {
    if (K.Attr != AIndex)
      continue;
    std::string Copy = Text;
    // kSet is passed whatever mode the caller gave, and the copy supplies the writable buffer this
    // parser takes.
    return KCredDirACLFromString(&N->Cred.ACL, Copy.data(), 0, K.Type, kSet, nullptr, FALSE);
  }
  return SUCCESS;
}

static int __SetACL(knode_t *N, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  std::string Copy = Text;
  if (KCredDirACLLoadConfigLine(&N->Cred.ACL, Copy.data(), kSet, nullptr, FALSE) == FAILURE) {
    KLOG(7, fSTRUCT, klTRACE1, "cannot set ACL '%s' on node '%s'\n", Text, N->Name);
    return FAILURE;
  }
  return SUCCESS;
}

// Classes the node serves; the template node's text also becomes the default class list.
static int __SetClasses(knode_t *N, const char *Text)
{
  if (Text == nullptr)
    return SUCCESS;
  // The default text is recorded before the list is parsed, so it is updated even if the parse
  // below fails.
  if (N == KSched.DefaultN)
    KUStrCpy(KSched.DefaultClassList, Text, sizeof(KSched.DefaultClassList));
  return KCredDirClassListFromString(&N->Classes, Text, N->RM);
}

// -- the setter

// -- memory and swap amounts (KNodeSetAttr and KNodeSetResAmount write them alike)

// Available memory I MB; configured is raised to it. Text and Format only name the value in
// the trace line of a negative amount.
static void __SetRAMem(knode_t *N, int I, const char *Text, KDataFormatEnum Format)
{
  if (I < 0)
    KLOG(7, fSTRUCT, klTRACE1, "setting negative RAMEM value '%s' (%ld) (%d)\n",
         (Text != nullptr) ? Text : "", (long)I, (int)Format);
  // A negative amount is traced but still stored. The maximum only raises the configured amount:
  // with 8000 configured, 16000 sets both to 16000, and a later 4000 lowers just the available
  // side.
  N->ARes.Mem = I;
  N->CRes.Mem = std::max(N->CRes.Mem, I);
}

static void __SetRASwap(knode_t *N, int I)
{
  N->ARes.Swap = I;
  N->CRes.Swap = std::max(N->CRes.Swap, I);
}

// TRUE when an override keeps configured amount A (knaRCDisk, knaRCMem, knaRCSwap, knaRUMem)
// as it is.
static bool __RCOverridden(const knode_t *N, KNodeAttrEnum A)
{
  // One memory flag covers both configured and utilized memory, swap has its own, and disk has no
  // override.
  if ((A == knaRCMem || A == knaRUMem) && bmisset(&N->IFlags, knifMemOverride))
    return true;
  return A == knaRCSwap && bmisset(&N->IFlags, knifSwapOverride);
}

static int *__RCTarget(knode_t *N, KNodeAttrEnum A)
{
  // The last branch takes whatever is left, so this must be called only with the four attributes
  // named above; any other would write to utilized memory.
  return (A == knaRCDisk) ? &N->CRes.Disk : (A == knaRCMem) ? &N->CRes.Mem
         : (A == knaRCSwap) ? &N->CRes.Swap : &N->URes.Mem;
}

int KNodeSetResAmount(knode_t *N, KNodeAttrEnum AIndex, int V)
{
  if (N == nullptr)
    return FAILURE;
  switch (AIndex) {
  case knaRAMem:
    // Under an override the given amount is ignored and available memory follows the configured
    // amount. KNodeSetAttr applies the same rule, so change both together; swap works the same way
    // below.
    if (bmisset(&N->IFlags, knifMemOverride))
      N->ARes.Mem = N->CRes.Mem;
    else
      __SetRAMem(N, V, nullptr, kdfInt);
    return SUCCESS;
  case knaRASwap:
    if (bmisset(&N->IFlags, knifSwapOverride))
      N->ARes.Swap = N->CRes.Swap;
    else
      __SetRASwap(N, V);
    return SUCCESS;
  case knaRCDisk:
  case knaRCMem:
  case knaRCSwap:
  case knaRUMem:
    if (!__RCOverridden(N, AIndex))
      *__RCTarget(N, AIndex) = V;
    return SUCCESS;
  default:
    // Everything else goes through the general setter as a kdfInt, where Value is the address of
    // the integer. V is this call's own parameter and stays valid until the setter returns.
    return KNodeSetAttr(N, AIndex, reinterpret_cast<void **>(&V), kdfInt, kSet);
  }
}

// Value holds characters for kdfString and the address of a number or structure for other formats.
// Mode matters to available generic resources, flags, OS lists, variables and the power switch;
// elsewhere it is ignored. SUCCESS does not prove a change, since many attributes skip null or
// unreadable values, so check the case concerned before relying on the result.
int KNodeSetAttr(knode_t *N, KNodeAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                 KObjectSetModeEnum Mode)
{
  if (N == nullptr)
    return FAILURE;
  const char *Text = __Text(Value, Format);
  int I = 0;
  double D = 0.0;
  int64_t L = 0;

  switch (AIndex) {
  case knaAccess:
    // Null or unknown text selects policy 0, and the effective policy is reset to match the
    // specified one.
    N->SpecNAPolicy = (KNodeAccessPolicyEnum)__Key(Text, KNAccessPolicy);
    N->EffNAPolicy = N->SpecNAPolicy;
    return SUCCESS;
  case knaAccountList:
  case knaClassList:
  case knaGroupList:
  case knaJPriorityAccess:
  case knaJTemplateList:
  case knaQOSList:
  case knaUserList:
    return __SetCredList(N, AIndex, Text);
  case knaACL:
    return __SetACL(N, Text);
  case knaAvlClass:
  case knaCfgClass:
    return __SetClasses(N, Text);
  case knaAvlGRes:
    return (Text != nullptr) ? __SetAvlGRes(N, Text, Mode) : SUCCESS;
  case knaCfgGRes:
    return (Text != nullptr) ? __SetCfgGRes(N, Text) : SUCCESS;
  case knaAllocRes:
    if (Text != nullptr)
      for (const std::string &T : __Split(Text, ",: \t\n"))
        N->AllocRes.push_back(T);
    return SUCCESS;
  case knaArch:
    if (Text != nullptr)
      N->Arch = KUMAGetIndex(keArch, Text, kAdd);
    return SUCCESS;
  case knaChargeRate:
    if (__Double(Value, Format, &D))
      N->ChargeRate = D;
    return SUCCESS;
  case knaCPUClock:
    if (Text != nullptr)
      N->CPUClock = Text;
    return SUCCESS;
  case knaDedGRes:
    if (KSched.IsClient != TRUE || Text == nullptr)
      return SUCCESS;
    return KSNLFromString(&N->DRes.GenericRes, Text, nullptr);
  case knaEnableProfiling:
    N->ProfilingEnabled = (KUBoolFromString(Text, TRUE) == TRUE) ? 1 : 0;
    // The scheduler-wide flag is raised by the first node that needs it and not lowered when a
    // node turns profiling off. The keyboard detection and power policy cases below treat their
    // flags the same way.
    if (N->ProfilingEnabled == 1)
      KSched.NodeProfilingIsEnabled = TRUE;
    return SUCCESS;
  case knaFeatures:
    return KNodeProcessCfgFeatureString(N, Text);
  case knaFlags:
    return __SetFlags(N, Value, Format, Mode);
  case knaGMetric:
    return __SetGMetric(N, Text);
  case knaHopCount:
    // The hop count can only grow: with 2 stored, a value of 1 is ignored without an error.
    if ((Format == kdfInt || Format == kdfString) && __Int(Value, Format, &I) && I > N->HopCount)
      N->HopCount = I;
    return SUCCESS;
  case knaKbdDetectPolicy:
    N->KbdDetectPolicy = (KNodeKbdDetectPolicyEnum)__Key(Text, KNodeKbdDetectPolicy);
    if (N->KbdDetectPolicy != knkdpNONE)
      KSched.DesktopHarvestingEnabled = TRUE;
    return SUCCESS;
  case knaKbdIdleTime:
    if (Text != nullptr)
      N->KbdIdleTime = KUTimeFromString(Text);
    return SUCCESS;
  case knaLoad:
    // Null resets the load to zero, while text that is no number keeps the old load.
    if (Value == nullptr)
      N->Load = 0.0;
    else if (__Double(Value, Format, &D))
      N->Load = D;
    return SUCCESS;
  case knaLocation:
    if (Text != nullptr)
      KUStrCpy(N->Location, Text, sizeof(N->Location));
    return SUCCESS;
  case knaMaxLoad:
    // Text is null for typed formats, so a maximum load passed as a double is ignored; it must
    // come as text.
    if (Text != nullptr && __Double(Value, Format, &D))
      N->MaxLoad = D;
    return SUCCESS;
  case knaMaxPE:
    if (Format != kdfString)
      return FAILURE;
    // A missing value is harmless, but a negative or unreadable one is an error and leaves the
    // limit unchanged.
    if (!__Int64(Value, Format, 0, INT64_MAX, &L))
      return (Text == nullptr) ? SUCCESS : FAILURE;
    N->AP.HLimit[kptMaxPE] = (long)L;
    return SUCCESS;
  case knaMaxPEPerJob:
    if (Format != kdfString)
      return FAILURE;
    if (Text == nullptr)
      return SUCCESS;
    // The value is read before __NP is called, so bad text does not create a policy record.
    if (!__Double(Value, Format, &D) || __NP(N) == nullptr)
      return FAILURE;
    // A percent sign turns the number into a fraction: "75%" stores 0.75, while "75" stores 75.
    N->NP->MaxPEPerJob = (strchr(Text, '%') != nullptr) ? D / 100.0 : D;
    return SUCCESS;
  case knaMaxProcPerClass:
    if (Text == nullptr)
      return SUCCESS;
    if (!__Int(Value, Format, &I) || __NP(N) == nullptr)
      return FAILURE;
    N->NP->MaxProcPerClass = I;
    return SUCCESS;
  case knaMaxWCLimitPerJob:
    if (Format != kdfString)
      return FAILURE;
    if (Text != nullptr)
      N->AP.HLimit[kptMaxWC] = KUTimeFromString(Text);
    return SUCCESS;
  case knaMessages:
    // A kmb_t brings its own owner, type, expiry and priority. Plain text is added with no owner
    // and zero for the rest.
    if (Format == kdfOther && Value != nullptr) {
      const kmb_t *M = reinterpret_cast<const kmb_t *>(Value);
      return KMBAdd(&N->MB, M->Data, M->Owner, M->Type, M->ExpireTime, M->Priority, nullptr);
    }
    if (Text == nullptr)
      return FAILURE;
    return KMBAdd(&N->MB, Text, nullptr, (KMBTypeEnum)0, 0, 0, nullptr);
  case knaMinPreemptLoad:
    // Unlike the maximum load, anything unreadable resets this threshold to 0 instead of keeping
    // the old one.
    N->MinPreemptLoad = (Text != nullptr && __Double(Value, Format, &D)) ? D : 0.0;
    return SUCCESS;
  case knaMinResumeKbdIdleTime:
    N->MinResumeKbdIdleTime = (Text != nullptr && __Int64(Value, Format, 0, INT64_MAX, &L)) ? (long)L : 0;
    return SUCCESS;
  case knaNodeID:
    return __SetNodeID(N, Text);
  case knaNodeIndex:
    if (Text != nullptr && __Int(Value, Format, &I))
      N->NodeIndex = I;
    return SUCCESS;
  case knaNodeState:
    // An integer is used as the state number and must lie in 0..knsLAST-1. An unknown name becomes
    // state 0 rather than an error.
    if (Format == kdfInt && Value != nullptr)
      I = *reinterpret_cast<int *>(Value);
    else
      I = (Text != nullptr) ? KUGetIndex(Text, KNodeState, FALSE, 0) : 0;
    if (I < 0 || I >= knsLAST)
      return FAILURE;
    N->State = (KNodeStateEnum)I;
    // The expected state is overwritten together with the actual one, so the two agree after this
    // call.
    N->EState = N->State;
    return SUCCESS;
  case knaNodeType:
    N->NodeType = (Text != nullptr) ? Text : "";
    return SUCCESS;
  case knaOldMessages:
    N->Message = (Text != nullptr) ? Text : "";
    return SUCCESS;
  case knaOS:
    if (Text == nullptr)
      return SUCCESS;
    I = KUMAGetIndex(keOpsys, Text, kAdd);
    // With no OS list on the node or on the template node there is nothing to check against, so
    // any name is accepted.
    if (N->OSList == nullptr && (KSched.DefaultN == nullptr || KSched.DefaultN->OSList == nullptr)) {
      N->ActiveOS = I;
      return SUCCESS;
    }
    if (strcmp(Text, "[ANY]") == 0) {
      N->ActiveOS = I;
      return SUCCESS;
    }
    // The node's own list wins over the template's. DefaultN can be used without a null check
    // because the test above has already returned when neither list exists. The scan stops at the
    // first entry whose index is not positive, so a list must end with one.
    for (const knodea_s *E = (N->OSList != nullptr) ? N->OSList : KSched.DefaultN->OSList;
         E != nullptr && E->AIndex > 0; E++) {
      if (E->AIndex == I) {
        N->ActiveOS = I;
        return SUCCESS;
      }
    }
    return FAILURE;
  case knaOSList:
  case knaVMOSList:
    if (Format != kdfString)
      return FAILURE;
    if (Text == nullptr)
      return SUCCESS;
    return KNodeParseOSList(N, (AIndex == knaOSList) ? &N->OSList : &N->VMOSList, Text, Mode,
                            (AIndex == knaVMOSList) ? TRUE : FALSE);
  case knaOwner:
    return __SetOwner(N, Text);
  case knaPartition: {
    // A failed assignment is logged and still reported as success. Partition 1 is the fallback
    // just for a node that has no partition yet; a node that has one keeps it.
    if (Text != nullptr && KNodeSetPartition(N, nullptr, Text) == SUCCESS)
      return SUCCESS;
    KLOG(3, fSTRUCT, klWARNING, "cannot add node '%s' to partition '%s' (insufficient partitions?)\n",
         N->Name, (Text != nullptr) ? Text : "NULL");
    if (N->PtIndex < 1)
      KNodeSetPartition(N, &KPar[1], nullptr);
    return SUCCESS;
  }
  case knaPowerIsEnabled: {
    kbool_t On = KUBoolFromString(Text, TRUE);
    if (Mode == kVerify)
      return FAILURE; // verify mode: no manager is asked to switch power
    N->PowerIsEnabled = (On == TRUE) ? 1 : 0;
    // Only an unset or opposite power state is changed, so other states are kept while
    // PowerIsEnabled still records the request.
    if (On == TRUE && (N->PowerState == kpowNONE || N->PowerState == kpowOff))
      N->PowerState = kpowOn;
    else if (On != TRUE && (N->PowerState == kpowNONE || N->PowerState == kpowOn))
      N->PowerState = kpowOff;
    return SUCCESS;
  }
  case knaPowerPolicy:
    N->PowerPolicy = (KPowerPolicyEnum)__Key(Text, KPowerPolicy);
    if (N->PowerPolicy == kpowpOnDemand)
      KSched.OnDemandGreenEnabled = TRUE;
    return SUCCESS;
  case knaPowerSelectState:
    N->PowerSelectState = (KPowerStateEnum)__Key(Text, KPowerState);
    return SUCCESS;
  case knaPowerState:
    N->PowerState = (KPowerStateEnum)__Key(Text, KPowerState);
    return SUCCESS;
  case knaPreemptMaxCPULoad:
  case knaPreemptMinMemAvail:
    // __NP comes last in this test, so a missing or unreadable value creates no policy record.
    // Such values are skipped without an error here.
    if (Value == nullptr || !__Double(Value, Format, &D) || __NP(N) == nullptr)
      return SUCCESS;
    (AIndex == knaPreemptMaxCPULoad ? N->NP->PreemptMaxCPULoad : N->NP->PreemptMinMemAvail) = D;
    return SUCCESS;
  case knaPreemptPolicy:
    if (__NP(N) == nullptr)
      return FAILURE;
    N->NP->PreemptPolicy = (KPreemptPolicyEnum)__Key(Text, KPreemptPolicy);
    return SUCCESS;
  case knaPriority:
    if (!__Int(Value, Format, &I))
      return (Value == nullptr) ? SUCCESS : FAILURE;
    N->Priority = I;
    // Records that a priority was given explicitly, which a stored value of 0 alone could not
    // show.
    N->PrioritySet = 1;
    return SUCCESS;
  case knaProvRM: {
    krm_t *R = nullptr;
    if (KRMDirAdd(Text, &R) == FAILURE)
      return FAILURE;
    N->ProvRM = R;
    return SUCCESS;
  }
  case knaRack:
    return __SetRack(N, Value, Format);
  case knaSlot:
    return __SetSlot(N, Value, Format);
  case knaRADisk:
    if (!__Size(Value, Format, &I))
      return (Value == nullptr) ? SUCCESS : FAILURE;
    N->ARes.Disk = I;
    // Reporting more disk than configured raises the configured amount, but a smaller report does
    // not lower it. Processors follow the same rule below.
    N->CRes.Disk = std::max(N->CRes.Disk, I);
    return SUCCESS;
  case knaRAMem:
    // The override is tested before the value is read, so even unreadable text succeeds while it
    // is in force.
    if (bmisset(&N->IFlags, knifMemOverride)) {
      N->ARes.Mem = N->CRes.Mem;
      return SUCCESS;
    }
    if (!__Size(Value, Format, &I))
      return (Value == nullptr) ? SUCCESS : FAILURE;
    __SetRAMem(N, I, Text, Format);
    return SUCCESS;
  case knaRAProc:
    if (!__Int(Value, Format, &I))
      return (Value == nullptr) ? SUCCESS : FAILURE;
    N->ARes.Procs = I;
    N->CRes.Procs = std::max(N->CRes.Procs, I);
    return SUCCESS;
  case knaRASwap:
    if (bmisset(&N->IFlags, knifSwapOverride)) {
      N->ARes.Swap = N->CRes.Swap;
      return SUCCESS;
    }
    if (!__Size(Value, Format, &I))
      return (Value == nullptr) ? SUCCESS : FAILURE;
    __SetRASwap(N, I);
    return SUCCESS;
  case knaRCDisk:
  case knaRCMem:
  case knaRCSwap:
  case knaRUMem: {
    // An overridden amount counts as success, and the value is not even parsed.
    if (__RCOverridden(N, AIndex))
      return SUCCESS;
    if (!__Size(Value, Format, &I))
      return (Value == nullptr) ? SUCCESS : FAILURE;
    *__RCTarget(N, AIndex) = I;
    return SUCCESS;
  }
  case knaRCProc:
    if (Value == nullptr)
      return SUCCESS;
    if (!__Int(Value, Format, &I))
      return FAILURE;
    // Configured processors are set directly, so this can lower a count that an
    // available-processor report had raised. The available count is not touched.
    N->CRes.Procs = I;
    return SUCCESS;
  case knaRequestID: {
    // The new ID is cut to 1023 characters before the comparison, so the same overlong ID sent
    // twice raises one event, not two. Null becomes an empty ID.
    std::string New = (Text != nullptr) ? std::string(Text).substr(0, 1023) : std::string();
    if (New != N->RequestID) {
      // The event must come before the assignment because it reports the old ID from the node
      // itself.
      KLOGEVENT(KWM_NODE_REQUESTID_MODIFIED, N->Name, N->RequestID.c_str(), New.c_str());
      N->RequestID = New;
    }
    return SUCCESS;
  }
  case knaRsvList: {
    if (Text == nullptr)
      return FAILURE;
    kxml_t *E = nullptr;
    if (KXMLFromString(&E, Text) == FAILURE)
      return FAILURE;
    KXMLDestroyE(&E);
    return SUCCESS;
  }
  case knaRMList:
    return __SetRMList(N, Text);
  case knaSpeed:
    if (Value == nullptr)
      D = 0.0;
    else if (!__Double(Value, Format, &D))
      return FAILURE;
    // A zero speed is not stored: null and an explicit 0 both become 0.01.
    N->Speed = (D == 0.0) ? 0.01 : D;
    return SUCCESS;
  case knaStatATime:
  case knaStatTTime:
  case knaStatUTime:
    if (Value == nullptr)
      return SUCCESS;
    // The lower bound of 0 keeps a negative time from becoming a huge number in the unsigned
    // fields.
    if (!__Int64(Value, Format, 0, INT64_MAX, &L))
      return FAILURE;
    (AIndex == knaStatATime ? N->SATime : AIndex == knaStatTTime ? N->STTime : N->SUTime) =
        (unsigned long)L;
    return SUCCESS;
  case knaTTL: {
    if (Value == nullptr)
      return SUCCESS;
    unsigned long T = 0;
    if (Format == kdfString)
      T = (unsigned long)KUTimeFromString(Text);
    else if (Format == kdfMulong)
      T = *reinterpret_cast<unsigned long *>(Value);
    // An event is raised only on a real change, and both texts are made before the field is
    // overwritten so that it can show old and new.
    if (T != N->TTL) {
      std::string Old = std::to_string(N->TTL), New = std::to_string(T);
      KLOGEVENT(KWM_NODE_TTL_MODIFIED, N->Name,
                N->RequestID.empty() ? "NULL" : N->RequestID.c_str(), Old.c_str(), New.c_str());
      N->TTL = T;
    }
    return SUCCESS;
  }
  case knaVariables:
    return __SetVariables(N, Text, Mode);
  default:
    // Access lists, classes, generic events and the attributes without a setter.
    return SUCCESS;
  }
}
