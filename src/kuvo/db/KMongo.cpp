// The document-store writer (include/KMongo.h).
#include "KMongo.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "KLog.h"
#include "KMessages.h"
#include "kuvo-global.h"

// Mirrors nodes, jobs and virtual machines into MongoDB, one document per name. KTransOToMongo and
// KMongoDeleteO are the way in for data: both hold KMongoMutex and call TestConnection, which also
// closes a lost connection and opens a new one through Init. The latest document of each object is
// kept in Latest, and removals that could not be sent wait in PendingDeletes; Init replays both at
// its end through __Resend. Init and TestConnection take no lock themselves, so their caller must
// hold it.
KMongoInterface kuvoMongoConnection;
std::recursive_mutex KMongoMutex;

#define KMONGO_DB "kuvo"
#define KMONGO_NS_JOB "kuvo.job"
#define KMONGO_NS_NODE "kuvo.node"
#define KMONGO_NS_NODEMETA "kuvo.nodeMeta"
#define KMONGO_NS_VM "kuvo.virtualMachine"
#define KMONGO_NS_RSV "kuvo.reservation"
#define KMONGO_KEY_MAX 63        // characters of a name used as a document key
#define KMONGO_RETRY_SECONDS 2   // scheduler seconds between two connection attempts
#define KMONGO_REFUSED_LOG 60    // scheduler seconds between two lines about refusals

#define KMONGO_TRACE(...) KLOG(3, fSTRUCT, klTRACE1, __VA_ARGS__)

// The legacy library is named only by the server's registration (KRegisterAll), so a program that never registers it (the
// client programs) neither links nor loads that library.
namespace {
const kmongodriver_t *__KMongoDefaultDriver = nullptr;
} // namespace

// Init falls back to this driver when the object has none of its own from SetDriver. A change
// takes effect at the next Init; an open connection keeps the client it was made with.
void KMongoSetDefaultDriver(const kmongodriver_t *D)
{
  std::lock_guard<std::recursive_mutex> Hold(KMongoMutex);
  __KMongoDefaultDriver = D;
}

KMongoInterface::KMongoInterface() : Driver(nullptr) {}

// The connection is closed by Teardown at shutdown: at process exit the client library may
// already have shut down, so a connection still open is left to the system.
KMongoInterface::~KMongoInterface() { (void)Conn.release(); }

void KMongoInterface::SetDriver(const kmongodriver_t *D)
{
  std::lock_guard<std::recursive_mutex> Hold(KMongoMutex);
  Driver = D;
}

// Returns the writer to its unconnected state but keeps Driver. With Latest and PendingDeletes
// emptied there is nothing to replay, and with Prepared false the next connection drops the
// collections again.
void KMongoInterface::Reset()
{
  std::lock_guard<std::recursive_mutex> Hold(KMongoMutex);
  __Teardown();
  autoreconnect = false;
  isInitialized = false;
  hostAndPortStr.clear();
  replicaSetName.clear();
  sslMode.clear();
  caFile.clear();
  ConnLostTime = 0;
  ServerIsUp = false;
  Prepared = false;
  Reconnected = false;
  Latest.clear();
  PendingDeletes.clear();
  PendingOverflowLogged = false;
  RefusedCount = 0;
  LastRefusedLog = 0;
}

// -- connection

bool KMongoInterface::__IsDown()
{
  if (Conn == nullptr)
    return true;
  if (!Conn->IsFailed())
    return false;
  // A single server's connection is not revived: once failed it counts as down until
  // TestConnection closes it and Init makes another.
  if (!autoreconnect)
    return true;
  // A replica set recovers on its own: let the library look at the set again.
  Conn->Recheck();
  // Reported as up whatever the recheck found, so a change of primary does not tear the set down;
  // a write that still throws is caught where it is sent.
  return false;
}

void KMongoInterface::__Teardown() { Conn.reset(); }

