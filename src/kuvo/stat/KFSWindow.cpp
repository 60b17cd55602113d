// Fairshare usage windows, window files, rollover and the credential cap check.
#include "KFSWindow.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "KFSTree.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KObject.h"
#include "KJobPE.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The object types whose fairshare windows are kept, in file order; the scheduler's record is
// the global partition's.
static const KXMLOTypeEnum __KFSWindowTypes[] = {kxoUser, kxoGroup, kxoAcct, kxoQOS, kxoClass,
                                                 kxoSched};

// Calls Fn(type, name, record) for every object of the kept types that has a fairshare record.
template <typename FnT> static void __KFSWindowEachRecord(FnT Fn)
{
  // Window lines come out in the order of the type table. The scheduler has no object list to
  // walk, so its entry passes the global partition's record straight to Fn under the fixed name
  // "sched".
  for (KXMLOTypeEnum T : __KFSWindowTypes) {
    if (T == kxoSched) {
      Fn(T, "sched", &KPar[0].F);
      continue;
    }
    void *Cursor = KSched.T[T];
    khashiter_t Iter;
    KUHTIterInit(&Iter);
    char *Name = nullptr;
    for (void *O; (O = KOGetNextObject(&Cursor, T, KSched.E[T], &Iter, &Name)) != nullptr;) {
      void *F = nullptr;
      // An object without a fairshare component is passed over. An empty name becomes "NONE"
      // because a blank one would leave only two words on the line, and the loader's three-field
      // scan would then drop it.
      if (KOGetComponent(O, T, &F, kxoxFS) == SUCCESS && F != nullptr)
        Fn(T, (Name != nullptr && Name[0] != '\0') ? Name : "NONE", static_cast<kfs_t *>(F));
    }
  }
}

// The partitions in use: slots in order up to the first without a name, removed ones skipped.
template <typename FnT> static void __KFSWindowEachPar(FnT Fn)
{
  for (int I = 0; I < KMAX_PAR; I++) {
    if (KPar[I].Name[0] == '\0')
      break;
    if (KPar[I].Name[0] == '\1') // a destroyed partition's slot
      continue;
    Fn(&KPar[I]);
  }
}

// Header line of a window or tree file, then an empty line.
static std::string __KFSWindowHeader(long Interval)
{
  // The first 19 characters of the ctime text hold weekday, date and time without the year. The
  // newline added here and the one in the header format together give the empty line; if ctime_r
  // fails, only one newline is left.
  char Time[64] = "";
  const time_t Now = (time_t)KSched.Time;
  char CT[64];
  if (ctime_r(&Now, CT) != nullptr)
    snprintf(Time, sizeof(Time), "%.19s\n", CT);
  char Line[256];
  snprintf(Line, sizeof(Line), "# FS Data File (Duration: %6ld seconds)  Starting: %s\n",
           Interval, Time);
  return Line;
}

// Replaces Path with Text: a temporary file in the same directory, flushed, then renamed.
// FAILURE (logged, old file intact) when any step fails.
// A credential name as one word of a window file: blanks (names may hold them where
// ALLOWCREDENTIALSWITHSPACES is set), "#" (the comment mark), "%" and control characters are
// written as "%XX". Names without them are written as they are, as before.
static std::string __KFSWindowEncodeName(const char *Name)
{
  // The loader splits lines at blanks and cuts them at "#", so neither may appear in a name. "%"
  // is encoded too, which keeps decoding unambiguous: "a b%" becomes "a%20b%25". Reading through
  // unsigned char keeps bytes above 0x7f from comparing as negative, so they pass unchanged.
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (const unsigned char *C = reinterpret_cast<const unsigned char *>(Name); *C != '\0'; C++) {
    if (*C <= ' ' || *C == '#' || *C == '%' || *C == 0x7f) {
      Out += '%';
      Out += Hex[*C >> 4];
      Out += Hex[*C & 0xf];
    } else {
      Out += static_cast<char>(*C);
    }
  }
  return Out;
}

