// Variable sets of objects (see include/KVar.h).
#include "KVar.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Converts sets of named text values between hash tables or linked lists, XML and plain text, and
// answers lookups of the standard variables. In XML a set is a "Variables" element with one
// "Variable" child per entry, the name as an attribute and the value as content. KUVarsToXML
// writes that form and KUAddVarsFromXML reads it back.
#define KMAX_VARXMLNAME 1024 // bytes of a variable name read from XML

// Appends one "Variable" child to E.
static int __KVarAddChild(kxml_t *E, const char *Name, const char *Value)
{
  kxml_t *C = nullptr;
  if (KXMLCreateE(&C, "Variable") == FAILURE)
    return FAILURE;
  KXMLSetAttr(C, "name", Name, kdfString);
  if (Value != nullptr)
    KXMLSetVal(C, Value, kdfString);
  return KXMLAddE(E, C);
}

// An empty table gives SUCCESS with *EP null, so callers must test the element as well as the
// result.
int KUVarsToXML(kxml_t **EP, const khash_t *HT)
{
  if (EP == nullptr || HT == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (KUHTIsEmpty(HT) == TRUE)
    return SUCCESS;

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "Variables") == FAILURE)
    return FAILURE;
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *Value = nullptr;
  while (KUHTIterate(HT, &Name, &Value, nullptr, &It) == SUCCESS)
    __KVarAddChild(E, Name, static_cast<const char *>(Value));
  *EP = E;
  return SUCCESS;
}

int KUAddVarsToXML(kxml_t *Parent, const khash_t *HT)
{
  if (Parent == nullptr || HT == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KUVarsToXML(&E, HT) == FAILURE)
    return FAILURE;
  return (E == nullptr) ? SUCCESS : KXMLAddE(Parent, E);
}

int KUAddVarsLLToXML(kxml_t *Parent, const kln_t *VL)
{
  if (Parent == nullptr)
    return FAILURE;
  if (KULLGetCount(VL) == 0)
    return SUCCESS;
  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "Variables") == FAILURE)
    return FAILURE;
  for (const kln_t *L = VL; L != nullptr; L = L->Next) {
    if (L->Name != nullptr)
      __KVarAddChild(E, L->Name, static_cast<const char *>(L->Ptr));
  }
  return KXMLAddE(Parent, E);
}

int KUAddVarsFromXML(const kxml_t *E, khash_t *HT)
{
  if (E == nullptr || HT == nullptr || E->Name == nullptr ||
      strcasecmp(E->Name, "Variables") != 0)
    return FAILURE;

  // The XML replaces the old contents instead of being merged into them. The element is checked
  // first, so a wrong one leaves the table alone.
  KUHTClear(HT, TRUE, KUFree);
  int CTok = -1;
  kxml_t *C = nullptr;
  while (KXMLGetChildCI(E, "Variable", &CTok, &C) == SUCCESS) {
    char Name[KMAX_VARXMLNAME];
    // A child without a name is skipped; one without a value is stored with a null value.
    if (KXMLGetAttr(C, "name", nullptr, Name, sizeof(Name)) == FAILURE || Name[0] == '\0')
      continue;
    char *Value = nullptr;
    if (C->Val != nullptr && KUStrDup(&Value, C->Val) == FAILURE)
      return FAILURE;
    KUHTAdd(HT, Name, Value, nullptr, KUFree);
  }
  return SUCCESS;
}

int KVarToString(const khash_t *HT, std::string &Out)
{
  return KUHTToString(HT, Out);
}

// Writes entries separated by commas, with "=" only where there is a value: A with 1 and B without
// one give "A=1,B".
char *KVarLLToString(const kln_t *VL, char *Buf, int Size)
{
  if (Buf == nullptr || Size < 1)
    return Buf;
  std::string Out;
  for (const kln_t *L = VL; L != nullptr; L = L->Next) {
    if (L->Name == nullptr)
      continue;
    if (!Out.empty())
      Out += ',';
    Out += L->Name;
    if (L->Ptr != nullptr) {
      Out += '=';
      Out += static_cast<const char *>(L->Ptr);
    }
  }
  KUStrCpy(Buf, Out.c_str(), Size);
  return Buf;
}

int KOGetCommonVarList(KXMLOTypeEnum OType, const char *OName, const kgcred_t *U, kln_t **VL)
{
  if (VL == nullptr)
    return FAILURE;
  // A 64-bit long takes at most 20 characters with its sign, so 32 bytes are enough.
  char Time[32];
  snprintf(Time, sizeof(Time), "%ld", (long)KSched.Time);

  KUAddVarLL(VL, "OID", (OName != nullptr && OName[0] != '\0') ? OName : "NULL");
  KUAddVarLL(VL, "TIME", Time);
  KUAddVarLL(VL, "ETIME", Time);
  // The range test comes first because OType is used as an index into KXO.
  KUAddVarLL(VL, "OTYPE", (OType > kxoNONE && OType < kxoLAST) ? KXO[OType] : KXO[kxoNONE]);
  KUAddVarLL(VL, "HOME", KSched.CfgDir);
  KUAddVarLL(VL, "USER", (U != nullptr) ? U->Name : "NULL");
  if (U != nullptr && U->EMailAddress != nullptr && U->EMailAddress[0] != '\0')
    KUAddVarLL(VL, "OWNERMAIL", U->EMailAddress);
  KUAddVarLL(VL, "TOOLSDIR", KSched.ToolsDir);
  return SUCCESS;
}

// Resolves OID, in any letter case, to the job's name; other names give FAILURE. Leading "$" signs
// are dropped, so "$OID" and "oid" mean the same.
int KVariableGetValue(const kjob_t *J, const char *Ref, char *Buf, int BufSize)
{
  if (J == nullptr || Ref == nullptr || Buf == nullptr || BufSize < 1)
    return FAILURE;
  while (*Ref == '$')
    Ref++;
  if (strcasecmp(Ref, "OID") != 0)
    return FAILURE;
  const size_t Len = strnlen(J->Name, sizeof(J->Name));
  // The name is not cut to fit: 5 characters need a BufSize of 6, and with less Buf stays
  // untouched.
  if (Len >= static_cast<size_t>(BufSize))
    return FAILURE;
  memcpy(Buf, J->Name, Len);
  Buf[Len] = '\0';
  return SUCCESS;
}

