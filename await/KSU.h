// awaiting: sockets
#pragma once
#include "kuvo.h"
enum KSvcEnum { kcsNONE = 0, kcsLAST = 34 };
struct ksocket_t {
  // Starts at -1 because 0 is a valid descriptor number.
  int sd = -1;
  char RemoteHost[KMAX_NAME] = {};
  int RemotePort = 0;
  kxml_t *RDE = nullptr;
};
// SP is a double pointer, so the call can set the caller's pointer.
int KSUCreate(ksocket_t **SP);
int KSUInitialize(ksocket_t *S, const char *RHostName, int RPort, long CTimeout, long ConnCTimeout);
int KSUListen(ksocket_t *S, char *EMsg);
int KSUDisconnect(ksocket_t *S);
int KSUFree(ksocket_t *S);