// Returns the value 0 to 15, or -1 for any other character. Lower case is accepted too, although
// the encoder writes upper case.
static int __KFSWindowHexDigit(char C)
{
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  return -1;
}

// The name of an encoded word; a "%" not followed by two hex digits stays as it is.
static std::string __KFSWindowDecodeName(const std::string &Word)
{
  std::string Out;
  for (size_t I = 0; I < Word.size(); I++) {
    // For "a%20b" the "%" at index 1 gives Hi 2 and Lo 0, so a blank is added and the index skips
    // both digits. A cut-off "%2" fails the length test and is copied literally. "%00" is kept as
    // text as well, since a zero byte would end the name early when it is used as a C string.
    const int Hi = (Word[I] == '%' && I + 2 < Word.size()) ? __KFSWindowHexDigit(Word[I + 1]) : -1;
    const int Lo = (Hi >= 0) ? __KFSWindowHexDigit(Word[I + 2]) : -1;
    if (Hi >= 0 && Lo >= 0 && (Hi != 0 || Lo != 0)) {
      Out += static_cast<char>(Hi * 16 + Lo);
      I += 2;
    } else {
      Out += Word[I];
    }
  }
  return Out;
}

static int __KFSWindowWriteFile(const std::string &Path, const std::string &Text)
{
  std::string Tmp = Path + ".XXXXXX";
  // mkostemp overwrites the X characters in place, so it needs a writable, zero-terminated copy of
  // the path.
  std::vector<char> Name(Tmp.begin(), Tmp.end());
  Name.push_back('\0');
  int FD = mkostemp(Name.data(), O_CLOEXEC);
  int Err = 0;
  if (FD < 0) {
    Err = errno;
  } else {
    // mkostemp creates the file readable by its owner only; this opens it for reading by others
    // before it gets its final name.
    fchmod(FD, 0644);
    size_t Done = 0;
    while (Done < Text.size()) {
      // write may take only part of the text, so Done advances by what was accepted and the loop
      // sends the rest. An interrupted call is simply repeated.
      const ssize_t N = write(FD, Text.data() + Done, Text.size() - Done);
      if (N < 0) {
        if (errno == EINTR)
          continue;
        Err = errno;
        break;
      }
      Done += (size_t)N;
    }
    // The data is flushed before the rename, so the final name does not come to point at contents
    // that are not yet on disk. Err keeps the first error; each later step runs only, or is
    // recorded only, while it is still 0.
    if (Err == 0 && fsync(FD) != 0)
      Err = errno;
    if (close(FD) != 0 && Err == 0)
      Err = errno;
    if (Err == 0 && rename(Name.data(), Path.c_str()) != 0)
      Err = errno;
    if (Err != 0)
      unlink(Name.data());
  }
  if (Err != 0) {
    KLOGEVENT(KWM_CANNOT_OPEN_FILE_WARNING, "FS data", Path.c_str(), Err, KOSErrText(Err));
    return FAILURE;
  }
  return SUCCESS;
}

// Shifts the windows of F back by one: window i takes window i-1, the current one becomes 0.
static void __KFSWindowShift(kfs_t *F)
{
  // Goes from the oldest slot down, so each value is copied before it is overwritten; counting
  // upwards would spread window 0 over all slots. {5,3,2} becomes {0,5,3}, and the value in the
  // last slot is lost.
  for (int I = KMAX_FSDEPTH - 1; I > 0; I--)
    F->FSUsage[I] = F->FSUsage[I - 1];
  F->FSUsage[0] = 0;
}

long KFSWindowStart(long Time, long Interval)
{
  // Rounds Time down to a multiple of Interval: 7250 with 3600 gives 7200. An interval of zero or
  // less counts as 1, which avoids a division by zero and returns Time itself.
  if (Interval <= 0)
    Interval = 1;
  return Time - (Time % Interval);
}

static std::string __KFSWindowDir()
{
  std::string D = KStat.StatDir;
  if (!D.empty() && D.back() != '/')
    D += '/';
  return D;
}

