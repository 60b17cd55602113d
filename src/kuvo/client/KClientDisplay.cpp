// Reply displays of the client programs, the balance command, the submission reply and the
// submitter's environment.
//
// The submission reply: an interactive job's reply names the command to run (optionally
// preceded by environment entries); it is run with an argument vector, never through a
// shell, and only when the reply came over the signed SSS protocol. Otherwise the new job id
// is printed, through the configured output format (its first "%s" replaced; no printf of
// configured text). With -K the job is polled until it is gone.
#include "KClientDisplay.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KClientAPI.h"
#include "KClientCfg.h"
#include "KClientScript.h"
#include "KClientSend.h"
#include "KClientStart.h"
#include "KClientUtil.h"
#include "KOS.h"
#include "KS3.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUGetOpt.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KLog.h"

extern char **environ;

FILE *KCOutFile = nullptr;
FILE *KCErrFile = nullptr;

const char *KBalCmds[] = {"[NONE]", "execute", "query", nullptr};
KBalEnum KBalMode = kbcmNONE;
std::vector<std::string> KBalExecList;
std::string KCSubmitRCFile;

static FILE *__KCDOut() { return (KCOutFile != nullptr) ? KCOutFile : stdout; }
static FILE *__KCDErr() { return (KCErrFile != nullptr) ? KCErrFile : stderr; }

static int __KCDExit(int Status)
{
  KCExit.Requested = true;
  KCExit.Status = Status;
  KCExit.Text.clear();
  return FAILURE;
}

// The XML text of E ("" when it cannot be written).
static std::string __KCDXML(const kxml_t *E)
{
  std::string Text;
  if (E != nullptr)
    KXMLToKString(E, Text, nullptr, TRUE, FALSE);
  return Text;
}

// Attribute A of E ("" when absent).
static std::string __KCDAttr(const kxml_t *E, const char *A)
{
  std::string V;
  if (E != nullptr)
    KXMLGetAttrKString(E, A, nullptr, V);
  return V;
}

// The reply data element of S and its text.
static const kxml_t *__KCDData(const ksocket_t *S)
{
  return (S != nullptr) ? S->RDE : nullptr;
}

static std::string __KCDValue(const ksocket_t *S)
{
  if (S == nullptr)
    return "";
  if (S->RDE != nullptr && S->RDE->Val != nullptr)
    return S->RDE->Val;
  return (S->RPtr != nullptr) ? S->RPtr : "";
}

// -- balance command

int KBalGetOpt(int *ArgC, char **ArgV, const char *ParseLine, char **OptArg, int *Tok,
               char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (ArgC == nullptr || ArgV == nullptr || ParseLine == nullptr || Tok == nullptr)
    return -1;
  if (*Tok < 1)
    *Tok = 1;
  if (OptArg != nullptr)
    *OptArg = nullptr;
  if (*Tok >= *ArgC || ArgV[*Tok] == nullptr)
    return -1;
  const char *W = ArgV[*Tok];
  if (W[0] != '-' || W[1] == '\0')
    return '?';
  const char *P = strchr(ParseLine, W[1]);
  if (P == nullptr || W[1] == ':') {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "flag '%c' is not valid\n", W[1]);
    (*Tok)++;
    return '?';
  }
  (*Tok)++;
  if (P[1] == ':' && OptArg != nullptr) {
    if (W[2] != '\0')
      *OptArg = const_cast<char *>(W + 2);
    else if (*Tok < *ArgC && ArgV[*Tok] != nullptr)
      *OptArg = ArgV[(*Tok)++];
  }
  return W[1];
}

int KCBalCreateRequest(char **ArgV, int ArgC, kxml_t **RE)
{
  if (RE == nullptr || KXMLCreateE(RE, "Request") == FAILURE)
    return FAILURE;
  KS3SetObject(*RE, "cluster");
  if (KCProcessGeneralArgs(kcsKBal, ArgV, &ArgC, nullptr) == FAILURE) {
    KXMLDestroyE(RE);
    return FAILURE;
  }
  KBalMode = kbcmExecute;
  C.KBalForwardX = FALSE;
  C.KBalPseudoTTY = FALSE;
  C.KBalQuiet = FALSE;
  int Tok = 1;
  char *OptArg = nullptr;
  int Opt;
  while ((Opt = KBalGetOpt(&ArgC, ArgV, "qrw:XtQ", &OptArg, &Tok, nullptr)) != -1 && Opt != '?') {
    switch (Opt) {
    case 'q':
    case 'r':
      KBalMode = (Opt == 'q') ? kbcmQuery : kbcmExecute;
      KS3AddSet(*RE, "", "", nullptr);
      break;
    case 'w': {
      std::string W = (OptArg != nullptr) ? OptArg : "";
      size_t Eq = W.find('=');
      if (Eq != std::string::npos && Eq > 0 && Eq + 1 < W.size())
        KS3AddWhere(*RE, W.substr(0, Eq).c_str(), W.substr(Eq + 1).c_str(), nullptr);
      break;
    }
    case 'X': C.KBalForwardX = TRUE; break;
    case 't': C.KBalPseudoTTY = TRUE; break;
    case 'Q': C.KBalQuiet = TRUE; break;
    default: break;
    }
  }
  KXMLSetAttr(*RE, "action", KBalCmds[KBalMode], kdfString);
  KBalExecList.clear();
  kxml_t *WE = nullptr;
  for (int I = (Opt == '?') ? Tok : ArgC; I < ArgC && ArgV[I] != nullptr; I++) {
    if (KBalExecList.size() >= 32)
      break;
    KBalExecList.push_back(ArgV[I]);
    if (WE == nullptr) {
      KXMLCreateE(&WE, "Where");
      KXMLAddE(*RE, WE);
      KXMLSetAttr(WE, "name", "Name", kdfString);
    }
    KXMLSetVal(WE, ArgV[I], kdfString);
  }
  return SUCCESS;
}

