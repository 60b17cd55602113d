// Submission arguments: the option table of the submit command.
#include "KClientSubmit.h"

#include "KClientUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <vector>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KCfgText.h"
#include "KClientCfg.h"
#include "KClientScript.h"
#include "KJobPBS.h"
#include "KLog.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUGetOpt.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KUTime.h"
#include "KUTimeRead.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns the words of a submit command into children of the job's XML element, editing the caller's
// script text alongside. KCSubmitProcessArgs lets KCProcessLongArgs take the long options out
// first, then passes each short option to __KCFullOption; a quick pass sends the short options to
// the script and a few flags instead. Extension items gather in one string and are merged by
// __KCEndOfOptions once the options are read. KCSubmitMarks carries state between calls: the
// implied array name, the -l/-L syntax seen and the task limits. KCSubmitNameUnnamedArray relies
// on the prefix that an earlier -t left there.
kcsubmarks_t KCSubmitMarks;

// Without this between two unrelated submissions, the first one's choice of -l or -L syntax would
// make the second refuse the other syntax, and its task limits and array name would carry over.
void KCSubmitResetMarks()
{
  KCSubmitMarks = kcsubmarks_t{};
}

// Keeps only what follows the last slash, so "/home/u/my job.sh" becomes "my_job.sh". A null path
// stands for a script read from standard input; a path that ends in a slash gives an empty name.
std::string KCSubmitScriptName(const char *Path)
{
  if (Path == nullptr)
    return "STDIN";
  std::string Name(Path);
  const size_t Slash = Name.rfind('/');
  if (Slash != std::string::npos)
    Name.erase(0, Slash + 1);
  // What -N refuses or cuts (blanks, control characters, markup) becomes '_': the name still
  // tells the script, and the server takes it.
  for (char &Ch : Name)
    if (static_cast<unsigned char>(Ch) <= 0x20 || Ch == 0x7f || strchr("\"<>&", Ch) != nullptr)
      Ch = '_';
  return Name;
}

// Replaces every "ARRAY:<From>[" in Text by "ARRAY:<To>[".
static std::string __KCRenameArray(const std::string &Text, const std::string &From,
                                   const std::string &To)
{
  const std::string Old = "ARRAY:" + From + "[";
  const std::string New = "ARRAY:" + To + "[";
  std::string Out = Text;
  // The search resumes behind the inserted text, so a replacement is never scanned again and the
  // loop ends even when the new name contains the old one.
  for (size_t At = Out.find(Old); At != std::string::npos; At = Out.find(Old, At + New.size()))
    Out.replace(At, Old.size(), New);
  return Out;
}

int KCSubmitNameUnnamedArray(kxml_t *JE, char *Script, size_t ScriptSize)
{
  const std::string From = KCSubmitMarks.UnnamedArrayPrefix;
  kxml_t *Named = (JE != nullptr) ? KCChildOf(JE, "JobName") : nullptr;
  if (From.empty() || Named == nullptr || Named->Val == nullptr || Named->Val[0] == '\0')
    return SUCCESS;
  std::string To = Named->Val;
  // These characters delimit array specs and extension items, so a job name holding one would
  // break the item apart when it is read. A job named "a:b" gives the array name "a_b"; the
  // JobName child itself is left as it is.
  for (char &Ch : To)
    if (strchr("[]%;:", Ch) != nullptr)
      Ch = '_';
  if (To == From)
    return SUCCESS;
  if (kxml_t *XE = KCChildOf(JE, "Extension"); XE != nullptr && XE->Val != nullptr) {
    const std::string Val = __KCRenameArray(XE->Val, From, To);
    if (Val.size() >= KC_RMX_SIZE)
      return FAILURE;
    KXMLSetVal(XE, Val.c_str(), kdfString);
  }
  if (Script != nullptr && ScriptSize > 0) {
    const std::string Text = __KCRenameArray(Script, From, To);
    if (Text.size() >= ScriptSize)
      return FAILURE;
    memcpy(Script, Text.c_str(), Text.size() + 1);
  }
  return SUCCESS;
}

namespace {

const char *const __KCOptString = "-:a:A:c:C:d:e:EF:hi:Ij:k:Kl:L:m:M:nN:o:p:P:q:r:s:S:t:u:v:Vw:W:x:Xz?";
// Stands between the entries of an Environment value. A comma would not do, since values may hold
// commas; KCConvertTovString turns it into the comma form for the script's -v.
const char *const __KCEnvSep = "~rs;";

// The script a call edits: the caller's buffer, or none.
struct __KCScript {
  char *B;
  int Size;
  // The buffer is both source and destination, so the edit is made in place within Size bytes.
  // With no buffer the three methods do nothing, which lets the option code call them without
  // testing for a script.
  void Insert(const char *Opt, const char *Val) const
  {
    if (B != nullptr)
      KJobPBSInsertArg(Opt, Val, B, B, Size);
  }
  void Remove(const char *Opt, const char *Prefix = nullptr) const
  {
    if (B != nullptr)
      KJobPBSRemoveArg(Opt, Prefix, B, B, Size);
  }
  void Replace(const char *Opt, const char *Val) const
  {
    Remove(Opt);
    Insert(Opt, Val);
  }
};

} // namespace


// The common rule of an option that sets a child: a missing child is created and the option
// inserted; an existing one is set only with Override, the script's option then replaced
// when ReplaceOpt.
static void __KCOptChild(kxml_t *JE, const char *Child, const char *Val, const char *Opt,
                         const char *ScriptVal, bool ReplaceOpt, kbool_t Override,
                         const __KCScript &Sc)
{
  // An existing child normally comes from an earlier source, so without Override the first setting
  // stays and the script is not touched either. ScriptVal is separate from Val because the two can
  // differ: -a stores seconds in the child and the text as typed in the script.
  kxml_t *CE = KCChildOf(JE, Child);
  if (CE == nullptr) {
    KXMLAddChild(JE, Child, Val, nullptr);
    Sc.Insert(Opt, ScriptVal);
    return;
  }
  if (Override != TRUE)
    return;
  KXMLSetVal(CE, Val, kdfString);
  if (ReplaceOpt)
    Sc.Replace(Opt, ScriptVal);
}

// Compares names only, up to the first "=". "PATH=/a" equals "PATH=/b" and also plain "PATH",
// while "PATH2=/a" differs because the lengths are compared first. Null equals nothing, not even
// null.
kbool_t KCEnvStringsAreEqual(const char *A, const char *B)
{
  if (A == nullptr || B == nullptr)
    return FALSE;
  size_t LA = strcspn(A, "=");
  size_t LB = strcspn(B, "=");
  return (LA == LB && strncmp(A, B, LA) == 0) ? TRUE : FALSE;
}

