// Start-up of the scheduler record: the values every field has before the configuration is
// read, the home, configuration, spool, log, checkpoint and tools paths, and the environment
// variables read at start-up. Main thread, before other threads exist.
#pragma once

struct ksched_t;

// Writes every default of the record (see the field comments in kuvo.h). Reads S->M (the
// node table size), S->VarDir, S->Time and S->RsvCounter, which must be set before. Also
// reads the environment variables KUVODISABLEJOBFEASIBILITYCHECK, KUVOPARCLEANUP,
// KUVODISABLETRIGGER, KUVOTRACKSUSPEND and KUVOCKTEST. FAILURE, nothing changed, for a null S.
int KSchedSetDefaults(ksched_t *S);

// Derives identity, home directory and paths, then calls KSchedSetDefaults. The home
// directory comes from KUVOHOMEDIR, else SERVERHOMEDIR, else the SERVERHOMEDIR line of
// S->SysCfgFile (default "/etc/kuvo.cfg"), else S->DefHomeDir (default "/opt/kuvo").
// N.B. sets the process umask to 022 and, for the environment and fall-back cases, changes
// the working directory to the home directory. Always SUCCESS (FAILURE only for a null S).
int KSchedInitialize(ksched_t *S);

// Frees the saved text buffers of the checkpoint state (KCP). At shutdown. Always SUCCESS.
int KGlobalVariablesDestructor();

// The source changeset this build was made from (the repository's head when the build was
// configured; zeros outside a repository). Static text. Any thread.
const char *KSchedChangeset();
