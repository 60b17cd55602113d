#!/usr/bin/perl
# Changes a user is told about, made right after each job's submission, survive the server
# killed outright (SIGKILL) a moment later: the restarted server has every one of them, from
# the job's record file or, where the file did not hold it yet, from the spool writer's synced
# log. One row per change: the job's submission, the change and what the restarted server
# shows for it. A first held job the others depend on keeps them from starting. The manager
# is waited for at submission (no asyncsubmit): a change sent through it right after an
# asynchronous submission can find the manager without the job yet.
# Needs root.
# Usage: spool-change-kill-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-change-kill-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 2,
                              rmflags => 'asyncstart', extra => "LOGLEVEL 0\n");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

sub ksub { return KuvoE2E::submit_id($ctx, $user, $held_sh, @_); }
my $anchor = ksub('-h');
# name: the ksub options, the kjobctl change (the job's id appended), what the reply says and
# the kcheckjob field that shows it after the restart, as a pattern.
my @rows = (
  { name => 'renamed', sub => ['-h'], change => ['-m', 'jobname=spool4renamed'],
    reply => qr/jobname modified/, field => 'AName', want => qr/^spool4renamed$/ },
  { name => 'walltime', sub => ['-h'], change => ['-m', 'walltime=333'],
    reply => qr/walltime/, field => 'WallTime', want => qr/of 00:05:33$/ },
  { name => 'held', sub => ['-W', "depend=afterok:$anchor"], change => ['-h'],
    reply => qr/hold/i, field => 'Holds', want => qr/\bUser\b/ },
  { name => 'released', sub => ['-h', '-W', "depend=afterok:$anchor"], change => ['-u'],
    reply => qr/hold/i, field => 'Holds', want => qr/^$/ },
);
# Every job is submitted and changed first, the kill right after the last reply.
for my $r (@rows) {
  $r->{id} = ksub(@{ $r->{sub} });
  my ($rc, $o) = client($user, 'kjobctl', @{ $r->{change} }, $r->{id});
  ok($rc == 0 && $o =~ $r->{reply}, "$r->{name}: the change of $r->{id} is taken") or diag($o);
}
kill 'KILL', $pid;
waitpid($pid, 0);
# The records the files held at the kill (a diagnosis: where the restart took each from).
for my $r (@rows) {
  my ($at) = KuvoE2E::spool_written($home, $r->{id});
  note("$r->{name}: the record file of $r->{id} " . ($at ? "was written at $at" : 'was not made yet'));
}

$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
KuvoE2E::wait_up($ctx, 'the server killed outright comes back');
for my $r (@rows) {
  my $got = KuvoE2E::job_field($ctx, $r->{id}, $r->{field});
  like($got, $r->{want}, "$r->{name}: the restarted server has the change of $r->{id}");
}
is(KuvoE2E::job_field($ctx, $anchor, 'Holds'), 'User', 'the first job is held still');
# The released job is back unheld but still waits for the first job, which it depends on.
my %listed = map { $_ => 1 } KuvoE2E::listed_once_back($ctx, $anchor, map { $_->{id} } @rows);
is(scalar(grep { !$listed{$_} } $anchor, map { $_->{id} } @rows), 0, 'every job is listed once more');
ok(KuvoE2E::stop_server($pid, 600), 'the server stops on TERM');
done_testing();
