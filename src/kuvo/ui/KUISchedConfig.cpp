// The configuration purge of kschedctl and the credential commands (include/KUISched.h):
// removes a parameter, or some of its attributes, from the configuration file and its data
// file, each rewritten through a temporary file and a rename.
#include "KUISched.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KCfg.h"
#include "KCfgParam.h"
#include "KCfgText.h"
#include "KClass.h"
#include "KCred.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRM.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Takes a parameter, or some of its attributes, out of two configuration files and keeps the
// scheduler's memory in step. KUIConfigPurge parses the request, then runs load, extract and write
// for the main file and after that for the data file. An unreadable main file stops the purge,
// while a data file that cannot be read starts from the header below. The serial number is raised
// and the named object marked deleted only at the end, so a failure on the way leaves the object
// unmarked, though a main file already rewritten stays so.
const char *const KUICP_DATHEADER =
    "# DAT File --- Do Not Modify --- parameters in kuvo.cfg will override parameters here\n"
    "# This file is automatically modified by kuvo\n";

// Returns FAILURE in every case, so a caller can set the text and leave in one statement. A null
// EMsg is allowed; any other must hold KMAX_LINE bytes.
int __PurgeFail(char *EMsg, const std::string &Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
  return FAILURE;
}

// The directory goes in front only of a relative name that does not contain it yet: "/etc/kv" and
// "kuvo.cfg" give "/etc/kv/kuvo.cfg", while a name starting with a slash is used as it is.
std::string __MainPath()
{
  std::string F = KSched.ConfigFile;
  const std::string D = KSched.CfgDir;
  if (F.empty())
    F = "kuvo.cfg";
  if (F[0] != '/' && !D.empty() && F.find(D) == std::string::npos)
    F = D + ((D.back() == '/') ? "" : "/") + F;
  return F;
}

// Without a configuration directory this is the bare file name, relative to the working directory.
std::string __DatPath()
{
  std::string D = KSched.CfgDir;
  if (!D.empty() && D.back() != '/')
    D += "/";
  return D + "kuvo.dat";
}

// Reads File whole; FALSE when it cannot.
bool __Load(const std::string &File, std::string &Out)
{
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int Size = 0;
  char *B = KFULoadNoCache(File.c_str(), 1, nullptr, EMsg, &SC, &Size);
  if (B == nullptr)
    return false;
  // The loaded buffer is copied by its reported size and then freed, so callers own only the
  // string. Out is untouched when loading fails.
  Out.assign(B, static_cast<size_t>(Size));
  KUFree(&B);
  return true;
}

// Removes the parameter line(s) (Attrs empty) or each attribute of Attrs from Text.
int __Extract(std::string &Text, int CIndex, const char *IName,
              const std::vector<std::string> &Attrs, bool *Modified, std::string &Failed)
{
  *Modified = false;
  // Passed by address because KCfgExtractAttr may put another buffer in its place; whatever it
  // then holds is freed on both ways out.
  char *OBuf = nullptr;
  KUStrDup(&OBuf, Text.empty() ? " " : Text.c_str());
  if (OBuf == nullptr)
    return FAILURE;
  std::vector<const char *> Names;
  for (const std::string &A : Attrs)
    Names.push_back(A.c_str());
  // A null name stands for the whole parameter, so an empty attribute list still makes one pass.
  if (Names.empty())
    Names.push_back(nullptr);
  for (const char *A : Names) {
    // Each round starts from a copy of the previous result, so removals add up: with A and B
    // named, B is taken from the text that has already lost A.
    std::string P = OBuf;
    bool Mod = false;
    if (KCfgExtractAttr(P.data(), &OBuf, CIndex, IName, A, false, &Mod) == FAILURE) {
      Failed = (A != nullptr) ? A : "";
      KUFree(&OBuf);
      return FAILURE;
    }
    *Modified = *Modified || Mod;
  }
  // Assigned only after every attribute went through, so a failure leaves the caller's text as it
  // was.
  Text = (OBuf != nullptr) ? OBuf : "";
  KUFree(&OBuf);
  return SUCCESS;
}

bool __Write(const std::string &File, const std::string &Text)
{
  char Name[KMAX_LINE];
  KUStrCpy(Name, File.c_str(), sizeof(Name));
  // Through a temporary file flushed and renamed over the old one: a failed write keeps it.
  return KFUCreate(Name, nullptr, Text.c_str(), static_cast<int>(Text.size()), -1, -1, -1, FALSE,
                   nullptr) == SUCCESS;
}

// Sets a mark on the object and frees nothing. Without an instance name, with an unknown object or
// with a parameter not listed here, nothing happens.
void __MarkDeleted(KCfgParamEnum P, const char *IName)
{
  if (IName == nullptr || IName[0] == '\0')
    return;
  kgcred_t *C = nullptr;
  switch (P) {
  case kcoAccountCfg:
    if (KAcctFind(IName, &C) == SUCCESS && C != nullptr)
      C->IsDeleted = true;
    break;
  case kcoGroupCfg:
    if (KGroupFind(IName, &C) == SUCCESS && C != nullptr)
      C->IsDeleted = true;
    break;
  case kcoUserCfg:
    if (KUserFind(IName, &C) == SUCCESS && C != nullptr)
      C->IsDeleted = true;
    break;
  case kcoClassCfg: {
    kclass_t *CL = nullptr;
    if (KClassFind(IName, &CL) == SUCCESS && CL != nullptr)
      CL->IsDeleted = TRUE;
    break;
  }
  case kcoQOSCfg: {
    kqos_t *Q = nullptr;
    if (KQOSFind(IName, &Q) == SUCCESS && Q != nullptr)
      Q->IsDeleted = TRUE;
    break;
  }
  case kcoNodeCfg: {
    knode_t *N = nullptr;
    if (KNodeFind(IName, &N) == SUCCESS && N != nullptr)
      bmset(&N->IFlags, knifIsDeleted);
    break;
  }
  case kcoRMCfg: {
    krm_t *R = nullptr;
    if (KRMFind(IName, &R) == SUCCESS && R != nullptr)
      R->IsDeleted = TRUE;
    break;
  }
  case kcoSRCfg: {
    ksrsv_t *SR = nullptr;
    if (KSRFind(IName, &SR) == SUCCESS && SR != nullptr)
      SR->IsDeleted = TRUE;
    break;
  }
  default:
    break;
  }
}

} // namespace

