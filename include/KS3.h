// The SSS request vocabulary: helpers that add and read the parts of a request (object,
// Where, Set, Get and Option children) and the Status element of a response, with its
// three-digit codes (KSFC, include/kuvo.h) and the mapping from KStatusCodeEnum.
//
// A request is a "Request" element with an "action" attribute (KS3Action) and optional
// "args", "flags" and "option" attributes, then one "Object" child whose text is the object
// type, then any number of Where, Set, Get and Option children whose "name" attribute names
// the attribute or option and whose text is the value. A response holds a "Status" element
// (children Value, Code, Message) and, where objects are returned, a "Data" element.
//
// All helpers return SUCCESS or FAILURE; names and values are copied, never kept. On
// FAILURE outputs are cleared and nothing stays allocated.
#pragma once

#include <string>

#include "kuvo-base.h"

struct kxml_t;

// -- adding request parts (each out-element, when given, is cleared first; the element it
//    receives is borrowed, owned by the parent)

// Appends <Where name="Name">Value</Where>. FAILURE when Parent, Name or Value is null.
int KS3AddWhere(kxml_t *Parent, const char *Name, const char *Value, kxml_t **CEP);

// Appends <Option name="Name">Value</Option>. FAILURE when Parent, Name or Value is null.
int KS3AddOption(kxml_t *Parent, const char *Name, const char *Value, kxml_t **CEP);

// Appends <EName name="Name">Value</EName>. FAILURE when any of the four is null.
int KS3AddChild(kxml_t *Parent, const char *EName, const char *Name, const char *Value,
                kxml_t **CEP);

// Creates <Set name="Name">Value</Set> (no text for an empty Value) and appends it to Parent;
// with no Parent the element is returned detached, owned by the caller. FAILURE when Name is
// null or neither Parent nor CEP is given.
int KS3AddSet(kxml_t *Parent, const char *Name, const char *Value, kxml_t **CEP);

// Appends <Get name="Name"/>. FAILURE when Parent or Name is null.
int KS3AddGet(kxml_t *Parent, const char *Name, kxml_t **CEP);

// Appends <Object>ObjName</Object>. FAILURE when either is null.
int KS3SetObject(kxml_t *Parent, const char *ObjName);

// -- reading request parts: each finds the next child of its name (exact case) after the
//    token (start at -1), copies its "name" attribute and text into the buffers (both
//    emptied first; either may be null) and returns the child through CEP (may be null).
//    FAILURE when RE is null or no further child exists; the token is then unchanged.

int KS3GetWhere(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
                char *Value, int ValueSize);
int KS3GetOption(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
                 char *Value, int ValueSize);
int KS3GetSet(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
              char *Value, int ValueSize);

// As KS3GetSet with the value in a growable string (emptied first; empty without text).
int KS3GetSetKString(const kxml_t *RE, kxml_t **CEP, int *CTok, char *Name, int NameSize,
                     std::string &Value);

// Copies the text of RE's Object child (name compared ignoring case) into ObjName (a 64-byte
// buffer, may be null). FAILURE when the child is missing or has no text (ObjName empty).
int KS3GetObject(const kxml_t *RE, char *ObjName);

// -- status

// Creates <Status><Value>Value</Value><Code>ddd</Code>[<Message>Msg</Message>]</Status>, the
// code printed with three digits after taking it modulo 1000; appends it to Parent when
// given and returns it through SEP when given (owned by the caller when there is no
// Parent). FAILURE when Value is null or empty, or neither Parent nor SEP is given.
int KS3SetStatus(kxml_t *Parent, kxml_t **SEP, const char *Value, int Code, const char *Msg);

// Reads the Status child (name compared ignoring case) of response E: the code into *SC,
// the message into EMsg (1024 bytes); both may be null. SUCCESS when the status is complete,
// its value is not "failure" (in any case) and its code is not an error code (200 or above).
// A missing element gives code 900; a missing Status or Code gives 300 and FAILURE; a
// missing Value gives FAILURE.
int KS3CheckStatus(const kxml_t *E, int *SC, char *EMsg);

// Stores in *Target the SSS code for a general status code: kscBadParam 720, kscNoAuth 724,
// kscSysFailure 700, kscBadRequest 740, any other 999. FAILURE only for a null Target.
int KSCToKSC(KStatusCodeEnum SC, long *Target);

// The name of an SSS status decade (code / 10), "Unknown Failure" when the decade has none
// or lies outside 1 to 99.
const char *KS3DecadeName(int Decade);
