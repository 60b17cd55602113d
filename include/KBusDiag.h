// Diagnostic messages: the inputs and results of one placement decision as one JSON message
// on the diagnostic queue ("telemetry.output"), with runs of node names compressed.
#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

#include "kuvo-node.h"

// Compresses runs of names that differ only in one increasing number field:
// node01, node02, node03 become "node01-node03".
class StringRangeDetector {
 public:
  explicit StringRangeDetector(const char *Separator = "-") : m_Separator(Separator) {}
  // True when Candidate extends the current range (or starts the first); otherwise the
  // current range is flushed (see GetRangeString) and Candidate starts a new one.
  bool isIncrementalString(const std::string &Candidate);
  // The flushed range text, cleared; with Generate the current range is flushed first.
  std::string GetRangeString(bool Generate);
  void Reset(const std::string &Start);

 private:
  void GetNumericFieldInfo(const std::string &Name, size_t Mismatch);
  static long GetNumericValue(const std::string &Name, size_t Start, int *Size);

  std::string m_Separator;
  std::string m_FirstString, m_LastString, m_RangeString;
  size_t m_FieldStartIndex = std::string::npos; // none before a range's second name
  bool m_HasLeadingZeroes = false;
  int m_FieldSize = 0;
  long m_LastNumericValue = 0;
};

// One report: built, filled, sent, destroyed; local to the calling thread.
class DiagnosticMessage {
 public:
  DiagnosticMessage(const char *Function, int Line);
  void AddValue(int Value, const char *Name = nullptr);
  void AddString(const char *Text, const char *Name = nullptr);
  // Entries up to 2048 or the first with end time 0.
  void AddRangeList(const krange_t *Ranges, const char *Name = nullptr);
  // Count is accepted and not consulted.
  void AddNodeList(const knl_t *Nodes, const char *Name = nullptr, int Count = 0);
  // Map holds a KNodeAffinityTypeEnum per node index; Nodes must be given.
  void AddNodeMap(const char *Map, int MapSize, const knl_t *Nodes, const char *Name = nullptr);
  static const char *AffinityToString(int Affinity);
  // The compact text (function, line, eventDate and data), for the queue and for tests.
  std::string ToString();
  int SendMessage();

 private:
  const char *m_Function;
  int m_Line;
  bool m_TopicAllowed = true;
  Json::Value m_Root;
};
