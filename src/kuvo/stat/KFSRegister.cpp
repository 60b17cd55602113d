// The fairshare functions registered for the lower libraries.
#include "KFSRegister.h"

#include "KFSConfig.h"
#include "KFSDir.h"
#include "KFSTree.h"
#include "KFSWindow.h"

// Fills a table with the fairshare entry points and hands it to KFSDirSet, through which other
// code can reach them by pointer.
void KFSRegister()
{
  // Zero-initialised, so an entry that is not assigned below is a null pointer.
  kfsdir_t D{};
  D.ProcessOConfig = KFSProcessOConfig;
  D.ToXML = KFSToXML;
  D.FromXML = KFSFromXML;
  D.TreeLoadConfig = KFSTreeLoadConfig;
  D.TreeFree = KFSTreeFree;
  D.FindAcctFromUser = KFSFindAcctFromUser;
  D.IsAcctManager = KFSIsAcctManagerOf;
  D.Start = KFSStart;
  D.Housekeeping = KFSHousekeeping;
  D.Shutdown = KFSShutdownGlobal;
  D.TreeCheckCap = KFSTreeCheckCap;
  D.CheckCap = KFSCheckCap;
  D.CredFindElement = KFSCredFindElement;
  D.TreeGetQOSBitmap = KFSTreeGetQOSBitmap;
  KFSDirSet(&D);
}
