#!/usr/bin/perl
# The full schedule of a simulated replay stays what it was: seeded traces are replayed by the
# real server in simulation mode until it stops by itself, and every job's start time, end
# time and allocated nodes (from its completion record) are compared with a saved schedule
# of the same trace. The saved schedules were written by a server that iterated at every poll
# interval of the simulated clock; each carries the digest of the trace it belongs to, so a
# changed generator cannot pass against an old schedule.
#
# Cases: a sparse stream that a large cluster mostly runs at once (the clock moves from
# submission to submission), a deep queue on a small cluster (first come, first served; some walltime limits shorter
# than the run, so those jobs end at their limit), and a denser stream under first-fit backfill
# with one priority reservation.
#
# Usage: sim-schedule-e2e.t <server>
# KUVO_SIM_SCHEDULE_SAVE=1 writes the schedules instead of comparing them: run it so with a
# server built from a tree whose schedule is the reference, then commit the files.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use POSIX qw(WNOHANG);

my ($server) = @ARGV;
die "usage: sim-schedule-e2e.t <server>\n" unless defined $server;
my $DIR = "$FindBin::RealBin/sim-schedule";
my $START = 1700000000;

# A small linear congruential generator (31-bit state, so every product stays an exact integer).
sub rng { my ($s) = @_; return sub { my ($n) = @_; $s = ($s * 1103515245 + 12345) & 0x7fffffff; return ($s >> 8) % $n; }; }

sub trace_line {
  my ($prefix, $i, $t, $run, $tasks, $limit, $u, $g) = @_;
  # A run past its limit is cut there: the record says when the job would have ended.
  return sprintf("00:00:00 %d:%d job %s.%d JOBEND 0 %d user%d grp%d %d Completed - %d %d %d %d - - >= 0M >= "
                 . "0M - %d %d 0 -:- - - - - 0 0.00 - 1 0M 0M 0M 0 0 - sim - - - - - -\n",
                 $t + 10 + $run, $i, $prefix, $i, $tasks, $u, $g, $limit, $t, $t + 10, $t + 10, $t + 10 + $run, $t,
                 $tasks);
}

my @cases = (
  {
    name => 'sparse', nodes => 8, depth => 2, extra => '', prompt => 1,
    trace => sub {
      my $r = rng(20261229);
      my ($t, $out) = ($START, '');
      for my $i (1 .. 60) {
        $t += 60 + $r->(3600);
        my $tasks = 1 << $r->(8);
        my $run = 60 + $r->(3000);
        $out .= trace_line('sp', $i, $t, $run, $tasks, (int($run * 3 / 2 / 60) + 1) * 60, 1 + $r->(6), 1 + $r->(3));
      }
      return $out;
    },
  },
  {
    name => 'deep-queue', nodes => 4, depth => 5, extra => '',
    trace => sub {
      my $r = rng(20261230);
      my ($t, $out) = ($START, '');
      for my $i (1 .. 90) {
        $t += $r->(900);
        my $tasks = 1 << $r->(7);
        my $run = 60 + $r->(5400);
        # One job in five under-estimates its run: it is ended at its limit.
        my $limit = ($r->(5) == 0) ? (int($run / 2 / 60) + 1) * 60 : (int($run * 3 / 2 / 60) + 1) * 60;
        $out .= trace_line('dq', $i, $t, $run, $tasks, $limit, 1 + $r->(6), 1 + $r->(3));
      }
      return $out;
    },
  },
  {
    name => 'backfill', nodes => 4, depth => 8,
    extra => "BACKFILLPOLICY FIRSTFIT\nRESERVATIONPOLICY CURRENTHIGHEST\nRESERVATIONDEPTH 1\n",
    trace => sub {
      my $r = rng(20261231);
      my ($t, $out) = ($START, '');
      for my $i (1 .. 90) {
        $t += $r->(400);
        my $tasks = 1 + $r->(48);
        # Mostly short runs with a few long ones; limits over-estimate by 1.2 to 4 times.
        my $run = ($r->(6) == 0) ? 3600 + $r->(14400) : 60 + $r->(1800);
        my $limit = (int($run * (12 + $r->(29)) / 10 / 60) + 1) * 60;
        $out .= trace_line('bf', $i, $t, $run, $tasks, $limit, 1 + $r->(6), 1 + $r->(3));
      }
      return $out;
    },
  },
);

