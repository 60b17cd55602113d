#!/usr/bin/perl
# What kcheckjob tells a user about the nodes that can serve a job, on a real server with the
# native manager's node: a job changed by kjobctl -m to ask a feature no node has is never told
# that it "can run" once released; the node line names why the node is refused, and the job
# does not start. A plain job released with it runs.
# Usage: checkjob-nodes-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

my ($server, $bin, $native) = @ARGV;
die "usage: checkjob-nodes-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native);
my ($ctx, $user, $udir) = @{$s}{qw(ctx user udir)};
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# Rows: label, the kjobctl -m change (none: the job as submitted), whether it can run.
my @rows = (
  ['a plain job', undef, 1],
  ['a feature no node has', 'feature=kuvonosuchfeature', 0],
  ['two features, one the node lacks', 'feature=kuvonosuchfeature,kuvootherfeature', 0],
);
my %id;
for my $r (@rows) {
  my ($label, $change) = @$r;
  (my $name = $label) =~ s/\W+/_/g;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, "/bin/true\n", '-h');
  is($rc, 0, "$label: ksub goes through") or diag($out);
  next unless $id;
  $id{$label} = $id;
  is(KuvoE2E::wait_state($ctx, $id, 'UserHold'), 'UserHold', "$label: the server holds the job");
  next unless defined $change;
  my ($mrc, $mout) = KuvoE2E::client($ctx, $user, 'kjobctl', '-m', $change, $id);
  is($mrc, 0, "$label: kjobctl -m $change goes through") or diag($mout);
}

# Released, the plain job runs; the others stay queued over the following iterations, and
# their reports say why.
for my $label (grep { $id{$_} } map { $_->[0] } @rows) {
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'kjobctl', '-u', $id{$label});
  is($rc, 0, "$label: released") or diag($out);
}
for my $r (grep { $_->[2] && $id{$_->[0]} } @rows) {
  is(KuvoE2E::wait_state($ctx, $id{$r->[0]}, 'Completed', 'Removed', 'Vacated'), 'Completed',
     "$r->[0]: runs once released");
}
ok(KuvoE2E::wait_iterations($ctx, 2), 'two more iterations ran');
for my $r (grep { !$_->[2] && $id{$_->[0]} } @rows) {
  my $label = $r->[0];
  my $state = KuvoE2E::job_state($ctx, $id{$label});
  is($state, 'Idle', "$label: stays queued");
  my ($crc, $report) = KuvoE2E::client($ctx, $user, 'kcheckjob', '-v', $id{$label});
  is($crc, 0, "$label: kcheckjob answers") or diag($report);
  unlike($report, qr/job can run|available: \d+ tasks supported/,
         "$label: never told a node can serve it") or diag($report);
  like($report, qr/^\S+\s+rejected: Features\b/m, "$label: the node line says why") or diag($report);
}

done_testing();
