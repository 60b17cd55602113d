/*
 * These tests check the event catalogue against expectations kept here by hand, then check the
 * dictionary dump and a logged statement against the catalogue. Helpers give the numbers, topics
 * and packed codes that the rows must show, and the KMessages tests walk the table by index and
 * compare. For the dictionary, Dump captures the output in memory, Lines splits it, and ParseEvent
 * turns nine lines back into fields that are matched with the row at the same position. The last
 * test goes through the shared klog state and a real file, so it sets up and resets the logger
 * itself.
 */
#include "KMessages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KLog.h"
#include "kuvo-const.h"
#include "kuvo.h"
#include "KTestUtil.h"

using ktest::Lines;

namespace {

// The expectations below are written from the catalogue's definition, not read from the code.

const char *const EscalationName[] = {"USER", "POWER_USER", "ADMIN", "INTERNAL"};
// Indexed by the numeric value of KLTopic, so the order matters as much as the spelling. Plain
// "telemetry" keeps its slot at index 2 although the tests require that no row uses it; dropping
// it would shift the four names after it.
const char *const TopicName[] = {"domain.lifecycle", "system.kuvo",      "telemetry",
                                 "telemetry.output", "telemetry.stats",  "telemetry.timing",
                                 "telemetry.cpu"};

// Spelling of a level as the dictionary's Severity element shows it. WARNING is shortened to WARN,
// and ALERT keeps its own name here although Severity gives it the same nibble as FATAL, so this
// text is what tells the two apart in a dump.
const char *LevelName(KLogLevelEnum L)
{
  switch (L) {
  case klFATAL:   return "FATAL";
  case klERROR:   return "ERROR";
  case klWARNING: return "WARN";
  case klINFO:    return "INFO";
  case klALERT:   return "ALERT";
  default:        return "?";
  }
}

// Severity nibble: 3 for FATAL and ALERT, 2 ERROR, 1 WARN, 0 INFO.
uint32_t Severity(KLogLevelEnum L)
{
  switch (L) {
  case klFATAL:
  case klALERT:   return 3;
  case klERROR:   return 2;
  case klWARNING: return 1;
  case klINFO:    return 0;
  default:        return 0xf; // no row may carry another level
  }
}

// The code as the packing rule describes it, built from bit positions.
uint32_t PackedCode(KLogLevelEnum L, int Escalation, int Number)
{
  // The fields sit side by side: severity from bit 28, a constant one at bit 24, escalation from
  // bit 14, the number below it. For an ERROR at ADMIN level (2) with number 10033, 0x20000000 +
  // 0x01000000 + 0x8000 + 0x2731 gives 0x2100a731. Addition equals packing just as long as the
  // number stays below 0x4000.
  return Severity(L) * 0x10000000u + 0x01000000u + static_cast<uint32_t>(Escalation) * 0x4000u +
         static_cast<uint32_t>(Number);
}

// Every event number the catalogue holds, family by family.
std::vector<int> ExpectedNumbers()
{
  std::vector<int> N;
  // Both ends are included, so Range(400, 400) adds exactly one number. The calls below must stay
  // in ascending order, because the result is compared with the table position by position.
  auto Range = [&N](int From, int To) {
    for (int n = From; n <= To; n++)
      N.push_back(n);
  };
  Range(1, 5);       // internal and test events
  Range(101, 118);   // job life cycle
  Range(201, 202);   // node
  Range(300, 302);   // reservation
  Range(400, 400);   // scheduler
  // 401 is a gap in the numbering, which is why this family needs two ranges.
  Range(402, 409);
  Range(500, 504);   // trigger
  Range(600, 611);   // virtual machines and containers
  Range(1000, 1003); // telemetry
  N.push_back(1010);
  N.push_back(1011);
  N.push_back(1020);
  // Numbers inside the long run that no row may carry. The run spans 852 numbers, less these four
  // leaves 848, and with the 61 added above the catalogue must hold 909 rows. Adding a row at the
  // end means raising the upper bound of the loop; removing one means listing its number here.
  const std::set<int> Unused = {10221, 10362, 10436, 10849};
  for (int n = 10000; n <= 10851; n++)
    if (!Unused.count(n))
      N.push_back(n);
  return N;
}

// Topic a row with this number belongs to.
const char *ExpectedTopic(int Number)
{
  // The scheduler numbers 400 to 409 are deliberately absent from these ranges: they fall through
  // to the last return, together with 1 to 5 and the numbers from 10000 up.
  if ((Number >= 101 && Number <= 118) || (Number >= 201 && Number <= 202) ||
      (Number >= 300 && Number <= 302) || (Number >= 500 && Number <= 504) ||
      (Number >= 600 && Number <= 611))
    return "domain.lifecycle";
  if (Number >= 1000 && Number <= 1002)
    return "telemetry.timing";
  if (Number == 1003)
    return "telemetry.output";
  if (Number == 1010)
    return "telemetry.cpu";
  if (Number == 1011 || Number == 1020)
    return "telemetry.stats";
  return "system.kuvo";
}

// Returns the whole dictionary as one string, or an empty string when no memory stream could be
// opened. Each call produces a fresh dump, so callers share nothing.
std::string Dump()
{
  char *Buf = nullptr;
  size_t Size = 0;
  FILE *Out = open_memstream(&Buf, &Size);
  // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be used in a
  // function that returns a string. The explicit check that follows does the early exit instead.
  EXPECT_NE(nullptr, Out);
  if (Out == nullptr)
    return "";
  EXPECT_EQ(SUCCESS, KLogDumpEventDictionary(Out));
  // Buf and Size are only brought up to date by a flush or a close, so the stream must be closed
  // before the text is copied. The buffer then belongs to the caller and has to be released with
  // free.
  fclose(Out);
  std::string Text(Buf, Size);
  free(Buf);
  return Text;
}

// The text between Head and Tail when Line is exactly Head + text + Tail.
bool Between(const std::string &Line, const std::string &Head, const std::string &Tail,
             std::string *Inner)
{
  // The length test comes first for two reasons: it keeps the subtraction for the tail from
  // wrapping below zero, and it stops head and tail from matching overlapping characters. An empty
  // text between them is still a match. Inner is written only on success.
  if (Line.size() < Head.size() + Tail.size() || Line.compare(0, Head.size(), Head) != 0 ||
      Line.compare(Line.size() - Tail.size(), Tail.size(), Tail) != 0)
    return false;
  *Inner = Line.substr(Head.size(), Line.size() - Head.size() - Tail.size());
  return true;
}

// One <Event> element read back from the dictionary.
struct ParsedEvent {
  std::string CodeText, Escalation, Topic, Severity, Name, Template, Comment;
};

// Reads the nine lines of the event starting at Line[At]; false with a reason when the
// structure is not the expected one.
bool ParseEvent(const std::vector<std::string> &L, size_t At, ParsedEvent *E, std::string *Why)
{
  // Guards each index used below, up to At + 8. At is a zero-based index into the split lines, and
  // so is the position reported in the message for an unclosed element.
  if (At + 9 > L.size()) {
    *Why = "truncated event";
    return false;
  }
  if (L[At] != "  <Event>" || L[At + 8] != "  </Event>") {
    *Why = "event element not closed at line " + std::to_string(At);
    return false;
  }
  // Ties each inner line to its fixed wrapping and to the member that receives the text. The order
  // of the entries is the order of the lines, so entry f is matched with line At + 1 + f. The
  // code's head includes "0x", which leaves bare hexadecimal digits in CodeText.
  struct Field {
    const char *Head, *Tail;
    std::string *Into;
  } Fields[] = {
    {"    <Code>0x", "</Code>", &E->CodeText},
    {"    <EscalationLevel>", "</EscalationLevel>", &E->Escalation},
    {"    <Topic>", "</Topic>", &E->Topic},
    {"    <Severity>", "</Severity>", &E->Severity},
    {"    <EventName>", "</EventName>", &E->Name},
    {"    <MessageTemplate><![CDATA[", "]]></MessageTemplate>", &E->Template},
    {"    <Comment><![CDATA[", "]]></Comment>", &E->Comment},
  };
  for (size_t f = 0; f < std::size(Fields); f++) {
    // Stops at the first mismatch, so after a failure E may already hold the fields that came
    // before it and should not be used.
    if (!Between(L[At + 1 + f], Fields[f].Head, Fields[f].Tail, Fields[f].Into)) {
      *Why = "bad line " + L[At + 1 + f];
      return false;
    }
  }
  return true;
}

} // namespace

