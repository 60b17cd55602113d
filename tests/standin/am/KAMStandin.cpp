// A small accounting server for tests (see KAMStandin.h).
#include "KAMStandin.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "KCSum.h"
#include "KS3.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Runs an accounting server on loopback with one thread of its own: Start opens the listener and
// launches Loop, which accepts one connection at a time and hands it to Serve. Serve reads one
// request, picks a pending fault or a normal answer built from the fixture tables, and sends one
// reply. Test threads change the fixture and the fault through setters that take the same mutex
// Serve holds while it uses them. Accepted work is appended to a file that Journal reads back
// under that mutex.
constexpr long Limit = 5000000; // microseconds for one request or reply

// Returns a listening loopback socket, or -1 with no descriptor left open. With Port 0 the kernel
// picks a free port, which BoundPort reads back.
int Listen(int Port)
{
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FD < 0)
    return -1;
  int On = 1;
  // Lets Start bind the same port again soon after Stop, while old connections may still linger in
  // TIME_WAIT.
  setsockopt(FD, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
  sockaddr_in SA{};
  SA.sin_family = AF_INET;
  SA.sin_port = htons(static_cast<uint16_t>(Port));
  SA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(FD, reinterpret_cast<sockaddr *>(&SA), sizeof(SA)) != 0 || listen(FD, 16) != 0) {
    close(FD);
    return -1;
  }
  return FD;
}

int BoundPort(int FD)
{
  sockaddr_in SA{};
  socklen_t Len = sizeof(SA);
  if (getsockname(FD, reinterpret_cast<sockaddr *>(&SA), &Len) != 0)
    return -1;
  return ntohs(SA.sin_port);
}

// The text of child Name of E; "" when missing.
std::string Text(const kxml_t *E, const char *Name)
{
  kxml_t *C = nullptr;
  // E may be null, so Serve can ask for fields of a UsageRecord that the request did not carry.
  if (E == nullptr || KXMLGetChild(E, Name, nullptr, &C) == FAILURE || C == nullptr ||
      C->Val == nullptr)
    return "";
  return C->Val;
}

bool HasObject(const kxml_t *R, const char *Name)
{
  for (int I = 0; I < R->CCount; I++)
    if (strcmp(R->C[I]->Name, "Object") == 0 && R->C[I]->Val != nullptr &&
        strcmp(R->C[I]->Val, Name) == 0)
      return true;
  return false;
}

// Matches the name attribute of an Option and ignores its text, so an option counts as present
// whatever value it carries.
bool HasOption(const kxml_t *R, const char *Name)
{
  for (int I = 0; I < R->CCount; I++) {
    char N[KMAX_NAME] = "";
    if (strcmp(R->C[I]->Name, "Option") == 0 &&
        KXMLGetAttr(R->C[I], "name", nullptr, N, sizeof(N)) == SUCCESS && strcmp(N, Name) == 0)
      return true;
  }
  return false;
}

// Adds <Name>Value</Name> to E.
void Add(kxml_t *E, const char *Name, const std::string &Value)
{
  KXMLAddChild(E, Name, Value.c_str(), nullptr);
}

// Two decimals, so the default quote of 12.5 goes out as "12.50".
std::string Number(double V)
{
  char B[64];
  snprintf(B, sizeof(B), "%.2f", V);
  return B;
}

// Makes the envelope already built in S carry a stamp a day old, signed again.
void MakeStale(ksocket_t *S)
{
  if (KUISCreateFrame(S, FALSE, TRUE, nullptr) == FAILURE || S->SE == nullptr)
    return;
  kxml_t *Body = nullptr;
  kxml_t *Sig = nullptr;
  if (KXMLGetChild(S->SE, "Body", nullptr, &Body) == FAILURE ||
      KXMLGetChild(S->SE, "Signature", nullptr, &Sig) == FAILURE)
    return;
  // 86400 seconds is one day.
  long Old = static_cast<long>(time(nullptr)) - 86400;
  KXMLSetAttr(Body, "timestamp", &Old, kdfLong);
  std::string T;
  // The stamp has to change before the Body is turned into text and summed. Otherwise the digest
  // and signature would still describe the old stamp, and the reply would fail as badly signed,
  // not as stale.
  KXMLToKString(Body, T, nullptr, TRUE, TRUE);
  char Value[KCS_CHECKSUM_SIZE] = "", Digest[KCS_CHECKSUM_SIZE] = "";
  KSecGetChecksum(T.c_str(), static_cast<int>(T.size()), Value, Digest, S->CSAlgo, S->CSKey);
  kxml_t *SV = nullptr;
  kxml_t *DV = nullptr;
  if (KXMLGetChild(Sig, "SignatureValue", nullptr, &SV) == SUCCESS)
    KXMLSetVal(SV, Value, kdfString);
  if (KXMLGetChild(Sig, "DigestValue", nullptr, &DV) == SUCCESS)
    KXMLSetVal(DV, Digest, kdfString);
}

} // namespace

