// The system-job record of a job (ksysjob_t in J->System): creation, release, copy, its
// attribute texts and its XML, Wiki and checkjob forms. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

struct kxml_t;

// Record attributes (names: KJobSysAttr).
enum KJobSysAttrEnum {
  kjsaNone = 0,
  kjsaAction, kjsaCFlags, kjsaCompletionPolicy, kjsaDependents, kjsaFAction, kjsaICPVar1,
  kjsaJobType, kjsaRetryCount, kjsaSAction, kjsaSCPVar1, kjsaProxyUser, kjsaVM,
  kjsaVMDestinationNode, kjsaVMSourceNode, kjsaVMToMigrate, kjsaWCLimit,
  kjsaLAST
};
extern const char *KJobSysAttr[]; // by KJobSysAttrEnum, null-terminated

// TRUE for the node states that count as up for system jobs: every state but NONE, None,
// Down and Drained.
bool KSysJobStateIsUp(KNodeStateEnum S);

// Gives J an empty record: a new one when it has none, else its record cleared in place.
// FAILURE for a null J or out of memory.
int KJobCreateSystemData(kjob_t *J);
// Releases J's record and all it owns (its triggers are first detached through the trigger
// layer) and empties J->System. SUCCESS also without a record; FAILURE for a null J.
int KJobFreeSystemStruct(kjob_t *J);
// Copies Src into Dst: strings, lists, flag sets and values; not TList or ModifyRMJob.
// FAILURE only for a null argument.
int KJobSystemCopy(ksysjob_t *Dst, const ksysjob_t *Src);

// The text of attribute A of S into Buf (BufSize bytes, cut when longer): the plain form, or
// with WikiFormat the "name=value" form; empty when the attribute is unset or A is out of
// range. FAILURE only for a null S or Buf.
int KSysJobAToString(const ksysjob_t *S, KJobSysAttrEnum A, char *Buf, int BufSize,
                     bool WikiFormat);
// The "system" element of S into *JSE (owned by the caller). FAILURE for null arguments or
// when the element cannot be made.
int KJobSystemToXML(const ksysjob_t *S, kxml_t **JSE);
// Applies every attribute of JSE to S by name (any case); unknown names and unreadable
// numbers are logged and skipped. FAILURE only for null arguments.
int KJobSystemFromXML(ksysjob_t *S, const kxml_t *JSE);
// The Wiki form of S (named texts each followed by a blank) into String. FAILURE for a null S.
int KSysJobToWikiString(const kjob_t *J, const ksysjob_t *S, std::string &String);
// Appends the checkjob lines of J's record to Buffer. FAILURE when J or its record is missing.
int KJobShowSystemAttrs(const kjob_t *J, int VerboseLevel, std::string &Buffer);

// J's system-job kind; ksjtNONE without a record or for a null J.
KSystemJobTypeEnum KJobGetSystemType(const kjob_t *J);
// *T (cleared first) becomes the generic trigger of system job J: the first trigger of its
// record's list, else the first of the job's own triggers. FAILURE for a null J or T, or when
// neither list holds a trigger.
int KSysJobGetGenericTrigger(const kjob_t *J, ktrig_t **T);