std::vector<std::string> KCBalShellWords(const std::string &Host)
{
  std::vector<std::string> Words = {"/usr/bin/ssh"};
  if (C.KBalForwardX == TRUE)
    Words.push_back("-X");
  if (C.KBalPseudoTTY == TRUE)
    Words.push_back("-t");
  // Quiet and never asking, but an unknown or changed host key still ends the connection:
  // the host came from the network.
  if (C.KBalQuiet == TRUE)
    Words.insert(Words.end(), {"-q", "-o", "BatchMode=yes"});
  // "--" before the host: a host name the server sent is never read as an option.
  Words.push_back("--");
  Words.push_back(Host);
  Words.insert(Words.end(), KBalExecList.begin(), KBalExecList.end());
  return Words;
}

int KCBal(ksocket_t *S)
{
  std::string Host = __KCDValue(S);
  if (Host.empty()) {
    fprintf(__KCDErr(), "ERROR:  cannot determine best host (no available host)\n");
    return FAILURE;
  }
  if (KBalMode == kbcmQuery) {
    fprintf(__KCDOut(), "\n\n%s\n", Host.c_str());
    return SUCCESS;
  }
  std::vector<std::string> Words = KCBalShellWords(Host);
  if (!KBalExecList.empty())
    fprintf(__KCDErr(), "\nexecuting command '%s' on host '%s'\n\n", KBalExecList[0].c_str(),
            Host.c_str());
  else
    fprintf(__KCDErr(), "\nlogin to host '%s'\n\n", Host.c_str());
  fflush(nullptr);
  std::vector<char *> V = KCArgVector(Words);
  execv(V[0], V.data());
  return __KCDExit(0);
}

// -- credential control

static void __KCDCredSection(const kxml_t *E, const char *Name, const char *Label, FILE *F)
{
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *CE = E->C[I];
    if (CE == nullptr || CE->Name == nullptr || CE->ACount == 0)
      continue;
    if (strcmp(CE->Name, Name) != 0)
      continue;
    fprintf(F, "  %s: \n", Label);
    for (int A = 0; A < CE->ACount; A++)
      fprintf(F, "    %s: %s\n", CE->AName[A], (CE->AVal[A] != nullptr) ? CE->AVal[A] : "");
    fprintf(F, "\n");
  }
}

void KDisplayCredInfo(const kxml_t *E)
{
  if (E == nullptr)
    return;
  FILE *F = __KCDOut();
  static const int Types[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};
  static const char *const Upper[] = {"USER", "GROUP", "ACCT", "CLASS", "QOS"};
  static const char *const Attr[] = {"Profile", "limits", "CList", "AList", "GList", "role",
                                     "services", "UList"};
  static const char *const Label[] = {"Profile", "Limits", "Class List", "Acct List",
                                      "Group List", "Role", "Services", "User List"};
  for (int T = 0; T < 5; T++) {
    for (int I = 0; I < E->CCount; I++) {
      const kxml_t *CE = E->C[I];
      if (CE == nullptr || CE->Name == nullptr || strcasecmp(CE->Name, KXO[Types[T]]) != 0)
        continue;
      fprintf(F, "\n%s: %s\n", Upper[T], __KCDAttr(CE, "ID").c_str());
      for (int A = 0; A < 8; A++) {
        std::string V;
        if (KXMLGetAttrKString(CE, Attr[A], nullptr, V) == SUCCESS)
          fprintf(F, "  %s: %s\n", Label[A], V.c_str());
      }
      for (int A = 0; A < 8; A++)
        __KCDCredSection(CE, Attr[A], Label[A], F);
    }
  }
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *CE = E->C[I];
    if (CE == nullptr || CE->Name == nullptr || strcmp(CE->Name, "admin") != 0)
      continue;
    fprintf(F, "\nName:     %s\n", __KCDAttr(CE, "ID").c_str());
    fprintf(F, "Services: %s\n", __KCDAttr(CE, "services").c_str());
  }
}

// " %s=%s" for every attribute of E but Skip.
static void __KCDAttrs(const kxml_t *E, const char *Skip, const char *Form, FILE *F)
{
  for (int A = 0; A < E->ACount; A++) {
    if (Skip != nullptr && strcmp(E->AName[A], Skip) == 0)
      continue;
    fprintf(F, Form, E->AName[A], (E->AVal[A] != nullptr) ? E->AVal[A] : "");
  }
}