// Removes the first entry with the same variable name as NewEnvVar, together with its separator,
// and reports whether one was found. At most one goes per call, so a list stays free of duplicates
// when this runs for each entry added.
bool KCStripDuplicateEnvVars(std::string &EnvLine, size_t EnvLineEnd, const char *NewEnvVar)
{
  const size_t SepLen = strlen(__KCEnvSep);
  size_t Pos = 0;
  while (Pos < EnvLine.size()) {
    size_t End = EnvLine.find(__KCEnvSep, Pos);
    size_t ItemEnd = (End == std::string::npos) ? EnvLine.size() : End + SepLen;
    // EnvLineEnd bounds the search to the older part of the line. A caller that has just appended
    // an entry passes the length from before the append, so the new entry cannot remove itself;
    // npos searches the whole line.
    if (EnvLineEnd != std::string::npos && ItemEnd > EnvLineEnd)
      return false;
    std::string Item = EnvLine.substr(Pos, ((End == std::string::npos) ? EnvLine.size() : End) - Pos);
    if (KCEnvStringsAreEqual(Item.c_str(), NewEnvVar) == TRUE) {
      EnvLine.erase(Pos, ItemEnd - Pos);
      return true;
    }
    Pos = ItemEnd;
  }
  return false;
}

// The "Environment" child of JE without "op" (Set false) or with "op" "set" (Set true).
static kxml_t *__KCEnvElement(const kxml_t *JE, bool Set, int *After = nullptr)
{
  // After works both ways: it gives the index to start from and receives the index of the element
  // found. It stays unchanged when nothing matches.
  int Start = (After != nullptr) ? *After : 0;
  for (int i = Start; i < JE->CCount; i++) {
    kxml_t *CE = JE->C[i];
    if (CE == nullptr || CE->Name == nullptr || strcmp(CE->Name, "Environment") != 0)
      continue;
    char Op[KMAX_NAME] = "";
    bool HasOp = KXMLGetAttr(CE, "op", nullptr, Op, sizeof(Op)) == SUCCESS;
    if ((!Set && !HasOp) || (Set && HasOp && strcmp(Op, KObjOpType[kSet]) == 0)) {
      if (After != nullptr)
        *After = i;
      return CE;
    }
  }
  return nullptr;
}

// Makes variables named by -v win over the whole environment taken by -V: each name in the plain
// Environment element is struck from the "set" element, so it is given only once. If either
// element or its value is absent there is nothing to reconcile, which counts as success.
int KCRemoveDuplicateEnvVars(kxml_t *JE)
{
  if (JE == nullptr)
    return FAILURE;
  int At = 0;
  kxml_t *VE = __KCEnvElement(JE, false, &At);
  if (VE == nullptr || VE->Val == nullptr)
    return SUCCESS;
  int From = At + 1;
  kxml_t *SE = __KCEnvElement(JE, true, &From);
  if (SE == nullptr || SE->Val == nullptr)
    return SUCCESS;
  std::string Whole = SE->Val;
  std::string Vars = VE->Val;
  size_t Pos = 0;
  while (Pos < Vars.size()) {
    size_t End = Vars.find(__KCEnvSep, Pos);
    std::string Item = Vars.substr(Pos, ((End == std::string::npos) ? Vars.size() : End) - Pos);
    // An empty item has an empty name and would match any entry that begins with "=", so it is
    // passed over.
    if (!Item.empty())
      KCStripDuplicateEnvVars(Whole, std::string::npos, Item.c_str());
    if (End == std::string::npos)
      break;
    Pos = End + strlen(__KCEnvSep);
  }
  return KXMLSetVal(SE, Whole.c_str(), kdfString);
}

// Gives the comma form that -v takes: "A=1~rs;B=2~rs;" becomes "A=1,B=2". The comma is written
// before an item rather than after it, so the closing separator leaves no trailing comma.
std::string KCConvertTovString(const std::string &List)
{
  std::string Out;
  const size_t SepLen = strlen(__KCEnvSep);
  size_t Pos = 0;
  while (Pos < List.size()) {
    size_t End = List.find(__KCEnvSep, Pos);
    if (End == std::string::npos) {
      Out += List.substr(Pos);
      break;
    }
    if (!Out.empty())
      Out += ",";
    Out += List.substr(Pos, End - Pos);
    Pos = End + SepLen;
  }
  return Out;
}

// Wraps each quoted part in the other kind of quote, so the inner quotes survive when the script's
// line is read: A="x y" becomes A='"x y"', and A='x' becomes A="'x'". Open holds the quote being
// copied, or NUL outside quotes.
std::string KCRestoreQuotes(const std::string &VarList)
{
  std::string Out;
  char Open = '\0';
  for (size_t i = 0; i < VarList.size(); i++) {
    char Ch = VarList[i];
    if (Open == '"') {
      Out += Ch;
      if (Ch == '"') {
        Out += '\'';
        Open = '\0';
      }
      continue;
    }
    if (Open == '\'') {
      Out += Ch;
      // A single quote closes only before a comma or at the end, so an apostrophe inside the value
      // is copied as plain text.
      if (Ch == '\'' && (i + 1 == VarList.size() || VarList[i + 1] == ',')) {
        Out += '"';
        Open = '\0';
      }
      continue;
    }
    if (Ch == '"') {
      Out += "'\"";
      // A single quote opens a quoted part only where a value or an item can start. In A=it's it
      // is an ordinary character and the text comes out unchanged.
      Open = '"';
    } else if (Ch == '\'' && (i == 0 || VarList[i - 1] == ',' || VarList[i - 1] == '=')) {
      Out += "\"'";
      Open = '\'';
    } else {
      Out += Ch;
    }
  }
  return Out;
}

// -- long options

// Each trimmed line of File that is not empty and not a comment becomes a child Name of E.
static int __KCLongFile(kxml_t *E, const char *Name, const char *File, const char *Opt,
                        char *EMsg)
{
  // The "e" flag sets close-on-exec, so a program started meanwhile does not inherit the
  // descriptor.
  FILE *F = fopen(File, "re");
  if (F == nullptr) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "file argument '%.400s' to option --%s: %s", File, Opt,
               strerror(errno));
    return FAILURE;
  }
  char Line[KMAX_LINE * 4];
  int RC = SUCCESS;
  while (fgets(Line, sizeof(Line), F) != nullptr) {
    std::string T(Line);
    size_t B = T.find_first_not_of(" \t\r\n");
    if (B == std::string::npos || T[B] == '#')
      continue;
    // The earlier find_first_not_of() proved that the line has a visible character, so
    // find_last_not_of() cannot return npos here.
    T = T.substr(B, T.find_last_not_of(" \t\r\n") - B + 1);
    if (KXMLAddChild(E, Name, T.c_str(), nullptr) == FAILURE) {
      RC = KUEMsgFail(EMsg, "KXMLAddChild() failed");
      break;
    }
  }
  fclose(F);
  return RC;
}

