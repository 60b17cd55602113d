// The web-services job submission: the job record as one JSON document, PUT to the server,
// which answers with the job id its plug-ins assigned.
#include "KWS.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "KFU.h"
#include "KJobTable.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KWSCommunication.h"
#include "KWSConst.h"
#include "KDocValue.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Describes one job as a JSON document, sends it to the server of a resource manager and takes the
// job id from the reply. KWSJobSubmit drives the exchange: it checks its arguments, lets
// KWSJobSubmitBody fill the document, PUTs it, then tests the reply in order for readable JSON, a
// true success flag and an id. The body builder leaves the requirement block and the command rules
// to static helpers that read the job without changing it. The text helper here turns null and
// empty strings alike into JSON null.
static Json::Value __KWSJSText(const char *S)
{
  return (S != nullptr && S[0] != '\0') ? Json::Value(S) : Json::Value(Json::nullValue);
}

// "resourcesPerTask" of the first requirement: what each task asks for and what it uses.
static Json::Value __KWSJSResources(const kreq_t *RQ)
{
  Json::Value Res(Json::objectValue);
  const kcres_t *U = RQ->URes;
  // Index 0 is never read, and the first empty name ends the scan. With a configured maximum of 10
  // and a table size of 4, indexes 1 to 3 are tried.
  const int GSize = std::min(KSched.M[kxoxGRes], KGRes.Size);
  for (int I = 1; I < GSize && KGRes.Name != nullptr && KGRes.Name[I][0] != '\0'; I++) {
    const int Want = KSNLGetIndexCount(&RQ->DRes.GenericRes, I);
    // A resource the task does not ask for is left out, even if usage is recorded for it.
    if (Want <= 0)
      continue;
    Json::Value G(Json::objectValue);
    G["dedicated"] = Want;
    G["utilized"] = (U != nullptr) ? KSNLGetIndexCount(&U->GenericRes, I) : 0;
    Res[KGRes.Name[I]] = G;
  }
  auto Pair = [](int Dedicated, int Utilized) {
    Json::Value P(Json::objectValue);
    P["dedicated"] = Dedicated;
    P["utilized"] = Utilized;
    return P;
  };
  // Written after the generic resources, so a generic resource called "memory" would be replaced
  // by this fixed entry.
  Res["processors"] = Pair(RQ->DRes.Procs, (U != nullptr) ? U->Procs : 0);
  Res["memory"] = Pair(RQ->DRes.Mem, (U != nullptr) ? U->Mem : 0);
  // Disk and swap carry no usage figure here, so their utilized part is 0 whatever the job used.
  Res["disk"] = Pair(RQ->DRes.Disk, 0);
  Res["swap"] = Pair(RQ->DRes.Swap, 0);
  return Res;
}

// Gives an array with exactly one element, built from the job's first requirement; the server sees
// no others.
static Json::Value __KWSJSRequirement(const kjob_t *J)
{
  Json::Value Req(Json::objectValue);
  Req["taskCount"] = J->Request.TC;
  Json::Value Features(Json::arrayValue);
  Json::Value Nodes(Json::arrayValue);
  // Without a requirement the features stay an empty array and resourcesPerTask an empty object,
  // so the members keep their JSON types.
  const kreq_t *RQ = J->Req[0];
  if (RQ != nullptr)
    for (size_t I = 1; I < KFeatures.size(); I++)
      if (bmisset(&RQ->ReqFBM, static_cast<unsigned int>(I)) && !KFeatures[I].empty())
        Features.append(KFeatures[I]);
  // The task map ends at its first negative entry, within its size and the task limit.
  const int Max = (J->TaskMapSize > 0) ? std::min(J->TaskMapSize, KSched.JobMaxTaskCount)
                                       : KSched.JobMaxTaskCount;
  // A node is listed once for each of its tasks: a map of 5, 5, 7, -1 gives three names. With a
  // map size of 8 and a task limit of 4, reading stops after four entries.
  if (J->TaskMap != nullptr)
    for (int I = 0; I < Max && J->TaskMap[I] >= 0; I++) {
      const knode_t *N = KNodeTableGet(J->TaskMap[I]);
      if (N != nullptr)
        Nodes.append(N->Name);
    }
  Req["features"] = Features;
  Req["nodes"] = Nodes;
  Req["resourcesPerTask"] = (RQ != nullptr) ? __KWSJSResources(RQ) : Json::Value(Json::objectValue);
  Json::Value Arr(Json::arrayValue);
  Arr.append(Req);
  return Arr;
}

