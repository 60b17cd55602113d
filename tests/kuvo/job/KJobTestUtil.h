// Shared fixture of the job-library tests: fresh scheduler record, empty job tables, the
// job library registered with the lower libraries, and a recording resource-manager
// directory in place of the resource-manager library's job actions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <map>
#include <vector>

#include "KJobClass.h"
#include "KJobDepend.h"
#include "KJobDependCheck.h"
#include "KJobDependType.h"
#include "KJobLife.h"
#include "KJobOpsRecorder.h"
#include "KJobProcess.h"
#include "KJobReqMatch.h"
#include "KJobTable.h"
#include "KJobWorkflow.h"
#include "KMB.h"
#include "KRMDir.h"
#include "KS3JobLoad.h"
#include "KSysJobRecord.h"
#include "KTestUtil.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"

// The job actions the job library asked of the resource managers. Cancels and resumes are
// noted in KJobOpsRec.Calls ("KRMJobCancel <job> msg='<reason>' remote=<0|1>",
// "KRMJobResume <job>") and answered from KJobOpsRec; starts are counted; modifications
// go to Modify when a test sets it. Otherwise each answers as the directory does unregistered.
struct kjobrmrecord_t {
  int StartCount = 0;
  int (*Modify)(kjob_t *J, const char *Attr, const char *SubAttr, const char *Value,
                KObjectSetModeEnum Op, const char *Msg, char *EMsg, int *SC) = nullptr;
};
inline kjobrmrecord_t KJobRMRecord;

inline int KJobRMRecordStart(kjob_t *J, char *EMsg, int *SC)
{
  KJobRMRecord.StartCount++;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  return (J == nullptr) ? FAILURE : SUCCESS;
}

inline int KJobRMRecordCancel(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *EMsg,
                              KStatusCodeEnum *SC)
{
  KJobOpsRec.Calls.push_back(std::string("KRMJobCancel ") +
                                 ((J != nullptr) ? J->Name : "(null)") + " msg='" +
                                 ((Msg != nullptr) ? Msg : "") + "' remote=" +
                                 ((DoRemoteOnly == TRUE) ? "1" : "0"));
  if (J != nullptr && KJobOpsRec.RMCancelRC == FAILURE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, KJobOpsRec.RMCancelMsg.c_str(), KMAX_LINE);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = (J == nullptr) ? kscBadParam : kscNoError;
  if (J == nullptr)
    return FAILURE;
  bmset(&J->IFlags, kjifCancel);
  if (DoRemoteOnly == FALSE) {
    bmset(&J->IFlags, kjifIsExiting);
    bmset(&J->IFlags, kjifWasCanceled);
    const std::string Text = std::string("job cancelled - ") + ((Msg != nullptr) ? Msg : "");
    KMBAdd(&J->MessageBuffer, Text.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
  }
  return SUCCESS;
}

inline int KJobRMRecordResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC)
{
  KJobOpsRec.Calls.push_back(std::string("KRMJobResume ") +
                                 ((J != nullptr) ? J->Name : "(null)"));
  if (J == nullptr || KJobOpsRec.RMResumeRC == FAILURE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, (J == nullptr) ? "no job" : KJobOpsRec.RMResumeMsg.c_str(),
               KMAX_LINE);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  return SUCCESS;
}

inline int KJobRMRecordModify(kjob_t *J, const char *Attr, const char *SubAttr,
                              const char *Value, KObjectSetModeEnum Op, const char *Msg,
                              char *EMsg, int *SC)
{
  if (KJobRMRecord.Modify != nullptr)
    return KJobRMRecord.Modify(J, Attr, SubAttr, Value, Op, Msg, EMsg, SC);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "resource manager interface not loaded", KMAX_LINE);
  return FAILURE;
}

// Registers the recording job actions (the recorder starts empty); the other slots stay
// unregistered.
inline void KJobRMRecordRegister()
{
  KJobRMRecord = kjobrmrecord_t{};
  KRMDirSet(nullptr);
  krmdir_t D{};
  D.JobStart = KJobRMRecordStart;
  D.JobCancel = KJobRMRecordCancel;
  D.JobResume = KJobRMRecordResume;
  D.JobModify = KJobRMRecordModify;
  KRMDirSet(&D);
}

class KJobTestBase : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTablesReset();
    KSchedReset();
    KJobRegister();
    KJobRMRecordRegister();
  }
  void TearDown() override
  {
    KRMDirSet(nullptr);
    KJobTablesReset();
    KSchedReset();
  }

  // A live job named Name; fails the test when creation fails.
  static kjob_t *Live(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    return J;
  }
};
