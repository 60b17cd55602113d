// A recording driver for the generic job actions: registered in KRMFunc under the test type
// (krmtOther) and, for native overrides, the native type. Each call is noted as
// "<op>:<manager>:<job>[:detail]"; answers are set per manager. A slow call sends its remote
// part as an exchange on copies (KRMTestExchange.h) that waits until the test releases it, so
// a time-out never depends on the clock.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KRMFunc.h"
#include "KRMTestExchange.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

struct krmjobtestrec_t {
  std::mutex M;                          // guards everything below (a slow call runs apart)
  std::vector<std::string> Calls;
  std::map<std::string, int> Answer;     // by manager name; missing: SUCCESS
  std::map<std::string, int> Code;       // status on FAILURE by manager; missing: kscRemoteFailure
  std::map<std::string, int> OKCode;     // status on SUCCESS by manager; missing: none set
  std::string Msg;                       // message written on FAILURE
  std::string Reply;                     // requeue reply, written on FAILURE
  std::string NewName;                   // submit: the manager's job name
  kjob_t *Made = nullptr;                // submit: the job the driver made
  bool Slow = false;                     // the next call waits for Release
  bool Released = false, Ended = false;  // of the slow call
  std::condition_variable CV;

  void Reset()
  {
    std::scoped_lock L(M);
    Calls.clear();
    Answer.clear();
    Code.clear();
    OKCode.clear();
    Msg.clear();
    Reply.clear();
    NewName.clear();
    Made = nullptr;
    Slow = Released = Ended = false;
  }
  std::vector<std::string> Seen()
  {
    std::scoped_lock L(M);
    return Calls;
  }
  void Release()
  {
    std::scoped_lock L(M);
    Released = true;
    CV.notify_all();
  }
  void WaitEnded()
  {
    std::unique_lock<std::mutex> L(M);
    CV.wait(L, [this] { return Ended; });
  }
};
inline krmjobtestrec_t KRMJobTestRec;

// Marks the slow call ended.
inline void KRMJobTestEnd()
{
  std::scoped_lock L(KRMJobTestRec.M);
  KRMJobTestRec.Ended = true;
  KRMJobTestRec.CV.notify_all();
}

// The remote part of a slow call: an exchange that owns nothing of the caller and answers
// once the test releases it. FAILURE with *SC kscTimeout when it passed R's limit.
inline int KRMJobTestSlowExchange(const krm_t *R, std::function<void()> Late, int *SC)
{
  return KRMTestExchange(
      R,
      [Late = std::move(Late)] {
        {
          std::unique_lock<std::mutex> L(KRMJobTestRec.M);
          KRMJobTestRec.CV.wait(L, [] { return KRMJobTestRec.Released; });
        }
        if (Late)
          Late();
        KRMJobTestEnd();
        return SUCCESS;
      },
      SC);
}

// Notes the call and gives the manager's answer; writes Msg and the status into the
// driver's own arguments only, and only on the calling thread.
inline int KRMJobTestAnswer(const std::string &Call, const krm_t *R, char *Msg, int *SC)
{
  std::unique_lock<std::mutex> L(KRMJobTestRec.M);
  KRMJobTestRec.Calls.push_back(Call);
  const bool Slow = KRMJobTestRec.Slow;
  if (Slow) {
    KRMJobTestRec.Slow = false;
    L.unlock();
    int XSC = kscNoError;
    if (KRMJobTestSlowExchange(R, nullptr, &XSC) != SUCCESS) {
      if (SC != nullptr)
        *SC = XSC; // late: nothing of the answer is applied
      return FAILURE;
    }
    L.lock();
  }
  auto A = KRMJobTestRec.Answer.find(R->Name);
  const int Answer = (A == KRMJobTestRec.Answer.end()) ? SUCCESS : A->second;
  if (Answer != SUCCESS || Slow) {
    if (Msg != nullptr)
      KUStrCpy(Msg, Slow ? "late answer" : KRMJobTestRec.Msg.c_str(), KMAX_LINE);
    auto C = KRMJobTestRec.Code.find(R->Name);
    if (SC != nullptr)
      *SC = (C == KRMJobTestRec.Code.end()) ? kscRemoteFailure : C->second;
  } else {
    auto C = KRMJobTestRec.OKCode.find(R->Name);
    if (SC != nullptr && C != KRMJobTestRec.OKCode.end())
      *SC = C->second;
  }
  return Answer;
}

