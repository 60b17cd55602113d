#!/usr/bin/perl
# The display child (UIMANAGEMENTPOLICY FORK) answers on its port whenever the server is up,
# not only while an iteration runs: on a quiet server that polls rarely most of the time lies
# between iterations. Displays the child serves are asked on its port right after an
# iteration ended (the server then waits for requests until the next poll), as the jobs'
# ordinary user, and the answers must be those of the server's own port. Needs root.
# Usage: ui-child-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: ui-child-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $uiport = KuvoE2E::free_port();
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2euichild',
                              extra => "RMPOLLINTERVAL 30\nUIMANAGEMENTPOLICY FORK\nCLIENTUIPORT $uiport\n");
my ($ctx, $user) = @{$s}{qw(ctx user)};
my $uictx = { %$ctx, port => $uiport };
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'uichild', "/bin/true\n", '-h');
is($rc, 0, 'a held job') or diag($out);
ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $id) eq 'Idle' || (KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1] =~ /Hold/ }),
   'the server knows the job');

# Displays the child serves: a program and its arguments, and a pattern its answer must hold
# on both ports.
my @rows = (
  [ 'kcheckjob of the own job', ['kcheckjob', $id], qr/^job \Q$id\E$/m ],
  [ 'kcheckjob -v of the own job', ['kcheckjob', '-v', $id], qr/^AName: uichild$/m ],
);
# Each round: right after an iteration ended, between it and the next one. An administrator's
# resume brings that iteration at once instead of at the next poll (the phase after it still
# lasts until then).
for my $round (1 .. 2) {
  my ($rrc, $rout) = KuvoE2E::client($ctx, undef, 'kschedctl', '-r');
  is($rrc, 0, "round $round: the scheduler is asked to go on at once") or diag($rout);
  ok(KuvoE2E::wait_iterations($ctx, 1, 1200), "round $round: an iteration ended");
  for my $r (@rows) {
    my ($name, $cmd, $want) = @$r;
    my ($crc, $cout) = KuvoE2E::client($uictx, $user, @$cmd);
    is($crc, 0, "round $round: $name is answered on the display port") or diag($cout);
    like($cout, $want, "round $round: $name says what the server's port says") or diag($cout);
  }
}
# The server's own port still answers.
my ($src, $sout) = KuvoE2E::client($ctx, $user, 'kcheckjob', $id);
like($sout, qr/^job \Q$id\E$/m, "the server's port answers too") or diag($sout);

KuvoE2E::stop_server($s->{pid});
done_testing();