KAMStandin::KAMStandin(const std::string &K, const std::string &Dir, int Port)
    : Key(K), JournalPath(Dir + "/journal"), ListenPort(Port)
{
  Start();
}

KAMStandin::~KAMStandin()
{
  Stop();
}

void KAMStandin::Start()
{
  if (ListenFD >= 0)
    return;
  ListenFD = Listen(ListenPort);
  if (ListenFD < 0)
    throw std::runtime_error("accounting stand-in cannot listen: " + std::string(strerror(errno)));
  // Keeps the real port in place of a requested 0, so Port() can report it and a later Start binds
  // the same one.
  ListenPort = BoundPort(ListenFD);
  // Stop left this true, so it must be cleared before the thread starts or Loop would return at
  // once.
  Stopping = false;
  Thread = std::thread([this] { Loop(); });
}

void KAMStandin::Stop()
{
  if (ListenFD < 0)
    return;
  // The order matters: set the flag, join, then close. Loop polls ListenFD until it ends, so
  // closing first could leave it polling a number already reused for something else.
  Stopping = true;
  if (Thread.joinable())
    Thread.join();
  close(ListenFD);
  ListenFD = -1;
}

void KAMStandin::AddMember(const std::string &User, const std::string &Account,
                           const std::string &DefaultAccount)
{
  std::lock_guard<std::mutex> G(M);
  Members.push_back({User, Account, DefaultAccount});
}

void KAMStandin::AddFund(int Id, const std::vector<std::pair<std::string, std::string>> &C,
                         double Amount, double CreditLimit)
{
  std::lock_guard<std::mutex> G(M);
  FundRows.push_back({Id, C, Amount, CreditLimit});
}

void KAMStandin::SetBalance(const std::string &Account, double Balance)
{
  std::lock_guard<std::mutex> G(M);
  Balances[Account] = Balance;
}

void KAMStandin::SetQuote(double Cost)
{
  std::lock_guard<std::mutex> G(M);
  QuoteCost = Cost;
}

// Serve counts Count down: 2 affects two requests, a negative value never runs out, and 0 switches
// the fault off.
void KAMStandin::SetFault(Fault F, int Count, int SlowMs)
{
  std::lock_guard<std::mutex> G(M);
  CurFault = F;
  FaultCount = Count;
  SlowDelayMs = SlowMs;
}

std::vector<std::string> KAMStandin::Journal()
{
  std::lock_guard<std::mutex> G(M);
  std::vector<std::string> Out;
  // The file is only appended to, so lines left by an earlier object with the same Dir are
  // returned too.
  std::ifstream In(JournalPath);
  for (std::string L; std::getline(In, L);)
    if (!L.empty())
      Out.push_back(L);
  return Out;
}

std::string KAMStandin::LastRequest()
{
  std::lock_guard<std::mutex> G(M);
  return Last;
}

