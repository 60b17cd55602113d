// The document writers of the object export as the lower libraries reach them. The writers
// belong to the export library (include/KDoc.h), which registers them here once at start-up
// (KDocRegister), so the event writer, the node and job libraries and queries build job,
// reservation and trigger documents without linking upward. Unregistered, every call fails
// and writes nothing. Main thread only, like the model the writers read.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kjob_t;
struct knode_t;
struct krsv_t;
struct ktrig_t;
struct kvm_t;

namespace Json {
class Value;
}
class KWSJValue; // include/KWSJsonRead.h

struct kdocdir_t {
  int (*JobToBSON)(const kjob_t *J, std::string *BPtr, Json::Value &V,
                   unsigned char HumanReadableDates);                     // KJobTransitionToBSON
  int (*JobExport)(const kjob_t *J, std::string *BPtr, unsigned char SendToPellune); // KJobExportToEventsFile
  int (*RsvToBSON)(const krsv_t *R, std::string *BPtr, Json::Value &V); // KRsvToBSON
  int (*TrigToBSON)(const ktrig_t *T, std::string *BPtr, Json::Value &V); // KTrigToBSON
  void (*JobForceToPellune)(kjob_t *J);   // KJobForceToPellune
  int (*RsvToPellune)(const krsv_t *R);   // KRsvTransitionToPellune
  int (*JobToDocs)(const kjob_t *J, std::string *BPtr, std::string *JPtr,
                   unsigned char HumanReadableDates);                     // KJobTransitionToDocs
  int (*NodeToBSON)(const knode_t *N, std::string *BPtr, Json::Value &V); // KNodeTransitionToBSON
  bool (*VMToBSON)(const kvm_t *VM, std::string *BPtr);                  // KVMTransitionToBSON
  int (*JobFromJSON)(kjob_t *J, const Json::Value &V, int *TaskList, unsigned char Strict,
                     char *EMsg);                                         // KJobFromJSON
  int (*JobFromTree)(kjob_t *J, const KWSJValue &V, int *TaskList, unsigned char Strict,
                     char *EMsg); // KJobFromJSON over the web-services reader's tree
};

// Registers the functions of D (copied; null D or null members make those calls fail).
// Registering also brings in the JSON-library code of KDocDirObjectJSON and KDocDirNodeBSON,
// so a program that registers nothing (the client programs) neither links nor loads it.
void KDocDirRegister(const kdocdir_t *D);

// The compact one-line JSON text (no line end) of the document of a node, reservation or
// trigger (OType kxoNode, kxoRsv, kxoTrig), as KJsonToString makes it of the registered
// writer's value. FAILURE for another type, when unregistered or when the writer fails.
int KDocDirObjectJSON(const void *O, KXMLOTypeEnum OType, std::string &Text);
// The node document's BSON bytes into *BPtr (KDocDirNodeToBSON without the JSON value);
// FAILURE when unregistered.
int KDocDirNodeBSON(const knode_t *N, std::string *BPtr);

int KDocDirJobToBSON(const kjob_t *J, std::string *BPtr, Json::Value &V,
                     unsigned char HumanReadableDates);
// The job document's BSON bytes and compact JSON text (no line end); either may be null.
int KDocDirJobToDocs(const kjob_t *J, std::string *BPtr, std::string *JPtr,
                     unsigned char HumanReadableDates);
int KDocDirJobExport(const kjob_t *J, std::string *BPtr, unsigned char SendToPellune);
// The node document (KNodeTransitionToBSON, include/KDoc.h): JSON into V, BSON bytes into
// *BPtr when given.
int KDocDirNodeToBSON(const knode_t *N, std::string *BPtr, Json::Value &V);
// The virtual machine's stored document (KVMTransitionToBSON); false when unregistered.
bool KDocDirVMToBSON(const kvm_t *VM, std::string *BPtr);
int KDocDirRsvToBSON(const krsv_t *R, std::string *BPtr, Json::Value &V);
int KDocDirTrigToBSON(const ktrig_t *T, std::string *BPtr, Json::Value &V);
// The analytics feed (KJobForceToPellune, KRsvTransitionToPellune: include/KDoc.h).
// Unregistered: nothing is sent, the job's send flag stays; the reservation gives FAILURE.
void KDocDirJobForceToPellune(kjob_t *J);
int KDocDirRsvToPellune(const krsv_t *R);
// The job JSON reader (KJobFromJSON, include/KDoc.h). Unregistered: FAILURE, J untouched,
// "job JSON reader not available" in EMsg (may be null, 1024 bytes).
int KDocDirJobFromJSON(kjob_t *J, const Json::Value &V, int *TaskList, unsigned char Strict,
                       char *EMsg);
// The same reader over a value of the web-services reader's tree (include/KWSJsonRead.h),
// without making the JSON library's value of it. Unregistered: as KDocDirJobFromJSON.
int KDocDirJobFromTree(kjob_t *J, const KWSJValue &V, int *TaskList, unsigned char Strict,
                       char *EMsg);
