// The native manager's compiled reports (kuvo-native-wait --workload and --cluster): what
// contrib/native/workload.query and cluster.query print, byte for byte, from the same files (the jobs' records
// and run files, the report's kept notes ".report" and ".report-head", the change log
// ".changes"), with the same checks (files users could reach are read only as plain files of
// this program's user, never through a link) and the same notes left for the next report,
// Perl's or this one's. Each program hands its run over when the helper passes the trust
// check the start program applies; the two change together.
#pragma once

#include <string>

// One report as a run of its own makes it: its lines into Out, what went wrong into Err
// ("ERROR: <reason>" lines); the exit status. ToolsDir is the directory of the programs
// (settings in its native.conf, the state directory by default beside it).
int KNatWorkloadReport(const std::string &ToolsDir, std::string *Out, std::string *Err);

// The cluster report as cluster.query makes it, likewise: a line per node this machine stands
// for, its processors those no running job's task list holds.
int KNatClusterReport(const std::string &ToolsDir, std::string *Out, std::string *Err);

// A report kept running ("--serve"; the cluster report with Cluster): a "run" line on standard input gets one report on
// standard output as "KUVO-REPLY <status> <output bytes> <error bytes>", a line break, the
// output and the error text; the notes read are kept between reports while their files stay as
// it left them. Returns the exit status once the input ends.
int KNatReportServe(const std::string &ToolsDir, bool Cluster);
