// Job environment and paths (include/KJobPath.h).
#include "KJobPath.h"

#include <cstring>
#include <string>

#include "KJobAttrText.h"
#include "KUIDir.h"
#include "KLog.h"
#include "KRMDir.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KVCDir.h"

#define __PATH_BUF 1024 // bytes of a rewritten path

// Offset of the entry "Var=" (or Var and Sep) in Env: at 0 or right after a Delim that no
// backslash escapes; npos when there is none.
static size_t __PathFindEntry(const std::string &Env, const std::string &Var, char Delim,
                              char Sep = '=')
{
  const std::string Key = Var + Sep;
  for (size_t P = Env.find(Key); P != std::string::npos; P = Env.find(Key, P + 1)) {
    if (P == 0)
      return P;
    if (Env[P - 1] == Delim && (P < 2 || Env[P - 2] != '\\'))
      return P;
  }
  return std::string::npos;
}

// End of the value that starts at Start: the next Delim without a backslash before it.
static size_t __PathValueEnd(const std::string &Env, size_t Start, char Delim)
{
  for (size_t P = Start; P < Env.size(); P++) {
    if (Env[P] == Delim && (P == 0 || Env[P - 1] != '\\'))
      return P;
  }
  return Env.size();
}

int KJobAddEnvVar(kjob_t *J, const char *Var, const char *Value, char Delim)
{
  if (J == nullptr || Var == nullptr || Var[0] == '\0')
    return FAILURE;
  if (strchr(Var, '=') != nullptr || strchr(Var, Delim) != nullptr)
    return FAILURE;
  std::string V;
  const size_t VLen = (Value != nullptr) ? strlen(Value) : 0;
  if (VLen > 0 && Value[VLen - 1] == '\\')
    return FAILURE;
  for (size_t I = 0; I < VLen; I++) {
    if (Value[I] == Delim)
      V += '\\';
    V += Value[I];
  }

  if (J->Env.BaseEnv == nullptr || J->Env.BaseEnv[0] == '\0')
    return KJobSetText(J, J->Env.BaseEnv, (std::string(Var) + "=" + V).c_str());
  std::string Env = J->Env.BaseEnv.c_str();
  const size_t P = __PathFindEntry(Env, Var, Delim);
  if (P == std::string::npos) {
    Env += Delim;
    Env += Var;
    Env += '=';
    Env += V;
  } else {
    const size_t Start = P + strlen(Var) + 1;
    Env.replace(Start, __PathValueEnd(Env, Start, Delim) - Start, V);
  }
  return KJobSetText(J, J->Env.BaseEnv, Env.c_str());
}

int KJobInsertEnv(kjob_t *J, const char *Var, const char *Val)
{
  if (J == nullptr)
    return FAILURE;
  if (Var == nullptr)
    return SUCCESS;
  const krm_t *R = J->DestinationRM;
  const bool PBS = (R != nullptr && R->Type == krmtPBS);
  if (KJobAddEnvVar(J, Var, Val, PBS ? ',' : KJOB_ENV_DELIM) == FAILURE) {
    KLOG(3, fSTRUCT, klWARNING, "cannot set variable %s of job %s\n", Var, J->Name);
    return SUCCESS;
  }
  if (!PBS)
    return SUCCESS;
  if (R->Version > 252) {
    std::string Pair = std::string(Var) + "=" + ((Val != nullptr) ? Val : "");
    if (Pair.size() > 1024)
      Pair.resize(1024);
    KRMDirJobModify(J, "Variable_List", nullptr, Pair.c_str(), kAdd, nullptr, nullptr, nullptr);
  } else {
    KRMDirJobModify(J, "Variable_List", nullptr, J->Env.BaseEnv, kSet, nullptr, nullptr, nullptr);
  }
  return SUCCESS;
}

