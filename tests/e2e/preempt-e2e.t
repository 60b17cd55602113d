#!/usr/bin/perl
# Preemption through the native programs on a demo-like home: a wide job of a preemptor QoS
# takes the nodes of eight running jobs of a preemptee QoS. For each preemption policy the
# preemptees are acted on together (one run of the program of that action for all of them),
# the preemptor starts within a few scheduling iterations, and each preemptee ends in the state
# its policy gives, its processes stopped or gone. Needs root (users are switched).
# Usage: preempt-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: preempt-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $low = KuvoE2E::test_user('kuvoe2eplow');
my $high = KuvoE2E::test_user('kuvoe2ephigh');
my $count = 8;

# Each row: the policy, the program that acts on a preemptee, and the preemptee's state after.
my @rows = (
  [ 'CANCEL',  'job.cancel',  qr/^(?:Removed|Completed|Vacated)$/ ],
  [ 'REQUEUE', 'job.requeue', qr/^(?:Idle)$/ ],
  [ 'SUSPEND', 'job.suspend', qr/^(?:Suspended)$/ ],
);

for my $row (@rows) {
  my ($policy, $prog, $after) = @$row;
  my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags, nodes => 2, procs => 4, extra => <<"EOF");
PREEMPTPOLICY $policy
JOBCFG[DEFAULT] FLAGS=SUSPENDABLE,RESTARTABLE
QOSCFG[plow] QFLAGS=PREEMPTEE
QOSCFG[phigh] QFLAGS=PREEMPTOR PRIORITY=1000
USERCFG[$low->{name}] QDEF=plow QLIST=plow
USERCFG[$high->{name}] QDEF=phigh QLIST=phigh
EOF
  # Each run of the program notes its job ids as one line (literal path: it runs under -t).
  KuvoE2E::note_runs($home, $prog, "$home/runs");

  my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
  my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
  my $ul = { user => $low, keyfile => KuvoE2E::user_key($home, $low) };
  my $uh = { user => $high, keyfile => KuvoE2E::user_key($home, $high) };
  ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[1] =~ /nodes active: \d+ of 2/ }),
     "$policy: the server shows its two nodes") or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

  my @low;
  for my $i (1 .. $count) {
    my ($rc, $id, $out) = KuvoE2E::submit($ctx, $ul, "low$i", "sleep 300\n");
    is($rc, 0, "$policy: preemptee $i submitted") or diag($out);
    push @low, $id;
  }
  ok(KuvoE2E::wait_for(sub { !grep { KuvoE2E::job_state($ctx, $_) ne 'Running' } @low }, 600),
     "$policy: the $count preemptees run") or diag(KuvoE2E::slurp("$home/server.out"));
  my @pg = map { my $id = $_; KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $id, 'PGID') }) } @low;
  unlink("$home/runs");

  my $from = KuvoE2E::iteration($ctx);
  my ($rc, $wide, $out) = KuvoE2E::submit($ctx, $uh, 'wide', "sleep 300\n", '-l', "nodes=2:ppn=4");
  is($rc, 0, "$policy: the preemptor is submitted") or diag($out);
  is(KuvoE2E::wait_state($ctx, $wide, 'Running'), 'Running', "$policy: the preemptor runs");
  my $took = (KuvoE2E::iteration($ctx) // 1e9) - ($from // 0);
  cmp_ok($took, "<=", 10, "$policy: within a few iterations of its submission");

  my @runs = grep { /\S/ } split /\n/, KuvoE2E::slurp("$home/runs");
  is(scalar @runs, 1, "$policy: one run of $prog for all preemptees") or diag(join("\n", @runs));
  # The requeue and suspend programs take several jobs after "--jobs".
  my @named = grep { $_ ne '--jobs' } split(' ', $runs[0] // '');
  is(join(' ', sort @named), join(' ', sort @low), "$policy: naming each preemptee once");
  for my $i (0 .. $#low) {
    like(KuvoE2E::job_state($ctx, $low[$i]), $after, "$policy: preemptee $low[$i] is in its state after");
  }
  if ($policy eq 'SUSPEND') {
    ok(!grep({ !KuvoE2E::group_stopped($_) } @pg), "$policy: every preemptee's processes are stopped")
      or diag(join('; ', map { (KuvoE2E::group_stopped($_))[1] } @pg));
  } else {
    ok(KuvoE2E::wait_for(sub { !grep { kill(0, -$_) } @pg }), "$policy: no preemptee's process is left");
  }
  # The server killed outright at once: the preemption was saved with it, so the preemptees
  # come back in their state after (not running beside their preemptor) and the preemptor runs.
  if ($policy ne 'CANCEL') {
    $spid = KuvoE2E::kill_restart($server, $home, $ctx, $spid, "$policy: the killed server starts again");
    ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $wide) eq 'Running' }),
       "$policy: the preemptor is back running after the kill") or diag(KuvoE2E::job_state($ctx, $wide));
    for my $id (@low) {
      like(KuvoE2E::job_state($ctx, $id), $after, "$policy: preemptee $id is back in its state after the kill");
    }
    ok(!grep({ !KuvoE2E::group_stopped($_) } @pg), "$policy: every preemptee's processes are still stopped")
      or diag(join('; ', map { (KuvoE2E::group_stopped($_))[1] } @pg))
      if $policy eq 'SUSPEND';
  }
  KuvoE2E::stop_server($spid);
}

done_testing();
