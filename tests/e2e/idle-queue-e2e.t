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

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 1, procs => 4,
                              user => 'kuvoe2eidleq');
my ($home, $ctx, $user, $udir) = @$s{qw(home ctx user udir)};

sub client { KuvoE2E::client($ctx, @_) }

KuvoE2E::wait_up($ctx, 'the server answers with its node');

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

# The queue display (served from the server's copy of its jobs, kept apart from the
# scheduler's) shows each waiting job's eligible time growing poll after poll, though nothing
# else about the jobs changes, and as the job's own report shows it.
sub eligible_times {
  my (undef, $x) = client(undef, 'kshowq', '--xml');
  my %t;
  while ($x =~ /<job ([^>]*)>/g) {
    my $a = $1;
    my ($jid) = $a =~ /\bJobID="([^"]+)"/ or next;
    my ($st) = $a =~ /\bState="([^"]+)"/;
    $t{$jid} = { state => $st // '', eligible => ($a =~ /\bEEDuration="(\d+)"/)[0] // 0 };
  }
  return \%t;
}
sub reported_eligible {
  my ($jid) = @_;
  my ($h, $m, $s) = ((client(undef, 'kcheckjob', $jid))[1] =~ /Eligible:\s*(\d+):(\d\d):(\d\d)/);
  return defined $s ? $h * 3600 + $m * 60 + $s : -1;
}
my $t0 = eligible_times();
ok(KuvoE2E::wait_for(sub {
     my $t = eligible_times();
     !grep { ($t->{$id{$_}}{eligible} // 0) < ($t0->{$id{$_}}{eligible} // 0) + 3 } qw(q1 q2 q3 q4) }),
   'the display shows the eligible time of every waiting job growing')
  or diag((client(undef, 'kshowq', '--xml'))[1]);
# The display's eligible time is the one the job's own report gives (read just after it:
# equal, or one poll on).
sub shown_is_own {
  my ($n) = @_;
  return KuvoE2E::wait_for(sub {
    my $shown = eligible_times()->{$id{$n}}{eligible} // -100;
    my $own = reported_eligible($id{$n});
    $own >= $shown && $own <= $shown + 1 });
}
ok(shown_is_own($_), "the display's eligible time of $_ is the job's own")
  or diag((client(undef, 'kcheckjob', $id{$_}))[1]) for qw(q1 q4);

# A change that is more than the growing times reaches the display too: a held job is shown
# held, the others' times go on growing; released, it waits with the rest again.
($rc, $out) = client($user, 'kjobctl', '-h', 'user', $id{q4});
is($rc, 0, 'q4 is held by its owner') or diag($out);
ok(KuvoE2E::wait_for(sub { (eligible_times()->{$id{q4}}{state} // '') =~ /Hold$/ }),
   'the display shows q4 held') or diag((client(undef, 'kshowq', '--xml'))[1]);
my $held = eligible_times();
ok(KuvoE2E::wait_for(sub { (eligible_times()->{$id{q3}}{eligible} // 0) >= $held->{$id{q3}}{eligible} + 3 }),
   'the others go on waiting');
ok(shown_is_own('q4'), "the display's eligible time of the held q4 is the job's own")
  or diag((client(undef, 'kcheckjob', $id{q4}))[1]);
($rc, $out) = client($user, 'kjobctl', '-u', 'user', $id{q4});
is($rc, 0, 'q4 is released') or diag($out);
ok(KuvoE2E::wait_for(sub { (eligible_times()->{$id{q4}}{state} // '') eq 'Idle' }),
   'the display shows q4 waiting again') or diag((client(undef, 'kshowq', '--xml'))[1]);
ok(KuvoE2E::wait_iterations($ctx, 2), 'two iterations after the release');
is(KuvoE2E::job_state($ctx, $id{$_}), 'Idle', "$_ is still queued") for qw(q1 q2 q3 q4);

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