std::string KFSWindowFileName(long Start)
{
  // The window start is the only key of a file, so writer and loader must derive it from the same
  // interval. A start of 7200 gives "FS.7200" in the statistics directory.
  return __KFSWindowDir() + "FS." + std::to_string(Start);
}

std::string KFSTreeFileName(const char *PName, long Start)
{
  return __KFSWindowDir() + "FS-" + ((PName != nullptr) ? PName : "") + "." +
         std::to_string(Start);
}

double KFSCalcFactor(const kfsc_t *FC, const double *Usage)
{
  if (FC == nullptr || Usage == nullptr)
    return 0;
  double Sum = 0;
  double W = 1;
  // Window 0 is left out; the cap check adds it separately at full weight. With decay 0.5, depth 3
  // and usage {10,8,4} the sum is 0.5*8 + 0.25*4 = 5.
  for (int I = 1; I < FC->FSDepth && I < KMAX_FSDEPTH; I++) {
    W *= FC->FSDecay;
    Sum += W * Usage[I];
  }
  KLOG(9, fFS, klDEBUG, "decayed fairshare usage %f\n", Sum);
  return Sum;
}

int KFSUpdateData(const kfsc_t *FC, long Start, bool Write, bool Calc, bool Rotate)
{
  if (FC == nullptr)
    return FAILURE;
  // Rotating implies writing, because the shift moves window 0 on and its total has to be saved
  // under Start first. For each record the order is therefore line, shift, factor.
  const bool Writing = Write || Rotate;
  int RC = SUCCESS;

  std::string Text;
  if (Writing)
    Text = __KFSWindowHeader(FC->FSInterval);
  __KFSWindowEachRecord([&](KXMLOTypeEnum T, const char *Name, kfs_t *F) {
    // A record with no usage in the current window gets no line, which keeps idle credentials out
    // of the file.
    if (Writing && F->FSUsage[0] != 0) {
      char Line[KMAX_LINE * 2];
      snprintf(Line, sizeof(Line), "%-10s %15s %12.3f\n", KXO[T],
               __KFSWindowEncodeName(Name).c_str(), F->FSUsage[0]);
      Text += Line;
    }
    if (Rotate)
      __KFSWindowShift(F);
    if (Calc || Rotate)
      F->FSFactor = KFSCalcFactor(FC, F->FSUsage);
  });
  // A failed write only changes the return code; the shifts and factors in memory have already
  // been made by then.
  if (Writing && __KFSWindowWriteFile(KFSWindowFileName(Start), Text) == FAILURE)
    RC = FAILURE;

  __KFSWindowEachPar([&](kpar_t *P) {
    kxml_t *Root = P->FSC.ShareTree;
    if (Root == nullptr)
      return;
    // A tree file is written only when the root has shares. The tree itself is updated below in
    // either case, and after its XML was taken, so the file shows the state before rotation.
    if (Writing && Root->TData != nullptr && Root->TData->CShares != 0) {
      std::string TText = __KFSWindowHeader(FC->FSInterval);
      kxml_t *E = nullptr;
      const int Flags[] = {kfstaUsage, kfstaNONE};
      if (KFSTreeToXML(Root, &E, Flags) == SUCCESS && E != nullptr) {
        KXMLToKString(E, TText, nullptr, TRUE, FALSE);
        TText += "\n";
      }
      KXMLDestroyE(&E);
      if (__KFSWindowWriteFile(KFSTreeFileName(P->Name, Start), TText) == FAILURE)
        RC = FAILURE;
    }
    KFSTreeUpdateFSData(Root, FC, Write, Calc, Rotate);
  });
  return RC;
}

