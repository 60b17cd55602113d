// Diagnostic messages and node-name range compression (include/KBusDiag.h).
#include "KBusDiag.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include <json/json.h>

#include "KBus.h"
#include "KBusQueue.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KUTime.h"

// -- range detector

void StringRangeDetector::Reset(const std::string &Start)
{
  // An open range becomes text before its ends are overwritten: one name stays as it is, several
  // become first, separator, last. Text not yet fetched by GetRangeString is replaced.
  if (!m_FirstString.empty())
    m_RangeString = (m_FirstString == m_LastString) ? m_FirstString
                                                    : m_FirstString + m_Separator + m_LastString;
  m_FirstString = m_LastString = Start;
  m_FieldStartIndex = std::string::npos;
  m_HasLeadingZeroes = false;
  m_FieldSize = 0;
  m_LastNumericValue = 0;
}

// Reads the digit run at Start; *Size is the count of digits read, 0 when there is no digit there.
long StringRangeDetector::GetNumericValue(const std::string &Name, size_t Start, int *Size)
{
  if (Start >= Name.size())
    Start = 0;
  long V = 0;
  int N = 0;
  // At most 18 digits: the value stays inside 64 bits.
  for (size_t I = Start; I < Name.size() && isdigit(static_cast<unsigned char>(Name[I])) && N < 18; I++, N++)
    V = V * 10 + (Name[I] - '0');
  *Size = N;
  return V;
}

// Finds the whole number around the differing character by walking left over digits. For "node10"
// against "node11" the mismatch is at 5, the field starts at 4 and its value is 10.
void StringRangeDetector::GetNumericFieldInfo(const std::string &Name, size_t Mismatch)
{
  if (Name.empty())
    return;
  // A longer candidate differs just past the end of Name, so the search begins at the last
  // character.
  if (Mismatch >= Name.size())
    Mismatch = Name.size() - 1;
  size_t Start = Mismatch;
  bool Zero = false;
  for (size_t I = Mismatch + 1; I-- > 0;) {
    if (!isdigit(static_cast<unsigned char>(Name[I])))
      break;
    Start = I;
    Zero = (Name[I] == '0');
  }
  m_FieldStartIndex = Start;
  m_LastNumericValue = GetNumericValue(Name, Start, &m_FieldSize);
  // Zero describes the leftmost digit, the last one visited; a lone "0" does not count as padded.
  m_HasLeadingZeroes = Zero && m_FieldSize > 1;
}

// Returns true when Candidate opens the first range or extends the current one. On false the old
// range has been closed into m_RangeString and Candidate already begins the next, so the caller
// must fetch the text before the following break.
bool StringRangeDetector::isIncrementalString(const std::string &Candidate)
{
  if (m_FirstString.empty()) {
    Reset(Candidate);
    return true;
  }
  // Counting up never shortens a name, so "node9" after "node10" starts a new range.
  if (Candidate.size() < m_LastString.size()) {
    Reset(Candidate);
    return false;
  }
  size_t Mismatch = std::string::npos;
  for (size_t I = 0; I < m_LastString.size(); I++)
    if (m_LastString[I] != Candidate[I]) {
      Mismatch = I;
      break;
    }
  if (Mismatch != std::string::npos) {
    if (!isdigit(static_cast<unsigned char>(m_LastString[Mismatch])) ||
        !isdigit(static_cast<unsigned char>(Candidate[Mismatch]))) {
      Reset(Candidate);
      return false;
    }
  } else if (Candidate.size() > m_LastString.size()) {
    Mismatch = m_LastString.size();
  }
  // The field is located once per range, at its second name; later names are read at the same
  // index. An exact duplicate of the first name has no mismatch and breaks the range.
  if (m_FieldStartIndex == std::string::npos) {
    if (Mismatch == std::string::npos) {
      Reset(Candidate);
      return false;
    }
    GetNumericFieldInfo(m_LastString, Mismatch);
  }
  int Size = 0;
  const long Value = GetNumericValue(Candidate, m_FieldStartIndex, &Size);
  // Padded numbers must keep their width: "node09" to "node10" continues, "node99" to "node100"
  // breaks if the range began padded. Unpadded "node9" to "node10" may grow.
  if (Size > 0 && Value == m_LastNumericValue + 1 && (!m_HasLeadingZeroes || Size == m_FieldSize)) {
    m_LastString = Candidate;
    m_FieldSize = Size;
    m_LastNumericValue = Value;
    return true;
  }
  Reset(Candidate);
  return false;
}

