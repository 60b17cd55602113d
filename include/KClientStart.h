// Start-up of the client programs: the settings record is filled from the built-in defaults,
// the environment and the configuration file, the message signing is chosen and the long
// options every client program accepts are read. The server never calls these. Not
// reentrant (process-wide settings); main thread only.
//
// Where a step ends the program (usage, "--help", "--version", a bad option value) the
// library does not exit: it fills KCExit (KClientScript.h) and returns FAILURE, and the
// program's main prints KCExit.Text to standard error and exits with KCExit.Status.
#pragma once

#include <string>

#include "kuvo-socket.h"

struct kccfg_t;
struct ksched_t;

#define KC_DEFAULT_SERVER_PORT 42559 // port used when neither option, environment nor file gives one

// The KSUBQUERYINTERVAL parameter (seconds between the polls of "ksub -K"); -1 = not set.
extern long KCSubQueryInterval;

// Paths the start-up reads; "" = the built-in defaults ("/opt/kuvo" and "/etc/kuvo.cfg" come
// from KSched.DefHomeDir and KSched.SysCfgFile). Tests and programs point them elsewhere.
const char *KCHomeDirDefault();
const char *KCSysCfgFile();

// Client start-up: Cfg gets the port (ServerPort, else the default), directories, build
// information; the environment (KUVOLOGLEVEL, KUVOLOGFILE, KUVOHOMEDIR, SERVERHOMEDIR,
// SERVERCONFIGFILE) is read; with S the scheduler record is marked as a client; with
// DoLoadConfig the configuration file is read (its absence gives FAILURE, once the
// environment and the default time-out have been applied), with DoLoadEnv the server is taken
// from the environment; the signing is chosen (KCCheckAuthService). SUCCESS sets
// Cfg->IsInitialized.
int KCInitialize(kccfg_t *Cfg, ksched_t *S, const char *ServerHost, int ServerPort,
                 kbool_t DoLoadEnv, kbool_t DoLoadConfig);

// Reads the configuration file ConfigFile (relative names in Directory; a missing file
// falls back to Directory's "etc/kuvo.cfg", then the system-wide file) into Cfg and KSched.
// FAILURE, with the reason logged, when none of the three can be read.
int KCLoadConfig(kccfg_t *Cfg, const char *Directory, const char *ConfigFile);

// The SCHEDCFG lines of the configuration text Buf (may be null) as a client reads them: the
// scheduler's name (the line's index), the server's host and port (SERVER), the fallback host
// (FBSERVER), the local address of connections (BINDADDRESS), the flags (FLAGS), the server's
// home (HOMEDIR: the directory of its files, the client does not enter it), spool and
// checkpoint directories (SPOOLDIR, CHECKPOINTDIR) and aliases (ALIAS), into KSched. The
// other attributes are the server's and are passed over.
void KCLoadSchedCfg(char *Buf);

// Partition (KCC_HOST_SIZE bytes) from KUVOPARTITION, else "ALL"; Host (KCC_HOST_SIZE bytes)
// and Port from KUVOSERVER ("host:port", "host port") or SERVERHOST and SERVERPORT. A value
// the environment does not give is left as it was. Any argument may be null. SUCCESS.
int KCLoadEnvironment(char *Partition, char *Host, int *Port);

// Chooses the signing of requests: a usable key file (owner-only, secure path) whose key the
// client can read signs with HMAC64 and that key; else MUNGE when the configuration chose
// it; else HMAC64 with the default key. Sets S->UID to the effective user id.
void KCCheckAuthService(ksched_t *S);

// Applies "--loglevel=N" of ArgV before start-up; other words are left alone. A bare "--" or
// "--loglevel" without a value fills KCExit (status 1, "invalid loglevel received\n").
void KCGetCLILogLevel(char **ArgV, int ArgC);

// Reads the long options of every client command ("--name[=value]") into C; they leave the
// vector (*ArgC drops); short options stay for the command. E (may be null) receives the
// version attributes of "--version" with "--xml". FAILURE with KCExit filled when the
// program must end (usage, help, about, version, a bad keyfile); SUCCESS otherwise.
int KCProcessGeneralArgs(KSvcEnum Service, char **ArgV, int *ArgC, kxml_t *E);

// The version line "Version: kuvo client ..." printed by "--version" and "--about".
std::string KCVersionLine();