int KFSLoadDataFile(const char *FileName, int Slot, bool DoXML, int PIndex)
{
  // One reader serves both kinds of file. With DoXML it takes lines starting with "<" into the
  // share tree of partition PIndex; without it, it takes the "type name value" lines into the
  // credential records.
  if (FileName == nullptr || Slot < 0 || Slot >= KMAX_FSDEPTH)
    return FAILURE;
  // Only a file of the server's own: usage another user wrote would change priorities.
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  char *Text = KFULoadStateFile(FileName, 0, nullptr, EMsg, &SC);
  if (Text == nullptr) {
    if (SC == kscNoAuth)
      KLOG(1, fFS, klERROR, "%s\n", EMsg);
    else
      KLOG(7, fFS, klTRACE1, "cannot open FS data file '%s'\n", FileName);
    return FAILURE;
  }
  std::istringstream In(Text);
  // The stream holds its own copy of the text, so the buffer can go now.
  KUFree(&Text);
  std::string Line;
  while (std::getline(In, Line)) {
    // Everything from "#" on is dropped, which empties the header line; empty lines then fail the
    // tests of both modes.
    const size_t Hash = Line.find('#');
    if (Hash != std::string::npos)
      Line.resize(Hash);
    const bool IsXML = !Line.empty() && Line[0] == '<';
    if (DoXML) {
      if (!IsXML || PIndex < 0 || PIndex >= KMAX_PAR || KPar[PIndex].FSC.ShareTree == nullptr)
        continue;
      kxml_t *Loaded = nullptr;
      if (KFSTreeLoadXML(Line.c_str(), &Loaded, nullptr) == SUCCESS && Loaded != nullptr)
        KFSTreeLoadFSData(KPar[PIndex].FSC.ShareTree, Loaded, Slot, false);
      // Freed whether or not the parse worked, since only its usage is carried over into the
      // partition's own tree.
      KFSTreeFree(&Loaded);
      continue;
    }
    if (IsXML)
      continue;
    // Encoding can turn one byte into three characters, hence three times KMAX_NAME plus the end
    // mark. The widths in the scan format must stay below these buffer sizes.
    char Type[65], Word[KMAX_NAME * 3 + 1];
    double Value = 0;
    if (sscanf(Line.c_str(), "%64s %192s %lf", Type, Word, &Value) != 3)
      continue;
    const std::string Decoded = __KFSWindowDecodeName(Word);
    if (Decoded.size() >= KMAX_NAME)
      continue;
    const char *Name = Decoded.c_str();
    // "TOTAL" is accepted as another word for the scheduler record. Any type outside the table of
    // kept types is skipped.
    int T = (strcmp(Type, "TOTAL") == 0) ? kxoSched : KUGetIndex(Type, KXO, FALSE, kxoNONE);
    bool Kept = false;
    for (KXMLOTypeEnum K : __KFSWindowTypes)
      Kept = Kept || (K == T);
    if (!Kept)
      continue;
    kfs_t *F = nullptr;
    if (T == kxoSched) {
      F = &KPar[0].F;
    } else {
      void *O = nullptr;
      void *C = nullptr;
      if (KOGetObject((KXMLOTypeEnum)T, Name, &O, kAdd) == FAILURE || O == nullptr ||
          KOGetComponent(O, (KXMLOTypeEnum)T, &C, kxoxFS) == FAILURE)
        continue;
      F = static_cast<kfs_t *>(C);
    }
    // Stores only when called with PIndex -1. The value is assigned, not added, so of two lines
    // for the same object the later one wins.
    if (F != nullptr && PIndex == -1)
      F->FSUsage[Slot] = Value;
  }
  return SUCCESS;
}

// The windows read at start-up: Fn(window start, slot) for each one in range.
template <typename FnT> static void __KFSWindowEachStartWindow(const kfsc_t *FC, FnT Fn)
{
  const long Interval = (FC->FSInterval > 0) ? FC->FSInterval : 1;
  // Runs from the oldest window to the current one. With interval 3600, depth 3 and time 36100 the
  // current window starts at 36000 and Base is 25200, so 25200 goes to slot 3 and 36000 to slot 0.
  // Windows that start before FSInitTime are skipped.
  const long Base = KFSWindowStart(KSched.Time, FC->FSInterval) - Interval * FC->FSDepth;
  for (int I = 0; I <= KMAX_FSDEPTH && I <= FC->FSDepth; I++) {
    const long W = Base + I * Interval;
    const int Slot = FC->FSDepth - I;
    // There is no slot 32: with the full depth the oldest window is not read.
    if (W < FC->FSInitTime || Slot >= KMAX_FSDEPTH)
      continue;
    Fn(W, Slot);
  }
}

