#include "rmd_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <json/json.h>
#include <zmq.h>

using namespace kwm_rmd;

TEST(Interp, FormatsPlaceholdersAndBlocks)
{
  const std::string Ep = "tcp://*:5574";
  const std::string Empty;
  struct Row {
    const char *Name;
    std::string Got, Want;
  };
  const Row Rows[] = {
      {"two args", interp("Bind endpoint %1 error %2", Ep, 98), "Bind endpoint tcp://*:5574 error 98"},
      {"percent escape", interp("%1%%", 5), "5%"},
      {"reference past the args", interp("%2", 5), "%2"},
      {"trailing percent", interp("x%", 5), "x%"},
      {"signed conversion", interp("%1{%05ld}", int64_t{42}), "00042"},
      {"labelled conversion", interp("%1{width:%4lu}", uint64_t{7}), "   7"},
      {"block without conversion", interp("%1{x}", 7), "7"},
      {"double brace", interp("%1{{x}", "a"), "a{x}"},
      {"unclosed block", interp("%1{abc", "a"), "a{abc"},
      {"64-bit unsigned in full", interp("%1", uint64_t{5000000000ULL}), "5000000000"},
      {"null text", interp("%1", static_cast<const char *>(nullptr)), "(null)"},
      {"empty string", interp("[%1]", Empty), "[]"},
      {"nine arguments", interp("%1%2%3%4%5%6%7%8%9", 1, 2, 3, 4, 5, 6, 7, 8, 9), "123456789"},
      // A conversion that does not fit the value is not handed to printf.
      {"text conversion on a number", interp("%1{%s}", 7), "7"},
      {"star width on a number", interp("%1{%*d}", 7), "7"},
      {"int conversion on a double", interp("%1{%d}", 2.5), "2.500000"},
      {"double conversion", interp("%1{%.2f}", 2.5), "2.50"},
      {"short int length becomes long", interp("%1{%hd}", 70000), "70000"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, R.Got);
  }
}

TEST(ConvertString, ReadsLeadingDecimalOrZero)
{
  EXPECT_EQ(42u, convert_string<uint32_t>(" 42"));
  EXPECT_EQ(0u, convert_string<uint32_t>("abc"));
  EXPECT_EQ(0u, convert_string<uint32_t>(""));
  EXPECT_EQ(18446744073709551615ull, convert_string<uint64_t>("18446744073709551615"));
  EXPECT_EQ(0u, convert_string<uint64_t>("18446744073709551616")); // out of range, not wrapped
  EXPECT_EQ(0u, convert_string<uint32_t>("4294967296"));
}

TEST(ReadJson, RefusesWhatIsNoJsonOrNestsTooDeepWithoutThrowing)
{
  struct Row {
    const char *Name;
    std::string Text;
    bool Want;
  };
  const std::string Deep = std::string(2000, '[') + std::string(2000, ']');
  const Row Rows[] = {
      {"an object", R"({"messageType":"x","body":{"messageId":"7"}})", true},
      {"at the depth limit", std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']'),
       true},
      {"one past the depth limit",
       std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']'), false},
      {"two thousand deep", Deep, false},
      {"two thousand deep inside an object", "{\"body\":" + Deep + "}", false},
      {"not json", "hello", false},
      {"empty", "", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Json::Value V;
    std::string Errs;
    EXPECT_EQ(R.Want, read_json(R.Text, &V, &Errs));
    if (!R.Want) {
      EXPECT_FALSE(Errs.empty());
    }
  }
  Json::Value V;
  EXPECT_FALSE(read_json(Deep, &V, nullptr)) << "no place for the reason is no trouble";
}

TEST(Mkpath, CreatesMissingParentsAndRefusesAFile)
{
  char Templ[] = "/tmp/bus-mkpath-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Templ));
  const std::string Base = Templ;
  EXPECT_EQ(0, mkpath(Base + "/a/b/c", 0755));
  EXPECT_TRUE(is_dir(Base + "/a/b/c"));
  EXPECT_EQ(0, mkpath(Base + "/a/b/c", 0755));
  const int Fd = open((Base + "/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  close(Fd);
  EXPECT_TRUE(is_file(Base + "/f"));
  errno = 0;
  EXPECT_EQ(-1, mkpath(Base + "/f/x", 0755));
  EXPECT_EQ(ENOTDIR, errno);
  EXPECT_FALSE(path_exists(Base + "/nothing"));
  system(("rm -rf " + Base).c_str());
}

TEST(XLogger, WritesThroughTheHookOnlyWhenEnabled)
{
  std::vector<std::string> Lines;
  enable_xlogger(false, [&](const std::string &L) { Lines.push_back(L); });
  __xlog("f.cpp", "fn", 3, "%d", 1);
  EXPECT_TRUE(Lines.empty());
  enable_xlogger(true, [&](const std::string &L) { Lines.push_back(L); });
  __xlog("f.cpp", "fn", 3, "value %d", 7);
  __xlog("f.cpp", "fn", 4, std::string("100% as is"));
  const std::string Long(3000, 'x');
  __xlog("f.cpp", "fn", 5, "%s", Long.c_str());
  enable_xlogger(false, nullptr);
  ASSERT_EQ(3u, Lines.size());
  EXPECT_EQ("f.cpp, fn, line 3\tvalue 7\n", Lines[0]);
  EXPECT_EQ("f.cpp, fn, line 4\t100% as is\n", Lines[1]);
  EXPECT_EQ("f.cpp, fn, line 5\t" + Long + "\n", Lines[2]); // long lines are not cut
}

class ZmqPair : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Ctx = zmq_ctx_new();
    A = zmq_socket(Ctx, ZMQ_PAIR);
    B = zmq_socket(Ctx, ZMQ_PAIR);
    ASSERT_EQ(0, zmq_bind(A, "inproc://rmd-util-test"));
    ASSERT_EQ(0, zmq_connect(B, "inproc://rmd-util-test"));
  }
  void TearDown() override
  {
    zmq_close_now(A, 0);
    zmq_close_now(B, 0);
    zmq_ctx_term(Ctx);
  }
  void *Ctx = nullptr, *A = nullptr, *B = nullptr;
};

TEST_F(ZmqPair, ReceiveFullMsgJoinsParts)
{
  zmq_send(A, "a", 1, ZMQ_SNDMORE);
  zmq_send(A, "b", 1, ZMQ_SNDMORE);
  zmq_send(A, "c", 1, 0);
  EXPECT_EQ("abc", receive_full_msg(B, 0));
  const int T = 10;
  zmq_setsockopt(B, ZMQ_RCVTIMEO, &T, sizeof(T));
  EXPECT_EQ("", receive_full_msg(B, 0));
}

TEST_F(ZmqPair, SendFullMsgCutsFrames)
{
  const std::string Text(600000, 'z');
  send_full_msg(A, Text);
  std::vector<size_t> Sizes;
  int More = 1;
  while (More) {
    zmq_msg_t M;
    zmq_msg_init(&M);
    ASSERT_GE(zmq_msg_recv(&M, B, 0), 0);
    Sizes.push_back(zmq_msg_size(&M));
    More = zmq_msg_more(&M);
    zmq_msg_close(&M);
  }
  EXPECT_EQ((std::vector<size_t>{262144, 262144, 75712}), Sizes);
  send_full_msg(A, "");
  EXPECT_EQ("", receive_full_msg(B, ZMQ_DONTWAIT));
}
