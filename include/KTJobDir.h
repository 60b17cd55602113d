// The job-template table as the lower libraries reach it. The templates belong to the job
// library (include/KJobTemplate.h, KJobTemplateMatch.h, KJobTemplateXML.h), which registers
// its functions here at start-up (KTJobRegister, called by KJobRegister), so the scheduler
// defaults, the configuration load, reconfiguration and the checkpoint find, load and save
// templates without linking upward. Until then there are no templates: lookups and creation
// fail, loads do nothing and succeed. Main thread only, like the table.
#pragma once

#include <string>

struct kjob_t;

// The job library's template functions; see the headers named above for each.
struct ktjobdir_t {
  int (*Add)(const char *Name, kjob_t **TJP);                     // KTJobAdd
  int (*LoadConfig)(char *TName, char *Buf, char *EMsg);          // KTJobLoadConfig
  int (*MatchLoadConfig)(char *Buf);                              // KTJobMatchLoadConfig
  int (*LoadCP)(kjob_t *TJ, const char *Line);                    // KTJobLoadCP
  int (*StoreCP)(kjob_t *TJ, std::string &Out);                   // KTJobStoreCP
  kjob_t *(*Get)(int Index);                                      // KTJobGet
};

// Registers the functions of D (copied; null D or members: unregistered). Start-up, tests.
void KTJobDirSet(const ktjobdir_t *D);

// Unregistered: *TJP (when TJP is given) null and FAILURE.
int KTJobDirAdd(const char *Name, kjob_t **TJP);
// Unregistered: SUCCESS, nothing loaded (EMsg, when given, emptied).
int KTJobDirLoadConfig(char *TName, char *Buf, char *EMsg);
// Unregistered: SUCCESS, nothing loaded.
int KTJobDirMatchLoadConfig(char *Buf);
// Unregistered: FAILURE, TJ untouched.
int KTJobDirLoadCP(kjob_t *TJ, const char *Line);
// Unregistered: FAILURE, Out emptied.
int KTJobDirStoreCP(kjob_t *TJ, std::string &Out);
// The template in slot Index of the table (borrowed; valid until shutdown); null past the
// last one, for a negative Index, or unregistered.
kjob_t *KTJobDirGet(int Index);