// Handles the known long options and removes them from ArgV, lowering *ArgC, so that the later
// KUGetOpt loop does not meet them. Unknown long options and a bare "--" stay in place. The scan
// starts at 1, so the first word is never read as an option.
int KCProcessLongArgs(char **ArgV, int *ArgC, kxml_t *E, char *EMsg)
{
  if (ArgV == nullptr || ArgC == nullptr)
    return FAILURE;
  // Each row pairs an option with the child it creates. The row order matters: rows 2 and 5 are
  // the forms whose argument is a file with one value per line, and the lookup below is bound to
  // six rows.
  static const char *const Child[][2] = {
    {"stagein", "stagein"},   {"stageinsize", "stageinsize"},   {"stageinfile", "stagein"},
    {"stageout", "stageout"}, {"stageoutsize", "stageoutsize"}, {"stageoutfile", "stageout"},
  };
  int i = 1;
  while (i < *ArgC && ArgV[i] != nullptr) {
    const char *W = ArgV[i];
    if (strncmp(W, "--", 2) != 0 || W[2] == '\0') {
      i++;
      continue;
    }
    std::string Name(W + 2);
    std::string Value;
    bool HasValue = false;
    size_t Eq = Name.find('=');
    if (Eq != std::string::npos) {
      Value = Name.substr(Eq + 1);
      Name.resize(Eq);
      HasValue = true;
    }
    int Used = 1;
    if (Name == "workflowjobids") {
      bmset(&C.DisplayFlags, kcdWorkflowJobIDs);
    } else if (Name == "rmflags" || Name == "slurm") {
      if (!HasValue && (i + 1 >= *ArgC || ArgV[i + 1] == nullptr))
        return KUEMsgFail(EMsg, "option --%s requires an argument", Name.c_str());
      if (HasValue)
        C.PeerFlags += Value + " ";
      // Whatever follows the option goes to the peer, even words that look like options of this
      // command, so it has to come after all of them. Each word is followed by a blank, which lets
      // a further call append directly.
      for (int k = i + 1; k < *ArgC && ArgV[k] != nullptr; k++)
        C.PeerFlags += std::string(ArgV[k]) + " ";
      // The option and every later word are the peer's: no longer counted or read.
      for (int k = i; k < *ArgC; k++)
        ArgV[k] = nullptr;
      *ArgC = i;
      return SUCCESS;
    } else {
      // Row remains -1 for an option this table does not know; the word is then left for the short
      // option reader to judge.
      int Row = -1;
      for (int r = 0; r < 6; r++) {
        if (Name == Child[r][0])
          Row = r;
      }
      if (Row < 0) {
        i++;
        continue;
      }
      if (!HasValue) {
        if (i + 1 >= *ArgC || ArgV[i + 1] == nullptr)
          return KUEMsgFail(EMsg, "option --%s requires an argument", Name.c_str());
        Value = ArgV[i + 1];
        Used = 2;
      }
      if (E == nullptr)
        return KUEMsgFail(EMsg, "KXMLAddChild() failed");
      if (Row == 2 || Row == 5) {
        if (__KCLongFile(E, Child[Row][1], Value.c_str(), Name.c_str(), EMsg) == FAILURE)
          return FAILURE;
      } else if (KXMLAddChild(E, Child[Row][1], Value.c_str(), nullptr) == FAILURE) {
        return KUEMsgFail(EMsg, "KXMLAddChild() failed");
      }
    }
    // The handled words leave the vector (their owner keeps them, as with KUGetOpt).
    for (int k = i; k + Used < *ArgC; k++)
      ArgV[k] = ArgV[k + Used];
    for (int k = *ArgC - Used; k < *ArgC; k++)
      ArgV[k] = nullptr;
    *ArgC -= Used;
  }
  return SUCCESS;
}

// -- the options that need more than a child

static int __KCPriority(kxml_t *JE, const char *Arg, kbool_t Override, const __KCScript &Sc,
                        char *EMsg)
{
  // Positive priorities are accepted only when kcdEnablePosPrio is set; otherwise the range ends
  // at 0. The lower end is -1024 in both cases.
  const long High = bmisset(&C.DisplayFlags, kcdEnablePosPrio) ? 1023 : 0;
  if (Arg[0] == '\0')
    return KCUserFail(EMsg, "ERROR:  missing priority argument.\n");
  char *End = nullptr;
  // strtoll() reports overflow through errno alone and does not clear it on success, so a stale
  // ERANGE would otherwise refuse a good number.
  errno = 0;
  long long V = strtoll(Arg, &End, 10);
  if (End == Arg || *End != '\0')
    return KCUserFail(EMsg,
                       "ERROR:  invalid priority '%s' specified (use integer in range %d to %d, inclusive)\n",
                       Arg, -1024, static_cast<int>(High));
  if (errno == ERANGE || V < -1024 || V > High)
    return KCUserFail(EMsg,
                       "ERROR:  invalid priority value '%s' specified (use integer in range %d to %d, inclusive)\n",
                       Arg, -1024, static_cast<int>(High));
  char Text[32];
  // The number is written afresh instead of copying the argument, so "+5" or "005" is stored as
  // "5" in both the child and the script.
  snprintf(Text, sizeof(Text), "%lld", V);
  __KCOptChild(JE, "Priority", Text, "-p", Text, false, Override, Sc);
  return SUCCESS;
}

static int __KCQueue(kxml_t *JE, const char *Arg, kbool_t Override, const __KCScript &Sc,
                     std::string &RMX, char *EMsg)
{
  if (Arg[0] == '\0') {
    KLOG(1, fUI, klALERT, "no queue specified\n");
    return KCUserFail(EMsg, "ALERT:    no queue specified\n");
  }
  std::string Q(Arg);
  std::string Part;
  // "batch@west" asks for queue "batch" in partition "west". The queue becomes a child of the job,
  // while the partition joins the extension items and reaches the job when __KCEndOfOptions merges
  // them.
  size_t At = Q.find('@');
  if (At != std::string::npos) {
    Part = Q.substr(At + 1);
    Q.resize(At);
  }
  __KCOptChild(JE, "QueueName", Q.c_str(), "-q", Q.c_str(), false, Override, Sc);
  if (!Part.empty() && KCSubmitAddRMXString("partition", Part.c_str(), RMX, FALSE) == FAILURE)
    return KUEMsgFail(EMsg, "cannot add partition '%s'", Part.c_str());
  Sc.Replace("-q", Q.c_str());
  return SUCCESS;
}

// TRUE when E or any element below it is named Name.
static bool __KCTreeHas(const kxml_t *E, const char *Name)
{
  if (E == nullptr)
    return false;
  if (E->Name != nullptr && strcmp(E->Name, Name) == 0)
    return true;
  for (int i = 0; i < E->CCount; i++) {
    if (__KCTreeHas(E->C[i], Name))
      return true;
  }
  return false;
}

