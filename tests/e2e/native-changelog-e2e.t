#!/usr/bin/perl
# The native programs with the change log on (KUVO_NATIVE_CHANGELOG=1), through the real
# server: jobs that end, one cancelled while it runs and one suspended and resumed are shown by
# the server as the programs' files have them, the reports keep their log and notes as the
# server's own private files, and the workload report read from the log is the one a full scan
# of every job's files gives, also after notes of the older form (an earlier version's) are
# read and written anew. Needs root (users are switched).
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
@ls = lstat("$state/.report-head");
ok(@ls && -f _ && $ls[4] == $> && !($ls[2] & 077), 'and so is their head');
my ($gen) = KuvoE2E::slurp("$state/.changes") =~ /\A#gen (\S+)\n/;
ok(defined $gen, 'the log names its generation');
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$state/.report-head") =~ /\A#log \Q$gen\E \d+ \d+\n/ }), 'the notes were read from that log');

# The report from the log, as the server gets it, against a full scan of a copy of every
# job's files (without the notes or the log). Both are taken while nothing changes: the
# suspended job holds still and every other job has ended.
my $tools = "$home/tools";
my $copy = "$home/copy";
my ($logged, $full);
sub same_as_full {
  return KuvoE2E::wait_for(sub {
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
}
my $same = same_as_full();
ok($same, 'the workload report from the log is the full scan\'s') or diag("log:\n$logged\nfull:\n$full");
like($logged, qr/^\Q$long\E STATE=Removed /m, 'it shows the cancelled job removed');
like($logged, qr/^\Q$paused\E STATE=Suspended /m, 'and the suspended one suspended');
for my $n (1 .. 6) {
  my $id = $done[$n - 1];
  like($logged, qr/^\Q$id\E STATE=Completed .*EXITCODE=$n\b/m, "and quick$n completed with its exit code");
}

# Notes of the older form, as the workload report of an earlier version left them (one file:
# the head's lines first, then every note, running jobs' included): the report the server keeps
# running reads them and writes them anew in the present form; the ended jobs stay as they
# were, and a job that ends after it is seen.
{
  my %notes;
  for (split /\n/, KuvoE2E::slurp("$state/.report")) {
    my ($id, $rest) = /\A([^\t]+)\t(.*)\z/ or next;
    if ($rest eq '') { delete $notes{$id}; } else { $notes{$id} = $rest; }
  }
  my ($head, $run) = KuvoE2E::slurp("$state/.report-head") =~ /\A(#log [^\n]*\n#live[^\n]*\n)#notes [^\n]*\n(.*)\z/s;
  ok(defined $head, 'the notes\' head is in its own file');
  KuvoE2E::put("$state/.report.old", ($head // '') . join('', map { "$_\t$notes{$_}\n" } sort keys %notes) . ($run // ''), 0600);
  rename("$state/.report.old", "$state/.report") or die "rename: $!";
  unlink "$state/.report-head";
  ok(KuvoE2E::wait_for(sub { -f "$state/.report-head" && KuvoE2E::slurp("$state/.report") !~ /\A#/ }),
     'notes of the older form: written anew in the present form by the server\'s report');
  my ($rc7, $id7, $out7) = KuvoE2E::submit($ctx, $user, 'quick7', "exit 7\n");
  is($rc7, 0, 'ksub quick7') or diag($out7);
  is(KuvoE2E::wait_state($ctx, $id7, 'Completed'), 'Completed', 'notes of the older form: a job submitted after them completes');
  for my $id (@done) {
    is(KuvoE2E::job_state($ctx, $id), 'Completed', "notes of the older form: $id is still shown completed");
  }
  ok(same_as_full(), 'notes of the older form: the workload report from the log is the full scan\'s') or diag("log:\n$logged\nfull:\n$full");
  like($logged, qr/^\Q$id7\E STATE=Completed .*EXITCODE=7\b/m, 'notes of the older form: the job that ended after them with its exit code');
}

# A resume is refused until the job has been suspended for the minimum time (MINADMINSTIME):
# on a fast run the steps above take less than that, so it is asked again until that is past.
ok(KuvoE2E::wait_for(sub {
     ($rc, $out) = client(undef, 'kjobctl', '-r', $paused);
     $rc == 0 || $out !~ /minimum suspend time not reached/;
   }) && $rc == 0, 'kjobctl -r') or diag($out);
is(KuvoE2E::wait_state($ctx, $paused, 'Running'), 'Running', 'the resumed job runs again');
($rc, $out) = client($user, 'kjobctl', '-c', 'ALL');
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$state/$paused/run") =~ /^COMPLETETIME=/m }), 'the last job has ended');

done_testing();
