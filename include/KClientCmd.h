// The client programs ksub, kshowq, kcheckjob and kjobctl: each command line becomes one
// request, is sent to the server and its reply shown. The programs' mains call KCCmdMain;
// the request builders are separate so that tests can check command lines without a
// server. Not reentrant; main thread only.
#pragma once

#include <string>
#include <vector>

#include "kuvo.h"

enum KCCmdEnum { kccmdNONE = 0, kccmdSub, kccmdShowq, kccmdCheckJob, kccmdJobCtl, kccmdLAST };

// What a command line asks for.
struct kccmdreq_t {
  KSvcEnum Service = kcsNONE; // service the request is sent as
  std::string Request;        // the SSS request text
  bool Summary = false;       // kshowq --summary
  bool Verbose = false;       // -v
};

// The program name of Cmd ("ksub", ...).
const char *KCCmdName(KCCmdEnum Cmd);

// The usage text of Cmd (ends with a newline).
std::string KCCmdUsage(KCCmdEnum Cmd);

// Builds the request of Cmd from the command words Args (program name and the common long
// options already removed; ksub's script comes from the file named, else from Stdin, else
// from standard input).
// FAILURE with EMsg (one line, no newline) for misuse.
int KCCmdBuildRequest(KCCmdEnum Cmd, std::vector<std::string> Args, const std::string *Stdin,
                      kccmdreq_t *Out, std::string &EMsg);

// The whole program: start-up, common options, request, reply display. Returns the exit
// status: 0 success, 1 failure or misuse (KCExit's status where the library asked for one).
int KCCmdMain(KCCmdEnum Cmd, int ArgC, char **ArgV);
