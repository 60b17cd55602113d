// The fields that users, groups, accounts, classes and QoS records all carry but declare with
// their own record types, gathered by object type for the credential configuration, setter
// and display units. Private to the credential library.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-config.h"
#include "kuvo-stat.h"

// Borrowed pointers into one record; null where the type lacks the field. The boolean
// switches are bool in kgcred_t and unsigned char in kclass_t and kqos_t: exactly one of
// each pair is set.
struct kcredfields_t {
  char *Name = nullptr;           // the record's name
  kfs_t *F = nullptr;             // fairshare record and lists
  kcredl_t *L = nullptr;          // limit set
  kust_t *Stat = nullptr;         // statistics
  unsigned char *DoHold = nullptr; // FALSE, TRUE, 2 = not set
  kmb_t **MB = nullptr;           // message list
  karray_t **TList = nullptr;     // trigger list
  kln_t **Variables = nullptr;    // variables
  kbitmap_t *Flags = nullptr;     // KCredFlagsEnum bits
  long *FSCWeight = nullptr;      // fairshare weight (users, groups, accounts, QoS)
  bool *BProfiling = nullptr, *BNoSubmit = nullptr, *BIsDeleted = nullptr;
  unsigned char *UProfiling = nullptr, *UNoSubmit = nullptr, *UIsDeleted = nullptr;
};

// Fills CF for O of OType (users, groups, accounts, classes, QoS; partitions and kxoSys give
// only Name, F, L and Stat). FALSE, CF empty, for a null O or any other type.
bool KCredGetFields(void *O, KXMLOTypeEnum OType, kcredfields_t *CF);

// TRUE for users, groups and accounts, the kgcred_t types.
inline bool KCredIsGCred(KXMLOTypeEnum OType)
{
  return OType == kxoUser || OType == kxoGroup || OType == kxoAcct;
}

// TRUE for the five credential types that carry holds, messages, triggers and variables.
inline bool KCredIsCred(KXMLOTypeEnum OType)
{
  return KCredIsGCred(OType) || OType == kxoClass || OType == kxoQOS;
}

// Reads and writes one boolean switch of the pair (B, U); a missing pair reads false and
// ignores writes.
inline bool KCredGetSwitch(const bool *B, const unsigned char *U)
{
  return (B != nullptr) ? *B : (U != nullptr && *U != 0);
}
inline void KCredSetSwitch(bool *B, unsigned char *U, bool V)
{
  if (B != nullptr)
    *B = V;
  if (U != nullptr)
    *U = V ? 1 : 0;
}

// The type's default credential (KSched.DefaultU, DefaultG, DefaultA, DefaultC, DefaultQ);
// null for other types or before the defaults exist.
void *KCredGetDefault(KXMLOTypeEnum OType);

// Setters shared by the configuration lines and KCredSetAttr (KCredAttr.cpp). F is O's
// fairshare record. ALIST: Mode kAdd or kDecr adds to the list, others replace it. QLIST:
// kAdd ORs the parsed set in, kDecr removes it, others replace. Both SUCCESS.
int __KCredSetAList(void *O, KXMLOTypeEnum OType, kfs_t *F, const char *V,
                    KObjectSetModeEnum Mode);
int __KCredSetQList(kfs_t *F, const char *V, KObjectSetModeEnum Mode);

// Reads the job flag names of Text (any case; items split at the characters of Delim) into
// Flags, which is not cleared first. "ADVRES:name" also stores name in *ReqRsv (replacing what
// it held) when ReqRsv is given. Names not in KJobFlags are skipped. FAILURE, nothing changed,
// for a null Flags or Text.
int KCredJobFlagsFromString(kbitmap_t *Flags, char **ReqRsv, const char *Delim, const char *Text);

// The names of the job flags set in Flags joined by ","; ADVRES is followed by ":" and ReqRsv
// when ReqRsv is non-empty. Empty for no flag.
std::string KCredJobFlagsToString(const kbitmap_t *Flags, const char *ReqRsv);
