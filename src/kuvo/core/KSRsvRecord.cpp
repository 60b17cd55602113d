// The standing reservation record's constructor and destructor and its keyword tables.
#include <iterator>

#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Names standing reservation attributes and weekdays by position, and sets up a new ksrsv_t so
// that its day set starts full instead of empty.
const char *KSRsvAttr[] = {
  "[NONE]", "ACCESS", "ACCOUNTLIST", "ACTIONTIME", "CHARGE", "CHARGEACCOUNT", "CHARGEUSER",
  "CLASSLIST", "CLUSTERLIST", "COMMENT", "DAYS", "DEPTH", "DESCRIPTION", "DISABLE",
  "DISABLETIME", "DISABLEDTIMES", "DURATION", "ENABLETIME", "ENDTIME", "FLAGS", "GROUPLIST",
  "HOSTLIST", "IDLETIME", "ISDELETED", "JOBATTRLIST", "JOBPRIORITYACCESS", "JTEMPLATELIST",
  "LOGLEVEL", "MAXJOB", "MAXTIME", "MINMEM", "MMB", "NAME", "NODEFEATURES", "OS", "OWNER",
  "OWNERPREEMPTQT", "PARTITION", "PERIOD", "PRIORITY", "PROCLIMIT", "PROFILE", "PSLIMIT",
  "QOSLIST", "REQUIREDACCTLIST", "REQUIREDUSERLIST", "RESOURCES", "ROLLBACKOFFSET", "RSVGROUP",
  "RSVACCESSLIST", "RSVLIST", "STARTTIME", "STIDLETIME", "STTOTALTIME", "SUBTYPE",
  "SYSJOBTEMPLATE", "TASKCOUNT", "TASKLIMIT", "TIMELIMIT", "TPN", "REQUIREDTPN", "TRIGGER",
  "TYPE", "USERLIST", "VARIABLES", "WENDTIME", "WSTARTTIME", nullptr};
// Holds when the null sits at index ksraLAST. It counts entries only, so two swapped names would
// still compile.
static_assert(std::size(KSRsvAttr) == ksraLAST + 1);

const char *KWeekDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", nullptr};

ksrsv_t::ksrsv_t(const char *SName)
{
  // A null name becomes the empty string, and the size bound keeps a long one inside Name.
  KUStrCpy(Name, (SName != nullptr) ? SName : "", sizeof(Name));
  // Days 0 to 6 are the indexes of KWeekDay, Sunday first.
  for (int D = 0; D < 7; D++)
    Days.Set(D);
  DRes.Procs = -1;
}

ksrsv_t::~ksrsv_t() = default;
