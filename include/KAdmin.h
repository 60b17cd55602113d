// Administrator levels: the ADMINCFG[n] lines that name a level's users and groups, set its
// services and switches, and the rendering of a level's attributes. Main thread.
#pragma once

struct kadmin_t;

// Attribute names of an ADMINCFG line, null-terminated.
enum KAdminAttrEnum {
  kadmaNONE = 0,
  kadmaCancelJobs,  // "CANCELJOBS"
  kadmaEnableProxy, // "ENABLEPROXY"
  kadmaIndex,       // "INDEX"
  kadmaName,        // "NAME"
  kadmaServiceList, // "SERVICES"
  kadmaUserList,    // "USERS"
  kadmaGroupList,   // "GROUPS"
  kadmaLAST
};
extern const char *KAdminAttr[];

// Applies every ADMINCFG[n] line of Buf (KSched.ConfigBuffer when null) to KSched.Admin[n];
// no index means level 1, an index outside 1..5 skips the line. SUCCESS.
int KAdminLoadConfig(const char *Buf);

// Applies one attribute list to level A. FAILURE for a null level or empty value.
int KAdminProcessConfig(kadmin_t *A, const char *Value);

// Appends the users of List (separated by commas or blanks) to level A; each non-peer name is
// found or created as a user whose role becomes the level. FAILURE when the level already has
// 64 users; further names past the 64th are dropped with the limit event.
int KAdminProcessConfigUserList(kadmin_t *A, const char *List);

// Attribute Attr of level A as text in String (1024 bytes). FAILURE for a null level.
int KAdminAToString(const kadmin_t *A, KAdminAttrEnum Attr, char *String);
