// List keepers on the scheduler record KSched: administrator role members, the test-mode
// journal of resource-manager commands, the sorted configured node memory sizes and the
// growable list of virtual host addresses. Main thread.
#pragma once

#include "kuvo-acl.h"
#include "kuvo-sched.h"

// Adds user Name to administrator role Role (kcalAdmin1 to kcalAdmin5). SUCCESS when the name
// is in the role's list afterwards (also when it was there already); FAILURE for a null or
// empty name, the bare name "PEER:", a role outside 1 to 5, or a full list (64 names).
int KSchedAddAdmin(const char *Name, KRoleEnum Role);

// Sets in Levels (emptied first) the administrator levels 1 to 4 whose lists name the
// requestor Auth: "user" (anything after a further ":" ignored) or "PEER:name". "ALL" names
// everyone; entries "PEER:x" name only peers ("PEER:ALL" every peer), other entries only
// users. Names are compared whole, ignoring case. FAILURE for a null, empty or nameless
// requestor.
int KSchedAdminLevels(const char *Auth, kbitmap_t *Levels);

// Writes the journal line of resource-manager operation Action on the object named OName
// into Line (KMAX_LINE bytes; emptied first). Msg (may be null or empty) gives details;
// NodeList is the task list of a job start (may be null). FAILURE, Line empty, for the
// operations that are not journalled or a null OName or Line.
int KSchedTestOpToString(KRMFuncEnum Action, const char *OName, const char *Msg,
                         const char *NodeList, char *Line);

// In test mode, records instead of performing Action on O (a kjob_t, or a knode_t for
// krmNodeModify): appends its journal line to KSched.TestModeBuffer, allocated on first use
// (KMAX_TESTBUFFER bytes); lines that do not fit the room left are cut. FAILURE for a null O
// or when the journal cannot be allocated; SUCCESS otherwise (nothing appended for the
// operations that are not journalled).
int KSchedAddTestOp(KRMFuncEnum Action, void *O, const char *Msg);

// Inserts MemMB into KSched.CfgMem (ascending, distinct, ended by -1, at most 1024 values; a
// value above all of a full list is dropped) and raises KSched.MaxCfgMem. Always SUCCESS.
int KSchedAddCfgMem(int MemMB);

// Records node N's configured memory with KSchedAddCfgMem. Once per node after its first load.
// Always SUCCESS.
int KSchedUpdateCfgRes(const knode_t *N);

// Puts the pair (HName, Address) into the first free entry of *List (ListSize entries),
// allocating 25 zeroed entries when *List is null and growing by 25 when every entry is taken;
// *List and *ListSize are updated. FAILURE for a null argument or when memory runs out (the
// list is then unchanged).
int KSchedAddToAddressList(const char *HName, const char *Address, kvaddress_t **List,
                           int *ListSize);
