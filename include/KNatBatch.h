// The native manager's compiled batch submission (kuvo-native-wait --submit): job.submit --batch
// hands its whole run to it when it is installed beside the programs. The same steps, files,
// checks and report lines as the Perl batch (contrib/native/job.submit and KuvoNativeBatch.pm):
// per job its directory (0711), the script copy read with the user's rights and given to the
// user (0500), the environment (0600) and the record by rename, then a line in the change log;
// per job a line "<id> submitted" or "<id> failed ERROR: <reason>". The two change together.
#pragma once

#include <string>

// The whole batch: Input is what job.submit --batch reads on its standard input (per job the
// number of attribute words, the words, the number of environment entries and the entries, each
// ending in a NUL byte), ToolsDir the directory of the programs (settings in its native.conf, the
// state directory by default beside it). Each job's line goes to Out as its job is done; a list
// that ends early gets "ERROR: malformed job list" on Err. The exit status of the run.
int KNatSubmitBatch(const std::string &ToolsDir, const std::string &Input, int Out, int Err);

// The batch form of job.start (job.start <id> <hosts> <user> ... with more than one job):
// each job checked and its start claimed under its directory's lock, the claimed jobs handed to
// the compiled waiter beside the programs (ToolsDir/kuvo-native-wait) up to
// KUVO_NATIVE_WAITERJOBS at a time, then once their process groups are recorded a line per job
// on Out, in the order given: "<id> started" or "<id> failed <reason>". Words are the
// job.start words (NWords of them). The exit status of the run.
int KNatStartBatch(const std::string &ToolsDir, int NWords, const char *const *Words, int Out, int Err);
