// The scheduler record's named attributes (KSchedAttrEnum, names KSchedAttr): set, read and
// render one attribute by index. Used by the checkpoint record, start-up paths, diagnostics
// and other subsystems that need one scheduler value. Main thread, except KSchedGetAttr of
// ksaDBHandle, which any thread may call.
#pragma once

#include <string>

#include "kuvo-sched.h"

// Sets attribute AIndex of S from Value. Value points at the text (Format kdfString) unless
// the attribute says otherwise: numbers may also be given as int (kdfInt) or long (kdfLong);
// ksaMessage takes a message record with kdfOther. Counters that only grow (event counter,
// reservation counter, state time) keep their value when given a lower one. Attributes this
// setter does not handle are accepted and ignored.
// A number outside what its field holds (ports 0 to 65535, counters 0 up to their type's
// maximum) is refused and logged, never cut. FAILURE for a null S or Value, a refused number,
// or when a node filter list cannot be allocated.
int KSchedSetAttr(ksched_t *S, KSchedAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode);

// Reads attribute Attr of KSched into Dest. Integer attributes need kdfInt and are written as
// a 64-bit value: Dest must point at 8 bytes (a long or an int64_t). ksaTime needs kdfLong.
// ksaServer and ksaVarDir need kdfString and copy at most DestSize bytes (terminated) into the
// buffer at Dest. ksaDBHandle (any format) stores the calling thread's kdb_t pointer in *Dest.
// FAILURE for a null Dest or a format the attribute does not take (Dest untouched); SUCCESS,
// Dest untouched, for attributes it does not handle.
int KSchedGetAttr(KSchedAttrEnum Attr, KDataFormatEnum Format, void **Dest, int DestSize);

// Writes the text of attribute AIndex of S into Out (emptied first); nothing for attributes it
// does not render or whose value is unset. FAILURE for a null S.
int KSchedAToString(const ksched_t *S, KSchedAttrEnum AIndex, std::string &Out,
                    KFormatModeEnum Format);

// KSched.VarDir.
char *KSchedGetHomeDir();
