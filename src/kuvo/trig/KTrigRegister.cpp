// Registers the trigger library's functions with the lower libraries.
#include "KTrig.h"
#include "KTrigDir.h"

// Fills a ktrigdir_t dispatch table with the addresses of the trigger, trigger-list, event and
// scheduler-check functions, then hands it to KTrigDirSet. The lower libraries can then reach this
// code through the table's pointers. D is value-initialised, so a pointer member without an
// assignment here stays null. KTrigDirSet must come last, because it receives the finished table
// by address.
void KTrigRegister()
{
  ktrigdir_t D{};
  D.LoadString = KTrigLoadString;
  D.Initialize = KTrigInitialize;
  D.Add = KTrigAdd;
  D.Create = KTrigCreate;
  D.Reset = KTrigReset;
  D.Remove = KTrigRemove;
  D.Free = KTrigFree;
  D.FreeContents = KTrigFreeContents;
  D.FromXML = KTrigFromXML;
  D.ToXML = KTrigToXML;
  D.ToTString = KTrigToTString;
  D.ListCopy = KTListCopy;
  D.ListClearObject = KTListClearObject;
  D.ListToString = KTListToString;
  D.ListDestroy = KTListDestroy;
  D.ApplyTemplate = KTrigApplyTemplate;
  D.ReportEvent = KOReportEvent;
  D.InitiateAction = KTrigInitiateAction;
  D.FailIncomplete = KTrigFailIncomplete;
  D.TransitionFree = KTrigTransitionFree;
  D.TransitionMatchesConstraints = KTrigTransitionMatchesConstraints;
  D.TransitionToXML = KTrigTransitionToXML;
  D.CheckTriggers = KSchedCheckTriggers;
  D.LaunchInternalAction = KTrigLaunchInternalAction;
  D.Diagnose = KTrigDiagnose;
  D.DisplayDependencies = KTrigDisplayDependencies;
  D.SetAttr = KTrigSetAttr;
  D.ToAVString = KTrigToAVString;
  D.UserMayAct = KTrigUserMayAct;
  KTrigDirSet(&D);
}
