#!/usr/bin/perl
# Replay determinism: the same seeded trace (jobs of 1 to 64 tasks on a cluster too small to
# run them all at once, so most wait and are placed by the scheduler) is replayed twice by the
# real server in simulation mode, each run on its own temporary home, until the server stops
# by itself. Both runs must complete every job and give the same schedule: the same start
# time for every job (compared job by job and as one digest, as the replay benchmark prints).
# The first ten jobs are queued at the start, the others arrive at their traced times.
# Usage: sim-replay-e2e.t <server>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use POSIX qw(WNOHANG);

my ($server) = @ARGV;
die "usage: sim-replay-e2e.t <server>\n" unless defined $server;

my ($JOBS, $NODES, $START) = (60, 6, 1700000000);

# A seeded trace: a small linear congruential generator (31-bit state, so every product stays
# an exact integer) gives the same jobs on every machine.
sub replay_trace {
  my $s = 20231114;
  my $next = sub { my ($n) = @_; $s = ($s * 1103515245 + 12345) & 0x7fffffff; return ($s >> 8) % $n; };
  my ($t, $out) = ($START, '');
  for my $i (1 .. $JOBS) {
    $t += $next->(600);
    my $tasks = 1 << $next->(7);
    my $run = 60 + $next->(3540);
    my $limit = (int($run * 3 / 2 / 60) + 1) * 60;
    my ($u, $g) = (1 + $next->(8), 1 + $next->(3));
    $out .= sprintf("00:00:00 %d:%d job rp.%d JOBEND 0 %d user%d grp%d %d Completed - %d %d %d %d - - >= 0M >= "
                    . "0M - %d %d 0 -:- - - - - 0 0.00 - 1 0M 0M 0M 0 0 - sim - - - - - -\n",
                    $t + 10 + $run, $i, $i, $tasks, $u, $g, $limit, $t, $t + 10, $t + 10, $t + 10 + $run, $t,
                    $tasks);
  }
  return $out;
}

my $trace = replay_trace();
my %submit = map { my @f = split ' '; ($f[3] => $f[12]) } split /\n/, $trace;
is(scalar(keys %submit), $JOBS, "the trace holds $JOBS jobs");

# Starts one simulated run on a fresh home; returns (home, pid).
sub replay_start {
  my ($tag) = @_;
  my $home = KuvoE2E::sim_home(tag => "sim-replay-$tag");
  KuvoE2E::put("$home/workload", $trace, 0644);
  KuvoE2E::put("$home/nodes", join('', map { "node$_ STATE=Idle CPROC=16\n" } 1 .. $NODES), 0644);
  KuvoE2E::put("$home/kuvo.cfg",
               "SERVERMODE SIMULATION\nRMPOLLINTERVAL 60\nRMCFG[sim] TYPE=NATIVE CLUSTERQUERYURL=file://$home/nodes\n"
               . "SIMWORKLOADTRACEFILE $home/workload\nSIMWORKLOADTRACEFILEFORMAT WIKI\n"
               . "SIMJOBSUBMISSIONPOLICY NORMAL\nSIMINITIALQUEUEDEPTH 10\nSIMSTARTTIME $START\n"
               . "SIMAUTOSHUTDOWN TRUE\nCHECKPOINTINTERVAL 24:00:00\nEVENTFILEFORMAT WHITESPACE\nLOGLEVEL 1\n"
               . "ADMINCFG[1] USERS=root\n"
               # A home under /tmp is no place for a key file: the shipped key, asked for.
               . "KEYFILE BUILTIN\n", 0644);
  my $pid = KuvoE2E::run_sim($server, $home);
  return ($home, $pid);
}

my %running;
END { for my $pid (keys %running) { kill 'KILL', $pid; waitpid($pid, 0); } }

# Both runs at once (separate homes and ports); each must end on its own.
my @runs = map { my ($h, $p) = replay_start($_); $running{$p} = 1; { home => $h, pid => $p } } qw(a b);
for my $r (@runs) {
  ok(KuvoE2E::wait_for(sub { if (waitpid($r->{pid}, WNOHANG) == $r->{pid}) { $r->{status} = $?; return 1 } 0 }, 2400),
     'the server stops by itself at the end of the trace')
    or BAIL_OUT(KuvoE2E::slurp("$r->{home}/server.out"));
  delete $running{$r->{pid}};
  is($r->{status} >> 8, 0, 'with exit status 0') or diag(KuvoE2E::slurp("$r->{home}/server.out"));
}

# The schedule of one run: each job's start time from its completion record, and the digest
# of all of them in name order: "name=start;" folded by 64-bit FNV-1a steps from the same
# starting value as the replay benchmark, so the two print the same digest for a run.
sub replay_schedule {
  my ($home) = @_;
  my (%start, %submitted);
  for my $file (glob("$home/stats/events.*")) {
    for (split /\n/, KuvoE2E::slurp($file)) {
      my @f = split ' ';
      next unless @f >= 16 && $f[2] eq 'job' && $f[4] eq 'JOBEND';
      $start{$f[3]} = $f[14];
      $submitted{$f[3]} = $f[12];
    }
  }
  use integer;
  my $h = 1469598103934665603;
  for my $name (sort keys %start) {
    for my $c (unpack('C*', "$name=$start{$name};")) {
      # 64-bit FNV-1a step, multiplied in 32-bit halves so no product loses bits.
      $h ^= $c;
      my ($hi, $lo) = (($h >> 32) & 0xffffffff, $h & 0xffffffff);
      my ($phi, $plo) = (0x100, 0x1b3);
      my $l = $lo * $plo;
      my $m = (($hi * $plo + $lo * $phi) & 0xffffffff) + (($l >> 32) & 0xffffffff);
      $h = (($m & 0xffffffff) << 32) | ($l & 0xffffffff);
    }
  }
  return (\%start, sprintf('%016x', $h), \%submitted);
}

my ($sa, $da, $suba) = replay_schedule($runs[0]{home});
my ($sb, $db) = replay_schedule($runs[1]{home});
is(scalar(keys %$sa), $JOBS, 'the first run completed every job');
is(scalar(keys %$sb), $JOBS, 'the second run completed every job');
is_deeply($sb, $sa, 'both runs started every job at the same time');
is($db, $da, "both runs give the same schedule digest ($da)");
my @early = grep { !defined $sa->{$_} || $sa->{$_} < $suba->{$_} } sort keys %submit;
is_deeply(\@early, [], 'no job started before its submission');
# The replay is worth comparing only if the scheduler had to queue jobs.
my $waited = grep { defined $sa->{$_} && $sa->{$_} > $suba->{$_} + 60 } keys %submit;
ok($waited >= 5, "jobs waited for room ($waited of $JOBS)");

done_testing();