int KFSInitialize(const kfsc_t *FC)
{
  if (FC == nullptr || FC->FSPolicy == kfspNONE)
    return SUCCESS;
  // A window that cannot be loaded is logged and the rest still load, so gaps do not stop the
  // start-up.
  __KFSWindowEachStartWindow(FC, [](long W, int Slot) {
    const std::string Path = KFSWindowFileName(W);
    if (KFSLoadDataFile(Path.c_str(), Slot, false, -1) == FAILURE)
      KLOGEVENT(KWM_FAIRSHARE_FILE, Path.c_str(), std::to_string(Slot).c_str());
  });
  // Computes the factors once all slots are filled. Nothing is written here, so the start of 0
  // never becomes a file name.
  KFSUpdateData(FC, 0, false, true, false);
  return SUCCESS;
}

int KFSInitializeFSTreeData(const kfsc_t *FC)
{
  if (FC == nullptr || FC->FSPolicy == kfspNONE || KSched.FSTreeDepth == 0)
    return SUCCESS;
  __KFSWindowEachStartWindow(FC, [](long W, int Slot) {
    // Tree usage has one file per window and partition, and the partition's index tells the loader
    // which tree to fill.
    __KFSWindowEachPar([&](kpar_t *P) {
      if (P->FSC.ShareTree == nullptr)
        return;
      const std::string Path = KFSTreeFileName(P->Name, W);
      if (KFSLoadDataFile(Path.c_str(), Slot, true, P->Index) == FAILURE)
        KLOGEVENT(KWM_FAIRSHARE_FILE, Path.c_str(), std::to_string(Slot).c_str());
    });
  });
  return SUCCESS;
}

// Moves KSched.CurrentFSInterval to the window of now, rolling the finished window over first.
static void __KFSWindowRoll(const kfsc_t *FC, long Now)
{
  // Must run before CurrentFSInterval changes, because the finished window is saved under its old
  // start. A value of 0 means no window has been opened yet, so there is nothing to save or shift.
  if (KSched.CurrentFSInterval != 0)
    KFSUpdateData(FC, KSched.CurrentFSInterval, false, false, true);
  KSched.CurrentFSInterval = Now;
  char Text[32];
  snprintf(Text, sizeof(Text), "%ld", Now);
  KLOGEVENT(KWM_FAIRSHARE_INTERVAL, Text);
}

int KFSStart()
{
  kfsc_t *FC = &KPar[0].FSC;
  // Sums the weights of the current window and FSDepth older ones: decay 0.5 and depth 2 give 1 +
  // 0.5 + 0.25 = 1.75.
  double C = 1, W = 1;
  for (int K = 1; K <= FC->FSDepth; K++) {
    W *= FC->FSDecay;
    C += W;
  }
  FC->FSTreeConstant = C;
  // The tree windows are loaded first because KFSInitialize ends with an update that also runs
  // over the share trees.
  KFSInitializeFSTreeData(FC);
  KFSInitialize(FC);
  KFSTreeUpdateUsage();
  return SUCCESS;
}

int KFSShutdownGlobal()
{
  return KFSShutdown(&KPar[0].FSC);
}

int KFSHousekeeping(bool CPWritten)
{
  const kfsc_t *FC = &KPar[0].FSC;
  if (FC->FSPolicy == kfspNONE)
    return SUCCESS;
  // Saves the running window without shifting it, so a restart can read it back into slot 0. This
  // precedes the rollover below, while CurrentFSInterval still names the window being filled.
  if (CPWritten)
    KFSUpdateData(FC, KSched.CurrentFSInterval, true, false, false);
  if (FC->FSInterval <= 0)
    return SUCCESS;
  KFSTreeUpdateUsage();
  const long Now = KFSWindowStart(KSched.Time, FC->FSInterval);
  // With interval 3600 and current window 7200, a time of 10900 gives 10800, so the window rolls;
  // until 10800 nothing happens here.
  if (Now != KSched.CurrentFSInterval)
    __KFSWindowRoll(FC, Now);
  return SUCCESS;
}

