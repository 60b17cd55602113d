// Credential functions and tables that the object services and partitions use before the
// credential subsystem exists, with the least behaviour their callers need.
#include "KCredPending.h"

#include <cstring>

#include "KMB.h"
#include "kuvo-global.h"

kqos_t KQOS[KMAX_QOS];

void KQOSTableReset()
{
  for (kqos_t &Q : KQOS) {
    KMBFree(&Q.MB, TRUE);
    Q = kqos_t{};
  }
}

const char *KCredAttr[] = {
  "[NONE]", "CDEF", "COMMENT", "EMAILADDRESS", "FLAGS", "FSCAP", "FSTARGET", "GLOBALFSTARGET",
  "GLOBALFSUSAGE", "HOLD", "PRIORITY", "MAXGRES", "MAXJOB", "MAXARRAYJOB", "MAXNODE", "MAXPE",
  "MAXPROC", "MAXPS", "MAXWC", "MAXMEM", "MAXIGRES", "MAXIJOB", "MAXIARRAYJOB", "MAXINODE",
  "MAXIPE", "MAXIPROC", "MAXIPS", "MAXIWC", "MAXIMEM", "OMAXJOB", "OMAXNODE", "OMAXPE",
  "OMAXPROC", "OMAXPS", "OMAXWC", "OMAXMEM", "OMAXIJOB", "OMAXINODE", "OMAXIPE", "OMAXIPROC",
  "OMAXIPS", "OMAXIWC", "OMAXIMEM", "OMAXJNODE", "OMAXJPE", "OMAXJPROC", "OMAXJPS", "OMAXJWC",
  "OMAXJMEM", "REQRID", "RMAXDURATION", "RMAXPROC", "RMAXPS", "RMAXCOUNT", "RMAXTOTALDURATION",
  "RMAXTOTALPROC", "RMAXTOTALPS", "PDEF", "PLIST", "QDEF", "QLIST", "ROLE", "ALIST", "ADEF",
  "JOBFLAGS", "MAXJOBPERUSER", "MAXJOBPERGROUP", "MAXNODEPERUSER", "MAXPROCPERUSER",
  "MAXPROCPERNODEPERQUEUE", "OVERRUN", "ID", "INDEX", "DEFAULT.TPN", "DEFAULT.WCLIMIT",
  "MIN.WCLIMIT", "MAX.WCLIMIT", "MAXPROCPERNODE", "MIN.NODE", "MAX.NODE", "MAX.PROC",
  "MEMBERULIST", "NOSUBMIT", "CSPECIFIC", "ENABLEPROFILING", "FSWEIGHT", "MANAGERS", "TRIGGER",
  "MESSAGE", "ISDELETED", "MAX.ARRAYSUBJOBS", "MAXSUBMITJOBS", "MAXNODESPERJOB", "VARIABLE",
  "RSVCREATIONCOST", "MAXGMETRIC", nullptr};

static_assert(kcaMessages == 88, "KCredAttr names MESSAGE at kcaMessages");

// The class attribute names are still to come; no class attribute is known yet.
const char *KClassAttr[] = {"[NONE]", nullptr};

// The user, group and account tables are still to come; no such credential exists yet.
int KGroupFind(const char *, kgcred_t **OP)
{
  if (OP != nullptr)
    *OP = nullptr;
  return FAILURE;
}

// The user, group and account tables are still to come; no such credential exists yet.
int KAcctFind(const char *, kgcred_t **OP)
{
  if (OP != nullptr)
    *OP = nullptr;
  return FAILURE;
}

// The class table is still to come; no class exists yet.
int KClassFind(const char *, kclass_t **OP)
{
  if (OP != nullptr)
    *OP = nullptr;
  return FAILURE;
}

// Name rules and reserved slots are still to come; named slots 1 and up are searched.
int KQOSFind(const char *Name, kqos_t **OP)
{
  if (OP != nullptr)
    *OP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  for (int I = 1; I < KMAX_QOS; I++) {
    if (KQOS[I].Name[0] == '\0')
      break;
    if (KQOS[I].Name[0] == '\1' || strcmp(KQOS[I].Name, Name) != 0)
      continue;
    if (OP != nullptr)
      *OP = &KQOS[I];
    return SUCCESS;
  }
  return FAILURE;
}

// Creating groups is still to come; nothing is created.
int KGroupAdd(const char *Name, kgcred_t **OP)
{
  return KGroupFind(Name, OP);
}

// Creating accounts is still to come; nothing is created.
int KAcctAdd(const char *Name, kgcred_t **OP)
{
  return KAcctFind(Name, OP);
}

// Creating classes is still to come; nothing is created.
int KClassAdd(const char *Name, kclass_t **OP)
{
  return KClassFind(Name, OP);
}

// The other credential attributes are still to come; messages are added to the list.
int KCredSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *, void *Value,
                 const char *, KDataFormatEnum Format, KObjectSetModeEnum)
{
  if (O == nullptr || Value == nullptr || Attr != kcaMessages || Format != kdfString)
    return FAILURE;
  kmb_t **MBP = nullptr;
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct:
    MBP = &static_cast<kgcred_t *>(O)->MB;
    break;
  case kxoClass:
    MBP = &static_cast<kclass_t *>(O)->MB;
    break;
  case kxoQOS:
    MBP = &static_cast<kqos_t *>(O)->MB;
    break;
  default:
    return FAILURE;
  }
  return KMBAdd(MBP, static_cast<const char *>(Value), nullptr, kmbtOther, 0, 0, nullptr);
}

// Class attributes are still to come; none is handled.
int KClassSetAttr(kclass_t *, kpar_t *, KClassAttrEnum, void **, KDataFormatEnum,
                  KObjectSetModeEnum)
{
  return FAILURE;
}

int KQOSAdd(const char *QName, kqos_t **QP)
{
  // Creating QoS records comes with the credentials; until then only existing ones are found.
  return KQOSFind(QName, QP);
}

int KUserAdd(const char * /* UName */, kgcred_t **UP)
{
  // The user table comes with the credentials; until then no user can be created.
  if (UP != nullptr)
    *UP = nullptr;
  return FAILURE;
}