// The other tests look rows up as KMessages[Tag], which is only meaningful while each row stands
// at the index equal to its enumerator. A row inserted at a different place in the table than in
// the enumeration shows up here first.
TEST(KMessages, RowsAreIndexedByTheirEnumerator)
{
  ASSERT_GT(KMessageMax, 0);
  for (int i = 0; i < KMessageMax; i++) {
    SCOPED_TRACE(KMessages[i].Name);
    EXPECT_EQ(i, static_cast<int>(KMessages[i].ID));
  }
  EXPECT_EQ(0, static_cast<int>(KWM_NOT_IMPLEMENTED));
  // Pins the last enumerator to the last index. A new event appended after it needs this line
  // changed as well.
  EXPECT_EQ(KMessageMax - 1, static_cast<int>(KWM_NO_MONGOREPLICASET_SPECIFIED));
}

TEST(KMessages, NameSpellsTheEnumerator)
{
  struct Row {
    KMessageEnum Tag;
    const char *Name;
  };
  const Row Rows[] = {
    {KWM_NOT_IMPLEMENTED, "KWM_NOT_IMPLEMENTED"},
    {KWM_JOB_CANCEL, "KWM_JOB_CANCEL"},
    {KWM_SCHED_COMMAND, "KWM_SCHED_COMMAND"},
    {KWM_SCHED_ITERATION, "KWM_SCHED_ITERATION"},
    {KWM_INVALID_ARG_VALUE, "KWM_INVALID_ARG_VALUE"},
    {KWM_MEMORY_ALLOCATION_FAILURE_MALLOC, "KWM_MEMORY_ALLOCATION_FAILURE_MALLOC"},
    {KWM_FEATURE_NOT_AVAILABLE_IN_BUILD, "KWM_FEATURE_NOT_AVAILABLE_IN_BUILD"},
    {KWM_RESOURCE_LIMIT_EXCEEDED, "KWM_RESOURCE_LIMIT_EXCEEDED"},
    {KWM_NODE_NOT_IN_PARTITION, "KWM_NODE_NOT_IN_PARTITION"},
    {KWM_UNEXPECTED_JOB_SUBMISSION_POLICY, "KWM_UNEXPECTED_JOB_SUBMISSION_POLICY"},
    {KWM_JOB_ARCH_VALUE, "KWM_JOB_ARCH_VALUE"},
    {KWM_NO_TASKS_FOUND_ON_JOB, "KWM_NO_TASKS_FOUND_ON_JOB"},
    {KWM_CANNOT_CREATE_CP_FILE, "KWM_CANNOT_CREATE_CP_FILE"},
    {KWM_NO_MONGOREPLICASET_SPECIFIED, "KWM_NO_MONGOREPLICASET_SPECIFIED"},
  };
  std::set<std::string> Seen;
  for (int i = 0; i < KMessageMax; i++) {
    EXPECT_EQ(0, strncmp(KMessages[i].Name, "KWM_", 4)) << KMessages[i].Name;
    // insert reports false in second when the name is already present, so a name used by two rows
    // fails at the second of them.
    EXPECT_TRUE(Seen.insert(KMessages[i].Name).second) << "duplicate " << KMessages[i].Name;
  }
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_STREQ(R.Name, KMessages[R.Tag].Name);
  }
}

