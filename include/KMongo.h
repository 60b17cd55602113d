// The document-store writer: keeps the MongoDB database "kuvo" in step with the jobs, nodes
// and virtual machines of the scheduler. One object, kuvoMongoConnection. It connects (with
// SSL and password authentication when configured), prepares the collections at the
// process's first connection, upserts the prepared documents that transition records carry
// and removes documents by object name. A lost connection is noticed at the next write or
// delete and made again at most once per two seconds of the scheduler clock; after a
// reconnection the writer sends again the latest document of every object it holds and
// replays the removals skipped while the store was down.
//
// The writer reaches the store only through KMongoClient, a narrow interface with one
// implementation on the legacy MongoDB C++ driver (KMongoLegacyDriver, in module "mongo",
// include/KMongoLib.h) and, in tests, a recording fake. Writes, deletes and reconnections are serialised by KMongoMutex; lock
// order: the object cache's lock first, then KMongoMutex. MONGOPASSWORD is never logged.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kuvo-base.h"

// One connection to a server or a replica set, as the writer needs it. Operations that
// talk to the server may throw std::exception; the writer catches them.
class KMongoClient {
 public:
  virtual ~KMongoClient() = default;
  // Connects to Seeds (one "host[:port]" for a single server, several for the replica set
  // SetName). false with the reason in ErrorMsg.
  virtual bool Connect(const std::string &SetName, const std::vector<std::string> &Seeds,
                       std::string &ErrorMsg) = 0;
  // The connection has failed (a single server that went away).
  virtual bool IsFailed() = 0;
  // Asks a replica-set connection to check its set again.
  virtual void Recheck() = 0;
  // true when {serverStatus:1} fails on DB, as it does before authentication.
  virtual bool AuthenticationRequired(const std::string &DB) = 0;
  // Password authentication on DB; false with the reason in ErrorMsg.
  virtual bool Authenticate(const std::string &DB, const std::string &User, const std::string &Pw,
                            std::string &ErrorMsg) = 0;
  virtual void Drop(const std::string &NS) = 0;
  // Creates the index of the single ascending key Key on NS.
  virtual void Index(const std::string &NS, const std::string &Key) = 0;
  // Asks NS for at most one document named Name and discards the answer.
  virtual void FindOne(const std::string &NS, const std::string &Name) = 0;
  // Replaces (or inserts) the document named Name in NS with the BSON bytes Doc.
  virtual void Upsert(const std::string &NS, const std::string &Name, const std::string &Doc) = 0;
  // Removes at most one document named Name from NS.
  virtual void RemoveOne(const std::string &NS, const std::string &Name) = 0;
};

// The client library behind the writer.
struct kmongodriver_t {
  // Process-wide start of the library with SSL required or not and the CA file: 0 on
  // success, KMONGO_ALREADY_STARTED when it was started before, another code on failure.
  int (*Start)(bool SSLRequired, const std::string &CAFile);
  // A new, unconnected client.
  std::unique_ptr<KMongoClient> (*Make)();
};
#define KMONGO_ALREADY_STARTED 23

// The driver on the legacy MongoDB C++ library: its start loads module "mongo" (a missing
// module is logged, "MongoDB client not available: ...", and fails the start).
extern const kmongodriver_t KMongoLegacyDriver;

// The driver connections use when none was set on the writer (SetDriver): none (null) until
// the server's start-up registers the legacy one (KRegisterAll). Without a driver a connection
// fails as a library that cannot start does (logged), so programs that never register it
// (the client programs) never load the module.
void KMongoSetDefaultDriver(const kmongodriver_t *D);

// Most removals remembered while the store is down; later ones are dropped (logged).
#define KMONGO_MAX_PENDING_DELETES 10000

class KMongoInterface {
 public:
  KMongoInterface();
  virtual ~KMongoInterface();

  // Connects and prepares the store. A failed connection is logged and leaves the writer
  // disconnected. Throws std::runtime_error "Mongo connection has already been initialized"
  // when a connection exists, std::invalid_argument "Mongo server not specified" for an empty
  // HostAndPort and "SSL is enabled, but CAFile not specified" for SSL without a CA file
  // (before the library has started). A library failure after the connection is made
  // (authentication, preparation) also leaves as an exception.
  void Init(const std::string &HostAndPort, const std::string &ReplicaSetName,
            const std::string &SSLMode, const std::string &CAFile);
  // Closes the connection. Takes KMongoMutex.
  void Teardown();
  // true when no usable connection exists. Takes KMongoMutex.
  virtual bool ConnectionIsDown();
  // 1 when a usable connection exists on return (reconnecting when due), else 0. Called with
  // KMongoMutex held.
  int TestConnection();
  virtual bool isAuthenticationRequired(const std::string &DBName);
  virtual bool Authenticate(const std::string &DBName, const std::string &User,
                            const std::string &Pw, std::string &ErrorMsg, unsigned char DigestPw);
  virtual void DropTables();
  virtual void CreateIndexes();
  virtual void DoQuery(const std::string &NS);

  // Upserts the prepared document of a transition record: ktransjob_t (kxoJob), ktransnode_t
  // (kxoNode), ktransvm_t (kxoxVM); the record's BSON slot is emptied and the writer keeps the
  // document for a later reconnection. Other types write nothing. Never throws for store
  // trouble.
  void KTransOToMongo(void *Object, KXMLOTypeEnum OType);
  // Removes the document Name of a job, node, reservation or VM (other types: nothing).
  // Throws std::invalid_argument "No object name given" for an empty Name.
  void KMongoDeleteO(const std::string &Name, KXMLOTypeEnum OType);

  // Uses D for the connections from now on (null: the default driver). Tests.
  void SetDriver(const kmongodriver_t *D);
  // Back to the state at start (connection closed, nothing kept, process start not done).
  void Reset();
  // Writes and deletes the server refused since start.
  long Refused() const { return RefusedCount.load(); }

  bool autoreconnect = false;   // the connection is a replica set
  bool isInitialized = false;   // the library's process-wide start has succeeded
  std::string hostAndPortStr;   // server setting as last given to Init
  std::string replicaSetName;
  std::string sslMode;          // lower-cased when the library starts
  std::string caFile;
  long ConnLostTime = 0;        // scheduler seconds of the last noticed loss or attempt; 0 = none
  bool ServerIsUp = false;      // a connection was completed and its loss not yet noticed

 private:
  bool __IsDown();
  void __Teardown();
  void __Resend();
  void __Refused(const char *What, const std::string &Name, const char *Why);

  const kmongodriver_t *Driver;
  std::unique_ptr<KMongoClient> Conn; // null = no connection
  bool Prepared = false;              // the collections were prepared by this process
  bool Reconnected = false;           // a connection was made since the last resend
  // Latest document of every object written, by namespace and name; sent again after a
  // reconnection. Removed with the object.
  std::map<std::string, std::map<std::string, std::string>> Latest;
  std::deque<std::pair<std::string, std::string>> PendingDeletes; // (namespace, name)
  bool PendingOverflowLogged = false;
  std::atomic<long> RefusedCount{0};
  long LastRefusedLog = 0; // scheduler seconds of the last refusal line
};

extern KMongoInterface kuvoMongoConnection;
// Serialises every write and delete of kuvoMongoConnection with its connection test.
extern std::recursive_mutex KMongoMutex;
