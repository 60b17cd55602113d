// A recording stand-in for the document store behind the writer's client interface: it keeps
// the documents per collection, records every call and can refuse the connection, ask for
// authentication, fail the connection or refuse writes. State is process-wide (one store).
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KMongo.h"

namespace kmongotest {

struct Store {
  std::vector<std::string> Calls;                               // "connect db:1", "drop kuvo.node", ...
  std::map<std::string, std::map<std::string, std::string>> Docs; // collection -> name -> bytes
  std::map<std::string, std::vector<std::string>> Indexes;      // collection -> keys
  bool RefuseConnect = false;
  bool NeedAuth = false;
  std::string User, Password; // accepted credentials when NeedAuth
  bool Failed = false;        // the server went away: the connection reports it
  bool RefuseWrites = false;
  int StartCode = 0;
  int Starts = 0;
  bool SSL = false;
  std::string CAFile, SetName;
  std::vector<std::string> Seeds;
};

inline Store &S()
{
  static Store X;
  return X;
}

class Fake : public KMongoClient {
 public:
  bool Connect(const std::string &SetName, const std::vector<std::string> &Seeds,
               std::string &ErrorMsg) override
  {
    S().SetName = SetName;
    S().Seeds = Seeds;
    S().Calls.push_back("connect " + (Seeds.empty() ? std::string() : Seeds[0]));
    if (S().RefuseConnect) {
      ErrorMsg = "connection refused";
      return false;
    }
    S().Failed = false;
    return true;
  }
  bool IsFailed() override { return S().Failed; }
  void Recheck() override { S().Calls.push_back("recheck"); }
  bool AuthenticationRequired(const std::string &) override { return S().NeedAuth && !Authed; }
  bool Authenticate(const std::string &DB, const std::string &User, const std::string &Pw,
                    std::string &ErrorMsg) override
  {
    S().Calls.push_back("auth " + DB + " " + User);
    Authed = (User == S().User && Pw == S().Password);
    if (!Authed)
      ErrorMsg = "authentication failed";
    return Authed;
  }
  void Drop(const std::string &NS) override
  {
    S().Calls.push_back("drop " + NS);
    S().Docs.erase(NS);
    S().Indexes.erase(NS);
  }
  void Index(const std::string &NS, const std::string &Key) override
  {
    S().Calls.push_back("index " + NS + " " + Key);
    S().Indexes[NS].push_back(Key);
  }
  void FindOne(const std::string &NS, const std::string &Name) override
  {
    S().Calls.push_back("find " + NS + " " + Name);
  }
  void Upsert(const std::string &NS, const std::string &Name, const std::string &Doc) override
  {
    Check();
    S().Calls.push_back("upsert " + NS + " " + Name);
    S().Docs[NS][Name] = Doc;
  }
  void RemoveOne(const std::string &NS, const std::string &Name) override
  {
    Check();
    S().Calls.push_back("remove " + NS + " " + Name);
    S().Docs[NS].erase(Name);
  }

 private:
  void Check()
  {
    if (S().Failed)
      throw std::runtime_error("socket closed");
    if (S().RefuseWrites)
      throw std::runtime_error("write refused");
  }
  bool Authed = false;
};

inline int Start(bool SSL, const std::string &CAFile)
{
  S().Starts++;
  S().SSL = SSL;
  S().CAFile = CAFile;
  return S().StartCode;
}

inline std::unique_ptr<KMongoClient> Make() { return std::make_unique<Fake>(); }

inline const kmongodriver_t Driver = {Start, Make};

// Empties the stand-in store and puts the writer on it, disconnected.
inline void Install()
{
  S() = Store{};
  kuvoMongoConnection.Reset();
  kuvoMongoConnection.SetDriver(&Driver);
}

// Back to the real driver, disconnected.
inline void Remove()
{
  kuvoMongoConnection.Reset();
  kuvoMongoConnection.SetDriver(nullptr);
  S() = Store{};
}

} // namespace kmongotest
