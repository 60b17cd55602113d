// Node allocation priority functions (knprio_t): the record's life, the parser of the
// function text and its text form. The text is a sum of terms, each an optional signed
// coefficient, "*" and a component keyword of KNPComp; FEATURE, GMETRIC, AGRES, CGRES and
// ARCH take a bracketed name ("2*CPROCS-LOAD+0.50*FEATURE[fast]"). Main thread (the parser
// adds names to the dynamic name tables and messages to KSched.MB). The record's life is in
// the core library (KNPrio.cpp), the parser and text form in the configuration library.
#pragma once

#include <string>

struct knprio_t;

// *PP = a new zeroed record. FAILURE for a null PP or no memory (*PP then null).
int KNPrioAlloc(knprio_t **PP);

// Frees *PP with its arrays and clears the pointer. Always SUCCESS (also for null).
int KNPrioFree(knprio_t **PP);

// Parses Text into *PP, creating the record (with CWIsSet) when *PP is null; an existing
// record is updated in place: terms override what they name and leave the rest. An empty
// Text changes nothing (SUCCESS). A word that names no component is skipped and reported on
// KSched.MB; a bracketed name that is missing or cannot be resolved drops its term. SUCCESS
// when at least one known component was read. FAILURE for a null PP or Text; on FAILURE a
// record created here stays in *PP for the caller to free.
int KProcessNAPrioF(knprio_t **PP, const char *Text);

// Appends one term to Buf: nothing for Value 0; Name for exactly 1; else "%.2f*Name"; a "+"
// goes before a positive term when Buf is not empty; "[SubName]" follows when SubName is
// given. SUCCESS; FAILURE for a null Name or Buf.
int KPrioFItemToKString(const char *Name, double Value, const char *SubName, std::string *Buf);

// Appends the text of P to Buf, terms in KNPComp order with the per-metric, per-resource and
// per-feature terms last, in the form KProcessNAPrioF reads. Pass an empty Buf: the first
// term's sign depends on it. FAILURE for a null P or Buf.
int KPrioFToString(const knprio_t *P, std::string *Buf);
