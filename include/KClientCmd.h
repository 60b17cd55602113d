// The client programs ksub, kshowq, kcheckjob and kjobctl: each command line becomes one
// request, is sent to the server and its reply shown. The programs' mains call KCCmdMain with
// their own program record, so that each program links only the code of its own command;
// the request builders are separate so that tests can check command lines without a
// server. Not reentrant; main thread only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kuvo-socket.h"

enum KCCmdEnum {
  kccmdNONE = 0,
  kccmdSub,
  kccmdShowq,
  kccmdCheckJob,
  kccmdJobCtl,
  kccmdSchedCtl,
  kccmdNodeCtl,
  kccmdCheckNode,
  kccmdShowState,
  kccmdRsvCtl,
  kccmdShowRes,
  kccmdDiag,
  kccmdShow,
  kccmdBal,
  kccmdRMCtl,
  kccmdStat,
  kccmdCredCtl,
  kccmdVMCtl,
  kccmdVCCtl,
  kccmdLAST
};

// What a command line asks for.
// Frees a request tree (kccmdreq_t::Tree).
struct kccmdtreefree_t {
  void operator()(kxml_t *E) const;
};

struct kccmdreq_t {
  KSvcEnum Service = kcsNONE; // service the request is sent as
  std::string Request;        // the SSS request text
  // The tree Request was written from (KCCmdFinish): the send takes it over rather than
  // reading the text back; null when the text stands alone.
  std::unique_ptr<kxml_t, kccmdtreefree_t> Tree;
  bool Summary = false;       // kshowq --summary
  bool Verbose = false;       // -v
};

// The program name of Cmd ("ksub", ...).
const char *KCCmdName(KCCmdEnum Cmd);

// The usage text of Cmd (ends with a newline).
std::string KCCmdUsage(KCCmdEnum Cmd);

// "name=value" split at the first "=" (both sides non-empty); false otherwise.
bool KCCmdPair(const std::string &Text, std::string &Name, std::string &Value);
// A modification "name[+-]=value": Op becomes AddWord for "+=", "decr" for "-=", else "";
// false with the reason in Err for a malformed text.
bool KCCmdModification(const std::string &Arg, const char *AddWord, std::string &Name,
                       std::string &Op, std::string &Value, std::string &Err);

// Writes Text to F as one error line: "ERROR:  " before it unless it begins with its own
// "ERROR:", and a newline unless it ends with one.
void KCCmdPrintError(FILE *F, const char *Text);
// TRUE when a line of Text begins with "ERROR" (how the server marks a part that failed).
bool KCCmdTextHasError(const std::string &Text);

// Builds the request of Cmd from the command words Args (program name and the common long
// options already removed; ksub's script comes from the file named, else from Stdin, else
// from standard input).
// FAILURE with EMsg (one line, no newline) for misuse.
int KCCmdBuildRequest(KCCmdEnum Cmd, std::vector<std::string> Args, const std::string *Stdin,
                      kccmdreq_t *Out, std::string &EMsg);

// What one program adds to the common main.
struct kccmdprog_t {
  KCCmdEnum Cmd = kccmdNONE;
  // Builds the request of the command words (as KCCmdBuildRequest for Cmd).
  int (*Build)(const std::vector<std::string> &Args, const std::string *Stdin, kccmdreq_t *Out,
               std::string &EMsg) = nullptr;
  // Shows the reply of a successful request and gives the program's status.
  int (*Show)(const kccmdreq_t &R, ksocket_t *S) = nullptr;
  // Adds to the command words (program name first) before they are read; FAILURE when it
  // cannot, having said why. Null: nothing to add.
  int (*Prepare)(std::vector<std::string> &Words) = nullptr;
};

// The programs.
extern const kccmdprog_t KCCmdSubProg;
extern const kccmdprog_t KCCmdShowqProg;
extern const kccmdprog_t KCCmdCheckJobProg;
extern const kccmdprog_t KCCmdJobCtlProg;
extern const kccmdprog_t KCCmdSchedCtlProg;
extern const kccmdprog_t KCCmdNodeCtlProg;
extern const kccmdprog_t KCCmdCheckNodeProg;
extern const kccmdprog_t KCCmdShowStateProg;
extern const kccmdprog_t KCCmdRsvCtlProg;
extern const kccmdprog_t KCCmdShowResProg;
extern const kccmdprog_t KCCmdDiagProg;
extern const kccmdprog_t KCCmdShowProg;
extern const kccmdprog_t KCCmdBalProg;
extern const kccmdprog_t KCCmdRMCtlProg;
extern const kccmdprog_t KCCmdStatProg;
extern const kccmdprog_t KCCmdCredCtlProg;
extern const kccmdprog_t KCCmdVMCtlProg;
extern const kccmdprog_t KCCmdVCCtlProg;