inline int KRMJobTestStart(kjob_t *J, krm_t *R, char *Msg, KStatusCodeEnum *SC)
{
  int S = *SC;
  const int RC = KRMJobTestAnswer(std::string("start:") + R->Name + ":" + J->Name, R, Msg, &S);
  *SC = static_cast<KStatusCodeEnum>(S);
  return RC;
}

inline int KRMJobTestCancel(kjob_t *J, krm_t *R, const char *Why, char *Msg,
                            KStatusCodeEnum *SC)
{
  int S = *SC;
  const bool Forced = bmisset(&J->IFlags, kjifRequestForceCancel);
  const int RC = KRMJobTestAnswer(std::string("cancel:") + R->Name + ":" + J->Name + ":" +
                                      ((Why != nullptr) ? Why : "-") + (Forced ? ":forced" : ""),
                                  R, Msg, &S);
  *SC = static_cast<KStatusCodeEnum>(S);
  return RC;
}

inline int KRMJobTestNativeCancel(kjob_t *J, krm_t *R, const char *, char *Msg,
                                  KStatusCodeEnum *SC)
{
  int S = *SC;
  const int RC =
      KRMJobTestAnswer(std::string("native-cancel:") + R->Name + ":" + J->Name, R, Msg, &S);
  *SC = static_cast<KStatusCodeEnum>(S);
  return RC;
}

inline int KRMJobTestModify(kjob_t *J, krm_t *R, const char *Attr, const char *Sub,
                            const char *Value, KObjectSetModeEnum Op, char *Msg,
                            KStatusCodeEnum *SC)
{
  int S = (SC != nullptr) ? *SC : 0;
  const int RC = KRMJobTestAnswer(std::string("modify:") + R->Name + ":" + J->Name + ":" +
                                      ((Attr != nullptr) ? Attr : "-") + "." +
                                      ((Sub != nullptr) ? Sub : "-") + "=" +
                                      ((Value != nullptr) ? Value : "-") + ":" +
                                      std::to_string(static_cast<int>(Op)),
                                  R, Msg, (SC != nullptr) ? &S : nullptr);
  if (SC != nullptr)
    *SC = static_cast<KStatusCodeEnum>(S);
  return RC;
}

inline int KRMJobTestRequeue(kjob_t *J, krm_t *R, kjob_t **Peer, char *Reply, int *SC)
{
  const int RC = KRMJobTestAnswer(std::string("requeue:") + R->Name + ":" + J->Name, R,
                                  nullptr, SC);
  if (RC != SUCCESS) {
    std::scoped_lock L(KRMJobTestRec.M);
    KUStrCpy(Reply, KRMJobTestRec.Reply.c_str(), KMAX_LINE);
  } else if (Peer != nullptr) {
    *Peer = J;
  }
  return RC;
}

inline int KRMJobTestSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *, char *Name,
                            char *Msg, KStatusCodeEnum *SC)
{
  int S = *SC;
  const int RC = KRMJobTestAnswer(std::string("submit:") + R->Name + ":" +
                                      ((Desc != nullptr) ? Desc : "-"),
                                  R, Msg, &S);
  *SC = static_cast<KStatusCodeEnum>(S);
  std::scoped_lock L(KRMJobTestRec.M);
  if (RC == SUCCESS && Name != nullptr)
    KUStrCpy(Name, KRMJobTestRec.NewName.c_str(), KMAX_NAME);
  if (RC == SUCCESS && JP != nullptr)
    *JP = KRMJobTestRec.Made;
  return RC;
}

