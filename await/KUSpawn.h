// awaiting
#pragma once
#include "kuvo.h"
// IFileName, OBuf and EBuf are double pointers, so the call can hand back buffers; PID and SC can
// return integers the same way.
int KUSpawnChild(const char *SExec, const char *Name, const char *Args, const char *Prefix,
                 int UID, int GID, const char *CWD, const char *Env, int *EnvPipe,
                 const char *Limits, const char *IBuf, char **IFileName, char **OBuf,
                 char **EBuf, int *PID, int *SC, long TimeLimit, long BlockTime, void *O,
                 KXMLOTypeEnum OType, kbool_t CheckEnv, kbool_t IgnoreDefaultEnv, char *EMsg);
