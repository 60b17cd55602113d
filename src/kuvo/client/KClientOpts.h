// The client programs' short-option reader, shared by the job and the object commands
// (src/kuvo/client only).
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "KS3.h"
#include "KXML.h"
#include "kuvo-socket.h"

// TRUE when word W reads as an option ("-x", "--xyz"): "-" alone and "--" are arguments.
inline bool KCCmdIsOption(const std::string &W)
{
  return W.size() >= 2 && W[0] == '-' && W != "--";
}

// The refusal of option Opt ("-Z", "--zz") that a program does not know; every program
// words it so.
inline std::string KCCmdUnknownOption(const std::string &Opt)
{
  return "unknown option '" + Opt + "'";
}

// Reads short options of Args: for each word "-xyz" every letter is an option; letters of
// WithArg take the rest of the word or the next word. Calls F(letter, argument, EMsg); F
// returns false to refuse. The words that are not options (and "--") are returned in Rest.
template <typename Fn>
inline int KCCmdOpts(const std::vector<std::string> &Args, const char *Known, const char *WithArg,
                     std::vector<std::string> &Rest, std::string &EMsg, Fn F)
{
  Rest.clear();
  for (size_t I = 0; I < Args.size(); I++) {
    const std::string &W = Args[I];
    if (!KCCmdIsOption(W)) {
      Rest.push_back(W);
      continue;
    }
    if (W[1] == '-') {
      EMsg = KCCmdUnknownOption(W);
      return FAILURE;
    }
    for (size_t K = 1; K < W.size(); K++) {
      const char Opt = W[K];
      if (strchr(Known, Opt) == nullptr) {
        EMsg = KCCmdUnknownOption(std::string("-") + Opt);
        return FAILURE;
      }
      std::string Arg;
      if (strchr(WithArg, Opt) != nullptr) {
        if (K + 1 < W.size())
          Arg = W.substr(K + 1);
        else if (I + 1 < Args.size())
          Arg = Args[++I];
        else {
          EMsg = std::string("option '-") + Opt + "' needs a value";
          return FAILURE;
        }
        K = W.size();
      }
      if (!F(Opt, Arg, EMsg))
        return FAILURE;
    }
  }
  return SUCCESS;
}

// Records action A of a command line in Action: the same action twice is fine, a second,
// different one is refused.
inline bool KCCmdPickAction(const char *&Action, const char *A, std::string &EMsg)
{
  if (Action != nullptr && strcmp(Action, A) != 0) {
    EMsg = "only one action may be given";
    return false;
  }
  Action = A;
  return true;
}

// Prints a reply's text, then its child elements as XML (all of it with --xml); the show and
// VM commands' reply display (src/kuvo/client/KClientShowCmd.cpp).
void KCShowData(const ksocket_t *S);

struct kccmdreq_t;
// Writes request RE as the request text of Out for Service and moves RE into Out's Tree
// (*RE null after; freed on failure); "cannot create request" in EMsg on failure. Every client
// command ends its request this way.
int KCCmdFinish(kxml_t **RE, kccmdreq_t *Out, KSvcEnum Service, std::string &EMsg);

// The non-empty words of Words joined by ",": a request's "flags" value.
inline std::string KCCmdFlagList(std::initializer_list<const char *> Words)
{
  std::string Flags;
  for (const char *W : Words) {
    if (W == nullptr || W[0] == '\0')
      continue;
    if (!Flags.empty())
      Flags += ",";
    Flags += W;
  }
  return Flags;
}

// One Set clause per entry of Sets (members Name, Value and Op; an empty Op is left out).
template <typename E>
inline void KCCmdAddSets(kxml_t *RE, const std::vector<E> &Sets)
{
  for (const E &M : Sets) {
    kxml_t *SE = nullptr;
    KS3AddSet(RE, M.Name.c_str(), M.Value.c_str(), &SE);
    if (SE != nullptr && !M.Op.empty())
      KXMLSetAttr(SE, "op", M.Op.c_str(), kdfString);
  }
}
