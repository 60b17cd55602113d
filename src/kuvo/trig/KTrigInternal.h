// Shared between the units of the internal trigger actions (KTrigLaunchInternalAction.cpp,
// KTrigNodeAction.cpp): the parsed action text and the user-trigger rule. Private to the
// trigger library.
#pragma once

#include <string>

#include "KLog.h"
#include "kuvo-base.h"

// One internal action text cut into its fields: "type:id:action[:argument]".
struct ktrigintact_t {
  KXMLOTypeEnum OType = kxoNONE;
  std::string TypeWord; // the type field as written
  std::string OID;      // at most 65,535 characters
  std::string Action;   // at most 10,239 characters
  std::string Arg;      // at most 10,239 characters; may be empty
};

// Cuts Text into P. Launcher selects the events the launcher logs (else the parser's). FAILURE
// with the reason in Msg (may be null, 1024 bytes) for a null text, no type, a type that is
// not an object type, no id or no action.
int __KTrigCutAction(const char *Text, ktrigintact_t &P, char *Msg, bool Launcher);

// Copies Text into Msg (may be null, 1024 bytes) and returns FAILURE.
int __KTrigActFail(char *Msg, const char *Text);

// The node branch of the internal actions: "reserve", "evacvms" and "modify" of OS, POWER and
// NODESTATE. *IsComplete is cleared for a pending power change ("on+", "off+").
int __KTrigNodeAction(ktrig_t *T, const char *Text, const ktrigintact_t &P, kbool_t *IsComplete,
                      char *Msg);

// The node names of List (separated by commas, blanks, tabs or newlines) as one anchored
// expression that matches exactly those names ("^(a|b)$", special characters escaped), for
// the node modification that takes an expression.
std::string __KTrigNodeExpr(const std::string &List);

// Publishes catalogued trigger event Tag on the message bus: T's Name, then Text unless it is
// null, then the trigger and its owner (jobs, nodes, reservations and resource managers as
// themselves, credentials, classes and QoS as their address, any other owner as its type's
// name). Nothing happens without a bus.
void __KTrigBusEvent(KMessageEnum Tag, const ktrig_t *T, const char *Text);
