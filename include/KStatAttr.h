// Statistics attributes by name: the text of one attribute of a credential record (kust_t,
// kind ksoCred, codes KStatAttrEnum) or a node record (knust_t, kind ksoNode, codes
// KNodeStatTypeEnum), the setter that parses such a text back, and which attributes have a
// value per profile interval. Values are written only when meaningful (mostly above zero),
// so an absent text means zero. Main thread only.
#pragma once

#include <string>

#include "kuvo-core.h"
#include "kuvo-xml.h"
#include "kuvo-stat.h"

// The value 999999999.0 in a generic-metric slot: not set, neither rendered nor stored.
#define KSTAT_GMETRIC_UNSET 999999999.0

// Empties Out and writes the text of attribute AIndex of record S (a kust_t or knust_t by
// Kind). SubIndex selects the generic resource or metric where the attribute has one. A
// profile interval asked for an attribute without a per-interval value gives SUCCESS and
// empty text; so do other kinds. FAILURE for a null S and for credential attributes that
// have no text ("Profile", codes 0 and above 74).
int KStatAToString(const void *S, KStatObjectEnum Kind, int AIndex, int SubIndex, std::string &Out);

// Parses Value into attribute AIndex of S. Whole numbers must fit the field (refused, record
// unchanged, otherwise); Format and Mode are accepted for the callers and not used. FAILURE
// for a null S or Value, a value that does not parse, and credential attributes that are
// only rendered; node attributes without a setter give SUCCESS and change nothing.
int KStatSetAttr(void *S, KStatObjectEnum Kind, int AIndex, const char *Value, int SubIndex,
                 KDataFormatEnum Format, KObjectSetModeEnum Mode);

// TRUE when attribute AIndex of Kind has a value per profile interval.
kbool_t KStatIsProfileAttr(KStatObjectEnum Kind, int AIndex);

// The record's IsProfile for the two kinds; FALSE otherwise or for a null S.
kbool_t KStatIsProfileStat(const void *S, KStatObjectEnum Kind);
