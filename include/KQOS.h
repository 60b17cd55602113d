// The QoS table KQOS (include/kuvo-global.h): lookup and creation by name, QoS sets as bit
// sets by QoS index with their text forms, the scheduler's default QoS order and the test for
// elastic proc-second resets. Main thread; no locks.
#pragma once

#include <string>

#include "kuvo-core.h"

struct kqos_t;

// SUCCESS with *Q when a slot 1..255 holds exactly Name. FAILURE otherwise, with *Q (may be
// null) the first free slot met (null when the table is full). "DEFAULT" (slot 0) is never
// found. A null or empty Name fails with *Q null.
int KQOSFind(const char *Name, kqos_t **Q);

// The QoS Name, found or made in the first free slot. FAILURE, *Q null, for an empty name
// or a full table.
int KQOSAdd(const char *Name, kqos_t **Q);

// Resets Q to the defaults of a fresh QoS named Name. FAILURE for a null record or empty name.
int KQOSInitialize(kqos_t *Q, const char *Name);

// The QoS's configuration line (KCredConfigShow) in *String; empty for a null, free or
// removed slot or a QoS with nothing to show. FAILURE only for a null String.
int KQOSConfigShow(kqos_t *Q, std::string *String);

// Frees what *Q owns; the slot keeps its name. A null argument is SUCCESS.
int KQOSDestroy(kqos_t **Q);

// KQOSDestroy on slots 1..255 (shutdown).
int KQOSFreeTable();

// Frees every slot and empties the table (tests and shutdown).
void KQOSTableReset();

// Parses the QoS list Text ("a,b:c", numeric ranges "1-3" up to 31, markers "&" and "^"
// skipped) into BM (cleared first). In mode kAdd a QoS that does not exist is created when
// there is room; other modes skip it. *First (may be null) gets the first QoS of the list
// found or made. FAILURE only for a null BM.
int KQOSListBMFromString(const char *Text, kbitmap_t *BM, kqos_t **First,
                         KObjectSetModeEnum Mode);

// The names of the QoS in BM (slots 1..255) joined by ",", in Buf (1024 bytes), returned.
char *KQOSBMToString(const kbitmap_t *BM, char *Buf);

// SUCCESS with *Q the first QoS of KSched.QOSDefaultOrder whose bit is set in BM; FAILURE,
// *Q null, otherwise.
int KQOSGetQosOrder(const kbitmap_t *BM, kqos_t **Q);

// TRUE when some QoS's elastic usage of Period (kpDay, kpMonth, kpQuarter, kpYear) was last
// reset in an earlier calendar period than KSched.Time (local time).
kbool_t KQOSPSNeedsReset(KCalPeriodEnum Period);
