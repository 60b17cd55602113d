#!/usr/bin/perl
# A simulated run from trace to summary: the real server in simulation mode on a temporary
# home runs the sample workload of docs/sim (200 jobs) on the sample cluster (a file:// node
# list of 16 nodes of 8 processors) until the trace is used up and stops by itself; the job
# records it wrote then agree with the trace.
# Usage: sim-e2e.t <server> <docs/sim dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use POSIX qw(WNOHANG);

my ($server, $sample) = @ARGV;
die "usage: sim-e2e.t <server> <docs/sim dir>\n" unless defined $sample;

# A home under /tmp is no place for a key file: the shipped key, asked for.
my $home = KuvoE2E::sim_home(tag => 'sim-e2e', sample => $sample, edit => sub { "$_[0]\nKEYFILE BUILTIN\n" });

# The traced jobs: tasks, submit time and run time by name.
my %trace;
for (split /\n/, KuvoE2E::slurp("$home/workload")) {
  next if /^\s*(#|$)/;
  my @f = split ' ';
  $trace{$f[3]} = { tasks => $f[6], submit => $f[12], run => $f[15] - $f[14] };
}
is(scalar(keys %trace), 200, 'the sample holds 200 jobs');

my $pid = KuvoE2E::run_sim($server, $home);
my $status;
END { if (defined $pid && $pid > 0 && !defined $status) { kill 'KILL', $pid; waitpid($pid, 0); } }

# The run ends on its own once the last job has completed (SIMAUTOSHUTDOWN).
ok(KuvoE2E::wait_for(sub { if (waitpid($pid, WNOHANG) == $pid) { $status = $?; return 1 } 0 }, 2400),
   'the server stops by itself at the end of the trace')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
is($status >> 8, 0, 'with exit status 0') or diag(KuvoE2E::slurp("$home/server.out"));

# The job records of the event files.
my %end;
for my $file (glob("$home/stats/events.*")) {
  for (split /\n/, KuvoE2E::slurp($file)) {
    my @f = split ' ';
    next unless @f > 16 && $f[2] eq 'job' && $f[4] eq 'JOBEND';
    $end{$f[3]} = { tasks => $f[6], submit => $f[12], start => $f[14], end => $f[15] };
  }
}
is(scalar(keys %end), 200, 'every traced job completed once');
my ($bad, $ps, $want_ps) = (0, 0, 0);
my @edges;
for my $name (sort keys %trace) {
  my ($t, $e) = ($trace{$name}, $end{$name});
  $want_ps += $t->{tasks} * $t->{run};
  next unless $e;
  $bad++ unless $e->{end} - $e->{start} == $t->{run} && $e->{start} >= $e->{submit} && $e->{tasks} == $t->{tasks};
  $ps += $e->{tasks} * ($e->{end} - $e->{start});
  push @edges, [$e->{start}, $e->{tasks}], [$e->{end}, -$e->{tasks}];
}
is($bad, 0, 'each job ran its traced run time with its traced tasks, never before its submission');
is($ps, $want_ps, 'the processor-seconds delivered are those of the trace');
# At no moment do the running jobs hold more than the cluster's 128 processors.
my ($busy, $peak) = (0, 0);
for (sort { $a->[0] <=> $b->[0] || $a->[1] <=> $b->[1] } @edges) { $busy += $_->[1]; $peak = $busy if $busy > $peak; }
ok($peak > 0 && $peak <= 128, "peak processors in use: $peak of 128");

done_testing();
