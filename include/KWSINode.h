// Nodes reported by a web-services resource manager: the "nodes" and "storage" lists of its
// cluster reply, the field readers that virtual machines share, and node modify and power
// requests. Main thread (cluster query); the two requests run on the thread of the
// resource-manager action and only read the node table.
#pragma once

#include <map>
#include <string>

#include "KWikiNode.h"
#include "kuvo-node.h"

struct kvm_t;
struct krm_t;
class KWSJValue;
namespace Json {
class Value;
}

#define KWS_OSLIST_SIZE 256 // entries of an operating-system list, terminator included

// Applies one node list of a cluster reply (ResourceType knrtCompute for "nodes", knrtStorage
// for "storage") and adds the number of nodes processed to *CountP. FAILURE when an argument is
// missing or JsonObject is no object.
int KWSNodeProcessList(krm_t *RM, const KWSJValue &JsonObject, KNodeResourceTypeEnum ResourceType,
                       int *CountP);

// Loads or updates one node between the manager layer's pre- and post-steps: from NodeObject,
// or, with AList and TmpN, the listed attributes of the range record TmpN. FAILURE only for a
// missing node or manager.
int __KWSNodeProcessSingle(knode_t *Node, krm_t *RM, const KWSJValue &NodeObject, bool IsNew,
                           const KWNodeAttrEnum *AList, const knode_t *TmpN);
// Applies a node object, then the load-time defaults (classes, storage accounting). A field
// error goes to RM's messages as "info corrupt for node ...". FAILURE for missing arguments.
int __KWSNodeLoad(knode_t *Node, const KWSJValue &NodeObject, krm_t *RM);
// Prepares the range record Node (times, file systems, metrics, OS lists) and loads
// NodeObject into it; AList (KWIKI_ALIST_MAX entries, may be null) gets the Wiki keys of the
// attributes the object set, ended by kwnaLAST.
int KWSNodeTempLoad(knode_t *Node, const KWSJValue &NodeObject, krm_t *RM,
                    KWNodeAttrEnum *AList = nullptr);
// The field loop over a node object. FAILURE at the first invalid member, with its message in
// ErrorMessage (may be null, 1024 bytes, cleared first); the members before it stay applied.
int __KWSNodeUpdate(const KWSJValue &NodeObject, knode_t *Node, krm_t *RM, char *ErrorMessage);
// Reports member FieldIndex (KWSNodeField) of Node, with the nested name Secondary (may be
// null), as invalid: logged and written to ErrorMessage (may be null). Always FAILURE.
int __KWSNodeError(const knode_t *Node, int FieldIndex, const char *Secondary, char *ErrorMessage);
// Applies a reported state text ("Running", "Idle:busy", ...) as RM's state of the node, or
// as its State without RM. An administrator-set state wins.
void KWSNodeSetState(knode_t *Node, krm_t *RM, const char *Value);
// Readers of "aclRules", "metrics", "resources" and "attributes".
int __KWSNodeSetAclRules(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage);
int __KWSNodeSetMetrics(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage);
int KWSNodeSetResources(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage);
int __KWSNodeUpdateVarAttr(knode_t *Node, const KWSJValue &JsonObject, char *ErrorMessage);
// Rewrites the OS list *OSList (made with 256 zeroed entries when null) from the strings of
// JsonArray, at most 255; with IsVMOSList the names also become VM images of the scheduler.
// FAILURE for a null OSList, a JsonArray that is no array, or no memory.
int KWSSetOSList(knode_t *Node, knodea_s **OSList, const KWSJValue &JsonArray, bool IsVMOSList);
// Stores every member of JsonObject as a variable (a non-string or empty value stores "").
// Name names the owner in traces. true when every member was stored.
bool KWSSetVariables(std::map<std::string, std::string> *Variables, const char *Name,
                     const KWSJValue &JsonObject);
// Sets the string elements of JsonArray as features the manager reports.
void __KWSNodeProcessRMFeatureJson(knode_t *Node, const KWSJValue &JsonArray);

// TRUE when Name may name a node or VM taken from a server reply: a valid object name that
// is also safe as a file name and holds no list separator (",", ":").
bool KWSNameIsValid(const char *Name);

// -- node actions

// Body of a node-modify request (see KWSNodeModify). FAILURE, Body untouched, when a name of
// the list is not a known node.
int KWSNodeModifyBody(const knode_t *Node, const kvm_t *VM, const char *NodeListString,
                      KNodeAttrEnum AttributeIndex, const char *AttrValue,
                      KObjectSetModeEnum Mode, Json::Value *Body);
// Body of a node-power request: the names of NL's nodes and the state's keyword.
void KWSNodePowerBody(const knl_t *NL, KPowerStateEnum PowerState, Json::Value *Body);
// true when Response parses as JSON holding "success": true (the boolean).
bool KWSResponseIsSuccess(const std::string &Response);

// Asks RM to set attribute AttributeIndex of Node (or of the comma-separated NodeListString)
// to AttrValue (text) in Mode; VM (may be null) names the VM concerned. ErrorMessage (1024
// bytes) and StatusCode may be null; they carry what the exchange reports. The node records
// are not changed: the next cluster query reports the result. Fits the ResourceModify slot.
int KWSNodeModify(knode_t *Node, kvm_t *VM, const char *NodeListString, krm_t *RM,
                  KNodeAttrEnum AttributeIndex, void *AttrValue, KObjectSetModeEnum Mode,
                  char *ErrorMessage, KStatusCodeEnum *StatusCode);
// Asks RM to switch the nodes of NL to PowerState. *Response (may be null) gets the server's
// answer, or the exchange's error when no answer came. SUCCESS only for "success": true.
int KWSNodePower(krm_t *RM, knl_t *NL, KPowerStateEnum PowerState, std::string *Response);