// The command rules: an executable present here (or on a remote file system) is sent as the
// command file with its arguments; any other command text is the job's script, returned in
// *Script.
static void __KWSJSCommand(const kjob_t *J, const krm_t *R, Json::Value *Job, std::string *Script)
{
  (*Job)["commandLineArguments"] = __KWSJSText(J->Env.Args);
  (*Job)["commandFile"] = Json::Value(Json::nullValue);
  // Without a command, commandFile stays null and *Script keeps the caller's value.
  if (J->Env.Cmd == nullptr || J->Env.Cmd[0] == '\0')
    return;
  const std::string Cmd = J->Env.Cmd;
  // For "/bin/run -x" the cut is at 8, so Exe is "/bin/run". Without a blank the cut is npos and
  // substr takes the whole text.
  const size_t Cut = Cmd.find_first_of(" \t\n");
  const std::string Exe = Cmd.substr(0, Cut);
  if (KFUGetInfo(Exe.c_str(), nullptr, nullptr, nullptr, nullptr) == SUCCESS ||
      bmisset(&R->Flags, krmfFSIsRemote)) {
    (*Job)["commandFile"] = Cmd;
    // Rest keeps its leading blank: the command "/bin/run -x" with job arguments "-y" gives " -x
    // -y". The text before this branch stored is the whole command, not just Exe.
    const std::string Rest = (Cut == std::string::npos) ? "" : Cmd.substr(Cut);
    const bool HasArgs = J->Env.Args != nullptr && J->Env.Args[0] != '\0';
    if (!Rest.empty() && HasArgs)
      (*Job)["commandLineArguments"] = Rest + " " + J->Env.Args.c_str();
    else if (!Rest.empty())
      (*Job)["commandLineArguments"] = Rest;
    else if (HasArgs)
      (*Job)["commandLineArguments"] = J->Env.Args.c_str();
    else
      (*Job)["commandLineArguments"] = "";
    // *Script is left alone here, so an executable never doubles as the submission string.
    return;
  }
  *Script = Cmd;
}