// Brings the argument of -t to the form name[range], adds it as the ARRAY extension item, and
// gives the job the array's name when no JobName exists yet.
static int __KCArray(kxml_t *JE, const char *Arg, std::string &RMX, char *EMsg)
{
  std::string Spec(Arg);
  // Without brackets the name ends at the first digit. "job1-10%5" splits into "job" and "1-10%5";
  // the short "%5" is kept behind the bracket, giving "job[1-10]%5".
  if (Spec.find('[') == std::string::npos) {
    size_t NameLen = 0;
    while (NameLen < Spec.size() && !isdigit(static_cast<unsigned char>(Spec[NameLen])))
      NameLen++;
    std::string Name = Spec.substr(0, NameLen);
    std::string Rest = Spec.substr(NameLen);
    size_t Pct = Rest.find('%');
    if (Pct != std::string::npos && Rest.size() - Pct <= 3)
      Spec = Name + "[" + Rest.substr(0, Pct) + "]" + Rest.substr(Pct);
    else
      Spec = Name + "[" + Rest + "]";
  }
  const bool Unnamed = Spec[0] == '[';
  if (Unnamed) {
    // A stand-in until the job's name is known (KCSubmitNameUnnamedArray).
    KCSubmitMarks.UnnamedArrayPrefix = (KSched.Name[0] != '\0') ? KSched.Name : "kuvo.";
    Spec = KCSubmitMarks.UnnamedArrayPrefix + Spec;
  }

  size_t Open = Spec.find('[');
  for (size_t i = Open; i < Spec.size(); i++) {
    char Ch = Spec[i];
    if (i == Open)
      continue;
    // A range cannot start with "-", so "[-5]" is refused here; after the first position "-" is
    // legal, as in "[1-5]".
    if (Ch == '-' && i == Open + 1)
      return KUEMsgFail(EMsg, "ERROR:  invalid characters in string");
    if (!isdigit(static_cast<unsigned char>(Ch)) && strchr(" %,:-]", Ch) == nullptr)
      return KUEMsgFail(EMsg, "ERROR: invalid characters in string %c", Ch);
  }
  if (KCSubmitAddRMXString("ARRAY", Spec.c_str(), RMX, FALSE) == FAILURE)
    return KUEMsgFail(EMsg, "cannot add array '%s'", Spec.c_str());
  // The whole tree is searched, so a name given earlier at any depth keeps its place and the array
  // does not rename the job.
  if (!__KCTreeHas(JE, "JobName")) {
    std::string Name = Spec.substr(0, Open);
    if (!Name.empty() && Name.back() == '.')
      Name.pop_back();
    KXMLAddChild(JE, "JobName", Name.c_str(), nullptr);
    // Records that the name was only implied by the array. A later -N for this same element
    // compares against these marks and may then replace the name even without Override.
    KCSubmitMarks.ArrayNamedJob = JE;
    KCSubmitMarks.ArrayName = Name;
    KCSubmitMarks.ArrayNameIsDefault = Unnamed;
  }
  return SUCCESS;
}

// Adds the comma-separated variables of -v to the plain Environment child. A later value for a
// name replaces the earlier one, whether it came from the same option or from a previous one.
static int __KCVariables(kxml_t *JE, const char *Arg, const __KCScript &Sc, char *EMsg)
{
  kxml_t *VE = __KCEnvElement(JE, false);
  if (VE == nullptr && KXMLAddChild(JE, "Environment", nullptr, &VE) == FAILURE)
    return KUEMsgFail(EMsg, "KXMLAddChild() failed");
  std::string List = (VE->Val != nullptr) ? VE->Val : "";
  std::string Copy(Arg);
  char *TokPtr = nullptr;
  for (char *Item = KUStrTokEPlus(Copy.data(), ",", &TokPtr); Item != nullptr;
       Item = KUStrTokEPlus(nullptr, ",", &TokPtr)) {
    std::string Entry(Item);
    std::string Name = Entry.substr(0, Entry.find('='));
    if (Entry.find('=') == std::string::npos) {
      // A bare name takes its value from this process's environment; when it is unset there, the
      // entry is still written with an empty value.
      const char *V = getenv(Item);
      Entry = Name + "=" + ((V != nullptr) ? V : "");
    }
    // The length is taken before the append so that only older entries can be struck. With
    // "A=1~rs;B=2~rs;" it is 14; adding "A=3" and striking the old entry leaves "B=2~rs;A=3~rs;".
    size_t Before = List.size();
    List += Entry + __KCEnvSep;
    KCStripDuplicateEnvVars(List, Before, Entry.c_str());
    bool Found = false;
    for (std::string &S : C.SpecEnv) {
      if (S == Name) {
        Found = true;
        break;
      }
    }
    if (!Found)
      C.SpecEnv.push_back(Name);
  }
  KXMLSetVal(VE, List.c_str(), kdfString);
  // For an interactive job the script's -v is rewritten from the full list, so values looked up in
  // the environment and earlier -v options are in it as well.
  if (C.IsInteractive == TRUE) {
    std::string V = KCConvertTovString(List);
    if (V.find_first_of("\"'") != std::string::npos)
      V = KCRestoreQuotes(V);
    Sc.Replace("-v", V.c_str());
  }
  // Has to run after the new value is stored, because it reads both Environment elements from the
  // job.
  KCRemoveDuplicateEnvVars(JE);
  return SUCCESS;
}

// Stores the whole environment as an Environment child with op "set". If the job already has one,
// a repeated -V does nothing.
static int __KCWholeEnv(kxml_t *JE, char *EMsg)
{
  // The environment the program was started with, unless a caller gave another.
  char **EnvP = (C.EnvP != nullptr) ? C.EnvP : environ;
  if (__KCEnvElement(JE, true) != nullptr || EnvP == nullptr)
    return SUCCESS;
  std::string List;
  for (char **P = EnvP; *P != nullptr; P++) {
    // Keeps the stored text below 131072 bytes. Copying ends at the first variable that would
    // reach the limit, so an entry is never cut in the middle.
    if (List.size() + strlen(*P) + strlen(__KCEnvSep) >= 131072)
      break;
    List += std::string(*P) + __KCEnvSep;
  }
  kxml_t *SE = nullptr;
  if (KXMLAddChild(JE, "Environment", List.c_str(), &SE) == FAILURE)
    return KUEMsgFail(EMsg, "KXMLAddChild() failed");
  KXMLSetAttr(SE, "op", KObjOpType[kSet], kdfString);
  KCRemoveDuplicateEnvVars(JE);
  C.FullEnvRequested = TRUE;
  return SUCCESS;
}

// The submitter's home directory: HOME when set, else the password entry's; empty when
// neither is known.
static std::string __KCHome()
{
  const char *H = getenv("HOME");
  // Only an absolute HOME is believed, since a relative one would give a path that depends on the
  // directory of whoever reads it; the password entry is tried instead.
  if (H != nullptr && H[0] == '/')
    return H;
  char Dir[4096];
  if (KUUIDToHome(static_cast<int>(getuid()), Dir, sizeof(Dir)) != nullptr && Dir[0] == '/')
    return Dir;
  return "";
}

