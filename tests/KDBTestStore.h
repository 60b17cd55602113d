// Private SQL stores for tests: an SQLite3 file made from the tree's schema in a temporary
// home directory, and a MariaDB server started on loopback in a temporary directory, reached
// through a generated ODBC file data source. Each test suite starts what it needs and stops
// it afterwards.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace kdbtest {

inline std::string ReadText(const std::string &Path)
{
  std::ifstream In(Path, std::ios::binary);
  std::stringstream SS;
  SS << In.rdbuf();
  return SS.str();
}

inline std::string SchemaPath(const char *Name)
{
  return std::string(KUVO_TEST_SOURCE_DIR) + "/src/kuvo/db/schema/" + Name;
}

// Runs Argv (no shell) with standard input from InFile when given; the exit status, -1 when
// it cannot run.
inline int Run(const std::vector<std::string> &Argv, const std::string &InFile = "",
               const std::string &OutFile = "/dev/null")
{
  std::vector<char *> A;
  for (const std::string &S : Argv)
    A.push_back(const_cast<char *>(S.c_str()));
  A.push_back(nullptr);
  posix_spawn_file_actions_t FA;
  posix_spawn_file_actions_init(&FA);
  if (!InFile.empty())
    posix_spawn_file_actions_addopen(&FA, 0, InFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&FA, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&FA, 2, OutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t Pid = 0;
  int RC = posix_spawn(&Pid, A[0], &FA, nullptr, A.data(), environ);
  posix_spawn_file_actions_destroy(&FA);
  if (RC != 0)
    return -1;
  int Status = 0;
  if (waitpid(Pid, &Status, 0) != Pid)
    return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

inline std::string MakeTempDir(const char *Prefix)
{
  std::string T = std::string("/tmp/") + Prefix + ".XXXXXX";
  std::vector<char> Buf(T.begin(), T.end());
  Buf.push_back('\0');
  return (mkdtemp(Buf.data()) != nullptr) ? std::string(Buf.data()) : std::string();
}

inline void RemoveTree(const std::string &Dir)
{
  if (Dir.size() > 5 && Dir.rfind("/tmp/", 0) == 0)
    Run({"/bin/rm", "-rf", Dir});
}

// A kuvo.db in Dir made from the SQLite3 schema script. true on success.
inline bool MakeSQLiteStore(const std::string &Dir, std::string *Why)
{
  std::string Path = Dir + "/kuvo.db";
  sqlite3 *DB = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &DB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *Why = "cannot create " + Path;
    sqlite3_close(DB);
    return false;
  }
  std::string Schema = ReadText(SchemaPath("kuvo-sqlite3.sql"));
  if (!Schema.empty())
    Schema = "BEGIN;" + Schema + "COMMIT;";
  char *Err = nullptr;
  bool OK = !Schema.empty() && sqlite3_exec(DB, Schema.c_str(), nullptr, nullptr, &Err) == SQLITE_OK;
  if (!OK)
    *Why = std::string("schema: ") + ((Err != nullptr) ? Err : "empty script");
  sqlite3_free(Err);
  sqlite3_close(DB);
  return OK;
}

// Runs SQL text on a SQLite3 file directly (set-up and checks outside the store's code).
inline bool SQLiteExec(const std::string &Path, const std::string &SQL)
{
  sqlite3 *DB = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &DB, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(DB);
    return false;
  }
  bool OK = sqlite3_exec(DB, SQL.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(DB);
  return OK;
}

// A private MariaDB server on 127.0.0.1 with the store's schema in database "kuvo", reached
// by the user "kuvo" with a random password through the data source file DSNFile.
class MariaDB {
 public:
  static constexpr const char *Server = "/usr/sbin/mariadbd";
  static constexpr const char *Install = "/usr/bin/mariadb-install-db";
  static constexpr const char *Client = "/usr/bin/mariadb";

  ~MariaDB() { Stop(); }

  // Why the ODBC tests cannot run here; "" when they can.
  static std::string Missing()
  {
    for (const char *P : {Server, Install, Client})
      if (access(P, X_OK) != 0)
        return std::string(P) + " is not installed (apt-get install mariadb-server odbc-mariadb)";
    if (access("/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so", R_OK) != 0 &&
        access("/usr/lib/aarch64-linux-gnu/odbc/libmaodbc.so", R_OK) != 0)
      return "the MariaDB ODBC driver is not installed (apt-get install odbc-mariadb)";
    return "";
  }

  bool Start(std::string *Why)
  {
    Dir = MakeTempDir("kuvo-mariadb");
    if (Dir.empty())
      return Fail(Why, "no temporary directory");
    if (!CopyTemplate(Why))
      return false;
    Port = FreePort();
    if (!Launch(Why))
      return false;
    char Pw[17];
    FILE *R = fopen("/dev/urandom", "re");
    unsigned char Raw[8] = {};
    if (R != nullptr) {
      if (fread(Raw, 1, sizeof(Raw), R) != sizeof(Raw))
        Raw[0] = 1;
      fclose(R);
    }
    for (int I = 0; I < 8; I++)
      snprintf(Pw + 2 * I, 3, "%02x", Raw[I]);
    Password = Pw;
    if (!Sql("CREATE DATABASE kuvo; CREATE USER 'kuvo'@'127.0.0.1' IDENTIFIED BY '" + Password +
             "'; GRANT ALL ON kuvo.* TO 'kuvo'@'127.0.0.1';"))
      return Fail(Why, "cannot create the database and its user");
    if (Run({Client, "--no-defaults", "--socket=" + Socket(), "-uroot", "kuvo"},
            SchemaPath("kuvo-mariadb.sql"), Dir + "/schema.log") != 0)
      return Fail(Why, "cannot load the schema: " + ReadText(Dir + "/schema.log"));
    DSNFile = Dir + "/dsninfo";
    int Fd = open(DSNFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string DSN = "[ODBC]\nDRIVER=MariaDB Unicode\nSERVER=127.0.0.1\nPORT=" +
                      std::to_string(Port) + "\nDATABASE=kuvo\nUSER=kuvo\nPASSWORD=" + Password +
                      "\n";
    bool Wrote = Fd >= 0 && write(Fd, DSN.data(), DSN.size()) == (ssize_t)DSN.size();
    if (Fd >= 0)
      close(Fd);
    return Wrote ? true : Fail(Why, "cannot write " + DSNFile);
  }

  // Stops the server and starts it again on the same data and port.
  bool Restart(std::string *Why)
  {
    Halt();
    return Launch(Why);
  }

  // Runs SQL as the administrator in database "kuvo" (or none before it exists).
  bool Sql(const std::string &Text)
  {
    std::string In = Dir + "/stmt.sql";
    {
      std::ofstream O(In, std::ios::binary);
      O << Text << "\n";
    }
    std::vector<std::string> A = {Client, "--no-defaults", "--socket=" + Socket(), "-uroot"};
    if (Text.rfind("CREATE DATABASE", 0) != 0)
      A.push_back("kuvo");
    return Run(A, In, Dir + "/sql.log") == 0;
  }

  // The first column of the first row of a query ("" when none).
  std::string Query(const std::string &Text)
  {
    std::string In = Dir + "/query.sql";
    {
      std::ofstream O(In, std::ios::binary);
      O << Text << "\n";
    }
    std::string Out = Dir + "/query.out";
    Run({Client, "--no-defaults", "--socket=" + Socket(), "-uroot", "-N", "-B", "kuvo"}, In, Out);
    std::string R = ReadText(Out);
    size_t End = R.find_first_of("\t\n");
    return (End == std::string::npos) ? R : R.substr(0, End);
  }

  void Stop()
  {
    Halt();
    RemoveTree(Dir);
    Dir.clear();
  }

  std::string DSNFile;

 private:
  std::string Dir, Password;
  int Port = 0;
  pid_t Pid = 0;

  std::string Socket() const { return Dir + "/sock"; }

  static bool Fail(std::string *Why, const std::string &Text)
  {
    if (Why != nullptr)
      *Why = Text;
    return false;
  }

  static int FreePort()
  {
    int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof(A);
    int P = 0;
    if (S >= 0 && bind(S, (sockaddr *)&A, sizeof(A)) == 0 && getsockname(S, (sockaddr *)&A, &L) == 0)
      P = ntohs(A.sin_port);
    if (S >= 0)
      close(S);
    return P;
  }

  static std::vector<std::string> Options()
  {
    return {"--no-defaults", "--user=root", "--innodb-log-file-size=4M",
            "--innodb-buffer-pool-size=16M", "--skip-log-bin"};
  }

  // A freshly installed data directory is made once (under a lock) and copied per server.
  bool CopyTemplate(std::string *Why)
  {
    std::string Tpl = "/tmp/kuvo-mariadb-template";
    int Lock = open((Tpl + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Lock < 0)
      return Fail(Why, "cannot open the template lock");
    flock(Lock, LOCK_EX);
    bool OK = true;
    if (access((Tpl + "/.ready").c_str(), F_OK) != 0) {
      RemoveTree(Tpl);
      std::vector<std::string> A = {Install};
      for (const std::string &O : Options())
        A.push_back(O);
      A.push_back("--datadir=" + Tpl + "/data");
      A.push_back("--auth-root-authentication-method=normal");
      A.push_back("--skip-test-db");
      OK = Run(A, "", "/tmp/kuvo-mariadb-template.log") == 0;
      if (OK) {
        int F = open((Tpl + "/.ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (F >= 0)
          close(F);
      }
    }
    if (OK)
      OK = Run({"/bin/cp", "-a", Tpl + "/data", Dir + "/data"}) == 0;
    flock(Lock, LOCK_UN);
    close(Lock);
    return OK ? true : Fail(Why, "cannot install a MariaDB data directory");
  }

  bool Launch(std::string *Why)
  {
    std::vector<std::string> A = {Server};
    for (const std::string &O : Options())
      A.push_back(O);
    A.push_back("--datadir=" + Dir + "/data");
    A.push_back("--socket=" + Socket());
    A.push_back("--port=" + std::to_string(Port));
    A.push_back("--bind-address=127.0.0.1");
    A.push_back("--pid-file=" + Dir + "/pid");
    A.push_back("--log-error=" + Dir + "/err.log");
    std::vector<char *> Argv;
    for (std::string &S : A)
      Argv.push_back(S.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t FA;
    posix_spawn_file_actions_init(&FA);
    posix_spawn_file_actions_addopen(&FA, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&FA, 2, "/dev/null", O_WRONLY, 0);
    int RC = posix_spawn(&Pid, Server, &FA, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&FA);
    if (RC != 0) {
      Pid = 0;
      return Fail(Why, "cannot start mariadbd");
    }
    // The server is up once it answers on its socket; a bounded number of tries.
    for (int I = 0; I < 600; I++) {
      if (Run({Client, "--no-defaults", "--socket=" + Socket(), "-uroot", "-e", "select 1"}) == 0)
        return true;
      int Status = 0;
      if (waitpid(Pid, &Status, WNOHANG) == Pid) {
        Pid = 0;
        return Fail(Why, "mariadbd ended: " + ReadText(Dir + "/err.log"));
      }
      usleep(50000);
    }
    return Fail(Why, "mariadbd does not answer");
  }

  void Halt()
  {
    if (Pid <= 0)
      return;
    kill(Pid, SIGTERM);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Pid = 0;
  }
};

} // namespace kdbtest

// -- a fixture over both back-ends

#include <gtest/gtest.h>

#include "KDB.h"
#include "KDBODBC.h"
#include "kuvo-global.h"

namespace kdbtest {

// Each test gets a connected handle DB of the parameter's type on a fresh, empty store: a new
// kuvo.db in a temporary home for SQLite3, emptied tables of the suite's MariaDB for ODBC.
class StoreTest : public ::testing::TestWithParam<KDBTypeEnum> {
 protected:
  static inline MariaDB *Maria = nullptr;
  static inline std::string MariaWhy;

  static void TearDownTestSuite()
  {
    delete Maria;
    Maria = nullptr;
  }

  void SetUp() override
  {
    KSchedReset();
    KDBReset();
    KDBModuleInitialize();
    KSched.Time = 1700000000;
    KSched.ReqKDBType = GetParam();
    Home = MakeTempDir("kuvo-dbtest");
    ASSERT_FALSE(Home.empty());
    setenv("KUVOHOMEDIR", Home.c_str(), 1);
    if (GetParam() == kdbSQLite3) {
      std::string Why;
      ASSERT_TRUE(MakeSQLiteStore(Home, &Why)) << Why;
    } else {
      std::string Why = MariaDB::Missing();
      if (!Why.empty())
        GTEST_SKIP() << Why;
      if (Maria == nullptr && MariaWhy.empty()) {
        Maria = new MariaDB;
        if (!Maria->Start(&MariaWhy)) {
          delete Maria;
          Maria = nullptr;
        }
      }
      ASSERT_NE(nullptr, Maria) << MariaWhy;
      ASSERT_TRUE(Maria->Sql(
          "DELETE FROM Events; DELETE FROM kcheckpoint; DELETE FROM GeneralStats; "
          "DELETE FROM GenericMetrics; DELETE FROM NodeStats; "
          "DELETE FROM NodeStatsGenericResources; DROP TABLE IF EXISTS T1; "
          "DROP TABLE IF EXISTS T0;"));
      KODBCDSNFile = Maria->DSNFile;
    }
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KDBInitialize(&DB, GetParam()));
    ASSERT_EQ(SUCCESS, KDBConnect(&DB, EMsg)) << EMsg;
  }

  void TearDown() override
  {
    KDBFree(&DB);
    KDBHandlesReset();
    KDBReset();
    unsetenv("KUVOHOMEDIR");
    RemoveTree(Home);
    KSchedReset();
  }

  // Runs administrator SQL on the store outside the code under test.
  bool Admin(const std::string &SQL)
  {
    if (GetParam() == kdbSQLite3)
      return SQLiteExec(Home + "/kuvo.db", SQL);
    return Maria != nullptr && Maria->Sql(SQL);
  }

  // The first column of the first row of a query, read through the code under test.
  std::string One(const std::string &SQL)
  {
    kstmt_t S{};
    std::string Out;
    if (KDBAllocDirectStmt(&DB, &S, SQL.c_str(), nullptr) == SUCCESS &&
        KDBExecStmt(&S, nullptr) == SUCCESS) {
      KDBBindColString(&S, 1, &Out);
      if (KDBFetch(&S) != KDB_FETCH_ROW)
        Out = "<no row>";
    } else {
      Out = "<error>";
    }
    if (S.StmtUnion != nullptr)
      KDBFreeStmt(&S);
    return Out;
  }

  std::string Home;
  kdb_t DB{};
};

inline std::string BackEndName(const ::testing::TestParamInfo<KDBTypeEnum> &I)
{
  return (I.param == kdbSQLite3) ? "SQLite3" : "ODBC";
}

} // namespace kdbtest

#define KDB_BOTH_BACKENDS(Suite)                                                           \
  INSTANTIATE_TEST_SUITE_P(Store, Suite, ::testing::Values(kdbSQLite3, kdbODBC),             \
                           kdbtest::BackEndName)
