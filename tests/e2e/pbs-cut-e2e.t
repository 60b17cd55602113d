#!/usr/bin/perl
# A PBS-family manager whose server breaks its job list part-way (closes the connection, stops
# sending until the library's read times out, sends garbage, or ends the list short of its
# count), with a library that hands back the records it read before the break: a running job
# and a released one waiting behind it keep the state the user saw (kshowq, kcheckjob) after
# every such poll, no other job is started in the running one's place, and the server's log
# says the load was partial. Once the lists come whole again the jobs are still as they were.
# The first argument gives the manager's flags ("-" for none). Needs root (the server's home
# must be root's).
# Usage: pbs-cut-e2e.t <server> <client dir> <native dir> <flags> <stand-in server>
#                      <stand-in library> <sbin dir> <stand-in submit command>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use KuvoE2EPBS;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $flags, $standin, $lib, $sbin, $qsub) = @ARGV;
die "usage: pbs-cut-e2e.t <server> <bin> <native> <flags> <standin> <lib> <sbin> <qsub>\n"
  unless defined $qsub;
$flags = '' if $flags eq '-';

# The manager's time-out: a stalled list costs the library's read this long.
my $timeout = 4;

# One processor on the PBS server's one node: a job there runs for long, the next one waits.
my $pbs = KuvoE2EPBS::started(standin => $standin, qsub => $qsub, tag => 'pbscut', nodes => [['pbsn01', 1]]);
my $pport = $pbs->{port};
my $dir = $pbs->{dir};

my $eport = KuvoE2E::free_port();
my $home = KuvoE2E::new_home(native => $native, procs => 1,
  # A job a whole list leaves out ends at once: one list taken as whole that is not would end
  # the jobs it missed.
  extra => "JOBPURGETIME 0\nRMCFG[pbs1] TYPE=PBS SERVER=127.0.0.1:$pport SBINDIR=$sbin EPORT=$eport SUBMITCMD=$dir/qsub"
         . " TIMEOUT=$timeout" . ($flags ne '' ? " FLAGS=$flags" : '') . "\n"
         . "LOGLEVEL " . ($ENV{KUVO_E2E_KEEP} ? 7 : 1) . "\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
$ENV{KUVOPBSLIBRARY} = $lib;
$ENV{RAVLEN_STANDIN_PARTIAL_LISTS} = 1;
my $kpid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub nodes { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowstate'); return $o; }
ok(KuvoE2E::wait_for(sub { nodes() =~ /^node pbsn01 /m }), 'the PBS server\'s nodes are shown')
  or diag(nodes() . KuvoE2E::slurp("$home/server.out"));

my $u = KuvoE2E::test_user('kuvohpbs3');
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";
KuvoE2E::put("$udir/long.sh", "#!/bin/sh\n#PBS -l walltime=3000\n#PBS -W x=HOSTLIST:pbsn01\necho long\n", 0644);
sub submit_one {
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', "$udir/long.sh");
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  return ($rc, $id // '', $out);
}
sub checkjob { return (KuvoE2E::client($ctx, undef, 'kcheckjob', $_[0]))[1]; }
# The state kshowq shows the user for Id ('' when it is not listed).
sub listed_as {
  my ($id) = @_;
  my (undef, $q) = KuvoE2E::client($ctx, $user, 'kshowq');
  return ($q =~ /^\s*\Q$id\E\s+\S+\s+(\w+)\s/m)[0] // '';
}

# The first job takes the node's processor; the second, held and released, waits for it.
my ($rc, $first, $out) = submit_one();
is($rc, 0, 'ksub of a job for the PBS server\'s node') or diag($out);
is(KuvoE2E::wait_state($ctx, $first, 'Running'), 'Running', 'it runs there')
  or diag(plog() . checkjob($first));
(my $id, $out) = (submit_one())[1, 2];
ok(KuvoE2E::wait_for(sub { count("JOB\tsubmit\t") == 2 && KuvoE2E::job_state($ctx, $id) eq 'Idle' }),
   'the next job is on the PBS server and waits, idle') or diag(plog() . checkjob($id));
($rc, $out) = KuvoE2E::client($ctx, $user, 'kjobctl', '-h', $id);
is($rc, 0, 'its user holds it') or diag($out);
($rc, $out) = KuvoE2E::client($ctx, $user, 'kjobctl', '-u', $id);
is($rc, 0, 'and releases it') or diag($out);
is(KuvoE2E::wait_state($ctx, $id, 'Idle'), 'Idle', 'it waits again') or diag(checkjob($id));

# Each way a job list breaks, after how many whole records: the first job's record comes
# first, so a cut after none reports neither job whole, a cut after one the running job only.
my @cases = (['close', 1], ['stall', 0], ['garbage', 1], ['short', 0], ['close', 0], ['short', 1]);
for my $c (@cases) {
  my ($how, $records) = @$c;
  my $name = "a job list cut after $records record(s) by '$how'";
  my $cuts = count("CUT job $how");
  ok(control('cut', 'job', $records, $how, 1), "$name: set up");
  ok(KuvoE2E::wait_for(sub { count("CUT job $how") > $cuts }), "$name: the server cut a list")
    or diag(plog());
  # The poll that got the cut list was processed once an iteration began after it ended, and
  # the scheduler had one more to start a job in the running one's place.
  ok(KuvoE2E::wait_iterations($ctx, 3), "$name: iterations ran after it");
  is(KuvoE2E::job_state($ctx, $first), 'Running', "$name: kcheckjob shows the first job running")
    or diag(checkjob($first));
  is(KuvoE2E::job_state($ctx, $id), 'Idle', "$name: and the released job idle") or diag(checkjob($id));
  is(listed_as($first), 'Running', "$name: kshowq lists the first job running");
  is(listed_as($id), 'Idle', "$name: and the released one idle");
  is(count("JOB\trun\t"), 1, "$name: no other job was started on the node") or diag(plog());
}
like(KuvoE2E::slurp("$home/log/kuvo.log"), qr/job list of RM 'pbs1' partial/,
     'the server\'s log says a load was partial');

# Whole lists again: the jobs are still as they were.
my $iter = KuvoE2E::iteration($ctx);
ok(KuvoE2E::wait_for(sub { (KuvoE2E::iteration($ctx) // 0) > $iter + 2 }), 'later iterations run');
is(KuvoE2E::job_state($ctx, $first), 'Running', 'the first job is still running');
is(KuvoE2E::job_state($ctx, $id), 'Idle', 'the released job is still idle');
ok(control('complete', '1.standin', '0'), 'the PBS server completes the first job');
is(KuvoE2E::wait_state($ctx, $first, 'Completed'), 'Completed', 'a whole list ends it')
  or diag(checkjob($first));
ok(KuvoE2E::wait_for(sub { count("JOB\trun\t2.standin") == 1 }), 'and the released job starts in its place')
  or diag(plog());

ok(KuvoE2E::stop_server($kpid), 'the server stops on TERM');
done_testing();
