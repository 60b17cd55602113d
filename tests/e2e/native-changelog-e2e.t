#!/usr/bin/perl
# The native programs with the change log on (KUVO_NATIVE_CHANGELOG=1), through the real
# server: jobs that end, one cancelled while it runs and one suspended and resumed are shown by
# the server as the programs' files have them, the reports keep their log and notes as the
# server's own private files, and the workload report read from the log is the one a full scan
# of every job's files gives. Needs root (users are switched).
# Usage: native-changelog-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: native-changelog-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags, nodes => 2, procs => 4);
my $conf = "$home/tools/native.conf";
KuvoE2E::put($conf, KuvoE2E::slurp($conf) . "KUVO_NATIVE_CHANGELOG=1\n", 0644);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
sub client { KuvoE2E::client($ctx, @_) }
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600), 'this machine is a node')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

my $state = "$home/spool/native";
my @done;
for my $n (1 .. 6) {
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "quick$n", "exit $n\n");
  is($rc, 0, "ksub quick$n") or diag($out);
  push @done, $id;
}
my ($rc, $long, $out) = KuvoE2E::submit($ctx, $user, 'long', "sleep 120\n");
is($rc, 0, 'ksub long') or diag($out);
my ($rc2, $paused, $out2) = KuvoE2E::submit($ctx, $user, 'paused', "sleep 120\n");
is($rc2, 0, 'ksub paused') or diag($out2);

for my $id (@done) {
  is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', "$id completes");
}
is(KuvoE2E::wait_state($ctx, $long, 'Running'), 'Running', 'the long job runs');
is(KuvoE2E::wait_state($ctx, $paused, 'Running'), 'Running', 'the other long job runs');

# Suspended and cancelled through the server: each change reaches the server's view through
# the reports read from the log.
($rc, $out) = client(undef, 'kjobctl', '-s', $paused);
is($rc, 0, 'kjobctl -s') or diag($out);
is(KuvoE2E::wait_state($ctx, $paused, 'Suspended'), 'Suspended', 'the suspended job is shown suspended');
($rc, $out) = client($user, 'kjobctl', '-c', $long);
is($rc, 0, 'kjobctl -c') or diag($out);
like(KuvoE2E::wait_state($ctx, $long, 'Removed', 'Completed', 'Vacated'), qr/^(?:Removed|Completed|Vacated)$/, 'the cancelled job is shown ended');
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$state/$long/run") =~ /^COMPLETETIME=/m }), 'its process has ended');

# The log and the notes: private plain files of the server's user, the notes naming the log.
my @ls = lstat("$state/.changes");
ok(@ls && -f _ && $ls[4] == $> && !($ls[2] & 077), 'the change log is a private plain file of the server user');
@ls = lstat("$state/.report");
ok(@ls && -f _ && $ls[4] == $> && !($ls[2] & 077), 'the notes are a private plain file of the server user');
my ($gen) = KuvoE2E::slurp("$state/.changes") =~ /\A#gen (\S+)\n/;
ok(defined $gen, 'the log names its generation');
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$state/.report") =~ /\A#log \Q$gen\E \d+ \d+\n/ }), 'the notes were read from that log');

# The report from the log, as the server gets it, against a full scan of a copy of every
# job's files (without the notes or the log). Both are taken while nothing changes: the
# suspended job holds still and every other job has ended.
my $tools = "$home/tools";
my $copy = "$home/copy";
my ($logged, $full);
my $same = KuvoE2E::wait_for(sub {
  system('rm', '-rf', $copy);
  system('cp', '-a', $state, $copy) == 0 or return 0;
  unlink "$copy/.report", "$copy/.changes";
  local $ENV{KUVO_NATIVE_CHANGELOG} = 1;
  $logged = `$tools/workload.query`;
  local $ENV{KUVO_NATIVE_CHANGELOG} = 0;
  local $ENV{KUVO_NATIVE_STATE} = $copy;
  $full = `$tools/workload.query`;
  return $logged eq $full;
});
ok($same, 'the workload report from the log is the full scan\'s') or diag("log:\n$logged\nfull:\n$full");
like($logged, qr/^\Q$long\E STATE=Removed /m, 'it shows the cancelled job removed');
like($logged, qr/^\Q$paused\E STATE=Suspended /m, 'and the suspended one suspended');
for my $n (1 .. 6) {
  my $id = $done[$n - 1];
  like($logged, qr/^\Q$id\E STATE=Completed .*EXITCODE=$n\b/m, "and quick$n completed with its exit code");
}

($rc, $out) = client(undef, 'kjobctl', '-r', $paused);
is(KuvoE2E::wait_state($ctx, $paused, 'Running'), 'Running', 'the resumed job runs again');
($rc, $out) = client($user, 'kjobctl', '-c', 'ALL');
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$state/$paused/run") =~ /^COMPLETETIME=/m }), 'the last job has ended');

done_testing();