TEST(KMessages, NumbersFollowTheFamiliesInAscendingOrder)
{
  const std::vector<int> Want = ExpectedNumbers();
  // Fatal on purpose: the loop reads Want[i] for every row, and a table longer than the expected
  // list would run past its end.
  ASSERT_EQ(Want.size(), static_cast<size_t>(KMessageMax));
  for (int i = 0; i < KMessageMax; i++) {
    SCOPED_TRACE(KMessages[i].Name);
    EXPECT_EQ(Want[i], KMessages[i].Number);
    if (i > 0) {
      EXPECT_LT(KMessages[i - 1].Number, KMessages[i].Number);
    }
    // From 16384 on, a number would spill into the escalation bits: 16385 is 0x4001, which at USER
    // level would read as POWER_USER with number 1.
    EXPECT_LT(KMessages[i].Number, 16384); // the number must fit its 14 bits
  }
}

TEST(KMessages, EveryCodePacksSeverityEscalationAndNumber)
{
  for (int i = 0; i < KMessageMax; i++) {
    const kmessage_t &R = KMessages[i];
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(PackedCode(R.Visibility, R.Escalation, R.Number), R.Code);
  }
}

// Literal codes, so that a mistake in PackedCode cannot hide the same mistake in the table. The
// samples cover the four escalation levels and the five severities; FATAL and ALERT both begin
// with 3. The accessor is held to the same value as the row.
TEST(KMessages, FixedCodes)
{
  struct Row {
    KMessageEnum Tag;
    uint32_t Code;
  };
  const Row Rows[] = {
    {KWM_MEMORY_ALLOCATION_FAILURE_MALLOC, 0x2100a731u}, // ERROR, ADMIN, 10033
    {KWM_JOB_CANCEL, 0x01000065u},                       // INFO, USER, 101
    {KWM_NOT_IMPLEMENTED, 0x2100c001u},                  // ERROR, INTERNAL, 1
    {KWM_TESTING_WARNING, 0x11004004u},                  // WARN, POWER_USER, 4
    {KWM_UNABLE_TO_ALLOCATE_MEMORY, 0x31008000u + 10002u}, // FATAL, ADMIN
    {KWM_NO_TASKS_FOUND_ON_JOB, 0x31002a2cu},            // ALERT, USER, 10796
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KMessages[R.Tag].Name);
    EXPECT_EQ(R.Code, KMessages[R.Tag].Code);
    EXPECT_EQ(R.Code, KLogGetMessageCode(R.Tag));
  }
}