std::string StringRangeDetector::GetRangeString(bool Generate)
{
  // Resetting to an empty name closes the open range and leaves the detector unused, so the next
  // name starts afresh.
  if (Generate)
    Reset("");
  std::string Out;
  Out.swap(m_RangeString);
  return Out;
}

// -- diagnostic message

DiagnosticMessage::DiagnosticMessage(const char *Function, int Line)
    : m_Function(Function), m_Line(Line), m_Root(Json::objectValue)
{
  m_Root["data"] = Json::Value(Json::objectValue);
}

void DiagnosticMessage::AddValue(int Value, const char *Name)
{
  // Values are keyed by name, so a second unnamed one, from here or AddString, replaces the first.
  if (m_TopicAllowed)
    m_Root["data"][Name != nullptr ? Name : "Value"] = Value;
}

void DiagnosticMessage::AddString(const char *Text, const char *Name)
{
  if (m_TopicAllowed)
    m_Root["data"][Name != nullptr ? Name : "Value"] = (Text != nullptr) ? Text : "NULL";
}

void DiagnosticMessage::AddRangeList(const krange_t *Ranges, const char *Name)
{
  if (!m_TopicAllowed)
    return;
  Json::Value &Slot = m_Root["data"][Name != nullptr ? Name : "RangeList"];
  if (Ranges == nullptr) {
    Slot = "NULL";
    return;
  }
  Json::Value A(Json::arrayValue);
  // The list ends at the first entry with ETime 0, or after 2048 entries if none has it.
  for (int I = 0; I < 2048 && Ranges[I].ETime != 0; I++) {
    char S[64], E[64];
    KULToTString(static_cast<long>(Ranges[I].STime), S);
    KULToTString(static_cast<long>(Ranges[I].ETime), E);
    Json::Value R(Json::objectValue);
    R["STime"] = S;
    R["ETime"] = E;
    R["TC"] = Ranges[I].TC;
    R["NC"] = Ranges[I].NC;
    A.append(R);
  }
  // A list without entries becomes JSON null, distinct from the string "NULL" for a missing list.
  Slot = A.empty() ? Json::Value() : A;
}

// Appends "," and Text to Acc when Text is not empty.
static void __Join(std::string &Acc, const std::string &Text)
{
  if (Text.empty())
    return;
  if (!Acc.empty())
    Acc += ',';
  Acc += Text;
}

// Writes one entry per run of neighbours with equal TaskCount. Sorted as n1, n2, n4 with count 2
// and n5 with 1, the result is "n1-n2,n4" with TC 2, then "n5" with TC 1.
void DiagnosticMessage::AddNodeList(const knl_t *Nodes, const char *Name, int)
{
  if (!m_TopicAllowed)
    return;
  Json::Value &Slot = m_Root["data"][Name != nullptr ? Name : "NodeList"];
  if (Nodes == nullptr) {
    Slot = "NULL";
    return;
  }
  // A sorted copy: the caller's list keeps its order.
  std::vector<knalloc_old_t> Sorted;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(Nodes, I, &N) == SUCCESS; I++)
    Sorted.push_back({N, KNLGetTCAtIndex(Nodes, I)});
  // Counts and names are compared with the preceding node only, so this order decides how far the
  // list compresses.
  qsort(Sorted.data(), Sorted.size(), sizeof(knalloc_old_t), __KNodeCompareMixed);
  Json::Value A(Json::arrayValue);
  StringRangeDetector D("-");
  std::string Acc;
  int Last = 0;
  for (size_t I = 0; I < Sorted.size(); I++) {
    const knode_t *Node = Sorted[I].N;
    const int TC = Node->TaskCount;
    if (I == 0) {
      D.isIncrementalString(Node->Name);
    } else if (TC != Last) {
      // A new count must end the name range too, even if the names run on; otherwise nodes of both
      // groups would share one range.
      __Join(Acc, D.GetRangeString(true));
      Json::Value E(Json::objectValue);
      E["NameList"] = Acc;
      E["TC"] = Last;
      A.append(E);
      Acc.clear();
      D.isIncrementalString(Node->Name);
    } else if (!D.isIncrementalString(Node->Name)) {
      // The failed call has already closed the old range and opened one at this node; passing true
      // here would close that one as well.
      __Join(Acc, D.GetRangeString(false));
    }
    Last = TC;
  }
  // The last range and group are still open when the loop ends.
  __Join(Acc, D.GetRangeString(true));
  Json::Value E(Json::objectValue);
  E["NameList"] = Acc;
  E["TC"] = Last;
  A.append(E);
  Slot = A;
}

