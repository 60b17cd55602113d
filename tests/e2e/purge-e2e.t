#!/usr/bin/perl
# Completed jobs kept and then purged, through the native programs on a demo-like home, as
# their ordinary user: cancelled held jobs stay listed completed (kshowq -c) and known to
# kcheckjob while JOBCPURGETIME keeps them; once purged, neither lists or finds any of them,
# also after the native manager has dropped them from its reports (an empty report), and
# the queue then takes, lists and cancels new jobs as before. Needs root (users are switched).
# Usage: purge-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: purge-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $keep = 20;
my $u = KuvoE2E::test_user('kuvoe2epurg');
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags, extra => "JOBCPURGETIME $keep\n");
# The manager forgets its finished jobs soon, so that its reports end up listing none.
my $conf = "$home/tools/native.conf";
KuvoE2E::put($conf, KuvoE2E::slurp($conf) . "KUVO_NATIVE_KEEP=2\n", 0644);

my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
sub client { KuvoE2E::client($ctx, @_) }
# The ids of Ids that kshowq (with Args) lists.
sub listed_of {
  my ($args, @ids) = @_;
  my (undef, $o) = client($user, 'kshowq', @$args);
  return grep { $o =~ /^\s*\Q$_\E\s/m } @ids;
}
sub known { my ($id) = @_; my ($rc, $o) = client($user, 'kcheckjob', $id); return $rc == 0 && $o =~ /^State:/m; }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# Two rounds: the second on the server whose first queue was purged.
for my $round (1, 2) {
  my $count = 40;
  my @ids;
  for my $i (1 .. $count) {
    my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "purge$round.$i", "echo never\n", '-h');
    push @ids, $id if $rc == 0 && $id ne '';
  }
  is(scalar @ids, $count, "round $round: $count held jobs submitted");
  ok(KuvoE2E::wait_for(sub { listed_of([], @ids) == $count }), "round $round: all listed");
  my ($rc, $out) = client($user, 'kjobctl', '-c', 'ALL');
  is($rc, 0, "round $round: kjobctl -c ALL") or diag($out);
  ok(KuvoE2E::wait_for(sub { listed_of([], @ids) == 0 }), "round $round: the queue is empty");
  # Kept: every one listed completed and known, the way it ended.
  ok(KuvoE2E::wait_for(sub { listed_of(['-c'], @ids) == $count }), "round $round: kshowq -c lists each kept job")
    or diag((client($user, 'kshowq', '-c'))[1]);
  is(join(',', grep { !known($_) } @ids[0, -1]), '', "round $round: kcheckjob knows the kept jobs");
  like(KuvoE2E::job_field($ctx, $ids[0], 'State'), qr/^(Removed|Completed)/, "round $round: kept as ended");
  # Purged: none listed or known, and they stay so over the next iterations.
  ok(KuvoE2E::wait_for(sub { listed_of(['-c'], @ids) == 0 }), "round $round: the purge takes every one off kshowq -c")
    or diag((client($user, 'kshowq', '-c'))[1]);
  ok(KuvoE2E::wait_iterations($ctx, 3), "round $round: three more iterations");
  is(join(',', listed_of(['-c'], @ids)), '', "round $round: none comes back");
  is(join(',', grep { known($_) } @ids[0, -1]), '', "round $round: kcheckjob knows none of them");
}

KuvoE2E::stop_server($spid);
done_testing();