// Dir as the absolute path the server is to keep: a leading "$HOME", "${HOME}" or "~" is the
// submitter's home, and a relative path is taken from Base (the submit directory). The server
// never resolves it again: a directive's "$HOME/run" would otherwise stay that text, which no
// later reader (a restart, the job's start) can resolve for the submitter.
static std::string __KCResolveDir(const std::string &Dir, const std::string &Base)
{
  std::string Out = Dir;
  for (const char *Lead : {"${HOME}", "$HOME", "~"}) {
    const size_t L = strlen(Lead);
    // The lead counts only as a whole path component, so "$HOMEWORK/x" and "~other/x" are not
    // expanded. With HOME=/home/u, "$HOME/run" becomes "/home/u/run".
    if (Out.compare(0, L, Lead) == 0 && (Out.size() == L || Out[L] == '/')) {
      const std::string Home = __KCHome();
      if (!Home.empty())
        Out = Home + Out.substr(L);
      break;
    }
  }
  if (!Out.empty() && Out[0] != '/' && !Base.empty())
    Out = Base + "/" + Out;
  return Out;
}

static void __KCDirectory(kxml_t *JE, const char *Arg, const __KCScript &Sc, char *EMsg)
{
  std::string Dir(Arg);
  // Everything from the first colon on is left out of the path that is checked and stored.
  size_t Colon = Dir.find(':');
  if (Colon != std::string::npos)
    Dir.resize(Colon);
  std::string CWD;
  {
    std::vector<char> Buf(4096);
    // ERANGE means only that the path did not fit, so the buffer doubles until it does; other
    // errors end the loop.
    while (getcwd(Buf.data(), Buf.size()) == nullptr && errno == ERANGE)
      Buf.resize(Buf.size() * 2);
    CWD = Buf.data();
  }
  kxml_t *SD0 = KCChildOf(JE, "SubmitDir");
  kxml_t *WE0 = KCChildOf(JE, "InitialWorkingDirectory");
  // SubmitDir comes first so that a repeated -d does not build on the one before. From /work, "-d
  // a" gives /work/a and records /work as SubmitDir; a following "-d b" then gives /work/b, not
  // /work/a/b.
  const std::string Base = (SD0 != nullptr && SD0->Val != nullptr) ? SD0->Val
                           : (WE0 != nullptr && WE0->Val != nullptr) ? WE0->Val
                                                                     : CWD;
  Dir = __KCResolveDir(Dir, Base);
  struct stat St;
  // An unusable directory is a warning, not a refusal: the text stays in EMsg while the option
  // still takes effect.
  if (stat(Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "WARNING:  directory %.900s may be invalid\n", Dir.c_str());
  }
  std::string IWD;
  kxml_t *WE = KCChildOf(JE, "InitialWorkingDirectory");
  if (WE != nullptr) {
    kxml_t *SD = KCChildOf(JE, "SubmitDir");
    // The old working directory is saved as SubmitDir before the value is overwritten below; in
    // the other order the submit directory would be lost.
    if (SD == nullptr)
      KXMLAddChild(JE, "SubmitDir", (WE->Val != nullptr) ? WE->Val : "", &SD);
    IWD = Dir;
    KXMLSetVal(WE, IWD.c_str(), kdfString);
  } else {
    IWD = Dir;
    KXMLAddChild(JE, "InitialWorkingDirectory", Dir.c_str(), nullptr);
    if (KCChildOf(JE, "SubmitDir") == nullptr && !CWD.empty())
      KXMLAddChild(JE, "SubmitDir", CWD.c_str(), nullptr);
  }
  // An absolute argument goes to the script as typed, including anything after a colon. Other
  // forms are written resolved, so the script's -d does not depend on the directory it is read in.
  std::string Val = (Arg[0] == '/') ? std::string(Arg) : IWD;
  if (Val.find(' ') != std::string::npos)
    Val = "\"" + Val + "\"";
  Sc.Insert("-d", Val.c_str());
}

// Translates the letters of -m into event names in a fixed order, whatever order they were typed
// in: "eab" gives "JobFail,JobStart,JobEnd". An argument without a known letter is logged and
// leaves the job's list alone.
static void __KCMail(kxml_t *JE, const char *Arg, kbool_t Override, const __KCScript &Sc)
{
  Sc.Insert("-m", Arg);
  std::string List;
  if (strpbrk(Arg, "aA") != nullptr)
    List += "JobFail";
  if (strpbrk(Arg, "bB") != nullptr)
    List += std::string(List.empty() ? "" : ",") + "JobStart";
  if (strpbrk(Arg, "eE") != nullptr)
    List += std::string(List.empty() ? "" : ",") + "JobEnd";
  if (List.empty()) {
    KLOG(1, fUI, klALERT, "invalid mail option '%s' requested\n", Arg);
    return;
  }
  kxml_t *NE = KCChildOf(JE, "NotificationList");
  if (NE == nullptr)
    KXMLAddChild(JE, "NotificationList", List.c_str(), nullptr);
  else if (Override == TRUE || NE->Val == nullptr || NE->Val[0] == '\0')
    KXMLSetVal(NE, List.c_str(), kdfString);
}

static void __KCMailList(kxml_t *JE, const char *Arg, kbool_t Override, const __KCScript &Sc)
{
  kxml_t *NE = KCChildOf(JE, "NotificationList");
  if (NE == nullptr)
    KXMLAddChild(JE, "NotificationList", nullptr, &NE);
  char Old[KMAX_LINE];
  // Old is read only to learn whether the attribute exists. The recipients live in the URI
  // attribute of the same child whose value holds the events, so -m and -M do not overwrite each
  // other.
  if (KXMLGetAttr(NE, "URI", nullptr, Old, sizeof(Old)) == FAILURE) {
    KXMLSetAttr(NE, "URI", Arg, kdfString);
    Sc.Insert("-M", Arg);
  } else if (Override == TRUE) {
    KXMLSetAttr(NE, "URI", Arg, kdfString);
    Sc.Replace("-M", Arg);
  }
}

static int __KCProxyUser(const char *Arg, char *EMsg)
{
  if (Arg[0] == '\0')
    return KCUserFail(EMsg, "ERROR:  missing proxy username.\n");
  C.SpecUser = Arg;
  // A group that is already set stays; only an empty one is filled from the proxy user's account.
  // An unsuccessful lookup leaves it empty and does not fail the option.
  if (C.SpecGroup.empty()) {
    // The proxy user's primary group by name, as the cached lookups give it.
    char GName[KMAX_NAME];
    if (KUGIDFromUser(-1, Arg, GName) >= 0)
      C.SpecGroup = GName;
  }
  return SUCCESS;
}

