#!/usr/bin/perl
# Cancelling many jobs through the native programs on a demo-like home, as their ordinary
# user: one kjobctl -c ALL cancels a held queue larger than one shared run of the cancel
# program, each job once, and a job cancelled that way never starts; a cancel whose reply
# does not come within kjobctl's time-out (the server is held still meanwhile) is reported
# as under way, not as a failure, and is carried out. Needs root (users are switched).
# Usage: cancel-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: cancel-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2ecanc');
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags);
# Each run of the cancel program notes its job ids as one line (literal path: it runs under -t).
KuvoE2E::note_runs($home, 'job.cancel', "$home/runs");

my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
sub client { KuvoE2E::client($ctx, @_) }
sub queued { my (undef, $o) = client(undef, 'kshowq'); return grep { $o =~ /^\s*\Q$_\E\s/m } @_; }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# (1) More held jobs than one shared run takes: every one is cancelled by a single request, the
# cancel program runs for each job once, and none of them can be started afterwards.
my $count = 300;
my @ids;
for my $i (1 .. $count) {
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "held$i", "echo never\n", '-h');
  push @ids, $id if $rc == 0 && $id ne '';
}
is(scalar @ids, $count, "$count held jobs submitted");
ok(KuvoE2E::wait_for(sub { -f "$home/spool/native/$ids[-1]/record" }), 'the native programs hold the last of them');
my ($rc, $out) = client($user, 'kjobctl', '-c', 'ALL');
is($rc, 0, 'kjobctl -c ALL') or diag($out);
my %said = map { $_ => 1 } $out =~ /^job '([^']*)' cancelled/mg;
is(scalar(grep { $said{$_} } @ids), $count, 'saying each job cancelled');
ok(KuvoE2E::wait_for(sub { !queued(@ids) }), 'the queue is empty');
my @named = map { split ' ' } grep { /\S/ } split /\n/, KuvoE2E::slurp("$home/runs");
my %times;
$times{$_}++ for @named;
is(join(',', grep { ($times{$_} // 0) != 1 } @ids), '', 'the cancel program had each job once');
my $runs = () = grep { /\S/ } split /\n/, KuvoE2E::slurp("$home/runs");
cmp_ok($runs, '<', $count / 10, 'in shared runs');
is(scalar(grep { KuvoE2E::slurp("$home/spool/native/$_/record") !~ /^REMOVED=\d+$/m } @ids), 0,
   "each job's record is marked removed");
my $start = "$home/tools/job.start";
my $probe = `$^X -t $start $ids[0] node01 $u->{name} 2>&1`;
like($probe, qr/was removed/, 'a cancelled job is refused a start') or diag($probe);

# (2) A cancel whose reply does not come in time: the server is held still while kjobctl waits.
my ($src, $late, $sout) = KuvoE2E::submit($ctx, $user, 'late', "sleep 120\n", '-h');
is($src, 0, 'a held job for the late cancel') or diag($sout);
ok(KuvoE2E::wait_for(sub { -f "$home/spool/native/$late/record" }), 'the native programs hold it');
kill 'STOP', $spid;
my $fh = KuvoE2E::client_start($ctx, $user, 'kjobctl', '--timeout=2', '-c', $late);
my $lout = do { local $/; <$fh> // '' };
close $fh;
my $lrc = $? >> 8;
kill 'CONT', $spid;
is($lrc, 0, 'kjobctl whose reply is late does not fail') or diag($lout);
unlike($lout, qr/ERROR|timed out/i, 'and reports no time-out');
like($lout, qr/goes on with it/, 'but that the server goes on with the request');
ok(KuvoE2E::wait_for(sub { !queued($late) }), 'which it then carries out');

KuvoE2E::stop_server($spid);
done_testing();