int KJobRemoveEnvVarList(kjob_t *J, const char *VariableList)
{
  if (J == nullptr || J->Env.BaseEnv == nullptr || VariableList == nullptr)
    return FAILURE;
  std::string List = VariableList;
  std::string Env = J->Env.BaseEnv.c_str();
  size_t From = 0;
  while (From <= List.size()) {
    size_t To = List.find(',', From);
    if (To == std::string::npos)
      To = List.size();
    const std::string Name = List.substr(From, To - From);
    From = To + 1;
    if (Name.empty())
      continue;
    // Entries are found as KJobAddEnvVar writes them, so text after an escaped delimiter
    // inside another value is never taken for an entry.
    for (char Sep : {'=', ':'}) {
      size_t P;
      while ((P = __PathFindEntry(Env, Name, KJOB_ENV_DELIM, Sep)) != std::string::npos) {
        size_t E = __PathValueEnd(Env, P + Name.size() + 1, KJOB_ENV_DELIM);
        if (E < Env.size())
          E++; // with the delimiter after it
        else if (P > 0)
          P--; // the last entry takes the delimiter before it
        Env.erase(P, E - P);
      }
    }
  }
  return KJobSetText(J, J->Env.BaseEnv, Env.c_str());
}

int kjob_t::ExportInternalVars()
{
  KVCDirGrabVarsInHierarchy(ParentVCs, &Variables, true);
  std::string Text;
  KJobAToString(this, kjaVariables, Text);
  if (Text.empty())
    return SUCCESS;
  char Msg[KMAX_LINE] = "";
  return (KUIDirJobSetAttr(this, kjaEnv, Text.c_str(), "add", nullptr, Owner, Msg) == 1)
             ? SUCCESS
             : FAILURE;
}

// The owner's home directory; null when J has no owner or the owner none.
static const char *__PathHome(const kjob_t *J)
{
  const kgcred_t *U = J->Credential.U;
  if (U == nullptr || U->HomeDir == nullptr || U->HomeDir[0] == '\0')
    return nullptr;
  return U->HomeDir;
}

int KJobInsertHome(const kjob_t *J, char *Path, size_t PathSize)
{
  if (J == nullptr || Path == nullptr)
    return FAILURE;
  const char *Home = __PathHome(J);
  if (Home == nullptr)
    return FAILURE;
  const size_t HLen = strlen(Home);
  if (strncmp(Path, Home, HLen) != 0)
    return SUCCESS;
  const std::string Out = std::string("$HOME") + (Path + HLen);
  if (Out.size() >= __PATH_BUF || Out.size() >= PathSize)
    return FAILURE;
  memcpy(Path, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}

int KJobExpandPaths(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  // Each path through Read and Write: the plain fields and the job's kjtext_t texts alike.
  const auto Expand = [J](const char *Path, const auto &Write) {
    if (Path == nullptr)
      return;
    char Buf[__PATH_BUF];
    if (KUStrCpy(Buf, Path, sizeof(Buf)) == FAILURE)
      return; // a path too long to rewrite keeps its literal form
    if (KJobInsertHome(J, Buf, sizeof(Buf)) == SUCCESS && strcmp(Buf, Path) != 0)
      Write(Buf);
  };
  kjtext_t *Texts[] = {&J->Env.IWD, &J->Env.Output, &J->Env.Error};
  for (kjtext_t *T : Texts)
    Expand(*T, [J, T](const char *V) { KJobSetText(J, *T, V); });
  char **Fields[] = {&J->Env.SubmitDir, &J->Env.Cmd};
  for (char **F : Fields)
    Expand(*F, [F](const char *V) { KUStrDup(F, V); });
  return SUCCESS;
}

int KJobResolveHome(const kjob_t *J, const char *IPath, char *OPath, size_t OPathSize)
{
  if (OPath != nullptr && OPathSize > 0)
    OPath[0] = '\0';
  if (OPath == nullptr || J == nullptr || IPath == nullptr || OPathSize == 0)
    return FAILURE;
  std::string Out = IPath;
  const char *Home = __PathHome(J);
  if (strncmp(IPath, "$HOME", 5) == 0 && J->Credential.U != nullptr && Home != nullptr)
    Out = std::string(Home) + (IPath + 5);
  if (Out.size() >= OPathSize)
    return FAILURE;
  memcpy(OPath, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}