int KFSShutdown(const kfsc_t *FC)
{
  if (FC == nullptr || FC->FSPolicy == kfspNONE)
    return SUCCESS;
  const long S = KFSWindowStart(KSched.Time, FC->FSInterval);
  // Inside the same window the usage is only saved. Otherwise the finished window is rolled over
  // first. The result of the write does not affect the return value.
  if (S == KSched.CurrentFSInterval)
    return KFSUpdateData(FC, S, true, false, false), SUCCESS;
  __KFSWindowRoll(FC, S);
  return SUCCESS;
}

// The usage that F would reach with the job's prospective usage C, in the mode of F's cap;
// relative caps are percent of Total (0 while Total is 1000 or less).
static double __KFSWindowCapUsage(const kfs_t *F, double C, double Total, bool CapAt100)
{
  switch (F->FSCapMode) {
  case kfstCapRel: {
    if (Total <= 1000)
      return 0;
    // Current window, decayed history and the job's own demand count together: (300 + 100 + 100)
    // of a Total of 2000 is 25 percent. With CapAt100 the result stops at 100, so a cap of 100 is
    // never exceeded.
    const double U = (F->FSUsage[0] + F->FSFactor + C) / Total * 100;
    return (CapAt100 && U > 100) ? 100 : U;
  }
  case kfstCapAbs:
    return F->FSUsage[0] + F->FSFactor + C;
  default:
    return 0;
  }
}

int KFSCheckCap(const kfs_t *F, const kjob_t *J, const kpar_t *P, KXMLOTypeEnum *OI)
{
  if (OI != nullptr)
    *OI = kxoNONE;
  double C = 0;
  if (J != nullptr) {
    // Under kfspDPES the job counts with its processor equivalents, cut to a whole number, and
    // with 0 if they cannot be had. Otherwise it is processors times the wall clock limit: 4
    // processors for 3600 seconds give 14400.
    if (KPar[0].FSC.FSPolicy == kfspDPES) {
      double PE = 0;
      if (P != nullptr && KJobGetPE(J, nullptr, P, &PE) == SUCCESS)
        C = std::trunc(PE);
    } else {
      C = (double)J->TotalProcCount * (double)J->SpecWCLimit[0];
    }
  }
  const double Total = KPar[0].F.FSUsage[0] + KPar[0].F.FSFactor;

  // A given record is checked alone and without the limit of 100 percent; *OI stays kxoNONE even
  // when the check fails.
  if (F != nullptr)
    return (__KFSWindowCapUsage(F, C, Total, false) <= F->FSCap) ? SUCCESS : FAILURE;
  if (J == nullptr || P == nullptr)
    return FAILURE;

  const struct {
    KXMLOTypeEnum T;
    const kfs_t *F;
  } Creds[] = {
      {kxoUser, (J->Credential.U != nullptr) ? &J->Credential.U->F : nullptr},
      {kxoGroup, (J->Credential.G != nullptr) ? &J->Credential.G->F : nullptr},
      {kxoAcct, (J->Credential.A != nullptr) ? &J->Credential.A->F : nullptr},
      {kxoClass, (J->Credential.C != nullptr) ? &J->Credential.C->F : nullptr},
      {kxoQOS, (J->Credential.Q != nullptr) ? &J->Credential.Q->F : nullptr},
  };
  // The first credential over its cap ends the check, so the table order decides which type is
  // reported when several are over. Usage equal to the cap still passes.
  for (const auto &Cr : Creds) {
    if (Cr.F == nullptr)
      continue;
    if (__KFSWindowCapUsage(Cr.F, C, Total, true) > Cr.F->FSCap) {
      if (OI != nullptr)
        *OI = Cr.T;
      return FAILURE;
    }
  }
  return SUCCESS;
}