TEST(KMessages, RowsMatchTheirDefinition)
{
  struct Row {
    KMessageEnum Tag;
    KLogLevelEnum Visibility;
    KEventEscalationEnum Escalation;
    const char *Topic;
    int Number;
    // A null pointer means that the template text is not compared for this row; its other columns
    // still are.
    const char *Msg;
  };
  const Row Rows[] = {
    {KWM_TESTING_FATAL, klFATAL, kevINTERNAL, "system.kuvo", 2, "Testing with single argument: %s."},
    {KWM_JOB_END_FAILED, klERROR, kevUSER, "domain.lifecycle", 103, "Job %s failed at %s. %s"},
    {KWM_JOB_START, klINFO, kevUSER, "domain.lifecycle", 111, "Job %s was started. %s"},
    {KWM_JOB_RENAME, klINFO, kevUSER, "domain.lifecycle", 118, "Job %s has been renamed to %s."},
    {KWM_NODE_EVAC_VMS_ERROR, klERROR, kevUSER, "domain.lifecycle", 202,
     "Error evacuating VMs off node %s. %s"},
    {KWM_SCHED_COMMAND, klINFO, kevUSER, "system.kuvo", 400,
     "The following scheduler command was submitted: %s"},
    {KWM_SCHED_SET_COUNTER, klWARNING, kevADMIN, "system.kuvo", 409,
     "%s cannot be set lower than it's current value. %s < %s"},
    {KWM_TRIG_FAILURE, klWARNING, kevUSER, "domain.lifecycle", 503, "Trigger %s has failed."},
    {KWM_VM_NO_FEASIBLE_NODES, klWARNING, kevUSER, "domain.lifecycle", 610,
     "Failed to find a feasible node/hypervisor on which to run VM %s. Check setup job %s for "
     "details."},
    {KWM_VC_SCHEDULE_FAILURE, klERROR, kevADMIN, "domain.lifecycle", 611,
     "Failed to schedule virtual container '%s'."},
    {KWM_PERFORMANCE_TIMER, klINFO, kevINTERNAL, "telemetry.timing", 1000,
     "File:%s,Function:%s,Line:%s,Pid:%s,Duration:%s"},
    {KWM_FUNCTION_OUTPUT, klINFO, kevINTERNAL, "telemetry.output", 1003,
     "File:%s,Function:%s,Line:%s,Pid:%s"},
    {KWM_CPU_MONITOR, klINFO, kevINTERNAL, "telemetry.cpu", 1010,
     "Description:%s,Pid:%s,Ticks:%s,Percent:%s"},
    {KWM_SCHED_ITERATION, klINFO, kevINTERNAL, "telemetry.stats", 1020,
     "Schedule Phase:%s,Milliseconds:%s"},
    {KWM_UNABLE_TO_ALLOCATE_MEMORY, klFATAL, kevADMIN, "system.kuvo", 10002,
     "Unable to allocate memory."},
    {KWM_CANNOT_RENAME_FILE, klWARNING, kevADMIN, "system.kuvo", 10020,
     "Failure renaming file '%s' to '%s', errno: %s (%s)."},
    {KWM_MEMORY_ALLOCATION_FAILURE_CALLOC, klERROR, kevADMIN, "system.kuvo", 10034,
     "Failure allocating memory (calloc), allocating '%s' elements of size '%s' bytes, errno: %s "
     "(%s) in file %s:%s."},
    {KWM_MUTEX_UNLOCK, klWARNING, kevINTERNAL, "system.kuvo", 10048,
     "Cannot unlock mutex semaphore using pthread_mutex_unlock()."},
    {KWM_INVALID_TIME_STRING, klERROR, kevADMIN, "system.kuvo", 10165,
     "Invalid format for time specification: '%s'."},
    {KWM_ROLLING_LOGFILE, klINFO, kevUSER, "system.kuvo", 10784, "Rolling logfile '%s' to '%s'."},
    {KWM_NO_TASKS_FOUND_ON_JOB, klALERT, kevUSER, "system.kuvo", 10796,
     "No tasks found for job '%s'."},
    // rows of the general list, checked for their columns
    {KWM_INVALID_ARG_VALUE, klWARNING, kevINTERNAL, "system.kuvo", 10000, nullptr},
    {KWM_CANNOT_SEND_TO_SOCKET_DETAILED, klERROR, kevINTERNAL, "system.kuvo", 10025, nullptr},
    {KWM_SOCKET_REMOTE_DISCONNECT, klINFO, kevINTERNAL, "system.kuvo", 10031, nullptr},
    {KWM_CORRUPT_CHECKPOINT_FILE, klFATAL, kevINTERNAL, "system.kuvo", 10063, nullptr},
    {KWM_FEATURE_NOT_AVAILABLE_IN_BUILD, klERROR, kevADMIN, "system.kuvo", 10220, nullptr},
    {KWM_RESOURCE_LIMIT_EXCEEDED, klERROR, kevADMIN, "system.kuvo", 10222, nullptr},
    {KWM_BAD_COMMANDLINE_FLAG, klWARNING, kevUSER, "system.kuvo", 10314, nullptr},
    {KWM_UNEXPECTED_JOB_SUBMISSION_POLICY, klWARNING, kevADMIN, "system.kuvo", 10360, nullptr},
    {KWM_SIMULATION_JOB_RECORDS, klWARNING, kevADMIN, "system.kuvo", 10361, nullptr},
    {KWM_CANNOT_FIND_SMP_NODE_BY_FEATURE, klWARNING, kevADMIN, "system.kuvo", 10430, nullptr},
    {KWM_JOB_ARCH_VALUE, klWARNING, kevADMIN, "system.kuvo", 10437, nullptr},
    {KWM_RM_JOB_SUBMIT_FAILURE, klWARNING, kevUSER, "system.kuvo", 10598, nullptr},
    {KWM_ERASING_JOB, klWARNING, kevADMIN, "system.kuvo", 10687, nullptr},
    {KWM_STRICT_CHECK_EXIT, klFATAL, kevADMIN, "system.kuvo", 10765, nullptr},
    {KWM_DEPRECATED_RM_FEATURE, klERROR, kevUSER, "system.kuvo", 10778, nullptr},
    {KWM_PAST_QOS_PROC_SEC_LIMIT_YEARLY, klERROR, kevADMIN, "system.kuvo", 10848, nullptr},
    {KWM_NATIVE_RM_OVERRIDE, klWARNING, kevADMIN, "system.kuvo", 10850, nullptr},
    {KWM_NO_MONGOREPLICASET_SPECIFIED, klINFO, kevADMIN, "system.kuvo", 10851, nullptr},
  };
  for (const Row &R : Rows) {
    const kmessage_t &M = KMessages[R.Tag];
    SCOPED_TRACE(M.Name);
    EXPECT_EQ(R.Visibility, M.Visibility);
    EXPECT_EQ(R.Escalation, M.Escalation);
    EXPECT_STREQ(R.Topic, KLogGetMessageTopic(R.Tag));
    EXPECT_EQ(R.Number, M.Number);
    if (R.Msg != nullptr) {
      EXPECT_STREQ(R.Msg, M.Msg);
    }
  }
}

