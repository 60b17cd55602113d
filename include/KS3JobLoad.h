// The SSS job document reader: one element applied to a job (__KS3JobSetAttr), a document
// loaded into a new internal-queue job (KS3JobLoad) or a job specification
// (KS3JobFromXML), and the document's job variables (KS3ParseJobVariables). Vocabulary:
// include/KS3JobXML.h. Every change goes through the owners' setters; on FAILURE what was
// applied before stays on the job, which the caller destroys. Main thread only.
//
// N.B. Identity: the reader never takes an owner from a document over one the caller has
// already put on the record. A submission from a client therefore sets J->Owner to the
// authenticated requestor before loading; a peer's document, loaded into a record without
// owner, keeps its "Owner". Whether the loaded user may be used by that owner (the user
// must be the owner unless the owner is a level-1 administrator or may act for the user as
// proxy; a requestor without a user record gets no exemption) is the submission's check,
// made after the load (KS3JobSubmit), not the reader's.
#pragma once

#include "kuvo.h"

// Functions of the requirement and resource-manager libraries the reader needs, which those
// libraries register at start-up (KReqRegister, KRMRegister).
struct ks3jobreqfns_t {
  int (*ReqSetAttr)(kjob_t *J, kreq_t *RQ, KReqAttrEnum AIndex, void **Value,
                    KDataFormatEnum Format, KObjectSetModeEnum Mode);  // KReqSetAttr
  int (*ReqAttrFromXML)(kjob_t *J, kreq_t *RQ, const kxml_t *E, char *EMsg); // KReqAttrFromXML
  int (*ReqPreLoad)(kreq_t *RQ, krm_t *R);                           // KRMReqPreLoad
};
// Registers the non-null members of F (the others stay as they were). Start-up, tests.
// Unregistered: requirement attributes cannot be set (FAILURE with the attribute's
// message), WorkloadProximityRules fails, and a requirement is prepared for loading with
// one processor per task, no memory, disk or swap, an empty node list, ">=" comparisons and
// the manager's index.
void KS3JobSetReqFns(const ks3jobreqfns_t *F);
void KS3JobResetReqFns(); // back to unregistered (tests)

// Applies element E named AName with text AVal (may be null) to J: a job attribute, a
// requirement attribute (on RQ, or every requirement of J when RQ is null) or a container
// whose children are applied in turn. IsUtilized: 1 resources used, 0 requested, 2 neither
// (top level); IsConsumable: 0 a node property, else a per-task consumable. Unsupported
// names fail only when StrictCheck is TRUE. EMsg (may be null; 1024 bytes) is emptied and
// says why on FAILURE.
int __KS3JobSetAttr(kjob_t *J, kreq_t *RQ, const char *AName, const char *AVal,
                    unsigned char IsUtilized, unsigned char IsConsumable, kbool_t StrictCheck,
                    const kxml_t *E, char *EMsg);

// Fills *JP (created by the caller) from job element JE for resource manager R: attributes,
// requirements, task counts, credentials, QoS. TaskList (may be null) is set to an empty
// list (-1 first). JobID (may be null) is the id the job is loaded under; without one R
// must be a local queue. A JobID that could not name a spool file is refused ("invalid job
// id"). SUCCESS, or FAILURE with EMsg (1024 bytes; may be null).
int KS3JobLoad(const char *JobID, const kxml_t *JE, kjob_t **JP, int *TaskList, krm_t *R,
               char *EMsg);

// As KS3JobLoad for a job specification: no resource manager, no task list, no account rule
// and no site hook; one requirement per "TaskGroup".
int KS3JobFromXML(const kxml_t *E, kjob_t **JP, char *EMsg);

// Adds every child of the "Variables" element E that has a "name" attribute to J's variable
// table: the child's text as value (none when empty), flags from its "flags" attribute
// ("export", "incr"). FAILURE for a null J or E or another element name.
int KS3ParseJobVariables(kjob_t *J, const kxml_t *E);