// Groups like AddNodeList, but by affinity and in the caller's order, without sorting. A null
// Nodes adds nothing.
void DiagnosticMessage::AddNodeMap(const char *Map, int MapSize, const knl_t *Nodes, const char *Name)
{
  if (!m_TopicAllowed || Nodes == nullptr)
    return;
  Json::Value &Slot = m_Root["data"][Name != nullptr ? Name : "NodeList"];
  Json::Value A(Json::arrayValue);
  StringRangeDetector D("-");
  std::string Acc;
  int Last = knmNONE;
  knode_t *N = nullptr;
  int I = 0;
  for (; KNLGetNodeAtIndex(Nodes, I, &N) == SUCCESS; I++) {
    // Map is indexed by the node's own Index, not its list position; a node outside it counts as
    // knmNONE.
    const int Aff = (Map != nullptr && N->Index >= 0 && N->Index < MapSize) ? static_cast<int>(Map[N->Index]) : static_cast<int>(knmNONE);
    if (I == 0) {
      D.isIncrementalString(N->Name);
    } else if (Aff != Last) {
      __Join(Acc, D.GetRangeString(true));
      Json::Value E(Json::objectValue);
      E["NameList"] = Acc;
      E["Affinity"] = AffinityToString(Last);
      A.append(E);
      Acc.clear();
      D.isIncrementalString(N->Name);
    } else if (!D.isIncrementalString(N->Name)) {
      __Join(Acc, D.GetRangeString(false));
    }
    Last = Aff;
  }
  if (I == 0) {
    Slot = "EMPTY";
    return;
  }
  __Join(Acc, D.GetRangeString(true));
  Json::Value E(Json::objectValue);
  E["NameList"] = Acc;
  E["Affinity"] = AffinityToString(Last);
  A.append(E);
  Slot = A;
}

const char *DiagnosticMessage::AffinityToString(int Affinity)
{
  // The position in this table is the affinity value, so the order must follow the knm constants.
  static const char *const Names[] = {"Unavailable", "Required", "Positive", "Neutral",
                                      "Negative",    "Preemptible", "None"};
  return (Affinity >= 0 && Affinity <= 6) ? Names[Affinity] : "";
}

std::string DiagnosticMessage::ToString()
{
  m_Root["function"] = (m_Function != nullptr) ? m_Function : "";
  m_Root["line"] = m_Line;
  char Date[64] = "";
  KLogGetTime(Date, sizeof(Date));
  m_Root["eventDate"] = Date;
  Json::StreamWriterBuilder B;
  // Without indentation the JSON stays on one line, and the added newline ends the message.
  B["indentation"] = "";
  return Json::writeString(B, m_Root) + "\n";
}

int DiagnosticMessage::SendMessage()
{
  // A topic that is not allowed counts as sent, so callers see no failure.
  if (!m_TopicAllowed)
    return SUCCESS;
  const std::string Text = ToString();
  // Any thread sends through the diagnostic sender, on a socket of its own.
  return KBusSendDiag("telemetry.output", Text, 0);
}