void KDisplayCredLimits(const kxml_t *P)
{
  if (P == nullptr)
    return;
  FILE *F = __KCDOut();
  fprintf(F, "\n");
  bool FirstRM = true, FirstPar = true;
  static const int Types[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};
  static const char *const Keyword[] = {"USERCFG", "GROUPCFG", "ACCOUNTCFG", "CLASSCFG",
                                        "QOSCFG"};
  static const char *const NameAttr[] = {"User", "Group", "Account", "NAME", "QOS"};
  for (int I = 0; I < P->CCount; I++) {
    const kxml_t *CE = P->C[I];
    if (CE == nullptr || CE->Name == nullptr)
      continue;
    if (strcmp(CE->Name, "rm") == 0) {
      if (FirstRM)
        fprintf(F, "resource manager limits\n-----------------------");
      FirstRM = false;
      fprintf(F, "\nRM[%s]\n", __KCDAttr(CE, "NAME").c_str());
      __KCDAttrs(CE, "NAME", "  %s=%s\n", F);
    } else if (strcmp(CE->Name, "par") == 0) {
      fprintf(F, FirstPar ? "\npartition limits\n-----------------" : "\n");
      FirstPar = false;
      fprintf(F, "\n%s\n", __KCDAttr(CE, "ID").c_str());
      __KCDAttrs(CE, "ID", "  %s=%s\n", F);
      bool FirstCred = true;
      for (int T = 0; T < 5; T++) {
        for (int J = 0; J < CE->CCount; J++) {
          const kxml_t *X = CE->C[J];
          if (X == nullptr || X->Name == nullptr || strcasecmp(X->Name, KXO[Types[T]]) != 0)
            continue;
          fprintf(F, "%s  %s[%s]", FirstCred ? "" : "\n", Keyword[T],
                  __KCDAttr(X, NameAttr[T]).c_str());
          FirstCred = false;
          __KCDAttrs(X, NameAttr[T], " %s=%s", F);
          for (int L = 0; L < X->CCount; L++) {
            const kxml_t *LE = X->C[L];
            std::string N;
            if (LE == nullptr || LE->Name == nullptr || strcmp(LE->Name, "limits") != 0 ||
                KXMLGetAttrKString(LE, "NAME", nullptr, N) == FAILURE)
              continue;
            fprintf(F, "\n      %s", N.c_str());
            std::string V;
            if (KXMLGetAttrKString(LE, "aptype", nullptr, V) == SUCCESS)
              fprintf(F, "[%s]", V.c_str());
            if (KXMLGetAttrKString(LE, "SLIMIT", nullptr, V) == SUCCESS) {
              fprintf(F, "=%s", V.c_str());
              if (KXMLGetAttrKString(LE, "HLIMIT", nullptr, V) == SUCCESS)
                fprintf(F, ",%s", V.c_str());
              if (KXMLGetAttrKString(LE, "USAGE", nullptr, V) == SUCCESS)
                fprintf(F, " Usage=%s", V.c_str());
            }
          }
        }
      }
    }
  }
  fprintf(F, "\n\n");
}

int KCCredCtl(ksocket_t *S)
{
  const kxml_t *DE = __KCDData(S);
  if (C.Format == kfmXML) {
    if (DE == nullptr)
      fprintf(__KCDErr(), "ERROR:  XML is corrupt\n");
    else
      fprintf(__KCDOut(), "\n\n%s\n", __KCDXML(DE).c_str());
    return SUCCESS;
  }
  if (DE == nullptr) {
    if (S != nullptr && S->RPtr != nullptr)
      fprintf(__KCDOut(), "\n\n%s\n", S->RPtr);
    return SUCCESS;
  }
  kxml_t *PE = nullptr;
  if (KXMLGetChild(DE, "policies", nullptr, &PE) == SUCCESS)
    KDisplayCredLimits(PE);
  else
    KDisplayCredInfo(DE);
  if (DE->Name != nullptr && strcmp(DE->Name, "Data") == 0 && DE->Val != nullptr)
    fprintf(__KCDOut(), "\n%s\n", DE->Val);
  return SUCCESS;
}

// -- other displays

int KCRMCtl(ksocket_t *S)
{
  fprintf(__KCDOut(), "\n\n%s\n", __KCDValue(S).c_str());
  return SUCCESS;
}

int KCSchedCtl(ksocket_t *S, KFormatModeEnum Format)
{
  const kxml_t *DE = __KCDData(S);
  kxml_t *X = nullptr;
  if (Format == kfmXML ||
      (DE != nullptr && (KXMLGetChild(DE, "sched", nullptr, &X) == SUCCESS ||
                         KXMLGetChild(DE, "trig", nullptr, &X) == SUCCESS ||
                         KXMLGetChild(DE, "event", nullptr, &X) == SUCCESS))) {
    fprintf(__KCDOut(), "\n%s\n", __KCDXML(DE).c_str());
    return SUCCESS;
  }
  std::string V = __KCDValue(S);
  if (V.compare(0, 6, "ERROR:") == 0) {
    if (C.Format == kfmXML) {
      fprintf(__KCDOut(), "\n%s\n", V.c_str());
      return SUCCESS;
    }
    fprintf(__KCDErr(), "<Error code=\"%u\">command failed - %s</Error>\n", 820u,
            V.c_str() + 6);
    return __KCDExit(1);
  }
  fprintf(__KCDOut(), "\n%s\n", V.c_str());
  return SUCCESS;
}