// Builds the document without any network traffic. *Body is assigned only after the checks pass,
// so on FAILURE the caller's value is unchanged.
int KWSJobSubmitBody(const char *SubmitString, krm_t *R, kjob_t *J, Json::Value *Body)
{
  if (R == nullptr || J == nullptr || Body == nullptr || KJobPtrIsValid(J) == FALSE)
    return FAILURE;
  Json::Value Job(Json::objectValue);
  Job["name"] = J->Name;

  Json::Value Cred(Json::objectValue);
  // The user falls back to an empty string, while group, class and account fall back to null.
  Cred["user"] = (J->Credential.U != nullptr) ? J->Credential.U->Name : "";
  Cred["group"] = (J->Credential.G != nullptr) ? __KWSJSText(J->Credential.G->Name)
                                               : Json::Value(Json::nullValue);
  Cred["jobClass"] = (J->Credential.C != nullptr) ? __KWSJSText(J->Credential.C->Name)
                                                  : Json::Value(Json::nullValue);
  Cred["account"] = (J->Credential.A != nullptr) ? __KWSJSText(J->Credential.A->Name)
                                                 : Json::Value(Json::nullValue);
  Job["credentials"] = Cred;
  // A negative limit is raised to 0 before the cast; -1 would otherwise become a huge unsigned
  // duration.
  Job["duration"] = static_cast<Json::UInt64>(std::max(J->SpecWCLimit[0], 0L));
  Job["requirements"] = __KWSJSRequirement(J);
  Job["customName"] = __KWSJSText(J->AName);

  Json::Value Templates(Json::arrayValue);
  for (const kln_t *L = J->TSets; L != nullptr; L = L->Next) {
    if (L->Name == nullptr)
      continue;
    Json::Value T(Json::objectValue);
    T["name"] = L->Name;
    Templates.append(T);
  }
  Job["templates"] = Templates;

  Json::Value RMs(Json::arrayValue);
  Json::Value RMObj(Json::objectValue);
  RMObj["jobName"] = __KWSJSText(J->SRMJID);
  RMObj["name"] = R->Name;
  RMs.append(RMObj);
  Job["resourceManagers"] = RMs;
  Job["kwmName"] = __KWSJSText(J->SystemID);

  Json::Value Hosts(Json::arrayValue);
  for (int I = 0;; I++) {
    // The node list has no separate count here: the first index without a name ends it.
    const char *HName = KNLGetNodeName(&J->ReqHList, I);
    if (HName == nullptr)
      break;
    Json::Value H(Json::objectValue);
    H["name"] = HName;
    Hosts.append(H);
  }
  Job["nodesRequested"] = Hosts;

  // Starts empty because the result of KJobGetIWD is not checked; if nothing is written, an empty
  // directory is sent.
  char IWD[KMAX_LINE] = "";
  KJobGetIWD(J, IWD, sizeof(IWD), bmisset(&R->IFlags, krmifNoExpandPath) ? FALSE : TRUE);
  Job["initialWorkingDirectory"] = IWD;
  Job["standardOutputFilePath"] = __KWSJSText(J->Env.Output);
  Job["standardErrorFilePath"] = __KWSJSText(J->Env.Error);

  Json::Value Attrs(Json::arrayValue);
  for (int I = 1; I < KMAX_ATTR && KAList[keJFeature][I][0] != '\0'; I++)
    if (bmisset(&J->AttrBM, static_cast<unsigned int>(I)))
      Attrs.append(KAList[keJFeature][I]);
  Job["attributes"] = Attrs;

  Json::Value Vars(Json::objectValue);
  khashiter_t It;
  KUHTIterInit(&It);
  char *VName = nullptr;
  void *VValue = nullptr;
  while (KUHTIterate(&J->Variables, &VName, &VValue, nullptr, &It) == SUCCESS) {
    if (VName == nullptr || VName[0] == '\0')
      continue;
    // A variable with an empty value is still sent, as null, so its name is not lost.
    Vars[VName] = __KWSJSText(static_cast<const char *>(VValue));
  }
  Job["variables"] = Vars;

  // The command rules must run before the submission string is chosen, since Script is its last
  // fallback.
  std::string Script;
  __KWSJSCommand(J, R, &Job, &Script);

  std::string SubmissionString;
  // The argument wins over the job's own submit string, which wins over the script text.
  if (SubmitString != nullptr && SubmitString[0] != '\0')
    SubmissionString = SubmitString;
  else if (J->RMSubmitString != nullptr && J->RMSubmitString[0] != '\0')
    SubmissionString = J->RMSubmitString.c_str();
  else
    SubmissionString = Script;

  *Body = Json::Value(Json::objectValue);
  (*Body)[KWSJobSubmitField[kwsjsubfJob]] = Job;
  (*Body)[KWSJobSubmitField[kwsjsubfSubmissionString]] = SubmissionString;
  (*Body)[KWSJobSubmitField[kwsjsubfSubmissionFlags]] =
      (J->RMSubmitFlags != nullptr) ? J->RMSubmitFlags : "";
  return SUCCESS;
}

