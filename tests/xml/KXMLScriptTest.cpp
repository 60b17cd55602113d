/*
 * Checks that KXMLJobScriptOverride rewrites a job's script inside the request tree itself,
 * succeeds without change when there is no job or script, and fails on a null request or an
 * oversized script.
 */
#include "KXML.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// A submission request: <Request><job><SubmitString>Packed</SubmitString></job></Request>.
kxml_t *Request(const char *JobName, const char *Packed)
{
  kxml_t *RE = nullptr, *JE = nullptr;
  KXMLCreateE(&RE, "Request");
  // JE points into the tree under RE, so the caller destroys only the returned root.
  KXMLAddChild(RE, JobName, nullptr, &JE);
  if (Packed != nullptr)
    KXMLAddChild(JE, "SubmitString", Packed, nullptr);
  return RE;
}

} // namespace

TEST(KXMLJobScriptOverride, RequestWithoutJobOrScriptIsLeftAlone)
{
  kxml_t *RE = nullptr;
  KXMLCreateE(&RE, "Request");
  KXMLAddChild(RE, "Object", "job", nullptr);
  EXPECT_EQ(SUCCESS, KXMLJobScriptOverride(RE));
  EXPECT_EQ(1, RE->CCount);
  KXMLDestroyE(&RE);

  // A null script gives a job element with no children, so the count below must stay 0.
  RE = Request("job", nullptr);
  EXPECT_EQ(SUCCESS, KXMLJobScriptOverride(RE));
  EXPECT_EQ(0, RE->C[0]->CCount);
  KXMLDestroyE(&RE);
  EXPECT_EQ(FAILURE, KXMLJobScriptOverride(nullptr));
}

TEST(KXMLJobScriptOverride, StoresTheScriptBackPacked)
{
  // Plain and packed submissions both come back packed; the job element name is matched
  // ignoring case.
  struct Row { const char *Label, *Job, *In; };
  const Row Rows[] = {
    {"plain", "job", "#!/bin/sh\necho hi\n"},
    {"packed", "Job", "\\START\\23!/bin/sh\\0aecho\\20hi\\0a"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    kxml_t *RE = Request(R.Job, R.In);
    ASSERT_EQ(SUCCESS, KXMLJobScriptOverride(RE));
    // In the packed form '#' is \23, a space \20 and a newline \0a, while '!' and '/' stand as
    // they are.
    EXPECT_STREQ("\\START\\23!/bin/sh\\0aecho\\20hi\\0a", RE->C[0]->C[0]->Val);
    KXMLDestroyE(&RE);
  }
}

TEST(KXMLJobScriptOverride, RefusesAScriptLargerThanTheWorkArea)
{
  std::string Huge(524288, 'x');
  kxml_t *RE = Request("job", Huge.c_str());
  EXPECT_EQ(FAILURE, KXMLJobScriptOverride(RE));
  // After the refusal the submitted text must still be there at its full length.
  EXPECT_EQ(Huge.size(), strlen(RE->C[0]->C[0]->Val));
  KXMLDestroyE(&RE);
}