int KCShowConfig(const char *Text, int)
{
  if (C.Format == kfmXML)
    fprintf(__KCDOut(), "%s\n\n", (Text != nullptr) ? Text : "");
  else
    fprintf(__KCDErr(), "<Error code=\"%u\">command failed - %s</Error>\n", 820u,
            (Text != nullptr) ? Text : "");
  return SUCCESS;
}

int KCShowEstimatedStartTime(const char *Text)
{
  fprintf(__KCDOut(), "\n\n%s\n", (Text != nullptr) ? Text : "");
  return SUCCESS;
}

int KCClusterShowARes(const char *Text)
{
  if (C.Format == kfmXML) {
    fprintf(__KCDOut(), "%s\n", (Text != nullptr) ? Text : "");
    __KCDExit(0);
    return SUCCESS;
  }
  kxml_t *E = nullptr;
  if (Text == nullptr || KXMLFromString(&E, Text) == FAILURE) {
    fprintf(__KCDErr(), "cannot parse response\n");
    return FAILURE;
  }
  FILE *F = __KCDOut();
  long RefTime = 0;
  kxml_t *JE = nullptr;
  if (KXMLGetChild(E, "job", nullptr, &JE) == SUCCESS)
    RefTime = atol(__KCDAttr(JE, "time").c_str());
  bool HasCost = false, HasGeo = false;
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *PE = E->C[I];
    if (PE == nullptr || PE->Name == nullptr || strcmp(PE->Name, "par") != 0)
      continue;
    std::string PName = __KCDAttr(PE, "Name");
    for (int R = 0; R < PE->CCount; R++) {
      const kxml_t *RE = PE->C[R];
      if (RE == nullptr || RE->Name == nullptr || strcmp(RE->Name, "range") != 0)
        continue;
      std::string Procs = __KCDAttr(RE, "proccount").substr(0, 63);
      std::string Nodes = __KCDAttr(RE, "nodecount").substr(0, 63);
      std::string Cost = __KCDAttr(RE, "cost").substr(0, 63);
      std::string Dur = __KCDAttr(RE, "duration").substr(0, 63);
      std::string Start = __KCDAttr(RE, "starttime").substr(0, 63);
      std::string TID = __KCDAttr(RE, "tid").substr(0, 63);
      std::string ReqID = __KCDAttr(RE, "reqid").substr(0, 63);
      std::string Geo = __KCDAttr(RE, "geometry").substr(0, 63);
      if (PName == "template") {
        HasCost = !Cost.empty();
        HasGeo = !Geo.empty();
        if (HasCost) {
          fprintf(F, "%-12s  %6s  %5s  %12s  %7s  %12s  %14s\n", "Partition", "Tasks",
                  Nodes.c_str(), Dur.c_str(), Cost.c_str(), "StartOffset", "StartDate");
          fprintf(F, "%-12s  %6s  %5s  %12s  %7s  %12s  %14s\n", "---------", "------", "-----",
                  "------------", "-------", "------------", "--------------");
        } else if (HasGeo) {
          fprintf(F, "%-12s  %6s  %5s  %12s  %12s  %14s  %s\n", "Partition", "Tasks",
                  Nodes.c_str(), Dur.c_str(), "StartOffset", "StartDate", Geo.c_str());
          fprintf(F, "%-12s  %6s  %5s  %12s  %12s  %14s  %s\n", "---------", "------", "-----",
                  "------------", "------------", "--------------", "--------");
        } else {
          fprintf(F, "%-12s  %6s  %5s  %12s  %12s  %14s\n", "Partition", "Tasks",
                  Nodes.c_str(), Dur.c_str(), "StartOffset", "StartDate");
          fprintf(F, "%-12s  %6s  %5s  %12s  %12s  %14s\n", "---------", "------", "-----",
                  "------------", "------------", "--------------");
        }
        continue;
      }
      long DurL = atol(Dur.c_str());
      if (DurL > 200000000L)
        break;
      long StartL = atol(Start.c_str());
      char DurS[64], OffS[64], DateS[64];
      KULToTString(DurL, DurS);
      KULToTString(StartL - RefTime, OffS);
      KULToATString(StartL, DateS);
      const char *T1 = TID.empty() ? "" : "  TID=";
      const char *T2 = TID.empty() ? "" : TID.c_str();
      bool UseReq = !ReqID.empty() && ReqID[0] != '0';
      const char *R1 = UseReq ? "  ReqID=" : "";
      const char *R2 = UseReq ? ReqID.c_str() : "";
      if (HasCost)
        fprintf(F, "%-12s  %6s  %5s  %12s  %7s  %12s  %14s%s%s%s%s\n", PName.c_str(),
                Procs.c_str(), Nodes.c_str(), DurS, Cost.c_str(), OffS, DateS, T1, T2, R1, R2);
      else if (HasGeo)
        fprintf(F, "%-12s  %6s  %5s  %12s  %12s  %14s%s%s%s%s  %s\n", PName.c_str(),
                Procs.c_str(), Nodes.c_str(), DurS, OffS, DateS, T1, T2, R1, R2, Geo.c_str());
      else
        fprintf(F, "%-12s  %6s  %5s  %12s  %12s  %14s%s%s%s%s\n", PName.c_str(), Procs.c_str(),
                Nodes.c_str(), DurS, OffS, DateS, T1, T2, R1, R2);
    }
  }
  KXMLDestroyE(&E);
  return SUCCESS;
}

