// Module "mongo": the document-store client on the legacy MongoDB C++ driver
// (include/KMongoLib.h). It uses nothing of the server.
#include "KMongoLib.h"

#include <mongo/client/dbclient.h>

#include "KUModule.h"

namespace {

// Carries out the document-store operations with the legacy MongoDB driver and offers them to the
// loader as a table of two functions, one to start the driver and one to make a client. Connect
// fills either One, for a single server, or Set, for a replica set, and the other methods reach
// whichever exists through C(). Connect must have run before they are used: only IsFailed and
// Recheck allow for no connection.
class LegacyClient : public KMongoClient {
 public:
  bool Connect(const std::string &SetName, const std::vector<std::string> &Seeds,
               std::string &ErrorMsg) override
  {
    if (Seeds.empty()) {
      ErrorMsg = "no server given";
      return false;
    }
    if (SetName.empty()) {
      // No automatic reconnection and no socket time-out: the writer reconnects itself.
      One = std::make_unique<mongo::DBClientConnection>(false, nullptr, 0);
      return One->connect(mongo::HostAndPort(Seeds[0]), ErrorMsg);
    }
    std::vector<mongo::HostAndPort> Hosts;
    for (const std::string &S : Seeds)
      Hosts.emplace_back(S);
    Set = std::make_unique<mongo::DBClientReplicaSet>(SetName, Hosts, 0);
    return Set->connect();
  }
  bool IsFailed() override { return C() == nullptr || C()->isFailed(); }
  void Recheck() override
  {
    // Called for its effect on the driver, which checks the connection again; the answer is not
    // used.
    if (C() != nullptr)
      C()->isStillConnected();
  }
  bool AuthenticationRequired(const std::string &DB) override
  {
    mongo::BSONObj Info;
    // A server that demands a login refuses serverStatus to an anonymous client, so a failed
    // command is taken as "login required".
    return !C()->runCommand(DB, BSON("serverStatus" << 1), Info);
  }
  bool Authenticate(const std::string &DB, const std::string &User, const std::string &Pw,
                    std::string &ErrorMsg) override
  {
    // The last argument has the driver digest the password, so Pw is the plain text.
    return C()->auth(DB, User, Pw, ErrorMsg, true);
  }
  void Drop(const std::string &NS) override { C()->dropCollection(NS); }
  void Index(const std::string &NS, const std::string &Key) override
  {
    C()->createIndex(NS, BSON(Key << 1));
  }
  void FindOne(const std::string &NS, const std::string &Name) override
  {
    C()->query(NS, mongo::Query(BSON("name" << Name)), 1);
  }
  void Upsert(const std::string &NS, const std::string &Name, const std::string &Doc) override
  {
    // Doc holds binary BSON, not JSON text. The object takes its length from the first bytes and
    // points into Doc without copying, so Doc must stay unchanged until the update returns.
    mongo::BSONObj O(Doc.data());
    // The flags are upsert and multi: insert when no document has this name, otherwise replace
    // one.
    C()->update(NS, mongo::Query(BSON("name" << Name)), O, true, false);
  }
  void RemoveOne(const std::string &NS, const std::string &Name) override
  {
    C()->remove(NS, mongo::Query(BSON("name" << Name)), true);
  }

 private:
  mongo::DBClientBase *C()
  {
    if (One != nullptr)
      return One.get();
    return Set.get();
  }
  std::unique_ptr<mongo::DBClientConnection> One;
  std::unique_ptr<mongo::DBClientReplicaSet> Set;
};

int __LegacyStart(bool SSLRequired, const std::string &CAFile)
{
  mongo::client::Options O;
  O.setCallShutdownAtExit(true);
  O.setSSLMode(SSLRequired ? mongo::client::Options::kSSLRequired
                           : mongo::client::Options::kSSLDisabled);
  O.setSSLCAFile(CAFile);
  mongo::Status S = mongo::client::initialize(O);
  return S.isOK() ? 0 : static_cast<int>(S.code());
}

std::unique_ptr<KMongoClient> __LegacyMake() { return std::make_unique<LegacyClient>(); }

const kmongolib_t Lib = {KUVO_MODULE_ABI, __LegacyStart, __LegacyMake};
} // namespace

// C linkage and default visibility keep the symbol findable by its plain name once the module is
// loaded.
extern "C" __attribute__((visibility("default"))) const void *KuvoModule_mongo() { return &Lib; }