// The syntax check shared by -l and -L; see KCSubmitProcessArgs_ResourceList.
static bool __KCIsOldSyntax(const char *List)
{
  // The keys are matched anywhere in the list and in any case, so "mem=" is also found inside
  // "maxmem=". The -l branch of __KCFullOption allows for that.
  static const char *const Keys[] = {"nodes=", "ncpus=", "procs=", "ppn=", "hostlist=",
                                     "reqattr=", "pmem=", "mem="};
  for (const char *K : Keys) {
    if (strcasestr(List, K) != nullptr)
      return true;
  }
  return false;
}

// One option of full mode. Arg is the option's argument ("" when it takes none).
static int __KCFullOption(kxml_t *JE, int Opt, const char *Arg, kbool_t Override,
                          const __KCScript &Sc, std::string &RMX, long *ReqDisk, char *EMsg)
{
  kcsublimits_t *TA = &KCSubmitMarks.TA;
  switch (Opt) {
  case 'A':
    __KCOptChild(JE, "ProjectId", Arg, "-A", Arg, true, Override, Sc);
    return SUCCESS;
  case 'C':
    // Acted on in the quick pass of KCSubmitProcessArgs, which stores the directive prefix; here
    // the option is merely accepted.
    return SUCCESS;
  case 'E':
    return KCSubmitAddRMXString("ENVREQUESTED", "TRUE", RMX, FALSE);
  case 'F': {
    if (Arg[0] == '\0')
      return KUEMsgFail(EMsg, "invalid argument '-F'");
    std::string Q = std::string("\"") + Arg + "\"";
    __KCOptChild(JE, "Arguments", Q.c_str(), "-F", Q.c_str(), false, Override, Sc);
    return SUCCESS;
  }
  case 'I':
    C.IsInteractive = TRUE;
    __KCOptChild(JE, "Interactive", "TRUE", "-I", nullptr, false, Override, Sc);
    if (KCChildOf(JE, "SubmitLanguage") == nullptr)
      KXMLAddChild(JE, "SubmitLanguage", KRMType[KDefRMLanguage], nullptr);
    return SUCCESS;
  case 'K':
    C.KeepAlive = TRUE;
    return SUCCESS;
  case 'L':
    // A submission may describe its tasks with -L or with the old -l keys, not both. The mark
    // lives in KCSubmitMarks, so the rule also holds between separate calls, until the marks are
    // reset.
    if (KCSubmitMarks.NewTaskStringFound == kctsOld)
      return KUEMsgFail(EMsg, "incompatible '-l/-L' directives\n");
    KCSubmitMarks.NewTaskStringFound = kctsNew;
    return KCSubmitProcessArgs_TaskList(JE, Arg, Sc.B, Sc.Size, TA, ReqDisk, RMX, Override,
                                        EMsg);
  case 'M':
    __KCMailList(JE, Arg, Override, Sc);
    return SUCCESS;
  case 'N': {
    if (Arg[0] == '\0')
      return KCUserFail(EMsg, "ERROR:  '-N' missing job name\n");
    if (strpbrk(Arg, " \t") != nullptr)
      return KCUserFail(EMsg, "ERROR:  Spaces in job name not allowed\n");
    // The name names the job's output files in its directory: no path, no control characters
    // (a line break once left the job held by its manager for good).
    for (const char *P = Arg; *P != '\0'; P++)
      if (*P == '/' || static_cast<unsigned char>(*P) < 0x20 || *P == 0x7f)
        return KCUserFail(EMsg, "ERROR:  job name may not hold '/' or control characters\n");
    std::string Name(Arg);
    // The name ends at the first markup character: "run<1" is stored as "run".
    Name.resize(strcspn(Arg, "\"<>&"));
    kxml_t *Implied = (KCSubmitMarks.ArrayNamedJob == JE) ? KCChildOf(JE, "JobName") : nullptr;
    // The implied name is replaceable only while the child still holds exactly what the array
    // option wrote.
    if (Implied != nullptr && (Implied->Val == nullptr || KCSubmitMarks.ArrayName != Implied->Val))
      Implied = nullptr; // named since by other means
    // Cleared whichever way the branch goes, so only the first -N after the array can replace an
    // implied name; later ones follow the usual Override rule.
    KCSubmitMarks.ArrayNamedJob = nullptr;
    if (Implied != nullptr && Override != TRUE) {
      // A script's name replaces the one the array option implied; the script keeps its line.
      KXMLSetVal(Implied, Name.c_str(), kdfString);
      return SUCCESS;
    }
    __KCOptChild(JE, "JobName", Name.c_str(), "-N", Arg, true, Override, Sc);
    return SUCCESS;
  }
  case 'P':
    return __KCProxyUser(Arg, EMsg);
  case 'S':
    __KCOptChild(JE, "ShellName", Arg, "-S", Arg, true, Override, Sc);
    return SUCCESS;
  case 'V':
    return __KCWholeEnv(JE, EMsg);
  case 'W':
    if (Arg[0] == 'x') {
      // Skips the two characters of "x=". The items go into RMX instead of straight into the
      // script, since __KCEndOfOptions writes one merged -W for all of them.
      const char *Items = (strlen(Arg) > 2) ? Arg + 2 : "";
      if (Items[0] != '\0') {
        if (RMX.size() + strlen(Items) + 1 >= KC_RMX_SIZE)
          return KCUserFail(EMsg, "ERROR:  cannot insert resource manager extension string (buffer too small)\n");
        if (!RMX.empty())
          RMX += ";";
        RMX += Items;
      }
    } else if (strncasecmp(Arg, "depend=", 7) == 0) {
      // The dependency form of -W: the same as -l depend= (both may be given; each adds).
      if (Arg[7] == '\0')
        return KCUserFail(EMsg, "ERROR:  empty dependency in '-W %s'\n", Arg);
      if (KCSubmitAddRMXString("depend", Arg + 7, RMX, FALSE) == FAILURE)
        return KCUserFail(EMsg, "ERROR:  cannot add dependency '%s'\n", Arg + 7);
    } else {
      Sc.Insert("-W", Arg);
    }
    return SUCCESS;
  case 'X':
    Sc.Insert("-X", nullptr);
    return SUCCESS;
  case 'a': {
    long T = 0;
    char Why[KMAX_LINE] = "";
    // EligibleTime gets the converted number, while the script keeps the text as typed.
    if (KUCompactTimeRead(Arg, &T, Why) == FAILURE)
      return (Why[0] != '\0')
                 ? KCUserFail(EMsg, "ERROR:  invalid time specified '%s' (%s)\n", Arg, Why)
                 : KCUserFail(EMsg, "ERROR:  invalid time specified\n");
    char Text[32];
    snprintf(Text, sizeof(Text), "%ld", T);
    __KCOptChild(JE, "EligibleTime", Text, "-a", Arg, true, Override, Sc);
    return SUCCESS;
  }
  case 'c': case 'k': case 'w': {
    // These options have no child in the job; they matter only to whoever reads the script.
    char O[3] = {'-', static_cast<char>(Opt), '\0'};
    Sc.Insert(O, Arg);
    return SUCCESS;
  }
  case 'd':
    __KCDirectory(JE, Arg, Sc, EMsg);
    return SUCCESS;
  case 'e':
    __KCOptChild(JE, "ErrorFile", Arg, "-e", Arg, true, Override, Sc);
    return SUCCESS;
  case 'h':
    __KCOptChild(JE, "Hold", "User", "-h", nullptr, false, Override, Sc);
    return SUCCESS;
  case 'i':
    __KCOptChild(JE, "InputFile", Arg, "-i", Arg, false, Override, Sc);
    return SUCCESS;
  case 'j':
    __KCOptChild(JE, "JoinOutputFiles", Arg, "-j", Arg, true, Override, Sc);
    return SUCCESS;
  case 'l': {
    bool Old = __KCIsOldSyntax(Arg);
    if (Old) {
      // A list with "maxmem=" is let through although -L was used, because it counts as old syntax
      // merely through the "mem=" inside it.
      if (strcasestr(Arg, "maxmem=") == nullptr && KCSubmitMarks.NewTaskStringFound == kctsNew)
        return KUEMsgFail(EMsg, "incompatible '-l/-L' directives\n");
      if (KCSubmitMarks.NewTaskStringFound != kctsNew)
        KCSubmitMarks.NewTaskStringFound = kctsOld;
    }
    // The resource list parser takes a writable buffer, so it is given a copy and the caller's
    // argument stays intact.
    std::string Copy(Arg);
    return KCSubmitProcessArgs_ResourceList(
      JE, Copy.data(), Sc.B, Sc.Size, TA, ReqDisk, RMX, Override,
      (KCSubmitMarks.NewTaskStringFound == kctsNew) ? TRUE : FALSE, EMsg);
  }
  case 'm':
    __KCMail(JE, Arg, Override, Sc);
    return SUCCESS;
  case 'n':
    __KCOptChild(JE, "NodeAccess", "SINGLEJOB", "-n", nullptr, true, Override, Sc);
    return SUCCESS;
  case 'o':
    __KCOptChild(JE, "OutputFile", Arg, "-o", Arg, true, Override, Sc);
    return SUCCESS;
  case 'p':
    return __KCPriority(JE, Arg, Override, Sc, EMsg);
  case 'q':
    return __KCQueue(JE, Arg, Override, Sc, RMX, EMsg);
  case 'r':
    Sc.Replace("-r", Arg);
    return SUCCESS;
  case 's':
    if (KCChildOf(JE, "ServiceJob") == nullptr)
      KXMLAddChild(JE, "ServiceJob", Arg, nullptr);
    Sc.Insert("-s", Arg);
    return SUCCESS;
  case 't':
    // A single-element array is no array; the options after it still count.
    if (strcmp(Arg, "1") == 0)
      return SUCCESS;
    return __KCArray(JE, Arg, RMX, EMsg);
  case 'u':
    __KCOptChild(JE, "UserId", Arg, "-u", Arg, true, Override, Sc);
    return SUCCESS;
  case 'v':
    return __KCVariables(JE, Arg, Sc, EMsg);
  case 'x':
    Sc.Replace("-x", Arg);
    if (KCChildOf(JE, "InteractiveScript") == nullptr)
      KXMLAddChild(JE, "InteractiveScript", Arg, nullptr);
    return SUCCESS;
  case 'z':
    bmset(&C.DisplayFlags, kcdHideOutput);
    return SUCCESS;
  default:
    break;
  }
  return KUEMsgFail(EMsg, "invalid flag '%s'", Arg);
}