# 64-bit FNV-1a of a text, multiplied in 32-bit halves so no product loses bits.
sub digest {
  my ($text) = @_;
  use integer;
  my $h = 1469598103934665603;
  for my $c (unpack('C*', $text)) {
    $h ^= $c;
    my ($hi, $lo) = (($h >> 32) & 0xffffffff, $h & 0xffffffff);
    my $l = $lo * 0x1b3;
    my $m = (($hi * 0x1b3 + $lo * 0x100) & 0xffffffff) + (($l >> 32) & 0xffffffff);
    $h = (($m & 0xffffffff) << 32) | ($l & 0xffffffff);
  }
  return sprintf('%016x', $h);
}

my %running;
END { for my $pid (keys %running) { kill 'KILL', $pid; waitpid($pid, 0); } }

# Replays a case on a fresh home; the home and the run's exit status.
sub replay {
  my ($c, $trace) = @_;
  my $home = KuvoE2E::sim_home(tag => "sim-schedule-$c->{name}");
  KuvoE2E::put("$home/workload", $trace, 0644);
  KuvoE2E::put("$home/nodes", join('', map { "node$_ STATE=Idle CPROC=16\n" } 1 .. $c->{nodes}), 0644);
  KuvoE2E::put("$home/kuvo.cfg",
               "SERVERMODE SIMULATION\nRMPOLLINTERVAL 60\nRMCFG[sim] TYPE=NATIVE CLUSTERQUERYURL=file://$home/nodes\n"
               . "SIMWORKLOADTRACEFILE $home/workload\nSIMWORKLOADTRACEFILEFORMAT WIKI\n"
               . "SIMJOBSUBMISSIONPOLICY NORMAL\nSIMINITIALQUEUEDEPTH $c->{depth}\nSIMSTARTTIME $START\n"
               . "SIMAUTOSHUTDOWN TRUE\nCHECKPOINTINTERVAL 24:00:00\nEVENTFILEFORMAT WHITESPACE\nLOGLEVEL 1\n"
               . "ADMINCFG[1] USERS=root\n"
               # A home under /tmp is no place for a key file: the shipped key, asked for.
               . "KEYFILE BUILTIN\n" . $c->{extra}, 0644);
  my $pid = KuvoE2E::run_sim($server, $home);
  $running{$pid} = 1;
  my $status;
  my $ended = KuvoE2E::wait_for(sub { if (waitpid($pid, WNOHANG) == $pid) { $status = $?; return 1 } 0 }, 600);
  delete $running{$pid} if $ended;
  return ($home, $ended ? $status : undef);
}

# One line per job in name order: "name start end node,node,..." from its completion record.
sub schedule_of {
  my ($home) = @_;
  my %line;
  for my $file (glob("$home/stats/events.*")) {
    for (split /\n/, KuvoE2E::slurp($file)) {
      my @f = split ' ';
      next unless @f > 40 && $f[2] eq 'job' && $f[4] eq 'JOBEND';
      $line{$f[3]} = "$f[3] $f[14] $f[15] $f[40]";
    }
  }
  return map { $line{$_} } sort keys %line;
}

for my $c (@cases) {
  my $trace = $c->{trace}->();
  my $jobs = () = $trace =~ /\n/g;
  my ($home, $status) = replay($c, $trace);
  ok(defined $status, "$c->{name}: the server stops by itself at the end of the trace")
    or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
  is($status >> 8, 0, "$c->{name}: with exit status 0") or diag(KuvoE2E::slurp("$home/server.out"));
  my @got = schedule_of($home);
  is(scalar(@got), $jobs, "$c->{name}: every job of the trace completed");
  my $file = "$DIR/$c->{name}.txt";
  my $head = "# trace " . digest($trace);
  if ($ENV{KUVO_SIM_SCHEDULE_SAVE}) {
    mkdir $DIR;
    KuvoE2E::put($file, join("\n", $head, @got) . "\n", 0644);
    diag("$c->{name}: schedule written to $file");
    next;
  }
  my @want = split /\n/, KuvoE2E::slurp($file);
  is(shift(@want) // '', $head, "$c->{name}: the saved schedule belongs to this trace");
  is_deeply(\@got, \@want, "$c->{name}: every job starts and ends when and where it did, on the same nodes");
  # The sparse case is about jobs that start at the first poll after their submission, the
  # queued ones about jobs that had to wait for one another.
  my %submit = map { my @f = split ' '; ($f[3] => $f[12]) } split /\n/, $trace;
  my $waited = grep { my @f = split ' '; $f[1] > $submit{$f[0]} + 60 } @got;
  if ($c->{prompt}) {
    my $prompt = $jobs - $waited;
    ok($prompt >= $jobs / 2, "$c->{name}: most jobs started at the poll after their submission ($prompt of $jobs)");
  } else {
    ok($waited >= 10, "$c->{name}: jobs waited for room ($waited of $jobs)");
  }
}

done_testing();
