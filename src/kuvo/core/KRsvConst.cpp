// Keyword tables of the reservation record: attribute names (the XML, checkpoint and text
// forms use them as attribute names), types, sub-types and flags.
#include "kuvo-const.h"
#include "kuvo.h"

#include <iterator>

// Holds keyword tables in which a name's position is its enum value, so a value indexes its name
// directly and a search that finds a name yields the value. A closing nullptr ends each table, and
// a compile-time check ties its length to its enum. Long and short sub-type names are two tables
// over the same enum.
const char *KRsvAttr[] = {"[NONE]", "AAccount", "ACL", "AGroup", "AllocNodeCount", "AllocNodeList",
    "AllocProcCount", "AllocTaskCount", "AQOS", "AUser", "Charge", "CL", "comment", "creds",
    "ctime", "duration", "endtime", "ExcludeRsv", "expiretime", "flags", "GlobalID", "HostExp",
    "HostExpIsSpecified", "IsActive", "JState", "Label", "LastChargeTime", "MaxJob", "Messages",
    "Name", "NodeSetPolicy", "Owner", "OwnerPreemptQT", "Partition", "Priority", "Profile",
    "RequiredAcctList", "RequiredUserList", "ReqArch", "ReqFeatureList", "ReqFeatureMode",
    "ReqMemory", "ReqNodeCount", "ReqNodeList", "ReqOS", "ReqVC", "Resources", "RsvAccessList",
    "RsvGroup", "RsvParent", "SystemID", "SpecName", "starttime", "StatCBPS", "StatCRPS",
    "StatTBPS", "StatTRPS", "SubType", "SysJobID", "SysJobTemplate", "ReqTaskCount", "ReqTPN",
    "Trigger", "Type", "UIndex", "Variable", "VMList", "VMUsage", nullptr};
// The count includes the closing nullptr. Two names swapped by mistake would still pass, so a new
// entry must go in at the same place as in the enum.
static_assert(std::size(KRsvAttr) == kraLAST + 1);

// The first entry has no brackets, unlike in the other tables here, so a comparison with "[NONE]"
// does not match it.
const char *KRsvType[] = {"NONE", "Job", "User", "Meta", nullptr};
static_assert(std::size(KRsvType) == krtLAST + 1);

// Must run in step with KRsvSSubType: position 2 is "BatchFailure" here and "bf" there.
const char *KRsvSubType[] = {"[NONE]", "Active", "BatchFailure", "Benchmark",
    "EmergencyMaintenance", "GridReservation", "HardwareFailure", "HardwareMaintenance", "Idle",
    "JobReservation", "NetworkFailure", "Other", "OtherFailure", "PersonalReservation", "Site1",
    "Site2", "Site3", "Site4", "Site5", "Site6", "Site7", "Site8", "SoftwareFailure",
    "SoftwareMaintenance", "StandingReservation", "StorageFailure", "UserReservation", "Meta",
    nullptr};
static_assert(std::size(KRsvSubType) == krsubLAST + 1);

// Short sub-type names, accepted where a sub-type is read.
const char *KRsvSSubType[] = {"[NONE]", "active", "bf", "bm", "em", "grid", "hf", "hm", "idle",
    "job", "nf", "other", "of", "personal", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "sf",
    "sm", "standing", "stf", "user", "meta", nullptr};
static_assert(std::size(KRsvSSubType) == krsubLAST + 1);

// Some names begin with another whole name, such as OWNERPREEMPT and OWNERPREEMPTIGNOREMINTIME, so
// a reader has to compare complete words and not prefixes.
const char *KRsvFlags[] = {"[NONE]", "DEADLINE", "BYNAME", "STANDINGRSV", "SINGLEUSE", "STATIC",
    "SYSTEMJOB", "PREEMPTIBLE", "TIMEFLEX", "SPACEFLEX", "IGNIDLEJOBS", "IGNJOBRSV",
    "DEDICATEDRESOURCE", "EXCLUDEALLBUTSB", "EXCLUDEJOBS", "EXCLUDEMYGROUP", "IGNRSV", "IGNSTATE",
    "OWNERPREEMPT", "OWNERPREEMPTIGNOREMINTIME", "OWNEREXCLUSIVEBF", "PARENTLOCK", "PRSV",
    "ADVRES", "REQFULL", "TRIGHASFIRED", "ENDTRIGHASFIRED", "ALLOWPRSV", "ALLOWGRID",
    "ALLOWJOBOVERLAP", "NOACLOVERLAP", "ISCLOSED", "ISGLOBAL", "ISACTIVE", "WASACTIVE",
    "ENFORCENODESET", "PROVISION", "EVACVMS", "SCHEDULEVCRSV", "ADVRSVJOBDESTROY",
    "APPLYPROFRESOURCES", "CHARGE", "NOVMMIGRATIONS", "PLACEHOLDER", "VPC", nullptr};
static_assert(std::size(KRsvFlags) == krfLAST + 1);