// Removes from the ";"-separated Text the item that starts at Pos, with one separator.
static void __KCDropItem(std::string &Text, size_t Pos)
{
  // Takes out the item with exactly one separator, so no empty item remains: from "a;b;c" position
  // 2 leaves "a;c", and from "a;b" it leaves "a". An "x=" in front of the first item lies before
  // Pos and is kept.
  size_t End = Text.find(';', Pos);
  if (End != std::string::npos)
    Text.erase(Pos, End - Pos + 1);
  else if (Pos > 0 && Text[Pos - 1] == ';')
    Text.erase(Pos - 1);
  else
    Text.erase(Pos);
}

// The job's constraints, default items and the merge of the call's extension items.
static int __KCEndOfOptions(kxml_t *JE, std::string &RMX, kbool_t QuickPass,
                            const __KCScript &Sc, char *EMsg)
{
  // The constraint bits gathered here decide whether the default partition is added further down,
  // so this part has to come first.
  kxml_t *RE = KCChildOf(JE, "Requested");
  kxml_t *NP = (RE != nullptr) ? KCChildOf(RE, "NodeProperties") : nullptr;
  if (NP != nullptr) {
    if (KCChildOf(NP, "Feature") != nullptr)
      bmset(&C.SubmitConstraints, kjaReqFeatures);
    if (KCChildOf(NP, "Partition") != nullptr)
      bmset(&C.SubmitConstraints, kjaPAL);
    if (KCChildOf(NP, "HostList") != nullptr)
      bmset(&C.SubmitConstraints, kjaHostList);
  }
  if (strcasestr(RMX.c_str(), "partition") != nullptr)
    bmset(&C.SubmitConstraints, kjaPAL);
  if (strcasestr(RMX.c_str(), "feature") != nullptr)
    bmset(&C.SubmitConstraints, kjaReqFeatures);
  kxml_t *XE = KCChildOf(JE, "Extension");
  if (RMX.empty()) {
    if ((XE != nullptr && XE->Val != nullptr && strstr(XE->Val, "partition:") != nullptr) ||
        (XE == nullptr && KCChildOf(JE, "PartitionName") != nullptr))
      bmset(&C.SubmitConstraints, kjaPAL);
  }
  // The default partition applies only when the job names no partition, feature or host list,
  // since it could contradict such a choice.
  if (QuickPass != TRUE && !C.DefaultSubmitPartition.empty() &&
      !bmisset(&C.SubmitConstraints, kjaPAL) && !bmisset(&C.SubmitConstraints, kjaReqFeatures) &&
      !bmisset(&C.SubmitConstraints, kjaHostList))
    KCSubmitAddRMXString("partition", C.DefaultSubmitPartition.c_str(), RMX, FALSE);
  if (!C.LocalDataStageHead.empty())
    KCSubmitAddRMXString("localdatastagehead", C.LocalDataStageHead.c_str(), RMX, FALSE);
  if (RMX.empty())
    return SUCCESS;

  std::string Merged;
  if (XE != nullptr && XE->Val != nullptr && XE->Val[0] != '\0') {
    std::string Old = XE->Val;
    if (RMX.find("size") != std::string::npos && Old.find("size") != std::string::npos) {
      // The new size wins: old items naming a size go.
      std::string Kept;
      size_t Pos = 0;
      bool First = true;
      while (Pos <= Old.size()) {
        size_t End = Old.find(';', Pos);
        std::string Item = Old.substr(Pos, ((End == std::string::npos) ? Old.size() : End) - Pos);
        if (Item.find("size") == std::string::npos)
          Kept += (Kept.empty() ? "" : ";") + Item;
        else if (First)
          Kept = "x=";
        First = false;
        if (End == std::string::npos)
          break;
        Pos = End + 1;
      }
      Old = Kept;
    }
    if (Old.empty())
      Old = "x=";
    // Old items come first and the call's items after them: "x=qos:hi" with "partition:west" gives
    // "x=qos:hi;partition:west". An old value that is just "x=" takes no separator. The partition
    // rule below depends on this order.
    Merged = Old + ((Old.back() == '=') ? "" : ";") + RMX;
  } else {
    Merged = "x=" + RMX;
  }
  // When features are mapped to partitions, the feature takes the place of a partition named
  // beside it, so the partition item is dropped.
  if (C.MapFeatureToPartition == TRUE && Merged.find("partition:") != std::string::npos &&
      Merged.find("feature:") != std::string::npos)
    __KCDropItem(Merged, Merged.find("partition:"));
  size_t First = Merged.find("partition:");
  if (First != std::string::npos && Merged.find("partition:", First + 1) != std::string::npos)
    __KCDropItem(Merged, First); // the later partition wins
  // Measured after the drops, so only the text that will really be stored counts towards the
  // limit.
  if (Merged.size() >= KC_RMX_SIZE)
    return KCUserFail(EMsg, "ERROR:  cannot insert resource manager extension string (buffer too small)\n");
  if (XE == nullptr)
    KXMLAddChild(JE, "Extension", Merged.c_str(), nullptr);
  else
    KXMLSetVal(XE, Merged.c_str(), kdfString);
  // The old "x=" option goes before the merged one is written, so the script does not carry both.
  Sc.Remove("-W", "x=");
  Sc.Insert("-W", Merged.c_str());
  return SUCCESS;
}

