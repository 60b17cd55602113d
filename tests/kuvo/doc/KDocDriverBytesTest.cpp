// Each kind of document the server sends to the document store, written by the project's BSON
// writer, against the MongoDB driver's builders: the document is read back and written anew
// member by member with the driver's typed builders (texts, 32- and 64-bit numbers, doubles,
// booleans, dates, nulls, nested documents and arrays, array elements by index); the two must
// be the same bytes. Fixtures fill each document with members of every kind it has.
#include "KDoc.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KACL.h"
#include "KDocBson.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

void DriverArray(const mongo::BSONObj &O, mongo::BSONArrayBuilder &A, std::set<int> &Seen);

// Writes the members of O into M with the driver's typed calls; Seen collects their types.
void DriverMembers(const mongo::BSONObj &O, mongo::BSONObjBuilder &M, std::set<int> &Seen)
{
  for (mongo::BSONObjIterator It(O); It.more();) {
    const mongo::BSONElement E = It.next();
    const char *N = E.fieldName();
    Seen.insert(static_cast<int>(E.type()));
    switch (E.type()) {
    case mongo::String:
      M.append(N, std::string(E.valuestr(), static_cast<size_t>(E.valuestrsize() - 1)));
      break;
    case mongo::NumberInt:
      M.append(N, E.Int());
      break;
    case mongo::NumberLong:
      M.append(N, static_cast<long long>(E.Long()));
      break;
    case mongo::NumberDouble:
      M.append(N, E.Double());
      break;
    case mongo::Bool:
      M.appendBool(N, E.Bool());
      break;
    case mongo::Date:
      M.appendDate(N, E.date());
      break;
    case mongo::jstNULL:
      M.appendNull(N);
      break;
    case mongo::Object: {
      mongo::BSONObjBuilder S(M.subobjStart(N));
      DriverMembers(E.Obj(), S, Seen);
      S.done();
      break;
    }
    case mongo::Array: {
      mongo::BSONArrayBuilder S(M.subarrayStart(N));
      DriverArray(E.Obj(), S, Seen);
      S.done();
      break;
    }
    default:
      ADD_FAILURE() << "member " << N << " of unexpected type " << static_cast<int>(E.type());
    }
  }
}

// The elements of array O into A, named by the driver after their index.
void DriverArray(const mongo::BSONObj &O, mongo::BSONArrayBuilder &A, std::set<int> &Seen)
{
  for (mongo::BSONObjIterator It(O); It.more();) {
    const mongo::BSONElement E = It.next();
    Seen.insert(static_cast<int>(E.type()));
    switch (E.type()) {
    case mongo::String:
      A.append(std::string(E.valuestr(), static_cast<size_t>(E.valuestrsize() - 1)));
      break;
    case mongo::NumberInt:
      A.append(E.Int());
      break;
    case mongo::NumberLong:
      A.append(static_cast<long long>(E.Long()));
      break;
    case mongo::NumberDouble:
      A.append(E.Double());
      break;
    case mongo::Bool:
      A.appendBool(E.Bool());
      break;
    case mongo::Date:
      A.appendDate(E.date());
      break;
    case mongo::jstNULL:
      A.appendNull();
      break;
    case mongo::Object: {
      mongo::BSONObjBuilder S(A.subobjStart());
      DriverMembers(E.Obj(), S, Seen);
      S.done();
      break;
    }
    case mongo::Array: {
      mongo::BSONArrayBuilder S(A.subarrayStart());
      DriverArray(E.Obj(), S, Seen);
      S.done();
      break;
    }
    default:
      ADD_FAILURE() << "element of unexpected type " << static_cast<int>(E.type());
    }
  }
}

// The bytes the driver's builders make of document Bytes.
std::string DriverBytes(const std::string &Bytes, std::set<int> &Seen)
{
  mongo::BSONObjBuilder M(512);
  DriverMembers(mongo::BSONObj(Bytes.data()), M, Seen);
  const mongo::BSONObj O = M.obj();
  return std::string(O.objdata(), static_cast<size_t>(O.objsize()));
}

class KDocDriverBytesTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
  }
  void TearDown() override
  {
    KVarAttrDisplayNames.clear();
    KSchedReset();
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(KDocDriverBytesTest, EveryDocumentKindHasTheDriversBytes)
{
  // Node: texts, numbers, a double, booleans, dates, nulls, attributes, variables, lists.
  knode_t N{};
  KUStrCpy(N.Name, "node01", sizeof(N.Name));
  N.NetAddr = "10.0.0.1";
  N.ATime = 1700000000;
  N.TTL = 1800000000;
  N.RackIndex = 3;
  N.ProcSpeed = 2400;
  N.Load = 1.25;
  N.CRes.Procs = 8;
  N.CRes.Mem = 16384;
  N.SubState = "busy";
  N.Variables["site"] = "north";
  N.Variables["empty"] = "";
  N.AttrList.emplace("color", "red");
  N.AttrList.emplace("size", "");
  KVarAttrDisplayNames["red"] = "Red";
  ASSERT_EQ(SUCCESS, KULLAdd(&N.ParentVCs, "vc1", nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KULLAdd(&N.ParentVCs, "vc2", nullptr, nullptr, nullptr));

  // Virtual machine: its host, aliases, variables and load.
  kvm_t VM{};
  KUStrCpy(VM.VMID, "vm1", sizeof(VM.VMID));
  VM.N = &N;
  VM.Description = "a machine";
  VM.CPULoad = 0.5;
  VM.Variables["role"] = "db";
  ASSERT_EQ(SUCCESS, KULLAdd(&VM.Aliases, "vm1.example", nullptr, nullptr, nullptr));

  // Reservation: dates, 32- and 64-bit counters, texts and nulls.
  krsv_t R;
  KUStrCpy(R.Name, "rsv1", sizeof(R.Name));
  R.CTime = 1700000000;
  R.StartTime = 1700000100;
  R.AllocTC = 4;
  R.TBPS = (1L << 32) + 5;
  R.Priority = -3;

  // ACL rules: a number, a double and a bare rule.
  kacl_t A{}, B{}, C{};
  char Name[] = "alice";
  A.Name = Name;
  A.Type = kaUser;
  A.Cmp = 3;
  A.LVal = 42;
  bmset(&A.Flags, kaclDeny);
  A.Next = &B;
  B.Affinity = knmNONE;
  B.DVal = 2.5;
  B.Next = &C;
  C.Affinity = knmNONE;

  // Requirement and job.
  kreq_t Q;
  Q.TaskCount = 6;
  Q.TasksPerNode = 2;
  kjob_t J;
  KUStrCpy(J.Name, "job1", sizeof(J.Name));
  J.Req[0] = &Q;

  struct Row {
    const char *Kind;
    std::function<bool(std::string &)> Write;
  };
  const Row Rows[] = {
      {"node",
       [&](std::string &S) {
         Json::Value V;
         return KNodeTransitionToBSON(&N, &S, V) == SUCCESS;
       }},
      {"virtual machine", [&](std::string &S) { return KVMTransitionToBSON(&VM, &S); }},
      {"reservation",
       [&](std::string &S) {
         Json::Value V;
         return KRsvToBSON(&R, &S, V) == SUCCESS;
       }},
      {"ACL rules",
       [&](std::string &S) {
         KBsonBuf Buf;
         Json::Value V(Json::objectValue);
         {
           KBsonObj O(Buf);
           __KTransitionAclRulesToJson(&A, &O, V);
         }
         S.assign(Buf.Data(), Buf.Size());
         return true;
       }},
      {"requirement",
       [&](std::string &S) {
         Json::Value V;
         return __KReqTransitionToBSON(&Q, &S, V) == SUCCESS;
       }},
      {"job",
       [&](std::string &S) {
         Json::Value V;
         return KJobTransitionToBSON(&J, &S, V, 0) == SUCCESS;
       }},
  };
  std::set<int> Seen;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Kind);
    std::string Ours;
    ASSERT_TRUE(Rw.Write(Ours));
    ASSERT_GE(Ours.size(), 5u);
    ASSERT_TRUE(mongo::BSONObj(Ours.data()).valid());
    EXPECT_EQ(DriverBytes(Ours, Seen), Ours);
  }
  // The fixtures reach every member kind the documents write.
  for (int T : {mongo::String, mongo::NumberInt, mongo::NumberLong, mongo::NumberDouble, mongo::Bool,
                mongo::Date, mongo::jstNULL, mongo::Object, mongo::Array}) {
    SCOPED_TRACE(T);
    EXPECT_EQ(1u, Seen.count(T));
  }
  J.Req[0] = nullptr;
  KULLFree(&VM.Aliases, nullptr);
  KULLFree(&N.ParentVCs, nullptr);
}

// A member's bytes depend on the value's type: the writer's number calls take exactly int,
// long long and double, as the documents' fields are declared, and each gives the driver's
// member of that type.
TEST(KDocBsonNumbers, EachNumberTypeGivesTheDriversMember)
{
  struct Row {
    const char *Name;
    std::function<void(KBsonObj &)> Ours;
    std::function<void(mongo::BSONObjBuilder &)> Driver;
  };
  const Row Rows[] = {
      {"int", [](KBsonObj &O) { O.append("n", -7); }, [](mongo::BSONObjBuilder &M) { M.append("n", -7); }},
      {"long long", [](KBsonObj &O) { O.append("n", -(1LL << 40)); },
       [](mongo::BSONObjBuilder &M) { M.append("n", -(1LL << 40)); }},
      {"double", [](KBsonObj &O) { O.append("n", 0.1); }, [](mongo::BSONObjBuilder &M) { M.append("n", 0.1); }},
      {"bool", [](KBsonObj &O) { O.append("n", true); }, [](mongo::BSONObjBuilder &M) { M.append("n", true); }},
      {"date", [](KBsonObj &O) { O.appendDate("n", 1700000000000ULL); },
       [](mongo::BSONObjBuilder &M) { M.appendDate("n", mongo::Date_t(1700000000000ULL)); }},
      {"string name", [](KBsonObj &O) { O.append(std::string("n"), std::string("v")); },
       [](mongo::BSONObjBuilder &M) { M.append(std::string("n"), std::string("v")); }},
      {"string name null", [](KBsonObj &O) { O.appendNull(std::string("n")); },
       [](mongo::BSONObjBuilder &M) { M.appendNull(std::string("n")); }},
      {"array in array",
       [](KBsonObj &O) {
         KBsonArr A(O.subarrayStart("a"));
         KBsonArr In(A.subarrayStart());
         In.append("x");
         In.done();
         A.append("y");
         A.done();
       },
       [](mongo::BSONObjBuilder &M) {
         mongo::BSONArrayBuilder A(M.subarrayStart("a"));
         mongo::BSONArrayBuilder In(A.subarrayStart());
         In.append("x");
         In.done();
         A.append("y");
         A.done();
       }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KBsonBuf Buf;
    {
      KBsonObj O(Buf);
      R.Ours(O);
    }
    mongo::BSONObjBuilder M(512);
    R.Driver(M);
    const mongo::BSONObj D = M.obj();
    EXPECT_EQ(std::string(D.objdata(), static_cast<size_t>(D.objsize())),
              std::string(Buf.Data(), Buf.Size()));
  }
}

} // namespace