bool KMongoInterface::ConnectionIsDown()
{
  std::lock_guard<std::recursive_mutex> Hold(KMongoMutex);
  return __IsDown();
}

void KMongoInterface::Teardown()
{
  std::lock_guard<std::recursive_mutex> Hold(KMongoMutex);
  __Teardown();
}

static std::vector<std::string> __Seeds(const std::string &List)
{
  std::vector<std::string> Out;
  size_t Start = 0;
  // Empty entries are skipped: "a,,b" gives "a" and "b". Start moves to 2, where End is also 2 and
  // nothing is added, then to 3 for "b", then to 5, past the size of 4, which ends the loop.
  while (Start <= List.size()) {
    size_t End = List.find(',', Start);
    if (End == std::string::npos)
      End = List.size();
    if (End > Start)
      Out.push_back(List.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

// Opens the connection and prepares the collections. An open connection, an empty server or a
// missing CA file throws; a failed start, connect or login is logged and leaves Conn null. A
// caller therefore has to handle exceptions and also check the connection after a normal return.
void KMongoInterface::Init(const std::string &HostAndPort, const std::string &ReplicaSetName,
                           const std::string &SSLMode, const std::string &CAFile)
{
  hostAndPortStr = HostAndPort;
  replicaSetName = ReplicaSetName;
  sslMode = SSLMode;
  caFile = CAFile;
  KMONGO_TRACE("Attempting to connect to Mongo server \"%s\" ReplicaSetName: \"%s\" SSLMode: "
               "\"%s\" CAFile: \"%s\"\n",
               HostAndPort.c_str(), ReplicaSetName.c_str(), SSLMode.c_str(), CAFile.c_str());
  if (Conn != nullptr)
    throw std::runtime_error("Mongo connection has already been initialized");
  if (hostAndPortStr.empty())
    throw std::invalid_argument("Mongo server not specified");

  const kmongodriver_t *D = (Driver != nullptr) ? Driver : __KMongoDefaultDriver;
  if (D == nullptr) {
    // No store library in this program: as a library that failed to start.
    KLOGEVENT(KWM_MONGOSERVER_INITIALIZATION_FAILED, HostAndPort.c_str(), ReplicaSetName.c_str(),
              SSLMode.c_str(), CAFile.c_str());
    return;
  }
  // The client library is started once, not at each reconnection. When it answers that it was
  // already started, Init goes on but leaves the flag unset, so the next Init asks again.
  if (!isInitialized) {
    for (char &C : sslMode)
      C = static_cast<char>(tolower(static_cast<unsigned char>(C)));
    const bool SSL = (sslMode == "enabled");
    if (SSL && caFile.empty())
      throw std::invalid_argument("SSL is enabled, but CAFile not specified");
    const int RC = D->Start(SSL, caFile);
    if (RC == 0) {
      isInitialized = true;
    } else if (RC != KMONGO_ALREADY_STARTED) {
      KLOGEVENT(KWM_MONGOSERVER_INITIALIZATION_FAILED, HostAndPort.c_str(), ReplicaSetName.c_str(),
                SSLMode.c_str(), CAFile.c_str());
      return;
    }
  }

  std::string ErrorMsg;
  std::string SetName;
  std::vector<std::string> Seeds;
  // The comma decides the mode. One host is connected directly, even if a replica set name is
  // configured, because SetName stays empty; a list of hosts needs the set name and is refused
  // without it.
  if (hostAndPortStr.find(',') == std::string::npos) {
    autoreconnect = false;
    Seeds.push_back(hostAndPortStr);
  } else if (!replicaSetName.empty()) {
    autoreconnect = true;
    SetName = replicaSetName;
    Seeds = __Seeds(hostAndPortStr);
  } else {
    KLOGEVENT(KWM_NO_MONGOREPLICASET_SPECIFIED);
    return;
  }
  bool OK = false;
  try {
    Conn = D->Make();
    OK = Conn != nullptr && Conn->Connect(SetName, Seeds, ErrorMsg);
  } catch (const std::exception &E) {
    KLOGEVENT(KWM_MONGOSERVER_CONNECTION_FAILURE, HostAndPort.c_str(), E.what());
    OK = false;
  }
  if (!OK) {
    KLOGEVENT(KWM_MONGOSERVER_CONNECTION_FAILURE, HostAndPort.c_str(), ErrorMsg.c_str());
    __Teardown();
    return;
  }

  // The server is asked whether it wants a login, so configured credentials are not used on one
  // that does not.
  if (isAuthenticationRequired(KMONGO_DB)) {
    if (KSched.MongoUser.empty() || KSched.MongoPassword.empty()) {
      KLOGEVENT(KWM_MONGOSERVER_AUTHENTICATION_FAILURE, "credentials were not supplied");
      __Teardown();
      return;
    }
    ErrorMsg.clear();
    if (!Authenticate(KMONGO_DB, KSched.MongoUser, KSched.MongoPassword, ErrorMsg, 1)) {
      KLOGEVENT(KWM_MONGOSERVER_AUTHENTICATION_FAILURE, ErrorMsg.c_str());
      __Teardown();
      return;
    }
  } else {
    KMONGO_TRACE("Connection to Mongo server not using authentication\n");
  }
  KMONGO_TRACE("Connection to Mongo server \"%s\" successful\n", hostAndPortStr.c_str());

  // Only the process's first connection starts the collections afresh: a reconnection keeps
  // what the store holds and completes it below.
  if (!Prepared) {
    DropTables();
    // Set only after the drop returned: if DropTables throws, the next attempt drops the
    // collections again.
    Prepared = true;
  }
  CreateIndexes();
  DoQuery(KMONGO_NS_NODE);
  // Reached only when the collections and indexes were prepared without an exception.
  // TestConnection relies on this flag to tell a connection just lost from one that is still being
  // retried.
  ServerIsUp = true;
  KLOG(3, fSCHED, klTRACE1, "Mongo server is up\n");
  // Comes last so that the replayed documents go into collections that are already dropped, where
  // needed, and indexed.
  __Resend();
}

// Returns 1 when the store can be used and 0 otherwise, reconnecting on the way. The first call
// after a loss only closes the connection and notes the time; later calls retry at most once per
// KMONGO_RETRY_SECONDS. Lost at 100, calls at 100 and 101 return 0 and the call at 102 runs Init.
int KMongoInterface::TestConnection()
{
  if (!__IsDown())
    return 1;
  if (KSched.MongoServer.empty())
    return 0;
  if (ServerIsUp) {
    ServerIsUp = false;
    ConnLostTime = KSched.Time;
    __Teardown();
    KLOGEVENT(KWM_MONGOSERVER_DOWN);
    return 0;
  }
  // A clock that went back gives a negative difference and lets the attempt proceed.
  const long Since = KSched.Time - ConnLostTime;
  if (Since >= 0 && Since < KMONGO_RETRY_SECONDS)
    return 0;
  // Stamped before the attempt, so a failed attempt also starts a new waiting time and a dead
  // server does not hold up every object update.
  ConnLostTime = KSched.Time;
  try {
    Init(KSched.MongoServer, KSched.MongoReplicaSetName,
         KSched.MongoSSLMode.empty() ? std::string("disabled") : KSched.MongoSSLMode,
         KSched.MongoSSLCAFile);
  } catch (const std::exception &) {
    KLOGEVENT(KWM_MONGOSERVER_INITIALIZATION_FAILED, KSched.MongoServer.c_str(),
              KSched.MongoReplicaSetName.c_str(), KSched.MongoSSLMode.c_str(),
              KSched.MongoSSLCAFile.c_str());
    // A connection left behind by a failed preparation would refuse every later attempt.
    __Teardown();
    return 0;
  }
  // Init logs most failures and returns normally, so success has to be read from the connection
  // itself.
  if (__IsDown()) {
    __Teardown();
    return 0;
  }
  return 1;
}

bool KMongoInterface::isAuthenticationRequired(const std::string &DBName)
{
  return Conn != nullptr && Conn->AuthenticationRequired(DBName);
}

bool KMongoInterface::Authenticate(const std::string &DBName, const std::string &User,
                                   const std::string &Pw, std::string &ErrorMsg, unsigned char)
{
  return Conn != nullptr && Conn->Authenticate(DBName, User, Pw, ErrorMsg);
}

void KMongoInterface::DropTables()
{
  if (Conn == nullptr)
    return;
  // The reservation collection is not in this list; KTransOToMongo stores no reservation
  // documents.
  for (const char *NS : {KMONGO_NS_NODE, KMONGO_NS_NODEMETA, KMONGO_NS_VM, KMONGO_NS_JOB})
    Conn->Drop(NS);
}

// Runs after each successful connection, not just the first; MongoDB leaves an index that already
// exists as it is.
void KMongoInterface::CreateIndexes()
{
  if (Conn == nullptr)
    return;
  for (const char *Key : {"name", "isHypervisor", "featuresReported", "featuresCustom"})
    Conn->Index(KMONGO_NS_NODE, Key);
  Conn->Index(KMONGO_NS_VM, "name");
  Conn->Index(KMONGO_NS_JOB, "name");
  Conn->Index(KMONGO_NS_JOB, "isActive");
}

void KMongoInterface::DoQuery(const std::string &NS)
{
  if (Conn != nullptr)
    Conn->FindOne(NS, "DEFAULT");
}

// -- writes and deletes

void KMongoInterface::__Refused(const char *What, const std::string &Name, const char *Why)
{
  RefusedCount++;
  if (LastRefusedLog != 0 && KSched.Time - LastRefusedLog < KMONGO_REFUSED_LOG &&
      KSched.Time >= LastRefusedLog)
    return;
  // Zero means that nothing was logged yet, so a refusal at time 0 is stored as 1.
  LastRefusedLog = (KSched.Time != 0) ? KSched.Time : 1;
  KLOG(1, fALL, klERROR, "ERROR:    document store refused the %s of '%s' (%s); %ld refused so far\n",
       What, Name.c_str(), Why, RefusedCount.load());
}

// After a connection: the removals skipped while down, then every document kept.
void KMongoInterface::__Resend()
{
  // Removals go before documents: an object deleted and created again during the outage has an
  // entry in both lists, and the other order would remove its new document.
  while (!PendingDeletes.empty() && Conn != nullptr) {
    const auto &D = PendingDeletes.front();
    try {
      Conn->RemoveOne(D.first, D.second);
    } catch (const std::exception &E) {
      __Refused("removal", D.second, E.what());
    }
    // Dropped from the queue even when the store refused it, so one bad entry cannot block those
    // behind it or loop forever.
    PendingDeletes.pop_front();
  }
  PendingOverflowLogged = false;
  for (const auto &NS : Latest) {
    for (const auto &Doc : NS.second) {
      if (Conn == nullptr)
        return;
      try {
        Conn->Upsert(NS.first, Doc.first, Doc.second);
      } catch (const std::exception &E) {
        __Refused("write", Doc.first, E.what());
      }
    }
  }
}

// Cuts a name to KMONGO_KEY_MAX characters. Writes and removals both take their key from here, so
// a long name finds the same document again; names equal in their first 63 characters share one
// key.
static std::string __Key(const char *Name)
{
  return std::string(Name, strnlen(Name, KMONGO_KEY_MAX));
}

// Sends the document text that the transition object carries in BSON. The text is moved out, so
// the object's BSON is empty afterwards and has to be filled again before the next call.
void KMongoInterface::KTransOToMongo(void *Object, KXMLOTypeEnum OType)
{
  if (Object == nullptr || KSched.MongoServer.empty())
    return;
  std::lock_guard<std::recursive_mutex> Hold(KMongoMutex);
  const char *NS = nullptr;
  std::string Key;
  std::string *Slot = nullptr;
  switch (OType) {
  case kxoNode: {
    ktransnode_t *N = static_cast<ktransnode_t *>(Object);
    Key = __Key(N->Name);
    // These two names are not real nodes for the store and go to the nodeMeta collection.
    NS = (Key == "GLOBAL" || Key == "DEFAULT") ? KMONGO_NS_NODEMETA : KMONGO_NS_NODE;
    Slot = &N->BSON;
    break;
  }
  case kxoxVM: {
    ktransvm_t *V = static_cast<ktransvm_t *>(Object);
    Key = __Key(V->VMID.c_str());
    NS = KMONGO_NS_VM;
    Slot = &V->BSON;
    break;
  }
  case kxoJob: {
    ktransjob_t *J = static_cast<ktransjob_t *>(Object);
    Key = __Key(J->Name.c_str());
    NS = KMONGO_NS_JOB;
    Slot = &J->BSON;
    break;
  }
  default:
    // Reservations have no stored document; only the connection is tested.
    TestConnection();
    return;
  }
  // Tested before the document is looked at, so a call with an empty document still drives the
  // reconnection.
  const int Usable = TestConnection();
  if (Slot->empty()) {
    if (Usable == 1)
      KLOGEVENT(KWM_MONGOSERVER_WRITE_FAILURE, Key.c_str());
    return;
  }
  // The writer keeps the latest document so that a reconnection can send it again.
  std::string &Doc = Latest[NS][Key];
  Doc = std::move(*Slot);
  Slot->clear();
  if (Usable == 0 || Conn == nullptr)
    return;
  // A refused document stays in Latest and is tried again after the next reconnection.
  try {
    Conn->Upsert(NS, Key, Doc);
  } catch (const std::exception &E) {
    __Refused("write", Key, E.what());
  }
}

// Removes an object's document, or queues the removal while the store is down. An empty name
// throws even when no server is configured; types without a collection are ignored.
void KMongoInterface::KMongoDeleteO(const std::string &Name, KXMLOTypeEnum OType)
{
  if (Name.empty())
    throw std::invalid_argument("No object name given");
  if (KSched.MongoServer.empty())
    return;
  const char *NS = nullptr;
  switch (OType) {
  case kxoJob: NS = KMONGO_NS_JOB; break;
  case kxoNode: NS = KMONGO_NS_NODE; break;
  case kxoRsv: NS = KMONGO_NS_RSV; break;
  case kxoxVM: NS = KMONGO_NS_VM; break;
  default: return;
  }
  const std::string Key = __Key(Name.c_str());
  {
    std::lock_guard<std::recursive_mutex> Hold(KMongoMutex);
    // Must come before TestConnection, which may reconnect and replay Latest: the document would
    // be written back to the store just before its removal.
    auto It = Latest.find(NS);
    if (It != Latest.end())
      It->second.erase(Key);
    if (TestConnection() == 0 || Conn == nullptr) {
      // Replayed after the reconnection, so the document does not outlive its object.
      if (PendingDeletes.size() < KMONGO_MAX_PENDING_DELETES) {
        PendingDeletes.emplace_back(NS, Key);
      } else if (!PendingOverflowLogged) {
        PendingOverflowLogged = true;
        KLOG(1, fALL, klERROR,
             "ERROR:    document store down: more than %d removals waiting; later ones are "
             "dropped\n",
             KMONGO_MAX_PENDING_DELETES);
      }
      return;
    }
    try {
      Conn->RemoveOne(NS, Key);
    } catch (const std::exception &E) {
      __Refused("removal", Key, E.what());
    }
  }
  KLOGEVENT(KWM_REMOVING_OBJECT_FROM_MONGO, Name.c_str(), NS);
}