// Per-task amounts from the job-wide limits: amount / tasks (at least 1), in MB.
static void __KCPerTask(kxml_t *JE, const char *Name, long Amount)
{
  // Zero or less means that nothing was asked for; the child is left as it is, and none is
  // created.
  if (Amount <= 0)
    return;
  // With no task count known the whole amount counts for one task. The division rounds down: 4096
  // over 3 tasks gives 1365.
  long Tasks = (KCSubmitMarks.TA.ProcsRequested > 0) ? KCSubmitMarks.TA.ProcsRequested : 1;
  char Text[32];
  snprintf(Text, sizeof(Text), "%ld", Amount / Tasks);
  kxml_t *CE = KCChildOf(JE, Name);
  if (CE == nullptr)
    KXMLAddChild(JE, Name, Text, nullptr);
  else
    KXMLSetVal(CE, Text, kdfString);
}

// Reads one option vector into JE and the script buffer. JE may be null only in a quick pass;
// otherwise the first short option fails. ArgV is shortened by the long options handled.
// Processing stops at the first bad option, and what earlier ones set stays in place. A SUCCESS
// return can still leave a warning from -d in EMsg.
int KCSubmitProcessArgs(kxml_t *JE, int *ArgC, char **ArgV, char *SBuffer, int SBufSize,
                        kbool_t Override, kbool_t QuickPass, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (ArgV == nullptr || ArgC == nullptr)
    return FAILURE;
  if (KCProcessLongArgs(ArgV, ArgC, JE, EMsg) == FAILURE)
    return FAILURE;
  // The server clears the task limits at every call, so one job's amounts do not reach the next.
  // Elsewhere they add to what earlier calls of the same submission left.
  if (KSched.IsServer == TRUE)
    KCSubmitMarks.TA = kcsublimits_t{};

  const __KCScript Sc{(SBuffer != nullptr && SBufSize > 0) ? SBuffer : nullptr, SBufSize};
  std::string RMX;
  long ReqDisk = 0;
  bool InteractiveScript = false;
  // Declared outside the loop because KUGetOpt() keeps its position here from one call to the
  // next.
  int Tok = 0;
  for (;;) {
    char *OptArg = nullptr;
    char OptEMsg[KMAX_LINE] = "";
    int Opt = KUGetOpt(ArgC, ArgV, __KCOptString, &OptArg, &Tok, OptEMsg);
    if (Opt == -1)
      break;
    const char *Arg = (OptArg != nullptr) ? OptArg : "";
    if (Opt == '?') {
      if (Arg[0] != '\0')
        return KUEMsgFail(EMsg, "invalid argument '%s'", Arg);
      return KUEMsgFail(EMsg, "invalid argument");
    }
    // The quick pass checks no option values and adds no child for a short option; it copies each
    // one into the script and notes the few that must be known early.
    if (QuickPass == TRUE) {
      if (Opt == 'I')
        C.IsInteractive = TRUE;
      else if (Opt == 'x')
        InteractiveScript = true;
      else if (Opt == 'C') {
        KUStrCpy(UserDirective, Arg, sizeof(UserDirective));
        UserDirectiveSpecified = true;
      }
      char O[3] = {'-', static_cast<char>(Opt), '\0'};
      Sc.Insert(O, (Arg[0] != '\0') ? Arg : nullptr);
      continue;
    }
    if (JE == nullptr)
      return FAILURE;
    // An option that takes an argument but got an empty one is skipped. F, N, P, p and q are
    // excepted, because their own handlers refuse an empty argument with a message.
    if (Arg[0] == '\0' && strchr("ACFNPLMSWacdeijklmopqrstuvwx", Opt) != nullptr &&
        strchr("FNPpq", Opt) == nullptr)
      continue;
    // The job name has its own, stricter refusal.
    if (Opt != 'N' && KCHasControlByte(Arg))
      return KCUserFail(EMsg, "ERROR:  option '-%c' may not hold control characters\n", Opt);
    if (__KCFullOption(JE, Opt, Arg, Override, Sc, RMX, &ReqDisk, EMsg) == FAILURE)
      return FAILURE;
  }

  // Tested after the loop, since -I may follow -x on the command line.
  if (QuickPass == TRUE && InteractiveScript && C.IsInteractive != TRUE)
    return KUEMsgFail(EMsg, "Cannot run interactive script without being in interactive mode.");
  if (JE == nullptr)
    return SUCCESS;
  if (__KCEndOfOptions(JE, RMX, QuickPass, Sc, EMsg) == FAILURE)
    return FAILURE;
  if (QuickPass != TRUE) {
    // The amounts are divided only after the last option, because the task count may come from an
    // option that follows the one giving the amount.
    __KCPerTask(JE, "Disk", ReqDisk);
    __KCPerTask(JE, "Memory", KCSubmitMarks.TA.JobMemLimit);
    __KCPerTask(JE, "Swap", KCSubmitMarks.TA.JobSwapLimit);
  }
  return SUCCESS;
}
