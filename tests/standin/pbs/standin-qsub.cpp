// Stand-in submit command of the PBS-family stand-in server, for tests: reads a job script on
// standard input, turns its "#PBS" lines into job attributes, submits the job to the stand-in
// server and prints the new job id.
//
//   standin-qsub [HOST:PORT]     (default: $RAVLEN_STANDIN_SERVER)
// Exit status 0 with the id on standard output; 1 with a "qsub: ..." message on standard error.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <netdb.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Hands back 1 so that main can end with "return Fail(...)", and the text and the exit status stay
// in one place.
static int Fail(const std::string &Text)
{
  fprintf(stderr, "qsub: %s\n", Text.c_str());
  return 1;
}

// Attribute items "name[.resource]=value" of one directive.
static void Directive(const std::string &Opt, const std::string &Arg, std::vector<std::string> &Out)
{
  // Options whose argument is copied unchanged behind a fixed attribute name: "-N test" gives
  // "Job_Name=test". An option found neither here nor in the branches below adds nothing and
  // raises no error.
  static const struct { const char *Opt, *Name; } Plain[] = {
      {"-N", "Job_Name"},   {"-q", "queue"},       {"-A", "Account_Name"}, {"-o", "Output_Path"},
      {"-e", "Error_Path"}, {"-j", "Join_Path"},   {"-m", "Mail_Points"},  {"-M", "Mail_Users"},
      {"-p", "Priority"},   {"-r", "Rerunable"},   {"-v", "Variable_List"}, {"-c", "Checkpoint"},
      {"-a", "Execution_Time"}, {"-S", "Shell_Path_List"}, {"-d", "init_work_dir"},
      {"-P", "proxy"},      {"-J", "job_id"},      {"-F", "job_arguments"}};
  // One "-l" can carry several resources, each of which becomes its own attribute:
  // "nodes=2:ppn=4,walltime=60" gives "Resource_List.nodes=2:ppn=4" and
  // "Resource_List.walltime=60". The split is at the first "=", so later ones stay in the value;
  // an item without "=" is dropped.
  if (Opt == "-l") {
    size_t Pos = 0;
    while (Pos < Arg.size()) {
      size_t E = Arg.find(',', Pos);
      if (E == std::string::npos)
        E = Arg.size();
      const std::string Item = Arg.substr(Pos, E - Pos);
      const size_t Eq = Item.find('=');
      if (Eq != std::string::npos)
        Out.push_back("Resource_List." + Item.substr(0, Eq) + "=" + Item.substr(Eq + 1));
      Pos = E + 1;
    }
    return;
  }
  if (Opt == "-W" && Arg.rfind("x=", 0) == 0) {
    Out.push_back("x=" + Arg.substr(2));
    return;
  }
  if (Opt == "-W") { // other -W items ("stagein=...") are attributes of their own
    Out.push_back(Arg);
    return;
  }
  if (Opt == "-h") {
    Out.push_back("Hold_Types=u");
    return;
  }
  for (const auto &P : Plain)
    if (Opt == P.Opt)
      Out.push_back(std::string(P.Name) + "=" + Arg);
}

int main(int Argc, char **Argv)
{
  const char *Server = (Argc > 1) ? Argv[1] : getenv("RAVLEN_STANDIN_SERVER");
  if (Server == nullptr)
    return Fail("no server");
  std::vector<std::string> Attrs;
  std::string Line;
  while (std::getline(std::cin, Line)) {
    if (Line.rfind("#PBS", 0) != 0)
      continue;
    // The search starts at 4, just past "#PBS"; a line with nothing but blanks after that is
    // skipped.
    size_t P = Line.find_first_not_of(" \t", 4);
    if (P == std::string::npos)
      continue;
    const size_t E = Line.find_first_of(" \t", P);
    // With no blank after the option, E is npos and E - P is a huge count, which substr cuts to
    // the rest of the line. Arg then stays empty, as for "#PBS -h".
    const std::string Opt = Line.substr(P, E - P);
    std::string Arg;
    if (E != std::string::npos) {
      const size_t A = Line.find_first_not_of(" \t", E);
      if (A != std::string::npos)
        Arg = Line.substr(A);
    }
    // Scripts with CRLF line ends leave a "\r" that getline keeps, and it would otherwise end up
    // in the attribute value.
    while (!Arg.empty() && (Arg.back() == ' ' || Arg.back() == '\r'))
      Arg.pop_back();
    Directive(Opt, Arg, Attrs);
  }
  const passwd *PW = getpwuid(getuid());
  // The request is one line of tab-separated fields, with "\x1f" before each attribute. "#PBS -N
  // a" gives "JOB", "submit", an empty field, then "@\x1fJob_Name=a\x1fuser=..." and an empty last
  // field.
  std::string Request = std::string("JOB\tsubmit\t\t@");
  for (const std::string &A : Attrs)
    Request += "\x1f" + A;
  Request += std::string("\x1fuser=") + ((PW != nullptr) ? PW->pw_name : "nobody") + "\t\n";
  // The newline marks the end of the request, so the first one found has to be its last byte.
  if (Request.find('\n') != Request.size() - 1)
    return Fail("directive holds a line break");

  const std::string S = Server;
  // The last colon parts host from port.
  const size_t C = S.rfind(':');
  if (C == std::string::npos)
    return Fail("server must be HOST:PORT");
  addrinfo Hints{}, *AI = nullptr;
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(S.substr(0, C).c_str(), S.substr(C + 1).c_str(), &Hints, &AI) != 0)
    return Fail("cannot resolve " + S);
  const int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FD < 0 || connect(FD, AI->ai_addr, AI->ai_addrlen) != 0) {
    freeaddrinfo(AI);
    return Fail("cannot connect to " + S);
  }
  freeaddrinfo(AI);
  // A short write counts as a failure too; nothing is resent.
  if (write(FD, Request.data(), Request.size()) != static_cast<ssize_t>(Request.size()))
    return Fail("cannot send");
  std::string Reply;
  char Ch;
  // End of stream and read errors end the loop just as the newline does; the "OK" test below then
  // judges whatever arrived, even an empty reply.
  while (read(FD, &Ch, 1) == 1 && Ch != '\n')
    Reply += Ch;
  close(FD);
  if (Reply.rfind("OK\t", 0) != 0)
    return Fail("Error (" + Reply + ") submitting job");
  printf("%s\n", Reply.substr(3).c_str());
  return 0;
}