void KAMStandin::Loop()
{
  while (!Stopping) {
    pollfd P{ListenFD, POLLIN, 0};
    // The 50 ms limit bounds how long an idle Loop takes to notice Stopping.
    if (poll(&P, 1, 50) <= 0)
      continue;
    int FD = accept4(ListenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (FD >= 0)
      Serve(FD);
  }
}

void KAMStandin::Serve(int FD)
{
  ksocket_t C;
  KSUInitialize(&C, "127.0.0.1", 0, Limit, 0);
  C.sd = FD;
  C.SocketProtocol = kspHTTP;
  C.WireProtocol = kwpS32;
  C.CSAlgo = kcsaHMAC64;
  C.CSKey.Set(Key.c_str());
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  // Counts each accepted connection, including those that are dropped or refused later.
  RequestCount++;

  Fault F = None;
  int SlowMs = 0;
  {
    // The fault is chosen and counted down before the request is read, so a request that turns out
    // to be badly signed uses one up too. With a count of 2 the second request brings it to 0 and
    // resets CurFault, yet is still served with its own copy in F.
    std::lock_guard<std::mutex> G(M);
    if (FaultCount != 0 && CurFault != None) {
      F = CurFault;
      SlowMs = SlowDelayMs;
      if (FaultCount > 0 && --FaultCount == 0)
        CurFault = None;
    }
  }

  // The request is read even for Drop, so the client gets to send it and then sees the connection
  // end without a reply.
  const bool Received = (KSURecvData(&C, Limit, TRUE, &SC, EMsg) == SUCCESS && C.RDE != nullptr);
  if (F == Drop) {
    KSUFree(&C);
    return;
  }
  kxml_t *Data = nullptr;
  KXMLCreateE(&Data, "Data");
  C.StatusCode = 0;
  std::string Msg;
  if (!Received) {
    // A request that is not signed with our key (or is stale) is refused as a bad stamp.
    C.StatusCode = 400;
    Msg = "timestamp";
  } else {
    std::string Req;
    KXMLToKString(C.RDE, Req, nullptr, TRUE, FALSE);
    char ActionText[KMAX_NAME] = "";
    KXMLGetAttr(C.RDE, "action", nullptr, ActionText, sizeof(ActionText));
    const std::string Action = ActionText;
    kxml_t *RD = nullptr;
    kxml_t *UR = nullptr;
    if (KXMLGetChild(C.RDE, "Data", nullptr, &RD) == SUCCESS)
      KXMLGetChild(RD, "UsageRecord", nullptr, &UR);
    // The instance comes from the UsageRecord if it has one, else from a Where element named
    // Instance, else it is empty.
    const std::string Instance = !Text(UR, "Instance").empty() ? Text(UR, "Instance") : [&] {
      for (int I = 0; I < C.RDE->CCount; I++) {
        char N[KMAX_NAME] = "";
        if (strcmp(C.RDE->C[I]->Name, "Where") == 0 &&
            KXMLGetAttr(C.RDE->C[I], "name", nullptr, N, sizeof(N)) == SUCCESS &&
            strcmp(N, "Instance") == 0 && C.RDE->C[I]->Val != nullptr)
          return std::string(C.RDE->C[I]->Val);
      }
      return std::string();
    }();
    const std::string Account = Text(UR, "Account");

    // Held while the answer is built, so the fixture cannot change halfway. It is released before
    // the slow delay and the send, so the setters and Journal do not wait for those.
    std::lock_guard<std::mutex> G(M);
    Last = Req;
    // These three faults are tested before the action, so a Reserve refused by them is not
    // journalled. Stale and Slow fall through to the normal answer and are journalled like any
    // other.
    if (F == Funds) {
      C.StatusCode = 782;
      Msg = "Insufficient balance to reserve job";
    } else if (F == Access) {
      C.StatusCode = 740;
      Msg = "Funds not accessible to the account";
    } else if (F == Auth) {
      C.StatusCode = 400;
      Msg = "timestamp";
    } else if (Action == "Query" && HasObject(C.RDE, "System")) {
      kxml_t *S = nullptr;
      KXMLAddChild(Data, "System", nullptr, &S);
      Add(S, "Version", "1.0");
    } else if (Action == "Query" && HasObject(C.RDE, "AccountUser")) {
      for (const MemberRow &R : Members) {
        kxml_t *Row = nullptr;
        KXMLAddChild(Data, "AccountUser", nullptr, &Row);
        Add(Row, "Account", R.Account);
        Add(Row, "User", R.User);
        Add(Row, "DefaultAccount", R.Default);
      }
    } else if (Action == "Query" && HasObject(C.RDE, "Fund")) {
      // One row per constraint: a fund with two constraints yields two rows with the same Id and
      // amounts, and a fund with none yields no row.
      for (const FundRow &R : FundRows)
        for (const auto &Con : R.Constraints) {
          kxml_t *Row = nullptr;
          KXMLAddChild(Data, "Fund", nullptr, &Row);
          Add(Row, "Id", std::to_string(R.Id));
          Add(Row, "Name", Con.first);
          Add(Row, "Value", Con.second);
          Add(Row, "Amount", Number(R.Amount));
          Add(Row, "CreditLimit", Number(R.Credit));
        }
    } else if (Action == "Quote") {
      kxml_t *Q = nullptr;
      KXMLAddChild(Data, "Quote", nullptr, &Q);
      Add(Q, "Update", Number(QuoteCost));
    } else if (Action == "Reserve" || Action == "Charge" || Action == "Delete") {
      // The temporary stream is closed at the end of this statement, so the line is in the file
      // before the client gets its reply.
      std::ofstream(JournalPath, std::ios::app) << Action << " " << Instance << "\n";
      if (Action != "Delete") {
        kxml_t *Ch = nullptr;
        KXMLAddChild(Data, "Charge", nullptr, &Ch);
        // Incremented before use, so the first record is 101.
        Add(Ch, "UsageRecord", std::to_string(++NextRecord));
        auto B = Balances.find(Account);
        // The balance is sent only when the request asks for it and the test has set one for this
        // account.
        if (HasOption(C.RDE, "BalanceFeedback") && B != Balances.end())
          Add(Ch, "Balance", Number(B->second));
      }
    } else {
      C.StatusCode = 310;
      Msg = "request not supported by the stand-in";
    }
  }
  if (F == Slow)
    std::this_thread::sleep_for(std::chrono::milliseconds(SlowMs));

  KXMLDestroyE(&C.SE);
  C.SDE = Data;
  if (!Msg.empty())
    KUStrDup(&C.SMsg, Msg.c_str());
  // Done after the data, status and message are in place, because MakeStale creates and signs the
  // frame itself.
  if (F == Stale)
    MakeStale(&C);
  KSUSendData(&C, Limit, FALSE, TRUE, nullptr, EMsg);
  KXMLDestroyE(&C.SDE);
  KSUFree(&C);
}
