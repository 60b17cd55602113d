// Registration of the document writers for the lower libraries.
#include "KDoc.h"

#include "KDocDir.h"

// Fills a kdocdir_t with pointers to the document writers and passes it to KDocDirRegister,
// through which lower libraries reach them; JobFromJSON and JobFromTree share one function.
void KDocRegister()
{
  kdocdir_t D{};
  D.JobToBSON = KJobTransitionToBSON;
  D.JobExport = KJobExportToEventsFile;
  D.RsvToBSON = KRsvToBSON;
  D.TrigToBSON = KTrigToBSON;
  D.JobForceToPellune = KJobForceToPellune;
  D.RsvToPellune = KRsvTransitionToPellune;
  D.JobToDocs = KJobTransitionToDocs;
  D.NodeToBSON = KNodeTransitionToBSON;
  D.VMToBSON = KVMTransitionToBSON;
  D.JobFromJSON = KJobFromJSON;
  D.JobFromTree = KJobFromJSON;
  KDocDirRegister(&D);
}