// Gives the same text to the caller and to the event log, and returns FAILURE so callers can
// return it directly. EMsg needs room for KMAX_LINE bytes.
static int __KWSJSFail(krm_t *R, char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  KLOGEVENT(KWM_RM_JOB_SUBMIT_FAILURE, R->Name, Text);
  return FAILURE;
}

int KWSJobSubmit(const char *SubmitString, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM,
                 char *JobID, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  // The outputs are reset before the job is checked, so an early return leaves no stale status or
  // message behind.
  if (SC != nullptr)
    *SC = kscNoError;
  if (JP == nullptr || R == nullptr) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "internal error - bad parameters", KMAX_LINE);
    return FAILURE;
  }
  if (JobID != nullptr)
    JobID[0] = '\0';
  kjob_t *J = *JP;
  if (KJobPtrIsValid(J) == FALSE)
    return FAILURE;
  KLOG(3, fWS, klINFO, "submitting job %s to RM %s (flags %s)\n", J->Name, R->Name,
       (FlagBM != nullptr && !bmisclear(FlagBM)) ? "set" : "none");

  Json::Value Body;
  if (KWSJobSubmitBody(SubmitString, R, J, &Body) == FAILURE)
    return FAILURE;
  std::string Response;
  if (KWSPut(R, KWSURLV3[kwsuJobSubmit], Body, &Response, SC, EMsg) == FAILURE) {
    // KWSPut was handed the caller's buffer, so that buffer is the reason; with no buffer the
    // reason is empty.
    const char *Why = (EMsg != nullptr) ? EMsg : "";
    KLOG(1, fWS, klERROR, "Cannot submit job %s: %s\n", J->Name, Why);
    KLOGEVENT(KWM_RM_JOB_SUBMIT_FAILURE, R->Name, Why);
    return FAILURE;
  }
  Json::Value V;
  if (KJsonFromString(Response.c_str(), V) == FAILURE) {
    KLOG(1, fWS, klERROR, "Cannot submit job %s, invalid JSON response: %s\n", J->Name,
         Response.c_str());
    return __KWSJSFail(R, EMsg,
                       "KWS did not provide a response, please make sure it is configured correctly");
  }
  const char *Success = KWSResponseField[kwsrspfSuccess];
  // The type is tested before the value is read: a success member holding the text "true" still
  // counts as a failure.
  if (!V.isObject() || !V.isMember(Success) || !V[Success].isBool() || !V[Success].asBool()) {
    KLOG(1, fWS, klERROR, "Cannot submit job %s, KWS responded with a failure\n", J->Name);
    return __KWSJSFail(R, EMsg,
                       "KWS responded with a failure, please verify that at least one KWS plugin "
                       "that can handle job submissions is configured");
  }
  const char *Result = KWSResponseField[kwsrspfResult];
  char ID[KMAX_NAME] = "";
  // A reply that reports success but names no job is accepted, and the job's own name then serves
  // as the id.
  if (V.isMember(Result) && V[Result].isObject() && V[Result].isMember("name") &&
      V[Result]["name"].isString()) {
    KUStrCpy(ID, V[Result]["name"].asCString(), sizeof(ID));
  } else {
    KLOG(3, fWS, klWARNING, "Cannot submit job %s, a job ID was not provided by any KWS plugins\n",
         J->Name);
    // EMsg can therefore hold text although the call returns SUCCESS; callers must go by the
    // return value.
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "A job ID was not provided by any KWS plugins, defaulting to the Kuvo job name",
               KMAX_LINE);
    KUStrCpy(ID, J->Name, sizeof(ID));
  }
  KUStringChop(ID);
  // JobID must have room for KMAX_NAME bytes, the same size as the local ID.
  if (JobID != nullptr)
    KUStrCpy(JobID, ID, KMAX_NAME);
  KLOGEVENT(KWM_JOB_SUBMIT, ID, "");
  return SUCCESS;
}
