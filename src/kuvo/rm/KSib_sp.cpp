// sibling stand-in
#include "KSib_sp.h"
#include "kuvo.h"
// Both calls report success at once and change nothing.
int KRMUpdate() { return SUCCESS; }
int KRMFinalizeCycle() { return SUCCESS; }
