// Job templates: the template table KTJob, JOBCFG lines and their attributes, the
// template-extension attributes and the job flag-list parser. A template is a kjob_t that
// never runs (kjifIsTemplate) and always has template extensions. Main thread only, except
// KJobFlagsFromString (see there).
#pragma once

#include "kuvo-container.h"
#include "kuvo-jobenum.h"

struct krm_t;
struct kreq_t;

// The template table: kjob_t pointers, owned (KTJobFreeAll frees them), in creation order.
// Entries are never removed while the server runs.
extern karray_t KTJob;

// *TJP becomes the template named Name (any case), created when missing: a new record is
// marked kjifIsTemplate, gets its template extensions and its TJOB checkpoint record, if
// any. FAILURE (*TJP null when TJP is given) for a null or empty Name or a null TJP, or when
// the record cannot be made. *TJP is borrowed: valid until KTJobFreeAll.
int KTJobAdd(const char *Name, kjob_t **TJP);

// *TJP becomes the template named Name (a leading "^" skipped; any case). FAILURE, *TJP null,
// when there is none. Creates nothing.
int KTJobFind(const char *Name, kjob_t **TJP);

// The template in slot Index, or null past the end or for a negative Index.
kjob_t *KTJobGet(int Index);

// Applies every JOBCFG line of Buf (null: KSched.ConfigBuffer). A non-empty TName does
// nothing. SUCCESS when every line loaded (also when there is none); EMsg (may be null) is
// emptied.
int KTJobLoadConfig(char *TName, char *Buf, char *EMsg);

// One JOBCFG line: template Name (found or created) gets the white-space separated
// attributes of Value. SUCCESS with *TJP (may be null) the template and its MTime the clock.
// FAILURE for a missing Name or Value, or when an attribute failed (the template keeps the
// attributes applied before and after it).
int KTJobProcessConfig(const char *Name, const char *Value, kjob_t **TJP, char *EMsg);

// Applies the ';'- or newline-separated attribute=value tokens of AList to template TJ (R
// plays no part). Every token is processed; FAILURE when one was refused by the Wiki parser
// (EMsg, may be null, says why). A null AList is SUCCESS.
int KTJobLoad(kjob_t *TJ, const char *AList, krm_t *R, char *EMsg);

// Applies one template-extension attribute "name=value" (templatedepend, reqfeatures, gres,
// variables) to J and records it in SetAttrs. FAILURE for null arguments or another name.
int KTJobProcessAttr(kjob_t *J, const char *Text);

// Parses the job flag list String (split at Delim, default ",:") into FlagBM (null: J's
// SpecFlags), cleared first when DoClear is TRUE. RsvID (may be null; KMAX_NAME bytes)
// receives an "ADVRES:name" reservation. FAILURE without String, without a target set, or
// for "CANCELONEXITCODE" not followed by ':' (flags before it stay set). Changes only J, RQ,
// FlagBM and RsvID: safe on a pool thread for records no other thread uses.
int KJobFlagsFromString(kjob_t *J, kreq_t *RQ, kbitmap_t *FlagBM, char *RsvID,
                        const char *Delim, const char *String, kbool_t DoClear);

// Makes template TJ a statistics holder: ExtensionData (with profile statistics and the
// generic-metric load array), unlimited nodes per job, an idle policy, kjifTemplateStat and
// kjifDataOnly. FAILURE for a null TJ or when memory runs out.
int KTJobInitStat(kjob_t *TJ);

// Frees J's ExtensionData with what it owns and clears it. FAILURE when there is none.
int KTJobFreeXD(kjob_t *J);

// Destroys every template except the one KSched.DefaultJ holds when it is named exactly
// "DEFAULT", and empties the table (shutdown, tests).
void KTJobFreeAll();

// The setter of the requirement attributes given as text (CPUCLOCK, PREF), which the
// requirement library registers; until then those two attributes are accepted and ignored.
typedef int (*ktjobreqattrfn_t)(kjob_t *TJ, KJobCfgAttrEnum A, const char *Value);
void KTJobSetReqAttrHandler(ktjobreqattrfn_t Fn);

// Registers the template functions with the lower libraries (include/KTJobDir.h).
void KTJobRegister();
