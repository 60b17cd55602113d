// Credential functions and tables that the object services and partitions use before the
// credential subsystem exists, with the least behaviour their callers need.
#include "KCredPending.h"

#include "KMB.h"
#include "kuvo-global.h"

// The QoS table is stored here, below the partitions that point at its slot 0; the
// credential library owns its contents (KQOSAdd, KQOSTableReset: include/KQOS.h).
constinit kqos_t KQOS[KMAX_QOS]{};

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
