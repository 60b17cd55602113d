// Functions of other subsystems that the simulator calls already, with the least behaviour
// its callers need until their owners land.
#pragma once

#include "kuvo.h"

// VM's attribute AIndex as text into Buf (BufSize bytes; below 1 means 1024), for the
// display modes of DModeBM (may be null). SUCCESS (Buf empty when there is nothing to show);
// FAILURE for a null Buf or VM.
int KVMAToString(const kvm_t *VM, KVMAttrEnum AIndex, char *Buf, int BufSize,
                 const kbitmap_t *DModeBM);