TEST(KMessages, TopicsFollowTheNumberFamilies)
{
  bool TelemetryUsed = false;
  for (int i = 0; i < KMessageMax; i++) {
    const kmessage_t &R = KMessages[i];
    SCOPED_TRACE(R.Name);
    EXPECT_STREQ(ExpectedTopic(R.Number), TopicName[static_cast<int>(R.Topic)]);
    // The comparison binds tighter than the compound assignment, so this collects whether any row
    // at all uses the plain telemetry topic.
    TelemetryUsed |= R.Topic == KLTopic::TELEMETRY;
  }
  EXPECT_FALSE(TelemetryUsed);
}

TEST(KMessages, OnlyOneRowIsAnAlertAndOneComesFromAnotherComponent)
{
  for (int i = 0; i < KMessageMax; i++) {
    const kmessage_t &R = KMessages[i];
    SCOPED_TRACE(R.Name);
    const bool IsAlertRow = R.ID == KWM_NO_TASKS_FOUND_ON_JOB;
    const bool IsVMRow = R.ID == KWM_IMPROPER_VM_MIGRATION_DECISION;
    // Comparing two booleans checks both directions: the named row must be an ALERT, and no other
    // row may be one.
    EXPECT_EQ(IsAlertRow, R.Visibility == klALERT);
    EXPECT_TRUE(R.Visibility == klFATAL || R.Visibility == klERROR || R.Visibility == klWARNING ||
                R.Visibility == klINFO || R.Visibility == klALERT);
    EXPECT_STREQ(IsVMRow ? "KVM" : "KWM", R.Component);
  }
}