// -- the queue display

// A time of day and date, "YYYY-MM-DD hh:mm:ss"; "-" for 0.
static std::string __KCDDate(long T)
{
  if (T <= 0)
    return "-";
  time_t TT = static_cast<time_t>(T);
  struct tm TM{};
  localtime_r(&TT, &TM);
  char Buf[32];
  strftime(Buf, sizeof(Buf), "%Y-%m-%d %H:%M:%S", &TM);
  return Buf;
}

static std::string __KCDDuration(long D)
{
  char Buf[64];
  KULToTString(D, Buf);
  return Buf;
}

// A job's state as the queue shows it: a completed job's with its completion code.
static std::string __KCDState(const kxml_t *JE, bool Done)
{
  std::string State = __KCDAttr(JE, "State");
  if (Done && !__KCDAttr(JE, "CompletionCode").empty())
    State += "(" + __KCDAttr(JE, "CompletionCode") + ")";
  return State;
}

// TRUE for a wall-time limit that is none: unset, or the largest duration the display writes
// (99:23:59:59), which stands for no limit.
static bool __KCDUnlimited(long Limit)
{
  return Limit <= 0 || Limit >= 8639999L;
}

std::string KCShowDate(long T) { return __KCDDate(T); }

std::string KCShowDuration(long D) { return __KCDDuration(D); }

static long __KCDLong(const kxml_t *E, const char *A)
{
  return atol(__KCDAttr(E, A).c_str());
}

int KCShowQueueText(const kxml_t *DE, bool Summary, bool Verbose, std::string &Out)
{
  if (DE == nullptr)
    return FAILURE;
  kxml_t *CE = nullptr;
  KXMLGetChild(DE, "cluster", nullptr, &CE);
  long Now = __KCDLong(CE, "time");
  if (Now <= 0)
    Now = time(nullptr);
  char Line[2 * KMAX_LINE];
  long Total = 0;
  for (int I = 0; I < DE->CCount; I++) {
    const kxml_t *QE = DE->C[I];
    if (QE == nullptr || QE->Name == nullptr || strcmp(QE->Name, "queue") != 0)
      continue;
    std::string Sec = __KCDAttr(QE, "option");
    long Count = __KCDLong(QE, "count");
    Total += Count;
    snprintf(Line, sizeof(Line), "%s%s jobs: %ld\n", Out.empty() ? "" : "\n", Sec.c_str(),
             Count);
    Out += Line;
    if (Summary)
      continue;
    bool Active = (Sec == "active");
    bool Done = (Sec == "completed");
    const char *LimitHead = Active ? "REMAINING" : "LIMIT";
    const char *TimeHead = Active ? "STARTED" : (Done ? "COMPLETED" : "SUBMITTED");
    // The state column is as wide as the section's longest state (a completed job's state
    // carries its completion code), so that the columns after it stay aligned.
    int StateW = 12;
    for (int J = 0; J < QE->CCount; J++) {
      const kxml_t *JE = QE->C[J];
      if (JE == nullptr || JE->Name == nullptr || strcmp(JE->Name, "job") != 0)
        continue;
      const int W = static_cast<int>(__KCDState(JE, Done).size());
      StateW = std::min(std::max(StateW, W), 40);
    }
    snprintf(Line, sizeof(Line), "  %-20s %-12s %-*s %6s %12s  %s\n", "ID", "USER", StateW,
             "STATE", "TASKS", LimitHead, TimeHead);
    Out += Line;
    int Rows = 0;
    for (int J = 0; J < QE->CCount; J++) {
      const kxml_t *JE = QE->C[J];
      if (JE == nullptr || JE->Name == nullptr || strcmp(JE->Name, "job") != 0)
        continue;
      Rows++;
      long Limit = __KCDLong(JE, "ReqAWDuration");
      long Shown = Limit;
      long When = __KCDLong(JE, "SubmissionTime");
      if (Active) {
        long Start = __KCDLong(JE, "StartTime");
        Shown = std::max(0L, Start + Limit - Now);
        When = Start;
      } else if (Done) {
        When = __KCDLong(JE, "CompletionTime");
      }
      const std::string State = __KCDState(JE, Done);
      // A job without a wall-time limit has none to count down.
      const std::string LimitText = __KCDUnlimited(Limit) ? "INFINITY" : __KCDDuration(Shown);
      snprintf(Line, sizeof(Line), "  %-20s %-12s %-*s %6s %12s  %s\n",
               __KCDAttr(JE, "JobID").c_str(), __KCDAttr(JE, "User").c_str(), StateW,
               State.c_str(), __KCDAttr(JE, "ReqProcs").c_str(), LimitText.c_str(),
               __KCDDate(When).c_str());
      Out += Line;
      if (Verbose) {
        for (const char *A : {"BlockReason", "HoldReason", "DRMJID"}) {
          std::string V = __KCDAttr(JE, A);
          if (!V.empty())
            Out += std::string("      ") + A + ": " + V + "\n";
        }
      }
    }
    if (Rows == 0)
      Out += "  (none)\n";
  }
  long AllocP = __KCDLong(CE, "LocalAllocProcs") + __KCDLong(CE, "RemoteAllocProcs");
  long UpP = __KCDLong(CE, "LocalUpProcs") + __KCDLong(CE, "RemoteUpProcs");
  long ActN = __KCDLong(CE, "LocalActiveNodes") + __KCDLong(CE, "RemoteActiveNodes");
  long UpN = __KCDLong(CE, "LocalUpNodes") + __KCDLong(CE, "RemoteUpNodes");
  snprintf(Line, sizeof(Line),
           "%stotal: %ld job%s; processors in use: %ld of %ld; nodes active: %ld of %ld\n",
           Out.empty() ? "" : "\n", Total, (Total == 1) ? "" : "s", AllocP, UpP, ActN, UpN);
  Out += Line;
  if (CE != nullptr) {
    for (int I = 0; I < CE->CCount; I++) {
      const kxml_t *NE = CE->C[I];
      if (NE == nullptr || NE->Name == nullptr || strcmp(NE->Name, "comment") != 0)
        continue;
      std::string Note = __KCDAttr(NE, "note");
      if (!Note.empty())
        Out += Note + "\n";
    }
  }
  return SUCCESS;
}

