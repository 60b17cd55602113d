// awaiting
#pragma once
// Ordinary actions run from 1 to 3; kactLAST is 4.
enum KSchedActionEnum { kactNONE = 0, kactAdminEvent, kactJobFB, kactMail, kactLAST };
int KSysRegEvent(const char *Message, int AType, int Prio);
