// Variable expansion (see include/KUVar.h).
#include "KUVar.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>

#include "KUHash.h"
#include "KULL.h"
#include "kuvo-global.h"

// Longest reference name read; a longer one counts as no name.
#define KMAX_VARNAME 65534

// TRUE when VarName is Want, or Want under a container namespace prefix ("vc<n>.").
static bool __VarNameFits(const char *VarName, const char *Want)
{
  if (strcmp(VarName, Want) == 0)
    return true;
  if (strncmp(VarName, "vc", 2) != 0 || !isdigit((unsigned char)VarName[2]))
    return false;
  const char *Ptr = VarName + 2;
  while (isdigit((unsigned char)*Ptr))
    Ptr++;
  return *Ptr == '.' && strcmp(Ptr + 1, Want) == 0;
}

// The value of Name, or false when no source knows it.
static bool __LookupVar(const std::string &Name, kln_t *VarList, khash_t **HTList,
                        std::string &Value)
{
  if (HTList != nullptr) {
    for (int i = 0; HTList[i] != nullptr; i++) {
      void *Obj = nullptr;
      if (KUHTGet(HTList[i], Name.c_str(), &Obj, nullptr) == SUCCESS) {
        Value = (Obj != nullptr) ? (const char *)Obj : "";
        return true;
      }
    }
  }

  if (VarList == nullptr) {
    // Without a list only the built-in names are known.
    if (Name == "HOME") {
      char Cwd[KMAX_LINE];
      Value = (getcwd(Cwd, sizeof(Cwd)) != nullptr) ? Cwd : "";
      return true;
    }
    if (Name == "TOOLSDIR") {
      Value = KSched.ToolsDir;
      return true;
    }
    return false;
  }

  if (Name.compare(0, 2, "*.") == 0) {
    const char *Want = Name.c_str() + 2;
    bool Found = false;
    Value.clear();
    for (kln_t *L = VarList; L != nullptr; L = L->Next) {
      if (L->Name == nullptr || L->Ptr == nullptr || !__VarNameFits(L->Name, Want))
        continue;
      if (Found)
        Value += ' ';
      Value += L->Name;
      Value += '=';
      Value += (const char *)L->Ptr;
      Found = true;
    }
    return Found;
  }

  for (kln_t *L = VarList; L != nullptr; L = L->Next) {
    if (L->Name != nullptr && L->Ptr != nullptr && Name == L->Name) {
      Value = (const char *)L->Ptr;
      return true;
    }
  }
  return false;
}

int KUInsertVarList(const char *String, kln_t *VarList, khash_t **HTList, const char *DefVal,
                    char *Buf, int BufSize, kbool_t DoubleDollar, kbool_t LeaveVarIfNotFound)
{
  if (String == nullptr || Buf == nullptr || BufSize < 1)
    return FAILURE;

  Buf[0] = '\0';

  std::string Out;
  const size_t Max = (size_t)BufSize - 1; // characters that fit with the terminator
  int rc = SUCCESS;

  for (size_t i = 0; String[i] != '\0'; i++) {
    size_t Ref = std::string::npos; // index of the "$" that starts a reference

    if (String[i] == '$') {
      if (DoubleDollar != TRUE) {
        Ref = i;
      } else if (String[i + 1] == '$') {
        // "$$NAME" is left as "$NAME"; inside a longer run a reference starts after it.
        if (i >= 2 && String[i - 1] == '$')
          Ref = ++i;
        else
          continue;
      }
    }

    if (Ref == std::string::npos) {
      if (Out.size() >= Max) {
        rc = FAILURE;
        break;
      }
      Out += String[i];
      continue;
    }

    // Read the name after the "$".
    std::string Name;
    bool Paren = (String[Ref + 1] == '(');
    size_t Pos = Ref + 1;
    if (Paren) {
      const char *Close = strchr(String + Ref + 2, ')');
      if (Close != nullptr) {
        size_t Len = Close - (String + Ref + 2);
        if (Len <= KMAX_VARNAME)
          Name.assign(String + Ref + 2, Len);
        Pos = Close - String + 1;
      } else {
        Pos = Ref + 2 + strlen(String + Ref + 2);
      }
    } else {
      size_t End = Pos;
      while (String[End] != '\0' && !isspace((unsigned char)String[End]) && String[End] != '/')
        End++;
      if (End - Pos <= KMAX_VARNAME)
        Name.assign(String + Pos, End - Pos);
      Pos = End;
    }

    std::string Value;
    if (!Name.empty()) {
      if (!__LookupVar(Name, VarList, HTList, Value)) {
        if (DefVal != nullptr)
          Value = DefVal;
        else if (LeaveVarIfNotFound == TRUE)
          Value = "$" + Name;
      }
    }

    if (Value.size() > Max - Out.size()) {
      rc = FAILURE;
      break;
    }

    // "///" before $HOME keeps exactly three slashes when HOME begins with one.
    if (Name == "HOME" && Out.size() > 3 && Out.compare(Out.size() - 3, 3, "///") == 0)
      Out.pop_back();

    Out += Value;

    if (!Value.empty() && Value.back() == '/' && String[Pos] == '/')
      Pos++;

    i = Pos - 1; // the loop steps onto Pos
  }

  memcpy(Buf, Out.c_str(), Out.size() + 1);
  return rc;
}