TEST(KMessages, TemplatesUseOnlyStringConversions)
{
  for (int i = 0; i < KMessageMax; i++) {
    const kmessage_t &R = KMessages[i];
    SCOPED_TRACE(R.Name);
    ASSERT_NE(nullptr, R.Msg);
    ASSERT_NE(nullptr, R.Comment);
    EXPECT_NE('\0', R.Msg[0]);
    EXPECT_NE('\0', R.Comment[0]);
    // Stepping by two is in bounds only because the fatal assertion has just proved that an 's'
    // follows the percent sign. A template ending in '%' leaves the test before the step. An
    // escaped "%%" is rejected too, since its second character is not 's'.
    for (const char *p = strchr(R.Msg, '%'); p != nullptr; p = strchr(p + 2, '%'))
      ASSERT_EQ('s', p[1]) << R.Msg;
    // Both texts go into character-data sections of the dictionary unescaped.
    EXPECT_EQ(nullptr, strstr(R.Msg, "]]>"));
    // This sequence would close the character-data section early and leave the rest of the text as
    // markup.
    EXPECT_EQ(nullptr, strstr(R.Comment, "]]>"));
  }
}

TEST(KMessages, AccessorsReadTheRow)
{
  EXPECT_STREQ("domain.lifecycle", KLogGetMessageTopic(KWM_JOB_START));
  EXPECT_STREQ("telemetry.timing", KLogGetMessageTopic(KWM_PERFORMANCE_TIMER));
  EXPECT_STREQ("system.kuvo", KLogGetMessageTopic(KWM_NO_MONGOREPLICASET_SPECIFIED));
  EXPECT_STREQ("telemetry.stats", KLogGetMessageTopic(KWM_JOB_INFORMATION));

  EXPECT_EQ(klERROR, KLogGetMessageVisibility(KWM_MEMORY_ALLOCATION_FAILURE_MALLOC));
  EXPECT_EQ(klALERT, KLogGetMessageVisibility(KWM_NO_TASKS_FOUND_ON_JOB));
  EXPECT_EQ(klFATAL, KLogGetMessageVisibility(KWM_TESTING_FATAL));
  EXPECT_STREQ("Job %s was released.", KLogGetMessageFormat(KWM_JOB_RELEASE));
  EXPECT_STREQ("Function %s has not been implemented yet.",
               KLogGetMessageFormat(KWM_NOT_IMPLEMENTED));
  EXPECT_EQ(0x2100a731u, KLogGetMessageCode(KWM_MEMORY_ALLOCATION_FAILURE_MALLOC));
}

