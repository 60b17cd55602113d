#include "KUZStr.h"

#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kuvo-rm.h"
#include "KNode.h"

// The tables that hold kzstr_t members rely on an unset one being all zero bytes: a static
// table of them is then zero-filled storage, which the loader does not write.
TEST(KZStr, UnsetIsAllZeroBytesAndReadsAsEmpty)
{
  alignas(kzstr_t) unsigned char Raw[sizeof(kzstr_t)];
  std::memset(Raw, 0xA5, sizeof(Raw));
  kzstr_t *Z = new (Raw) kzstr_t;
  for (unsigned char B : Raw)
    EXPECT_EQ(0, B);
  EXPECT_TRUE(Z->empty());
  EXPECT_EQ(0u, Z->size());
  EXPECT_STREQ("", Z->c_str());
  EXPECT_EQ(std::string::npos, Z->find('x'));
  EXPECT_TRUE(*Z == "");
  Z->~kzstr_t();
}

// A default resource-manager, peer and rack record carries no text pointer of its own.
TEST(KZStr, TableRecordsStartAsZeroText)
{
  const krm_t R{};
  const kpsi_t P{};
  const krack_t K{};
  EXPECT_TRUE(R.FuncURL[0].empty() && R.ND.Path[krmLAST - 1].empty() && R.ConfigFile.empty());
  EXPECT_TRUE(P.CSKey.empty() && P.FailMsg[KMAX_PSIFAIL - 1].empty());
  EXPECT_TRUE(K.NodeType.empty());
}

// Each operation against the same operation on std::string, from an unset and from a set start.
TEST(KZStr, BehavesLikeStdString)
{
  struct Case {
    const char *Start; // nullptr = unset
    const char *Add;
  };
  const Case Cases[] = {{nullptr, "abc"}, {"", "abc"}, {"x/y", "/z"}, {"long text past the short buffer", "!"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Start == nullptr ? "(unset)" : C.Start);
    kzstr_t Z;
    std::string S;
    if (C.Start != nullptr) {
      Z = C.Start;
      S = C.Start;
    }
    EXPECT_EQ(S, Z.str());
    EXPECT_EQ(S + C.Add, Z + C.Add);
    EXPECT_EQ(C.Add + S, C.Add + Z);
    Z += C.Add;
    S += C.Add;
    EXPECT_EQ(S, Z.str());
    EXPECT_EQ(S.size(), Z.size());
    EXPECT_EQ(S.find('/'), Z.find('/'));
    EXPECT_EQ(S.substr(1), Z.substr(1));
    EXPECT_TRUE(Z == S);
    EXPECT_FALSE(Z == S + "?");

    // Copies are deep; a move leaves the source empty; self-assignment keeps the text.
    kzstr_t Copy = Z;
    Copy += "-copy";
    EXPECT_EQ(S, Z.str());
    EXPECT_EQ(S + "-copy", Copy.str());
    kzstr_t &Self = Z;
    Z = Self;
    EXPECT_EQ(S, Z.str());
    kzstr_t Moved = std::move(Copy);
    EXPECT_EQ(S + "-copy", Moved.str());
    EXPECT_TRUE(Copy.empty()); // NOLINT(bugprone-use-after-move): the moved-from state is defined
    Moved = std::move(Z);
    EXPECT_EQ(S, Moved.str());

    Moved.clear();
    EXPECT_TRUE(Moved.empty());
    EXPECT_STREQ("", Moved.c_str());
  }
}
