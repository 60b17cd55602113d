// The server's command line: the two passes over the words (before and after the
// configuration is loaded), the usage, version and about texts, and the build constants the
// client programs show in their version output.
//
// Nothing here ends the process: a pass returns what the caller (the server's main) must do.
// Information and usage texts go to standard error, the version lines to standard output.
// Main thread, at start-up.
#pragma once

#include "kuvo-base.h"

// What the server does after a command-line pass.
enum KSysArgsResultEnum {
  ksarContinue = 0, // every word was read: start-up goes on
  ksarExitSuccess,  // an information option was served: exit with status 0
  ksarExitFailure   // a fatal command-line error was reported: exit with status 1
};

// Reads ArgV (ArgC words, null-terminated) in the pre-load pass (PreLoad TRUE) or the
// post-load pass. Options a pass acts on are removed from ArgV, so the post-load pass sees
// only the words the pre-load pass left; the pre-load pass also saves at most 127 words of
// the command line in KSched.ArgV and KSched.ArgC for a restart. Settings change in KSched
// (and the log threshold); messages of missing arguments and unknown values go to standard
// error and the option is ignored.
//   -c without a file, --keyfile without a value or with an unusable file: ksarExitFailure.
//   -h, -v, -?, --help, --about, --version, --eventdictionary, and in the post-load pass any
//   unknown option: the text is printed, ksarExitSuccess.
// N.B. the post-load pass is meant to run after the configuration, whose values it overrides.
KSysArgsResultEnum KSysProcessArgs(int ArgC, char **ArgV, kbool_t PreLoad);

// Prints the usage text with Command as the program name to standard error. FAILURE, with
// nothing printed, for a null or empty Command.
int KSysShowUsage(const char *Command);

// Prints the product's copyright line to standard error. SUCCESS.
int KSysShowCopy();

// Prints "Compiled as little endian.\n" to standard error. SUCCESS.
int KSysShowEndianness();

// Prints "kuvo server version <version> (revision <build time>, changeset <changeset>)\n" to
// standard output. SUCCESS.
int KSysShowVersion();

// Prints the defaults, the build properties, the endianness, the version and the copyright
// line to standard error (the output of --about). SUCCESS.
int KSysShowAbout();

// The build options, "THREADSAFE,64,KCOMMTHREAD". Valid until the calling thread's next call.
const char *KSysShowBuildInfo();

// -- build constants; each writes at most BufLen bytes (always terminated) and returns
//    SUCCESS, or FAILURE for a null Buf or a BufLen below 1.

int KCGetVarDir(char *Buf, int BufLen);    // the default home directory "/opt/kuvo"
int KCGetEtcDir(char *Buf, int BufLen);    // the default configuration directory "/opt/kuvo"
int KCGetBuildDir(char *Buf, int BufLen);  // the directory the server was built in
int KCGetBuildHost(char *Buf, int BufLen); // the machine the server was built on
int KCGetBuildDate(char *Buf, int BufLen); // the build time as "%a %b %d %H:%M:%S %Z %Y"
int KCGetBuildArgs(char *Buf, int BufLen); // "NA"