TEST(KMessages, NameTables)
{
  for (int e = kevUSER; e <= kevINTERNAL; e++)
    EXPECT_STREQ(EscalationName[e], KEventEscalation[e]);
  // Both name tables must end with a null entry right after the last name, here at index 4 and
  // below at index 7.
  EXPECT_EQ(nullptr, KEventEscalation[4]);
  for (int t = 0; t < 7; t++)
    EXPECT_STREQ(TopicName[t], TopicStrings[t]);
  EXPECT_EQ(nullptr, TopicStrings[7]);
}

TEST(KLogDumpEventDictionary, WritesTheDocumentFrame)
{
  const std::vector<std::string> L = Lines(Dump());
  ASSERT_GE(L.size(), 4u);
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", L[0]);
  EXPECT_EQ("<?xml-stylesheet type=\"text/xsl\" href=\"eventDictionary.xsl\"?>", L[1]);
  EXPECT_EQ("<xml>", L[2]);
  EXPECT_EQ("</xml>", L.back());
  // Three opening lines, nine for each event and the closing tag; 909 rows make 8185 lines. A line
  // break inside a template or comment would upset this count.
  EXPECT_EQ(3u + 9u * KMessageMax + 1u, L.size());
}

TEST(KLogDumpEventDictionary, WritesAnEventBlockExactly)
{
  const std::string Text = Dump();
  // The code is printed without padding, so 0x01000065 appears as 0x1000065. The comment text is
  // taken from the row, the rest is spelled out.
  const std::string Block = "  <Event>\n"
                            "    <Code>0x1000065</Code>\n"
                            "    <EscalationLevel>USER</EscalationLevel>\n"
                            "    <Topic>domain.lifecycle</Topic>\n"
                            "    <Severity>INFO</Severity>\n"
                            "    <EventName>KWM_JOB_CANCEL</EventName>\n"
                            "    <MessageTemplate><![CDATA[Job %s was canceled. %s]]>"
                            "</MessageTemplate>\n"
                            "    <Comment><![CDATA[" +
                            std::string(KMessages[KWM_JOB_CANCEL].Comment) +
                            "]]></Comment>\n"
                            "  </Event>\n";
  EXPECT_NE(std::string::npos, Text.find(Block));
  EXPECT_NE(std::string::npos, Text.find("<Code>0x2100a731</Code>"));
}