int KUIConfigPurge(const char *Text, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // An empty request has nothing to purge and counts as done, before either file is opened.
  if (Text == nullptr || Text[0] == '\0')
    return SUCCESS;
  std::string T = Text;
  size_t WEnd = T.find_first_of(" \t\n");
  const std::string First = T.substr(0, WEnd);
  int CIndex = 0;
  if (KCfgGetIndex(kcoNONE, First.c_str(), false, &CIndex) == FAILURE || CIndex <= 0)
    return FAILURE;
  const KCfgParamEnum PIndex = KCfg[CIndex].PIndex;
  char IName[KMAX_CFG_INAME] = "";
  {
    // The parser gets copies of text and index, since T and CIndex are still needed unchanged
    // below.
    std::string Copy = T;
    int Row = CIndex;
    if (KCfgGetParameter(Copy.data(), KCfg[CIndex].Name, &Row, IName, nullptr, 0, false,
                         nullptr) == FAILURE) {
      KLOGEVENT(KWM_INVALID_CONFIG_LINE, Text);
      return __PurgeFail(EMsg, "ERROR:  specified parameter cannot be purged");
    }
  }

  // The attributes named: each word after the parameter, up to its "=".
  std::vector<std::string> Attrs;
  // Names are collected only when the text has an "=" somewhere. "P[x] A=1 B=2" gives A and B,
  // whose values are ignored; "P[x]" gives an empty list, which removes the whole parameter.
  if (T.find('=') != std::string::npos && WEnd != std::string::npos) {
    size_t Pos = WEnd;
    while ((Pos = T.find_first_not_of(" \t\n", Pos)) != std::string::npos) {
      size_t E = T.find_first_of(" \t\n", Pos);
      std::string W = T.substr(Pos, (E == std::string::npos) ? std::string::npos : E - Pos);
      std::string A = W.substr(0, W.find('='));
      if (!A.empty())
        Attrs.push_back(A);
      // At the last word this is npos, from which the next search finds nothing, and the loop
      // ends.
      Pos = E;
    }
  }

  const std::string Main = __MainPath();
  std::string MainText;
  if (!__Load(Main, MainText)) {
    KLOGEVENT(KWM_CANNOT_LOAD_FILE, "config", Main.c_str(), "cannot be read");
    return __PurgeFail(EMsg, "cannot load config file '" + Main + "'");
  }
  bool Modified = false;
  std::string Failed;
  if (__Extract(MainText, CIndex, IName, Attrs, &Modified, Failed) == FAILURE)
    return __PurgeFail(EMsg, "cannot extract attribute '" + std::string(IName) +
                                 "' from parameter '" + Failed + "' in config database");
  // An untouched main file is not rewritten.
  if (Modified && !__Write(Main, MainText))
    return __PurgeFail(EMsg, "cannot write config file '" + Main + "'");
  {
    // The old buffer is freed only when its successor is ready; if the copy or the adjustment
    // fails, the old one stays in use.
    char *B = nullptr;
    KUStrDup(&B, MainText.c_str());
    if (B != nullptr && KCfgAdjustBuffer(&B, false, nullptr, false, true, false) == SUCCESS) {
      KUFree(&KSched.ConfigBuffer);
      KSched.ConfigBuffer = B;
    } else {
      KUFree(&B);
    }
  }

  const std::string Dat = __DatPath();
  std::string DatText;
  if (!__Load(Dat, DatText)) {
    KLOG(1, fCONFIG, klWARNING, "data file '%s' is missing; it starts from its header\n",
         Dat.c_str());
    DatText = KUICP_DATHEADER;
  }
  if (__Extract(DatText, CIndex, IName, Attrs, &Modified, Failed) == FAILURE)
    return __PurgeFail(EMsg, "cannot extract attribute '" + std::string(IName) +
                                 "' from parameter '" + Failed + "' in config database");
  {
    std::string C = DatText;
    // The compression works in place and can leave the text shorter than the string, so the result
    // is read back up to its first terminator.
    C.push_back('\0');
    KCfgCompressBuf(C.data());
    DatText = C.c_str();
  }
  // Written even when nothing was removed, which also creates a missing data file from its header.
  if (!__Write(Dat, DatText))
    return __PurgeFail(EMsg, "cannot write config file '" + Dat + "'");
  std::string Reloaded;
  // Memory takes what is now on disk. A failed read is only logged, because the purge itself is
  // already written.
  if (__Load(Dat, Reloaded)) {
    KUStrDup(&KSched.DatBuffer, Reloaded.c_str());
  } else {
    KLOG(1, fCONFIG, klWARNING, "cannot reload data file '%s'\n", Dat.c_str());
  }

  KSched.ConfigSerialNumber++;
  KSched.EnvChanged = TRUE;
  __MarkDeleted(PIndex, IName);
  return SUCCESS;
}
