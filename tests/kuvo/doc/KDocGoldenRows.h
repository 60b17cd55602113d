// Golden rows of generated job documents: each job's BSON and JSON documents (dates as
// numbers, then as text) reduced to a hash and a size, compared with rows made by an earlier
// writer. With KUVO_DOC_GOLDEN_OUT set the rows are written to that file instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "KDoc.h"
#include "KDocValue.h"
#include "kuvo.h"

struct KDocGoldenRow {
  uint64_t BSONHash;
  size_t BSONSize;
  uint64_t JSONHash;
  size_t JSONSize;
};

inline uint64_t KDocGoldenFNV(const std::string &S)
{
  uint64_t H = 1469598103934665603ULL;
  for (unsigned char C : S) {
    H ^= C;
    H *= 1099511628211ULL;
  }
  return H;
}

// Checks Jobs generated jobs against Rows (RowCount rows before the end row). Make(I, Use)
// builds job I and calls Use(&job) while the job lives.
template <class MakeT>
void KDocGoldenCheck(const KDocGoldenRow *Rows, size_t RowCount, int Jobs, MakeT Make)
{
  const char *Out = getenv("KUVO_DOC_GOLDEN_OUT");
  std::string Table;
  size_t Row = 0;
  for (int I = 0; I < Jobs; I++) {
    Make(I, [&](kjob_t *J) {
      for (unsigned char Dates : {0, 1}) {
        std::string Bytes, Text;
        ASSERT_EQ(SUCCESS, KJobTransitionToDocs(J, &Bytes, &Text, Dates));
        // The text is the JSON library's compact text of its own value: members sorted.
        Json::Value V;
        ASSERT_EQ(SUCCESS, KJsonFromString(Text.c_str(), V)) << Text;
        std::string Again;
        KJsonToString(Again, V);
        EXPECT_EQ(Text + "\n", Again) << "job " << I;
        char Line[128];
        snprintf(Line, sizeof(Line), "{0x%016llxULL, %zu, 0x%016llxULL, %zu},\n",
                 static_cast<unsigned long long>(KDocGoldenFNV(Bytes)), Bytes.size(),
                 static_cast<unsigned long long>(KDocGoldenFNV(Text)), Text.size());
        Table += Line;
        if (Out != nullptr)
          continue;
        ASSERT_LT(Row, RowCount);
        const KDocGoldenRow &G = Rows[Row++];
        EXPECT_EQ(G.BSONSize, Bytes.size()) << "job " << I << " dates " << int(Dates);
        EXPECT_EQ(G.BSONHash, KDocGoldenFNV(Bytes)) << "job " << I << " dates " << int(Dates);
        EXPECT_EQ(G.JSONSize, Text.size()) << "job " << I << " dates " << int(Dates);
        EXPECT_EQ(G.JSONHash, KDocGoldenFNV(Text)) << "job " << I << " dates " << int(Dates)
                                                    << "\n" << Text;
      }
    });
  }
  if (Out != nullptr) {
    FILE *F = fopen(Out, "w");
    ASSERT_NE(nullptr, F);
    fputs(Table.c_str(), F);
    fclose(F);
    return;
  }
  EXPECT_EQ(RowCount, Row);
}
