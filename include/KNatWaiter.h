// The native manager's compiled waiter (kuvo-native-wait): runs the jobs job.start claimed, each
// as its user in its own process group, records their process groups, starts and ends in the
// jobs' run files and tells the server of their ends. The same work as the Perl waiter
// (contrib/native/KuvoNativeRun.pm, run_waiter), in a small program that job.start starts once
// per group of jobs: it makes each job's process sharing its memory until the job's shell
// starts, where a fork of Perl copies every page its child touches.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The words of one job, in the order job.start gives them.
inline constexpr int KNAT_WAITER_WORDS = 14;

// One job of a waiter: its words, what its process needs, and what the waiter learnt of it.
struct knatwjob_t {
  std::string Dir, Id, Nodes, User, Home, UShell, Iwd, In, Out, Err, Shell, Script;
  uid_t UID = 0;
  gid_t GID = 0;
  std::vector<gid_t> Groups;    // the user's groups (empty when the waiter is not root)
  std::vector<std::string> Env; // NAME=value entries of the job's environment
  pid_t Pid = -1;               // its process (and process group); -1 until forked
  int Note = -1;                // reading end of its set-up note pipe; -1 once read
  std::string Msg;              // why its set-up failed ("" when its shell started)
  ino_t RunIno = 0;             // inode of its run file; 0 when none was recorded
  bool HasRun = false;          // RunIno is set
};

// Whether Id is a plain job id (it names a directory): letters, digits, '.', '_' and '-' after a
// letter or digit, at most 64 characters, optionally an array index in brackets; never "..".
bool KNatWaitValidId(const std::string &Id);

// The job's environment from the text of its "env" file (NUL-separated NAME=value entries, the
// last of a name winning) less what changes how programs load or shells start, with the
// user's identity and the job's own names added. Sorted by name.
std::vector<std::string> KNatWaitJobEnv(const std::string &EnvText, const knatwjob_t &J);

// The KEY=value lines of a record, keys in byte order; false when a value holds a line break
// or NUL (such a record is never written).
bool KNatWaitRecordText(std::vector<std::pair<std::string, std::string>> Pairs, std::string *Text);

// Reads one job's words (Words[0 .. KNAT_WAITER_WORDS)) into J and checks them: ids, the job
// directory, whether this process may run the job's user, the user's groups when it is root,
// and the environment. FALSE with the reason in Why when the job may not be run.
bool KNatWaitLoadJob(const char *const *Words, knatwjob_t *J, std::string *Why);

// The whole waiter: Ready is the descriptor job.start waits on (closed once every job is
// recorded), Words the jobs' words. Returns once every job started has ended; the exit status
// of the program (1 for bad words). A root waiter makes and records its jobs at a raised
// priority and then takes its own back; each job runs at the priority the waiter was started at.
int KNatWaitRun(int Ready, int NWords, const char *const *Words);

// Notes a change of the file Path (<state dir>/<job id>/<file>) in the state directory's change
// log, as the Perl programs do (KuvoNative.pm, note_change); false when no line went.
bool KNatWaitNoteChange(const std::string &Path);

// The user's groups as the system lists them (the given group and every group naming the user),
// sorted, once each; false when they cannot be read.
bool KNatWaitUserGroups(const std::string &User, gid_t GID, std::vector<gid_t> *Groups);

// Writes the whole of Text to FD; false on a failed write.
bool KNatWaitWriteAll(int FD, const std::string &Text);

// What can be read from FD up to its end; a read that fails (a directory) ends the text there,
// as Perl's does.
std::string KNatWaitReadAll(int FD);
