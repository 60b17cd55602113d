// The registry through which the lower libraries reach the credential tables.
#include "KCredDir.h"

// Written once at start-up before other threads run, read afterwards.
static kcreddir_t __KCredDir{};

void KCredDirSet(const kcreddir_t *D)
{
  __KCredDir = (D != nullptr) ? *D : kcreddir_t{};
}

// Calls Fn when registered; otherwise clears the out-pointer and fails.
template <typename T>
static int __Call(int (*Fn)(const char *, T **), const char *Name, T **OP)
{
  if (Fn == nullptr) {
    if (OP != nullptr)
      *OP = nullptr;
    return FAILURE;
  }
  return Fn(Name, OP);
}

int KCredDirUserFind(const char *Name, kgcred_t **U) { return __Call(__KCredDir.UserFind, Name, U); }
int KCredDirUserAdd(const char *Name, kgcred_t **U) { return __Call(__KCredDir.UserAdd, Name, U); }
int KCredDirGroupFind(const char *Name, kgcred_t **G) { return __Call(__KCredDir.GroupFind, Name, G); }
int KCredDirGroupAdd(const char *Name, kgcred_t **G) { return __Call(__KCredDir.GroupAdd, Name, G); }
int KCredDirAcctFind(const char *Name, kgcred_t **A) { return __Call(__KCredDir.AcctFind, Name, A); }
int KCredDirAcctAdd(const char *Name, kgcred_t **A) { return __Call(__KCredDir.AcctAdd, Name, A); }
int KCredDirClassFind(const char *Name, kclass_t **C) { return __Call(__KCredDir.ClassFind, Name, C); }
int KCredDirClassAdd(const char *Name, kclass_t **C) { return __Call(__KCredDir.ClassAdd, Name, C); }
int KCredDirQOSFind(const char *Name, kqos_t **Q) { return __Call(__KCredDir.QOSFind, Name, Q); }
int KCredDirQOSAdd(const char *Name, kqos_t **Q) { return __Call(__KCredDir.QOSAdd, Name, Q); }

int KCredDirUserFindOID(const char *Name, long *OID)
{
  if (__KCredDir.UserFindOID == nullptr)
    return FAILURE;
  return __KCredDir.UserFindOID(Name, OID);
}

int KCredDirSetDefaults()
{
  // Without credential tables there are no defaults to make.
  if (__KCredDir.SetDefaults == nullptr)
    return SUCCESS;
  return __KCredDir.SetDefaults();
}

void KCredDirGroupGetFSGroups()
{
  if (__KCredDir.GroupGetFSGroups != nullptr)
    __KCredDir.GroupGetFSGroups();
}

int KCredDirAdminLoadConfig(const char *Buf)
{
  if (__KCredDir.AdminLoadConfig == nullptr)
    return SUCCESS;
  return __KCredDir.AdminLoadConfig(Buf);
}

kbool_t KCredDirQOSPSNeedsReset(KCalPeriodEnum P)
{
  if (__KCredDir.QOSPSNeedsReset == nullptr)
    return FALSE;
  return __KCredDir.QOSPSNeedsReset(P);
}

int KCredDirParAccessNames(KXMLOTypeEnum OType, int PIndex, std::string *Names)
{
  if (__KCredDir.ParAccessNames == nullptr) {
    if (Names != nullptr)
      Names->clear();
    return FAILURE;
  }
  return __KCredDir.ParAccessNames(OType, PIndex, Names);
}

int KCredDirClassListToString(const kbitmap_t *BM, std::string *String, const krm_t *RM)
{
  if (__KCredDir.ClassListToString == nullptr) {
    if (String != nullptr)
      String->clear();
    return FAILURE;
  }
  return __KCredDir.ClassListToString(BM, String, RM);
}
