// Node configuration lines: NODECFG[name] followed by KEY=value, KEY+=value or KEY-=value
// pairs ("DEFAULT" configures the template node, "GLOBAL" the global node), applied key by
// key, and written back for display. Main thread only.
#pragma once

#include <string>

struct knode_t;
struct krm_t;

// Applies every NODECFG value of N's short name, then of its qualified name when that
// differs, from Buf (null: KSched.ConfigBuffer), in file order. The first failing line
// ends the load with FAILURE. FAILURE for a null node, an unnamed node or no text.
int KNodeLoadConfig(knode_t *N, char *Buf);

// Applies one NODECFG value to N. An unknown key is noted on the node and logged and does
// not fail the line; a failing key (PRIORITYF that does not parse, RACK or SLOT refused or
// not a number, OVERCOMMIT without memory, a refused attribute) makes the line return
// FAILURE after all its keys were applied. R is not used. FAILURE for null N or empty Value.
int KNodeProcessConfig(knode_t *N, krm_t *R, char *Value);

// String = one "NODECFG[name] " line per node of the table (only the template node with
// ShowDefault) carrying MAXLOAD, PRIORITYF, PRIORITY, RACK, OVERCOMMIT, VMOCTHRESHOLD and
// SLOT where they have a value; VFlag 1 renders verbosely. SUCCESS.
int KNodeConfigShow(bool ShowDefault, int VFlag, std::string &String);