// -- submission

int KCSubmitParseInteractive(const char *Text, std::vector<std::string> &Argv,
                             std::vector<std::string> &Env, std::string &EMsg)
{
  Argv.clear();
  Env.clear();
  EMsg.clear();
  std::vector<std::string> Words;
  std::string W;
  bool InWord = false;
  char Quote = '\0';
  for (const char *P = (Text != nullptr) ? Text : ""; *P != '\0'; P++) {
    char Ch = *P;
    if (Quote != '\0') {
      if (Ch == Quote)
        Quote = '\0';
      else
        W += Ch;
      continue;
    }
    if (Ch == '\\' && P[1] == '"') {
      W += '"';
      P++;
      InWord = true;
    } else if (Ch == '"' || Ch == '\'') {
      Quote = Ch;
      InWord = true;
    } else if (Ch == ' ' || Ch == '\t' || Ch == '\n') {
      if (InWord)
        Words.push_back(W);
      W.clear();
      InWord = false;
    } else {
      W += Ch;
      InWord = true;
    }
  }
  if (InWord)
    Words.push_back(W);

  size_t First = 0;
  if (!Words.empty() && Words[0].find('=') != std::string::npos) {
    First = 1;
    std::string List = Words[0];
    size_t Pos = 0;
    while (Pos <= List.size()) {
      size_t End = List.find('\x1e', Pos);
      std::string Item = List.substr(Pos, (End == std::string::npos) ? std::string::npos
                                                                     : End - Pos);
      size_t Cut = Item.find_first_of("=\n");
      if (Cut != std::string::npos && Cut > 0)
        Env.push_back(Item.substr(0, Cut) + "=" + Item.substr(Cut + 1));
      if (End == std::string::npos)
        break;
      Pos = End + 1;
    }
  }
  const char *Shell = getenv("SHELL");
  for (size_t I = First; I < Words.size(); I++) {
    if (Words[I] == "$SHELL" && Shell != nullptr)
      Argv.push_back(Shell);
    else
      Argv.push_back(Words[I]);
  }
  if (Argv.size() > 127) {
    EMsg = "ERROR:  too many args to submit job\n";
    return FAILURE;
  }
  if (Argv.empty())
    Argv.push_back("/bin/sh");
  return SUCCESS;
}

