// Client settings: the record kccfg_t that every request sent through the client library
// carries, the process-wide record C, and the CLIENTCFG lines that fill part of it. Inside
// the server C stays at its zeroed start state (unless a test fills it); the job-script
// directive parser and the submission-argument processing read it there too. Main thread.
#pragma once

#include <string>
#include <vector>

#include "kuvo-rm.h"

struct kpsi_t;

// Attributes of a CLIENTCFG line (names: KClientAttr).
enum KClientAttrEnum {
  kcltaNONE = 0,
  kcltaAuthCmd,                // "AUTHCMD"
  kcltaAuthCmdOptions,         // "AUTHCMDOPTIONS"
  kcltaClockSkew,              // "CLOCKSKEW"
  kcltaAuthType,               // "AUTHTYPE"
  kcltaDefaultSubmitPartition, // "DEFAULTSUBMITPARTITION"
  kcltaEncryption,             // "ENCRYPTION"
  kcltaFlags,                  // "FLAGS"
  kcltaLocalDataStageHead,     // "LOCALDATASTAGEHEAD"
  kcltaTimeout,                // "TIMEOUT"
  kcltaLAST
};

extern const char *KClientAttr[]; // by KClientAttrEnum, null-terminated

#define KCC_HOST_SIZE 64    // bytes of kccfg_t::ServerHost, Label, SchedulerMode, PName, RID, Proxy
#define KCC_PATH_SIZE 1024  // bytes of the directory, file and build-information fields

// Where, as whom and how a client request is sent, and the options a submission gathered.
// Text fields are owned by the record.
struct kccfg_t {
  char ServerHost[KCC_HOST_SIZE] = {}; // host of the server to contact; "" = localhost
  int ServerPort = 0;                  // its port
  char Label[KCC_HOST_SIZE] = {};      // label copied into the socket ("RM:<name>" for peers)
  long Timeout = 0;                    // reply limit, microseconds; 0 = 30,000,000
  long ConnectionTimeout = 0;          // connect limit, microseconds; 0 = Timeout
  KSvcEnum CIndex = kcsNONE;           // service the client program serves
  KFormatModeEnum Format = kfmNONE;    // output form; kfmXML prints failures as status XML
  KSocketProtocolEnum SocketProtocol = kspNONE; // socket exchange mode
  std::string ServerCSKey;             // checksum key; "" = KSched.DefaultCSKey; secret: never logged
  std::string KSubOutputFormat;        // printf format of a new job id; "" = plain
  unsigned char DoEncryption = FALSE;  // encrypt request payloads
  unsigned char IsNonBlocking = FALSE; // send without waiting for the request to complete
  KChecksumAlgoEnum ServerCSAlgo = kcsaNONE; // kcsaNONE = KSched.DefaultCSAlgo
  KChecksumAlgoEnum CfgCSAlgo = kcsaNONE;    // algorithm named in the configuration
  char ConfigFile[KCC_PATH_SIZE] = {}; // configuration file name; "" = "kuvo.cfg"
  char CfgDir[KCC_PATH_SIZE] = {};     // configuration directory
  char VarDir[KCC_PATH_SIZE] = {};     // variable-data directory
  char SchedulerMode[KCC_HOST_SIZE] = {};
  char BuildDir[KCC_PATH_SIZE] = {};
  char BuildHost[KCC_PATH_SIZE] = {};
  char BuildDate[KCC_PATH_SIZE] = {};
  char BuildArgs[KCC_PATH_SIZE] = {};
  kbitmap_t DisplayFlags;              // bits of KCDisplayEnum
  KRMTypeEnum EmulationMode = krmtNONE; // language a client emulates; krmtNONE = KDefRMLanguage
  unsigned char EnableEncryption = FALSE;
  unsigned char IsInteractive = FALSE;    // an interactive job was requested (-I)
  unsigned char IsInitialized = FALSE;    // the client start-up filled the record
  unsigned char NoProcessCmdFile = FALSE; // keep scripts unprepared (comments, blank lines)
  unsigned char AllowUnknownResource = FALSE; // unknown resources go to PeerFlags
  unsigned char KsubUsePWD = FALSE;       // working directory from PWD
  unsigned char MapFeatureToPartition = FALSE; // a feature request replaces the partition
  unsigned char RejectDosScripts = FALSE;
  unsigned char KBalForwardX = FALSE;
  unsigned char KBalPseudoTTY = FALSE;
  unsigned char KBalQuiet = FALSE;
  std::string CmdFlags;                // free text; the word "status" probes the server
  std::string PeerFlags;               // text passed on to the peer or resource manager
  std::string Forward;                 // peer the server shall forward the request to
  std::string ORange;                  // object range of a client command
  std::string Msg;                     // message of a client command (--msg); "" = none
  std::string SpecUser, SpecGroup;     // user and group a submission is made for
  std::string SpecJobID;               // job id requested for a submission
  kbitmap_t SubmitConstraints;         // bits of KJobAttrEnum: AllocHostList, PAL, ReqFeatures
  std::string DefaultSubmitPartition;  // partition added to submissions naming none
  std::string LocalDataStageHead;      // data-staging head added to submissions
  kpsi_t *Peer = nullptr;              // borrowed: peer service addressed; null = none
  char PName[KCC_HOST_SIZE] = {};      // program name
  char RID[KCC_HOST_SIZE] = {};        // requestor id sent as the client name; "" = none
  char Proxy[KCC_HOST_SIZE] = {};      // proxy named on a command line
  char **EnvP = nullptr;               // borrowed: process environment, null-terminated; null = none
  std::vector<std::string> SpecEnv;    // variable names given with -v, one per name
  unsigned char FullEnvRequested = FALSE; // -V was given
  unsigned char KeepAlive = FALSE;        // -K was given
  void (*ShowUsage)(KSvcEnum Service, const char *Text) = nullptr; // prints a usage; null = none
  unsigned char WrapInResponseTag = FALSE;
};

// The process-wide client record; zero in the server.
extern kccfg_t C;

// Restores C to its zeroed start state. Tests; client start-up.
void KClientReset();

// Applies every CLIENTCFG line of Text (null: KSched.ConfigBuffer), in file order, to Cfg
// (null in the server: only the scheduler-wide settings take effect). SUCCESS.
int KClientLoadConfig(kccfg_t *Cfg, const char *Text);

// Applies the value of one CLIENTCFG line. Tokens that do not parse, or name no attribute,
// are skipped; the rest still apply. Nothing for a null Value.
void KClientProcessConfig(kccfg_t *Cfg, const char *Value);