// The reservation programs' builders and displays (KClientObjCmd.cpp).
int KCCmdRsvCtlBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                     kccmdreq_t *Out, std::string &EMsg);
int KCCmdShowResBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                      kccmdreq_t *Out, std::string &EMsg);
int KCCmdDiagBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                   kccmdreq_t *Out, std::string &EMsg);
int KCCmdRsvCtlShow(const kccmdreq_t &R, ksocket_t *S);

// kshow, kbal, krmctl and kstat (KClientShowCmd.cpp). kbal remembers its mode and the command
// to run on the chosen host for its display; without -q the display replaces the process by
// the remote shell.
int KCCmdShowBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                   kccmdreq_t *Out, std::string &EMsg);
int KCCmdBalBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                  kccmdreq_t *Out, std::string &EMsg);
int KCCmdRMCtlBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                    kccmdreq_t *Out, std::string &EMsg);
int KCCmdStatBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                   kccmdreq_t *Out, std::string &EMsg);
int KCCmdShowShow(const kccmdreq_t &R, ksocket_t *S);
int KCCmdBalShow(const kccmdreq_t &R, ksocket_t *S);
int KCCmdRMCtlShow(const kccmdreq_t &R, ksocket_t *S);
// kvmctl (KClientVMCmd.cpp): -q query (default), -d destroy (-F at once), -o orphan,
// -m attr[+-]=value modify, -M dsthost=NODE migrate, -f forcemigration of a policy (-e plan only).
int KCCmdVMCtlBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                    kccmdreq_t *Out, std::string &EMsg);
int KCCmdVMCtlShow(const kccmdreq_t &R, ksocket_t *S);
// kvcctl (KClientVCCmd.cpp): -q query (default; -f nested), -c create (VC word: description),
// -d destroy (-F at once), -a TYPE:NAME add, -r TYPE:NAME remove, -m attr[+-]=value modify,
// -x ACTION run an action; -s name=value attributes of -c and -x (vc=PARENT on -c).
int KCCmdVCCtlBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                    kccmdreq_t *Out, std::string &EMsg);
int KCCmdVCCtlShow(const kccmdreq_t &R, ksocket_t *S);
int KCCmdStatShow(const kccmdreq_t &R, ksocket_t *S);
int KCCmdShowResShow(const kccmdreq_t &R, ksocket_t *S);

// kcredctl and the kdiag display (KClientCredCmd.cpp). kcredctl ACTION TYPE[,TYPE...][:ID]:
// -c create, -d destroy, -l list (ID filters by name), -m name=value modify, -q KIND query,
// -r KIND reset; -o option, -p partition, -s statistic, -u member user, -v verbose.
int KCCmdCredCtlBuild(const std::vector<std::string> &Args, const std::string *Stdin,
                      kccmdreq_t *Out, std::string &EMsg);
// kcredctl's display: credential records and limits as text (KCCredCtl), anything else as
// kdiag's display shows it; --xml the data element.
int KCCmdCredCtlShow(const kccmdreq_t &R, ksocket_t *S);
// kdiag's display: the reply text (read back from the compressed form when the server sent
// it compressed) and, with --xml or elements, the data element.
int KCCmdDiagShow(const kccmdreq_t &R, ksocket_t *S);
// Text as the server meant it: a reply in the compressed form (plain or scrambled with the
// shared key) decoded, any other text unchanged.
std::string KCCmdPlainReply(const char *Text);

// The whole program: start-up, common options, request, reply display. Returns the exit
// status: 0 success, 1 failure or misuse (KCExit's status where the library asked for one).
// ExitAfter: the caller ends the process at once (with _exit), so the request's and the
// reply's trees are left to the exit instead of being freed one by one.
int KCCmdMain(const kccmdprog_t &Prog, int ArgC, char **ArgV, bool ExitAfter = false);
