// Reservation transactions: every offer a resource query makes is kept as a transaction with
// a numeric id (TID); a client later creates reservations by quoting TIDs, and the offer's
// settings are copied into the new reservation. Committing any transaction withdraws every
// offer made before it, except offers held by a placeholder reservation.
//
// The table KTrans has KMAX_TRANS records; slots 0 to KMAX_TRANS_USED - 1 are used, from the
// front: a slot with ID 0 was never used and ends the used part, a slot with ID -1 was freed.
// The next TID is KSched.TransCounter (1 at first); KSched.LastTransCommitted (-1 at first)
// is the highest TID withdrawn by a commit.
//
// Safety: an offer is applied to a reservation only for the user who asked for it (or a
// level-1 administrator), and node names become host expressions with every regular-
// expression character escaped.
//
// Main thread only.
#pragma once

#include <string>

#include "kuvo-node.h"

#define KMAX_TRANS 1034     // records of KTrans
#define KMAX_TRANS_USED 1024 // slots the operations use

// Attributes of a transaction (names: KTransAttr, matched without regard to case).
enum KTransAttrEnum {
  ktransaNONE = 0,
  ktransaACL,              // "ACL": access-control line added to the reservation
  ktransaNodeList,         // "NodeList": node names, each with ":" and a task count, comma-separated
  ktransaDuration,         // "Duration": seconds
  ktransaStartTime,        // "StartTime": epoch seconds
  ktransaFlags,            // "Flags": reservation flags text
  ktransaOpSys,            // "OpSys": requested operating system
  ktransaDRes,             // "DRes": dedicated resources per task
  ktransaRsvProfile,       // "RsvProfile": reservation profile name
  ktransaLabel,            // "Label": reservation label
  ktransaDependentTIDList, // "DependentTIDList": TIDs that fall with this one, comma-separated
  ktransaKShowCmd,         // "KShowCmd": the query that made the offer
  ktransaCost,             // "Cost": cost of the offer
  ktransaVCDescription,    // "VCDescription": kept in memory only
  ktransaVCMaster,         // "VCMaster": kept in memory only
  ktransaVariables,        // "Variables": variables added to the reservation
  ktransaVMUsage,          // "VMUsage": virtual-machine usage policy
  ktransaNodeFeatures,     // "NodeFeatures": required node features
  ktransaName,             // "Name": the TID in decimal
  ktransaRsvID,            // "RsvID": the RsvID field
  ktransaIsValid,          // "IsValid": computed validity, written only
  ktransaLAST
};

extern const char *KTransAttr[]; // by KTransAttrEnum, "[NONE]" first, null-terminated

// One transaction. Copies are not made: records live in KTrans only.
struct ktrans_t {
  int ID;                 // TID; 0 = slot never used, -1 = slot freed
  char *Requestor;        // owned: user who asked for the offer; null = none
  char *Val[ktransaLAST]; // owned attribute values by KTransAttrEnum; null = not set; [0] unused
  knl_t NL;               // the offer's nodes and task counts, from the node-list text
  char *RsvID;            // owned: placeholder reservation group holding the offer; null = none
  unsigned char IsInvalid; // TRUE once the offer was withdrawn
};

extern ktrans_t KTrans[KMAX_TRANS];

// Frees every transaction and zeroes the table (tests start from this default).
void KTransReset();

// Creates a transaction with the next TID from the given texts (null or empty leaves an
// attribute unset) and stores the TID in *TID (may be null). The slot is the first never-used
// or freed one, or one whose transaction is 1,024 or more TIDs old. FAILURE without a node
// list or when every slot holds a more recent transaction; nothing changes then.
int KTransAdd(const char *Requestor, const char *NodeList, const char *Duration,
              const char *StartTime, const char *Flags, const char *OpSys, const char *DRes,
              const char *RsvProfile, const char *Label, const char *VCDescription,
              const char *VCMaster, const char *DependentTIDList, const char *KShowCmd,
              const char *ACLLine, const char *FeatureLine, int *TID);

// Replaces attribute A (1 to 18) of transaction TID with a copy of Value (null or empty
// unsets it). FAILURE for TID not above 0, A outside 1 to 18 or no such transaction.
int KTransSet(int TID, KTransAttrEnum A, const char *Value);

// Finds transaction TID into *TP (may be null; null on FAILURE). With a Requestor, another
// user's transaction is found only when Requestor is a level-1 administrator. FAILURE for
// TID not above 0, no such transaction or a refused requestor.
int KTransFind(int TID, const char *Requestor, ktrans_t **TP);

// TRUE when transaction TID can still be committed: held by an existing placeholder
// reservation (*IsPlaceholder, may be null, then TRUE), or issued after the last commit.
kbool_t KTransIsValid(int TID, kbool_t *IsPlaceholder);

// TRUE when N's name occurs in T's node-list text and N is in T's node list.
kbool_t KTransHasNode(const ktrans_t *T, const knode_t *N);

// Records a commit: every transaction issued so far becomes invalid unless a placeholder
// holds it.
void KTransSetLastCommittedTID();

// Withdraws T and the transactions of its dependent list (not theirs in turn): each is marked
// invalid and loses its RsvID. FAILURE only for a null T.
int KTransInvalidate(ktrans_t *T);

// Marks invalid every other transaction that shares a node with T. FAILURE for a null T.
int KTransInvalidateOthers(const ktrans_t *T);

// Frees every transaction that is no longer valid. SUCCESS.
int KTransCheckStatus();

// Releases T's values and frees its slot (ID -1); nothing for a never-used or freed slot.
int KTransFree(ktrans_t *T);

// Copies the offer of T into R, a reservation being created for Requestor: profile, the
// node list (also as an exact host expression), times, TIMEFLEX, operating system, resources,
// label, ACL, variables and features. FAILURE, R unchanged, for null arguments or when
// Requestor is not T's requestor nor a level-1 administrator; FAILURE also when the node list
// gives R no requested nodes (R may then hold the profile's settings), and, R unchanged, when
// the offered start time or duration is negative or past its field (never cut).
int KTransApplyToRsv(const ktrans_t *T, krsv_t *R, const char *Requestor);

// Appends the text of attribute A of T to Out. SUCCESS.
int KTransAToString(const ktrans_t *T, KTransAttrEnum A, std::string &Out);

// A new "trans" element with T's non-empty attributes into *EP (owned by the caller).
// FAILURE for null arguments or no memory.
int KTransToXML(const ktrans_t *T, kxml_t **EP);

// Applies the attributes of element E to T (the VC attributes and IsValid are ignored, an
// unknown name is logged and skipped). FAILURE for null arguments.
int KTransFromXML(ktrans_t *T, const kxml_t *E);

// Restores a transaction from its checkpoint line "%64s %64s %ld <xml>" into T, or into an
// empty slot when T is null. A record older than KCP.CPExpirationTime is skipped (SUCCESS).
// FAILURE for a null line, a bad header, no slot, no XML or XML that does not parse.
int KTransLoadCP(ktrans_t *T, const char *Line);

// The first empty slot into *TP: never used, or holding a transaction 1,024 or more TIDs old
// (a freed slot, ID -1, therefore only once TransCounter has passed 1,022). FAILURE when none.
int KTransFindEmptySlot(ktrans_t **TP);
