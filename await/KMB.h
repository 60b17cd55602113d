// awaiting: message lists (being built elsewhere)
#pragma once
#include "kuvo.h"
// New types belong before kmbtLAST, which is 5 and bounds the values.
enum KMBTypeEnum { kmbtNONE = 0, kmbtAnnotation, kmbtAMWait, kmbtHold, kmbtOther, kmbtLAST };
struct kmb_t {
  char *Data;
  int Priority;
  long ExpireTime;
  kmb_t *Next;
};
// MBP addresses the list head, so the call can replace it.
int KMBAdd(kmb_t **MBP, const char *Data, const char *Owner, KMBTypeEnum Type, long ExpireTime,
           int Priority, kmb_t **MP);
int KMBPurge(kmb_t **MBP, const char *Data, int MinPriority, long Now);
int KMBFree(kmb_t **MBP, kbool_t FreeAll);
