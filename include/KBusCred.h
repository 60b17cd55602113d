// Credential messages for the analytics service: every account, class, group, QoS and user as
// one message each, the body {"<kind>": {...}} (src/kuvo/bus/KBusCred.cpp).
#pragma once

#include <json/value.h>

struct kclass_t;
struct kgcred_t;
struct kqos_t;

// Sends every credential; SUCCESS when the analytics daemon took every message. A failed send
// does not stop the walk. Main thread (it owns the credential tables).
int KSendCredentialsToPellune();

// Each sets the body's single member ("account", "class", "group", "qos", "user").
void __KCredentialAccountToJson(const kgcred_t *A, Json::Value &Body);
void __KCredentialGroupToJson(const kgcred_t *G, Json::Value &Body);
void __KCredentialUserToJson(const kgcred_t *U, Json::Value &Body);
void __KCredentialClassToJson(const kclass_t *C, Json::Value &Body);
void __KCredentialQOSToJson(const kqos_t *Q, Json::Value &Body);