// Runs the interactive command of Reply (never returns on success).
static int __KCDRunInteractive(const ksocket_t *S, const std::string &Reply)
{
  if (Reply.find("ERROR") != std::string::npos) {
    fprintf(__KCDErr(), "\n%s\n", Reply.c_str());
    return __KCDExit(1);
  }
  // Only a reply the socket layer checked against the key may name a command to run.
  if (S == nullptr || S->WireProtocol != kwpS32) {
    fprintf(__KCDErr(), "ERROR:  cannot verify the server's reply, command not run\n");
    return __KCDExit(1);
  }
  std::vector<std::string> Argv, Env;
  std::string EMsg;
  if (KCSubmitParseInteractive(Reply.c_str(), Argv, Env, EMsg) == FAILURE) {
    fputs(EMsg.c_str(), __KCDErr());
    return __KCDExit(1);
  }
  for (const std::string &E : Env) {
    size_t Eq = E.find('=');
    setenv(E.substr(0, Eq).c_str(), E.substr(Eq + 1).c_str(), 1);
  }
  if (!C.KSubOutputFormat.empty())
    fprintf(__KCDOut(), "%s\n", C.KSubOutputFormat.c_str());
  fflush(nullptr);

  std::vector<char *> AV = KCArgVector(Argv);
  if (Reply.find("salloc") != std::string::npos) {
    // A fixed environment: the -v variables, the whole client environment with -V, and
    // what the reply set.
    std::vector<std::string> EnvList;
    for (const std::string &N : C.SpecEnv) {
      const char *V = getenv(N.c_str());
      if (V != nullptr)
        EnvList.push_back(N + "=" + V);
    }
    if (C.FullEnvRequested == TRUE)
      for (char **E = environ; E != nullptr && *E != nullptr; E++)
        EnvList.push_back(*E);
    EnvList.insert(EnvList.end(), Env.begin(), Env.end());
    std::vector<char *> EV = KCArgVector(EnvList);
    execve(AV[0], AV.data(), EV.data());
  } else {
    execvp(AV[0], AV.data());
  }
  fprintf(__KCDErr(), "ERROR:  cannot execute '%s', %s\n", Argv[0].c_str(), strerror(errno));
  return __KCDExit(1);
}

// Format with its first "%s" replaced by Value; other text stays as it is.
static std::string __KCDFormat(const std::string &Format, const std::string &Value)
{
  size_t P = Format.find("%s");
  if (P == std::string::npos)
    return Format;
  return Format.substr(0, P) + Value + Format.substr(P + 2);
}

// The exit status of ksub -K for the ended job JobID: the job's own exit code when it completed
// with one from 0 to 255; 1 when it ended any other way (cancelled, removed, never started, a
// code out of range) or its end cannot be read. A job's failure never reads as success.
static int __KCDJobExitStatus(const std::string &JobID)
{
  char *Out = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KCCJobQueryCompleted(&C, JobID.c_str(), &Out, EMsg) != 0 || Out == nullptr) {
    KUFree(&Out);
    fprintf(__KCDErr(), "ERROR:  cannot read how job %s ended\n", JobID.c_str());
    return 1;
  }
  kxml_t *D = nullptr;
  const int rc = KXMLFromString(&D, Out);
  KUFree(&Out);
  kxml_t *JE = nullptr;
  if (rc == SUCCESS && D != nullptr) {
    if (D->Name != nullptr && strcasecmp(D->Name, "job") == 0)
      JE = D;
    else
      KXMLGetChildCI(D, "job", nullptr, &JE);
  }
  char State[KMAX_NAME] = "", Code[KMAX_NAME] = "";
  if (JE != nullptr) {
    KXMLGetAttr(JE, "State", nullptr, State, sizeof(State));
    KXMLGetAttr(JE, "CompletionCode", nullptr, Code, sizeof(Code));
  }
  KXMLDestroyE(&D);
  int64_t N = -1;
  const bool Numeric = KUParseInt64(Code, 10, 0, 255, &N, nullptr, nullptr) == kunOK;
  if (JE == nullptr || strcasecmp(State, "Completed") != 0 || !Numeric) {
    if (State[0] != '\0')
      fprintf(__KCDErr(), "job %s ended %s%s%s\n", JobID.c_str(), State,
              (Code[0] != '\0') ? " with code " : "", Code);
    return 1;
  }
  return static_cast<int>(N);
}

int KCSubmit(ksocket_t *S)
{
  std::string Reply = __KCDValue(S);
  if (C.IsInteractive == TRUE)
    return __KCDRunInteractive(S, Reply);

  if (!bmisset(&C.DisplayFlags, kcdHideOutput)) {
    if (Reply.find("ERROR") != std::string::npos)
      fprintf(__KCDErr(), "\n%s\n", Reply.c_str());
    else if (C.Format == kfmXML)
      fprintf(__KCDOut(), "\n%s\n", __KCDXML(__KCDData(S)).c_str());
    else if (!C.KSubOutputFormat.empty())
      fprintf(__KCDOut(), "\n%s\n", __KCDFormat(C.KSubOutputFormat, Reply).c_str());
    else
      fprintf(__KCDOut(), "\n%s\n", Reply.c_str());
  }
  if (C.KeepAlive != TRUE)
    return SUCCESS;

  // The job id names no further words: the first line of the reply.
  std::string JobID = Reply.substr(0, Reply.find_first_of(" \t\r\n"));
  long Interval = 5;
  const char *Env = getenv("KSUBQUERYINTERVAL");
  if (KCSubQueryInterval >= 0) {
    Interval = KCSubQueryInterval;
  } else if (Env != nullptr && *Env != '\0') {
    Interval = std::max(1L, atol(Env));
  }
  if (Interval < 1) {
    fprintf(__KCDOut(), "The -K option is disabled.  Job %s has still been submitted successfully.\n",
            JobID.c_str());
    return SUCCESS;
  }
  fflush(__KCDOut());
  ClientMaxPrimaryRetry = 1000000000L;
  ClientMaxPrimaryRetryTimeout = Interval * 100000L;
  char EMsg[KMAX_LINE] = "";
  for (;;) {
    char *Out = nullptr;
    int rc = KCCJobQuery(&C, JobID.c_str(), &Out, EMsg);
    KUFree(&Out);
    if (rc != 0)
      break;
    sleep(static_cast<unsigned>(Interval));
  }
  ClientMaxPrimaryRetryTimeout = 5000000L;
  fprintf(__KCDOut(), "Job %s completed\n", JobID.c_str());
  return __KCDExit(__KCDJobExitStatus(JobID));
}

