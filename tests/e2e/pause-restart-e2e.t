#!/usr/bin/perl
# An administrator's pause (kschedctl -p) across restarts of the server: a server started to
# resume its saved scheduler state (-s) comes back paused after it was paused and then
# stopped or killed outright (the state is saved before the pause is answered), comes back
# scheduling after a resume that was killed the same way, and a restart that does not ask for
# the saved state schedules. A user's job waits while scheduling is paused. Needs root.
# Usage: pause-restart-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: pause-restart-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2epause', nodes => 1, procs => 1);
my ($ctx, $user, $udir, $home) = @{$s}{qw(ctx user udir home)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its node');

# The scheduler state kdiag -S reports: PAUSED or STOPPED from its note, else RUNNING.
sub sched_state {
  my (undef, $o) = client(undef, 'kdiag', '-S');
  return $1 if $o =~ /NOTE:  scheduling (?:restart )?state (?:was )?set to (\w+)/;
  return 'RUNNING';
}

# One job of the user at a time, a minute long; its id.
KuvoE2E::put("$udir/job.sh", "#!/bin/sh\n#PBS -l nodes=1,walltime=600\nsleep 60\n", 0644);
sub submit {
  my ($rc, $out) = client($user, 'ksub', "$udir/job.sh");
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  diag($out) unless defined $id;
  return $id // '';
}

# Rows: what, the administrator's command, how the server ends (TERM: a stop; KILL: killed
# outright, so nothing is written at the end), the options of the next start, the state the
# restarted server is in.
my $pid = $s->{pid};
for my $r (
  ['paused, then stopped', '-p', 'TERM', ['-s'], 'PAUSED'],
  ['resumed, then killed', '-r', 'KILL', ['-s'], 'RUNNING'],
  ['paused, then killed', '-p', 'KILL', ['-s'], 'PAUSED'],
  ['paused, then stopped, started afresh', '-p', 'TERM', [], 'RUNNING'],
  ['paused, then killed, after a fresh start', '-p', 'KILL', ['-s'], 'PAUSED'],
) {
  my ($what, $cmd, $end, $args, $want) = @$r;
  my ($rc, $out) = client(undef, 'kschedctl', $cmd);
  is($rc, 0, "$what: kschedctl $cmd") or diag($out);
  if ($end eq 'KILL') {
    kill 'KILL', $pid;
    waitpid($pid, 0);
  } else {
    ok(KuvoE2E::stop_server($pid), "$what: the server stops");
  }
  $pid = KuvoE2E::start_server($server, $home, $ctx->{port}, args => $args);
  KuvoE2E::wait_up($ctx, "$what: the server is up again");
  is(sched_state(), $want, "$what: the restarted server is $want");
  my $id = submit();
  if ($want eq 'PAUSED') {
    is(KuvoE2E::wait_state($ctx, $id, 'Idle'), 'Idle', "$what: a user's job is queued");
    ok(KuvoE2E::wait_iterations($ctx, 3), "$what: the server goes on with its iterations");
    is(KuvoE2E::job_state($ctx, $id), 'Idle', "$what: the job waits while scheduling is paused");
  } else {
    is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', "$what: a user's job runs");
  }
  ($rc, $out) = client($user, 'kjobctl', '-c', $id);
  is($rc, 0, "$what: the user cancels the job") or diag($out);
  ok(KuvoE2E::wait_for(sub { !grep { $_ eq $id } KuvoE2E::listed($ctx) }), "$what: the job is gone");
}

KuvoE2E::stop_server($pid);
done_testing();
