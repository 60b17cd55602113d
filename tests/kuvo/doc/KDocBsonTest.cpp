// The job document's BSON buffer against the document driver's builders: random documents of
// every element kind the document writes (nested documents and arrays included) written into
// both must give the same bytes.
#include "KDocBson.h"

#include <climits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <mongo/bson/bson.h>

namespace {

// Builds random BSON documents twice in step, once with KBsonObj and KBsonArr and once with the
// driver's builders, and requires identical bytes. DocBsonMembers makes each random choice once
// and gives the result to both sides, calling itself for nested objects. The test keeps one
// KBsonBuf for all 500 documents, so leftovers from an earlier document would show up as a
// difference.
const char *const DocBsonNames[] = {"a", "name", "createdDate", "", "x y", "\xc3\xa9t\xc3\xa9",
                                    "resourcesPerTask"};
const char *const DocBsonTexts[] = {"", "plain", "a\"b", "\x01\x1e", "\xe2\x82\xac", ("long text "
                                    "that runs past the sixteen bytes of a short string")};

template <typename T> const T &DocBsonPick(std::mt19937 &R, const T *Table, size_t N)
{
  return Table[R() % N];
}
// Takes the element count from sizeof, so T must be a real array; a pointer would give a wrong
// count.
#define DOC_BSON_PICK(R, T) DocBsonPick(R, T, sizeof(T) / sizeof(*T))

// Writes the same random members into K (ours) and M (the driver's), nesting up to Depth.
void DocBsonMembers(std::mt19937 &R, int Depth, KBsonObj &K, mongo::BSONObjBuilder &M)
{
  // Adds 0 to 7 members, so empty objects occur. Names are drawn independently and may repeat
  // within one object; both sides must then write the duplicate.
  for (int I = static_cast<int>(R() % 8); I > 0; I--) {
    const char *Name = DOC_BSON_PICK(R, DocBsonNames);
    switch (R() % 10) {
    case 0: {
      const char *V = DOC_BSON_PICK(R, DocBsonTexts);
      K.append(Name, V);
      M.append(Name, V);
      break;
    }
    case 1: { // a std::string counts its own length, a NUL inside included
      std::string V = DOC_BSON_PICK(R, DocBsonTexts);
      // The explicit length 6 keeps the leading NUL; from the bare literal the string would be
      // empty. A writer that stopped at the NUL would lose "after".
      if (R() % 3 == 0)
        V += std::string("\0after", 6);
      K.append(Name, V);
      M.append(Name, V);
      break;
    }
    case 2: {
      const int V = (R() % 3 == 0) ? INT_MIN : static_cast<int>(R());
      K.append(Name, V);
      M.append(Name, V);
      break;
    }
    case 3: {
      // Widened before the shift, a 32-bit draw stays below 2^52 and cannot overflow, yet mostly
      // lies beyond the range of int.
      const long long V = (R() % 3 == 0) ? LLONG_MIN : static_cast<long long>(R()) << 20;
      K.append(Name, V);
      M.append(Name, V);
      break;
    }
    case 4: {
      const double V = static_cast<double>(static_cast<int>(R())) / 7.0;
      K.append(Name, V);
      M.append(Name, V);
      break;
    }
    case 5: {
      const bool V = R() % 2 == 0;
      K.appendBool(Name, V);
      M.appendBool(Name, V);
      break;
    }
    case 6:
      K.appendNull(Name);
      M.appendNull(Name);
      break;
    case 7: {
      const unsigned long long Ms = (R() % 4 == 0) ? 0 : 1700000000000ULL + R();
      K.appendDate(Name, Ms);
      M.appendDate(Name, mongo::Date_t(Ms));
      break;
    }
    case 8:
      // At Depth 0 this falls to the empty object, which ends the recursion.
      if (Depth > 0 && R() % 2 == 0) {
        KBsonObj KS(K.subobjStart(Name));
        mongo::BSONObjBuilder MS(M.subobjStart(Name));
        DocBsonMembers(R, Depth - 1, KS, MS);
        // The nested object must be closed before its parent takes another member, on both sides
        // alike.
        KS.done();
        MS.done();
      } else {
        K.appendEmptyObject(Name);
        M.append(Name, mongo::BSONObj());
      }
      break;
    default: {
      KBsonArr KA(K.subarrayStart(Name));
      mongo::BSONArrayBuilder MA(M.subarrayStart(Name));
      // Up to 13 elements, so the indexes, which BSON stores as decimal keys, run past 9 to the
      // two-digit "10", "11" and "12".
      for (int E = static_cast<int>(R() % 14); E > 0; E--) {
        if (Depth > 0 && R() % 3 == 0) {
          KBsonObj KS(KA.subobjStart());
          mongo::BSONObjBuilder MS(MA.subobjStart());
          DocBsonMembers(R, Depth - 1, KS, MS);
          KS.done();
          MS.done();
        } else if (R() % 2 == 0) {
          const char *V = DOC_BSON_PICK(R, DocBsonTexts);
          KA.append(V);
          MA.append(V);
        } else {
          std::string V = DOC_BSON_PICK(R, DocBsonTexts);
          if (R() % 3 == 0)
            V += std::string("\0after", 6);
          KA.append(V);
          MA.append(V);
        }
      }
      KA.done();
      MA.done();
    }
    }
  }
}

TEST(KDocBsonTest, RandomDocumentsMatchTheDriversBuilders)
{
  // The fixed seed gives the same documents on every run, so a failing document number can be
  // reproduced.
  std::mt19937 R(87087);
  KBsonBuf Buf; // reused, as the document writer reuses it
  for (int Doc = 0; Doc < 500; Doc++) {
    SCOPED_TRACE(Doc);
    Buf.Reset();
    mongo::BufBuilder MB(512);
    {
      KBsonObj K(Buf);
      mongo::BSONObjBuilder M(MB);
      DocBsonMembers(R, 3, K, M);
      // Closing completes the document, whose length and end byte must be in place before the
      // buffers are compared.
      K.done();
      M.done();
    }
    const std::string Ours(Buf.Data(), Buf.Size());
    const std::string Theirs(MB.buf(), static_cast<size_t>(MB.len()));
    // Sizes go first, so a difference in length shows as two numbers before any raw bytes are
    // printed.
    ASSERT_EQ(Theirs.size(), Ours.size());
    ASSERT_EQ(Theirs, Ours);
  }
}

} // namespace