int KCSubmitInsertArgs(std::vector<std::string> *New, char **ArgV, int *ArgC)
{
  if (New == nullptr || ArgC == nullptr)
    return FAILURE;
  New->clear();
  for (int I = 0; I < *ArgC && ArgV != nullptr && ArgV[I] != nullptr; I++)
    New->push_back(ArgV[I]);
  const std::string File = KCSubmitRCFile.empty() ? "/etc/ksubrc" : KCSubmitRCFile;
  struct stat St{};
  if (stat(File.c_str(), &St) != 0) {
    *ArgC = static_cast<int>(New->size());
    return SUCCESS;
  }
  int FD = open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0) {
    KLOG(2, fUI, klWARNING, "cannot open file '%s'\n", File.c_str());
    return FAILURE;
  }
  std::string Text;
  char Chunk[4096];
  ssize_t N;
  while ((N = read(FD, Chunk, sizeof(Chunk))) > 0)
    Text.append(Chunk, static_cast<size_t>(N));
  close(FD);
  size_t Pos = 0;
  while ((Pos = Text.find_first_not_of(" \t\n", Pos)) != std::string::npos) {
    size_t End = Text.find_first_of(" \t\n", Pos);
    New->push_back(Text.substr(Pos, (End == std::string::npos) ? std::string::npos : End - Pos));
    Pos = End;
  }
  *ArgC = static_cast<int>(New->size());
  return SUCCESS;
}

// The real group's name ("" when it has none).
static std::string __KCDGroup()
{
  char G[KMAX_NAME] = "";
  KUGIDToGroupName(static_cast<int>(getgid()), G);
  return G;
}

int KCJobLoadDefaultEnv(kxml_t *JE)
{
  if (JE == nullptr)
    return FAILURE;
  char User[KMAX_NAME] = "";
  if (KUUIDToName(KOSGetUID(), User) == nullptr || User[0] == '\0') {
    fprintf(__KCDErr(), "ERROR:  cannot validate user\n");
    return FAILURE;
  }
  KXMLAddChild(JE, "Owner", User, nullptr);
  KXMLAddChild(JE, "UserId", C.SpecUser.empty() ? User : C.SpecUser.c_str(), nullptr);
  std::string Group = C.SpecGroup.empty() ? __KCDGroup() : C.SpecGroup;
  if (!Group.empty())
    KXMLAddChild(JE, "GroupId", Group.c_str(), nullptr);
  if (!C.SpecJobID.empty())
    KXMLAddChild(JE, "JobId", C.SpecJobID.c_str(), nullptr);

  // A directory the submission names (-d, or a directive) stands: a second one would replace it.
  const bool HasDir = KCChildOf(JE, "InitialWorkingDirectory") != nullptr;
  std::string Dir;
  const char *PWD = getenv("PWD");
  if (C.KsubUsePWD == TRUE && PWD != nullptr && *PWD != '\0') {
    Dir = PWD;
  } else {
    // On the stack first: a zeroed heap block would be one more page written at every start.
    char Cwd[4096];
    if (getcwd(Cwd, sizeof(Cwd)) != nullptr) {
      Dir = Cwd;
    } else if (errno == ERANGE) {
      std::vector<char> Buf(2 * sizeof(Cwd));
      while (getcwd(Buf.data(), Buf.size()) == nullptr && errno == ERANGE)
        Buf.resize(Buf.size() * 2);
      Dir = Buf.data();
    }
  }
  if (Dir.empty() || access(Dir.c_str(), R_OK) != 0) {
    fprintf(__KCDErr(), "ERROR:  cannot validate current working directory\n");
    __KCDExit(255);
    return FAILURE;
  }
  if (!HasDir)
    KXMLAddChild(JE, "InitialWorkingDirectory", Dir.c_str(), nullptr);
  mode_t Mask = umask(022);
  umask(Mask);
  char MaskText[32];
  snprintf(MaskText, sizeof(MaskText), "%d", static_cast<int>(Mask));
  KXMLAddChild(JE, "UMask", MaskText, nullptr);
  return SUCCESS;
}

int KCJobLoadRequiredEnv(kxml_t *JE)
{
  if (JE == nullptr)
    return FAILURE;
  char User[KMAX_NAME] = "";
  KUUIDToName(KOSGetUID(), User);
  KXMLAddChild(JE, "UserId", C.SpecUser.empty() ? User : C.SpecUser.c_str(), nullptr);
  std::string Group = __KCDGroup();
  if (!Group.empty())
    KXMLAddChild(JE, "GroupId", C.SpecGroup.empty() ? Group.c_str() : C.SpecGroup.c_str(),
                 nullptr);
  return SUCCESS;
}