inline int KRMJobTestNativeSubmit(const char *, krm_t *R, kjob_t **, kbitmap_t *, char *,
                                  char *Msg, KStatusCodeEnum *SC)
{
  int S = *SC;
  const int RC = KRMJobTestAnswer(std::string("native-submit:") + R->Name, R, Msg, &S);
  *SC = static_cast<KStatusCodeEnum>(S);
  return RC;
}

inline int KRMJobTestSignal(kjob_t *J, krm_t *R, int Sig, const char *Action, char *Msg,
                            int *SC)
{
  return KRMJobTestAnswer(std::string("signal:") + R->Name + ":" + J->Name + ":" +
                              std::to_string(Sig) + ":" + ((Action != nullptr) ? Action : "-"),
                          R, Msg, SC);
}

inline int KRMJobTestSuspend(kjob_t *J, krm_t *R, char *Msg, int *SC)
{
  return KRMJobTestAnswer(std::string("suspend:") + R->Name + ":" + J->Name, R, Msg, SC);
}

inline int KRMJobTestResume(kjob_t *J, krm_t *R, char *Msg, int *SC)
{
  return KRMJobTestAnswer(std::string("resume:") + R->Name + ":" + J->Name, R, Msg, SC);
}

inline int KRMJobTestCheckpoint(kjob_t *J, krm_t *R, kbool_t Terminate, char *Msg, int *SC)
{
  return KRMJobTestAnswer(std::string("checkpoint:") + R->Name + ":" + J->Name + ":" +
                              ((Terminate == TRUE) ? "terminate" : "keep"),
                          R, Msg, SC);
}

inline int KRMJobTestSetAttr(kjob_t *J, krm_t *R, void *A, const char *Line, ktrma_t *, int *,
                             kbool_t, int *SC)
{
  return KRMJobTestAnswer(std::string("setattr:") + R->Name + ":" + J->Name + ":" +
                              static_cast<const char *>(A) + "=" + ((Line != nullptr) ? Line : "-"),
                          R, nullptr, SC);
}

// Fills the test type's driver row (and the given other rows) with every job operation.
inline void KRMJobTestFill(krmfunc_t &D)
{
  D.JobStart = KRMJobTestStart;
  D.JobCancel = KRMJobTestCancel;
  D.JobModify = KRMJobTestModify;
  D.JobRequeue = KRMJobTestRequeue;
  D.JobSubmit = KRMJobTestSubmit;
  D.JobSignal = KRMJobTestSignal;
  D.JobSuspend = KRMJobTestSuspend;
  D.JobResume = KRMJobTestResume;
  D.JobCheckpoint = KRMJobTestCheckpoint;
  D.JobSetAttr = KRMJobTestSetAttr;
}

// -- shared fixture: three managers of the test type ("alpha" slot 0, "beta" slot 1) and the
// internal queue ("internal" slot 2), jobs made in the job table and removed afterwards.

#include <gtest/gtest.h>

#include <cstdio>

#include "KJobLife.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KRM.h"
#include "KRMJobStep.h"

class KRMJobTestFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KRMJobTestRec.Reset();
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KRMJobTestFill(KRMFunc[krmtOther]);
    A = Put(0, "alpha");
    B = Put(1, "beta");
    I = Put(2, "internal");
    I->Type = krmtS3;
    bmset(&I->IFlags, krmifLocalQueue);
    KSched.InternalRM = I;
  }
  void TearDown() override
  {
    KRMJobSetConsole(nullptr, nullptr);
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    for (krm_t &R : KRM)
      KMBFree(&R.MB, TRUE);
    KNodeTableReset();
    KRMFuncReset();
    KRMTableReset();
    KSchedReset();
  }
  static krm_t *Put(int Slot, const char *Name)
  {
    krm_t *R = &KRM[Slot];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = Slot;
    R->Type = krmtOther;
    R->State = krmsActive;
    R->FailIteration = -1;
    return R;
  }
  // A job whose requirements are held by the managers in Slots (-1: none), one processor
  // per task each; without Slots one requirement that no manager holds.
  kjob_t *Job(const char *Name, std::initializer_list<int> Slots)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    // The job comes with its first requirement; an empty Slots leaves it without manager.
    J->Req[0]->RMIndex = -1;
    bool First = true;
    for (int S : Slots) {
      kreq_t *RQ = J->Req[0];
      if (!First) {
        EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
      }
      First = false;
      RQ->RMIndex = S;
      RQ->DRes.Procs = 1;
    }
    J->State = kjsRunning;
    return J;
  }
  static bool HasMessage(const kmb_t *MB, const std::string &Text)
  {
    for (const kmb_t *M = MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && Text == M->Data)
        return true;
    return false;
  }
  static std::string Journal()
  {
    return (KSched.TestModeBuffer != nullptr) ? KSched.TestModeBuffer : "";
  }
  // Answers the console with Input; Output() returns what was printed.
  void Console(const char *Input)
  {
    In = fmemopen(const_cast<char *>(Input), strlen(Input), "r");
    Out = tmpfile();
    KRMJobSetConsole(In, Out);
  }
  std::string Output()
  {
    std::string Text;
    fflush(Out);
    rewind(Out);
    char Buf[512];
    size_t N;
    while ((N = fread(Buf, 1, sizeof(Buf), Out)) > 0)
      Text.append(Buf, N);
    return Text;
  }
  void CloseConsole()
  {
    KRMJobSetConsole(nullptr, nullptr);
    if (In != nullptr)
      fclose(In);
    if (Out != nullptr)
      fclose(Out);
    In = Out = nullptr;
  }
  krm_t *A = nullptr, *B = nullptr, *I = nullptr;
  std::vector<kjob_t *> Jobs;
  FILE *In = nullptr, *Out = nullptr;
};

// -- slow drivers whose exchange reads only its own copies and answers after the test
// releases it; the answer is applied on the calling thread, and only when it came in time

// Notes Line as a call, from the exchange's thread.
inline void KRMJobTestNote(const std::string &Line)
{
  std::scoped_lock L(KRMJobTestRec.M);
  KRMJobTestRec.Calls.push_back(Line);
}

inline int KRMJobTestSlowCancel(kjob_t *, krm_t *R, const char *Why, char *Msg,
                                KStatusCodeEnum *SC)
{
  const std::string Late = std::string("late-cancel:") + ((Why != nullptr) ? Why : "-");
  int XSC = kscNoError;
  if (KRMJobTestSlowExchange(R, [Late] { KRMJobTestNote(Late); }, &XSC) != SUCCESS) {
    *SC = static_cast<KStatusCodeEnum>(XSC);
    return FAILURE;
  }
  KUStrCpy(Msg, "late message", KMAX_LINE);
  *SC = kscRemoteFailure;
  return FAILURE;
}

inline int KRMJobTestSlowSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *, char *Name,
                                char *Msg, KStatusCodeEnum *SC)
{
  const std::string Late = std::string("late-submit:") + ((Desc != nullptr) ? Desc : "-");
  int XSC = kscNoError;
  if (KRMJobTestSlowExchange(R, [Late] { KRMJobTestNote(Late); }, &XSC) != SUCCESS) {
    *SC = static_cast<KStatusCodeEnum>(XSC);
    return FAILURE;
  }
  KUStrCpy(Name, "late.name", KMAX_NAME);
  if (JP != nullptr)
    *JP = nullptr;
  KUStrCpy(Msg, "late message", KMAX_LINE);
  *SC = kscRemoteFailure;
  return SUCCESS;
}
