#!/usr/bin/perl
# A suspended job requeued by its user, on a real server with the native manager: its stopped
# processes end, it goes back to the queue, starts again and completes; it is never left
# listed as Suspended with its first run's processes stopped on the node. A running job
# requeued the same way does the same (the control).
# Usage: requeue-suspended-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: requeue-suspended-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2erqs',
                              extra => "JOBCFG[DEFAULT] FLAGS=SUSPENDABLE,RESTARTABLE\n");
my ($ctx, $user, $udir) = @{$s}{qw(ctx user udir)};
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

sub runs { my ($f) = @_; my $t = KuvoE2E::slurp($f); return scalar(() = $t =~ /^run$/mg); }

for my $row (['suspended', 1], ['running', 0]) {
  my ($label, $suspend) = @$row;
  my $marks = "$udir/runs.$label";
  # Each run notes itself, then waits long enough to be caught running; the second run ends.
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "rq$label",
    "echo run >>$marks\n[ \$(grep -c run $marks) -ge 2 ] && exit 0\nsleep 300\n");
  is($rc, 0, "$label: ksub goes through") or diag($out);
  next unless $id;
  is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', "$label: the job runs");
  ok(KuvoE2E::wait_for(sub { runs($marks) >= 1 }), "$label: its first run began");
  if ($suspend) {
    my ($src, $sout) = KuvoE2E::client($ctx, $user, 'kjobctl', '-s', $id);
    is($src, 0, "$label: kjobctl -s goes through") or diag($sout);
    is(KuvoE2E::wait_state($ctx, $id, 'Suspended'), 'Suspended', "$label: the job is suspended");
  }
  my ($qrc, $qout) = KuvoE2E::client($ctx, $user, 'kjobctl', '-R', $id);
  is($qrc, 0, "$label: kjobctl -R goes through") or diag($qout);
  like($qout, qr/successfully requeued/, "$label: and says so") or diag($qout);
  ok(KuvoE2E::wait_for(sub { runs($marks) >= 2 }), "$label: the job started again")
    or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1]);
  is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', "$label: and completed");
  my @stopped = grep { /\bT/ } `ps -o stat= -u $user->{user}{name} 2>/dev/null`;
  is(scalar(@stopped), 0, "$label: no process of the user is left stopped") or diag(`ps -o pid,stat,cmd -u $user->{user}{name}`);
}

KuvoE2E::stop_server($s->{pid});
done_testing();