// Every event of the dictionary, read back, gives its row: same order, code in lower-case
// hexadecimal without leading zeros, names from the tables, texts unchanged.
TEST(KLogDumpEventDictionary, ReadsBackAsTheCatalogue)
{
  const std::vector<std::string> L = Lines(Dump());
  // Must hold before the loop, which finds event i at index 3 + 9 * i: the first at 3, the second
  // at 12.
  ASSERT_EQ(3u + 9u * KMessageMax + 1u, L.size());
  long PrevNumber = -1;
  for (int i = 0; i < KMessageMax; i++) {
    const kmessage_t &R = KMessages[i];
    SCOPED_TRACE(R.Name);
    ParsedEvent E;
    std::string Why;
    ASSERT_TRUE(ParseEvent(L, 3 + 9 * static_cast<size_t>(i), &E, &Why)) << Why;

    ASSERT_FALSE(E.CodeText.empty());
    EXPECT_NE('0', E.CodeText[0]) << "leading zero in " << E.CodeText;
    EXPECT_EQ(std::string::npos, E.CodeText.find_first_not_of("0123456789abcdef"));
    const uint32_t Code = static_cast<uint32_t>(strtoul(E.CodeText.c_str(), nullptr, 16));
    EXPECT_EQ(R.Code, Code);
    // The mask keeps the low 14 bits, the event number: 0x2100a731 gives 0x2731, which is 10033.
    // Starting from -1 lets the first event pass, and the strict comparison rejects repeated
    // numbers as well as a wrong order.
    EXPECT_GT(static_cast<long>(Code & 0x3fffu), PrevNumber);
    PrevNumber = Code & 0x3fffu;

    // One side of these comparisons is a std::string, so the characters are compared and not the
    // pointers.
    EXPECT_EQ(EscalationName[R.Escalation], E.Escalation);
    EXPECT_EQ(TopicName[static_cast<int>(R.Topic)], E.Topic);
    EXPECT_EQ(LevelName(R.Visibility), E.Severity);
    EXPECT_EQ(R.Name, E.Name);
    EXPECT_EQ(R.Msg, E.Template);
    EXPECT_EQ(R.Comment, E.Comment);
    // Plain elements carry no markup characters.
    for (const std::string *S : {&E.Escalation, &E.Topic, &E.Severity, &E.Name})
      EXPECT_EQ(std::string::npos, S->find_first_of("<>&")) << *S;
  }
}

TEST(KLogDumpEventDictionary, FailsWithoutAWritableStream)
{
  EXPECT_EQ(FAILURE, KLogDumpEventDictionary(nullptr));

  // Opening for reading gives a valid stream that refuses output, so this covers failed writes,
  // apart from the null check above.
  FILE *ReadOnly = fopen("/dev/null", "r");
  ASSERT_NE(nullptr, ReadOnly);
  EXPECT_EQ(FAILURE, KLogDumpEventDictionary(ReadOnly));
  fclose(ReadOnly);
}

// A catalogued statement takes its level, code and template from the row and is written at
// threshold 1 whatever the facility set holds.
TEST(KMessages, CataloguedStatementCarriesTheRow)
{
  // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char Dir[] = "/tmp/KMessagesTest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string Path = std::string(Dir) + "/kuvo.log";

  KLogReset();
  ASSERT_EQ(SUCCESS, KLogInitialize(Path.c_str(), -1, 0));
  // Empties the facility set and closes the threshold on the global logger. The first statement
  // must then leave no trace, and the second must be written although no facility is enabled.
  klog.FacilityBM.clear();
  klog.Threshold = 0;
  KLOGEVENT(KWM_MEMORY_ALLOCATION_FAILURE_MALLOC, 64, 12, "Cannot allocate memory");
  klog.Threshold = 1;
  // The size differs from the first statement, 128 against 64, so the surviving line shows which
  // of the two was written.
  KLOGEVENT(KWM_MEMORY_ALLOCATION_FAILURE_MALLOC, 128, 12, "Cannot allocate memory");
  KLogReset();

  std::ifstream In(Path);
  std::stringstream SS;
  SS << In.rdbuf();
  const std::vector<std::string> L = Lines(SS.str());
  // The content is already in memory, so the file and then its directory are removed before the
  // assertions below, any of which could end the test early. rmdir works only on an empty
  // directory.
  unlink(Path.c_str());
  rmdir(Dir);

  ASSERT_EQ(1u, L.size());
  std::vector<std::string> F;
  std::istringstream Fields(L[0]);
  // Splits the line at its tabs. The level is expected in the third field and the code in the
  // fifth, hence the fatal size check before F is indexed.
  for (std::string Field; std::getline(Fields, Field, '\t');)
    F.push_back(Field);
  ASSERT_GE(F.size(), 5u);
  EXPECT_EQ("ERROR", F[2]);
  EXPECT_EQ("0x2100a731", F[4]);
  EXPECT_NE(std::string::npos,
            L[0].find("Failure allocating memory (malloc), allocating '128' bytes, errno: 12 "
                      "(Cannot allocate memory)."));
}
