#!/usr/bin/perl
# Backfill keeps the reservation of the job waiting first. One node of 8 processors (and a
# down one) in simulation mode, first-fit backfill, one priority reservation made again at
# every iteration: two jobs of 2 tasks run (one long, one that ends soon), a job of 6 tasks
# waits for the short one to end and holds the reservation, and later a long job of 2 tasks
# arrives that would fit on the free processors now but not beside the waiting job once it
# starts. The waiting job must start when the short job ends (within one poll), and the long
# job must not be backfilled ahead of it. In each case the time left before the short job
# ends is shorter than the waiting job's walltime when the reservation is made, or becomes
# shorter while it waits.
# Usage: sim-backfill-e2e.t <server>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use POSIX qw(WNOHANG);

my ($server) = @ARGV;
die "usage: sim-backfill-e2e.t <server>\n" unless defined $server;

my ($START, $POLL) = (1700000000, 60);

my @cases = (
  { tag => 'short-gap', short_run => 3000, late => 600,
    what => 'the short job ends sooner than the waiting job\'s walltime' },
  { tag => 'gap-shrinks', short_run => 4000, late => 1200,
    what => 'the time before the short job ends shrinks below the waiting job\'s walltime' },
);

sub trace_of {
  my ($c) = @_;
  # Name, submit offset, tasks, run time, walltime. Jobs of one priority go in name order,
  # here the order of their submission.
  my @jobs = (['j1long', 0, 2, 20000, 20040], ['j2short', 1, 2, $c->{short_run}, $c->{short_run}],
              ['j3wide', 2, 6, 3600, 3600], ['j4late', $c->{late}, 2, 10000, 10060]);
  my $out = '';
  my $i = 0;
  for my $j (@jobs) {
    my ($name, $off, $tasks, $run, $limit) = @$j;
    my $t = $START + $off;
    $i++;
    $out .= sprintf("00:00:00 %d:%d job %s JOBEND 0 %d user1 grp1 %d Completed - %d %d %d %d - - >= 0M >= "
                    . "0M - %d %d 0 -:- - - - - 0 0.00 - 1 0M 0M 0M 0 0 - sim - - - - - -\n",
                    $t + 10 + $run, $i, $name, $tasks, $limit, $t, $t + 10, $t + 10, $t + 10 + $run, $t, $tasks);
  }
  return $out;
}

sub start_run {
  my ($c) = @_;
  my $home = KuvoE2E::sim_home(tag => "sim-bf-$c->{tag}");
  KuvoE2E::put("$home/workload", trace_of($c), 0644);
  # A second node that is down: the partition has more than one node, so the search weighs
  # every range of node1, as on any real cluster.
  KuvoE2E::put("$home/nodes", "node1 STATE=Idle CPROC=8\nnode2 STATE=Down CPROC=8\n", 0644);
  KuvoE2E::put("$home/kuvo.cfg",
               "SERVERMODE SIMULATION\nRMPOLLINTERVAL $POLL\nRMCFG[sim] TYPE=NATIVE CLUSTERQUERYURL=file://$home/nodes\n"
               . "SIMWORKLOADTRACEFILE $home/workload\nSIMWORKLOADTRACEFILEFORMAT WIKI\n"
               . "SIMJOBSUBMISSIONPOLICY NORMAL\nSIMINITIALQUEUEDEPTH 3\nSIMSTARTTIME $START\n"
               . "SIMAUTOSHUTDOWN TRUE\nCHECKPOINTINTERVAL 24:00:00\nEVENTFILEFORMAT WHITESPACE\nLOGLEVEL 1\n"
               . "BACKFILLPOLICY FIRSTFIT\nRESERVATIONPOLICY CURRENTHIGHEST\nRESERVATIONDEPTH 1\n"
               . "ADMINCFG[1] USERS=root\n"
               # A home under /tmp is no place for a key file: the shipped key, asked for.
               . "KEYFILE BUILTIN\n", 0644);
  my $pid = KuvoE2E::run_sim($server, $home);
  return { %$c, home => $home, pid => $pid };
}

my %running;
END { for my $pid (keys %running) { kill 'KILL', $pid; waitpid($pid, 0); } }

my @runs = map { my $r = start_run($_); $running{$r->{pid}} = 1; $r } @cases;
for my $r (@runs) {
  ok(KuvoE2E::wait_for(sub { if (waitpid($r->{pid}, WNOHANG) == $r->{pid}) { $r->{status} = $?; return 1 } 0 }, 600),
     "$r->{tag}: the server stops by itself at the end of the trace")
    or BAIL_OUT(KuvoE2E::slurp("$r->{home}/server.out"));
  delete $running{$r->{pid}};
  is($r->{status} >> 8, 0, "$r->{tag}: with exit status 0") or diag(KuvoE2E::slurp("$r->{home}/server.out"));
}

for my $r (@runs) {
  my (%start, %end);
  for my $file (glob("$r->{home}/stats/events.*")) {
    for (split /\n/, KuvoE2E::slurp($file)) {
      my @f = split ' ';
      next unless @f >= 16 && $f[2] eq 'job' && $f[4] eq 'JOBEND';
      ($start{$f[3]}, $end{$f[3]}) = ($f[14], $f[15]);
    }
  }
  is(scalar(keys %start), 4, "$r->{tag}: every job completed") or next;
  my $sched = join(' ', map { "$_=" . ($start{$_} - $START) . '..' . ($end{$_} - $START) } sort keys %start);
  ok($start{j3wide} >= $end{j2short} && $start{j3wide} <= $end{j2short} + $POLL,
     "$r->{tag}: $r->{what}, and the waiting job still starts when it ends ($sched)");
  ok($start{j4late} >= $start{j3wide}, "$r->{tag}: the long job is not backfilled ahead of the waiting one ($sched)");
}

done_testing();
