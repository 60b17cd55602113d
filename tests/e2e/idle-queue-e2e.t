#!/usr/bin/perl
# A queue that does not change: one job holds the whole node while others of an ordinary user
# wait behind it, poll after poll. They stay eligible and queued through those polls, a job
# cancelled among them leaves at once, and when the node frees they run one after another in
# the order they were submitted, as a queue that had changed at every poll would run. Needs
# root (jobs run as the test user). Everything started is stopped at the end.
# Usage: idle-queue-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: idle-queue-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2eidleq');
my $home = KuvoE2E::new_home(native => $native, nodes => 1, procs => 4);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

sub client { KuvoE2E::client($ctx, @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }),
   'the server answers with its node') or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# The whole node, for as long as the test wants it.
my ($rc, $fill, $out) = KuvoE2E::submit($ctx, $user, 'fill', "sleep 600\n", '-l', 'procs=4');
is($rc, 0, 'the filler is submitted') or diag($out);
is(KuvoE2E::wait_state($ctx, $fill, 'Running'), 'Running', 'the filler runs');

# Four whole-node jobs behind it; each notes its name when it runs.
my %id;
for my $n (qw(q1 q2 q3 q4)) {
  ($rc, $id{$n}, $out) =
    KuvoE2E::submit($ctx, $user, $n, "echo $n >> $udir/order\nsleep 1\n", '-l', 'procs=4');
  is($rc, 0, "$n is submitted") or diag($out);
}
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq', '--summary'))[1] =~ /^eligible jobs:?\s*4\b/mi }),
   'the four wait as eligible jobs') or diag((client(undef, 'kshowq'))[1]);

# Polls over the unchanged queue: nothing starts, nothing is blocked, nothing is lost.
ok(KuvoE2E::wait_iterations($ctx, 4), 'four iterations over the unchanged queue');
for my $n (qw(q1 q2 q3 q4)) {
  is(KuvoE2E::job_state($ctx, $id{$n}), 'Idle', "$n is still queued");
}
($rc, $out) = client(undef, 'kshowq', '--summary');
like($out, qr/^eligible jobs:?\s*4\b/mi, 'all four are still eligible') or diag($out);
like($out, qr/^blocked jobs:?\s*0\b/mi, 'none is blocked') or diag($out);

# A job cancelled while the rest stays as it was leaves the queue.
($rc, $out) = client($user, 'kjobctl', '-c', $id{q2});
is($rc, 0, 'q2 is cancelled by its owner') or diag($out);
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq', '--summary'))[1] =~ /^eligible jobs:?\s*3\b/mi }),
   'three are left eligible') or diag((client(undef, 'kshowq'))[1]);
ok(KuvoE2E::wait_iterations($ctx, 2), 'two more iterations');
is(KuvoE2E::job_state($ctx, $id{$_}), 'Idle', "$_ is still queued") for qw(q1 q3 q4);

# The node frees: the waiting jobs run one at a time, in the order they were submitted.
($rc, $out) = client($user, 'kjobctl', '-c', $fill);
is($rc, 0, 'the filler is cancelled') or diag($out);
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$udir/order") =~ /q4/ }, 1200), 'the last one ran')
  or diag((client(undef, 'kshowq'))[1]);
is(KuvoE2E::slurp("$udir/order"), "q1\nq3\nq4\n", 'they ran in submission order, q2 not at all');

done_testing();
