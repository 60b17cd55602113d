#!/usr/bin/perl
# Backfill keeps the reservation of the job waiting first, on a demo-like server with first-fit
# backfill and one priority reservation made again at every iteration, two virtual nodes of 8
# processors. An ordinary user fills one node, and runs a long and a short job of 2 processors
# each on the other; a job of 6 processors (anywhere) then waits for the short one to end,
# with a walltime longer than the short job has left. A job of 2 processors submitted after it
# fits on the free processors now, but not beside the waiting job once that starts: it must not
# be backfilled, and the waiting job starts when the short job ends.
# Needs root (jobs run as another user).
# Usage: backfill-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: backfill-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native, nodes => 2, procs => 8, rmflags => 'asyncstart,asyncsubmit',
                             extra => "JOBMAXOVERRUN 0\nBACKFILLPOLICY FIRSTFIT\n"
                               . "RESERVATIONPOLICY CURRENTHIGHEST\nRESERVATIONDEPTH 1\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $go = "$home/work/$u->{name}/go";

sub client { KuvoE2E::client($ctx, @_) }
sub state_of { my ($id) = @_; return KuvoE2E::job_state($ctx, $id); }
# Submits a job asking Res (its processors on one node, "nodes=1:ppn=N", or anywhere,
# "procs=N"), as the test user; its id.
sub submit {
  my ($name, $res, $walltime, $body) = @_;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, $body, '-l', "$res,walltime=$walltime");
  is($rc, 0, "ksub $name ($res, walltime $walltime)") or diag($out);
  return $id;
}

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 2/ }), 'both virtual nodes are reported');

# The jobs that run until the test ends wait for the go file (at most 10 minutes).
my $hold = "i=0; while [ ! -e $go ] && [ \$i -lt 6000 ]; do sleep 0.1; i=\$((i+1)); done\n";
my $fill = submit('fill', 'nodes=1:ppn=8', 900, $hold);
is(KuvoE2E::wait_state($ctx, $fill, 'Running'), 'Running', 'a job fills one node');
my $long = submit('long', 'nodes=1:ppn=2', 900, $hold);
my $short = submit('short', 'nodes=1:ppn=2', 120, "sleep 20\n");
is(KuvoE2E::wait_state($ctx, $long, 'Running'), 'Running', 'a long job runs on the other node');
is(KuvoE2E::wait_state($ctx, $short, 'Running'), 'Running', 'a short job runs beside it');

my $wide = submit('wide', 'procs=6', 600, $hold);
ok(KuvoE2E::wait_iterations($ctx, 2), 'the scheduler looked at the waiting job');
is(state_of($wide), 'Idle', 'the job of 6 processors waits for the short job');
my $late = submit('late', 'procs=2', 300, $hold);
ok(KuvoE2E::wait_iterations($ctx, 3), 'the scheduler looked at the later job');
is(state_of($late), 'Idle', 'the later job is not backfilled onto what the waiting job will need');

my $seen = '';
ok(KuvoE2E::wait_for(sub { ($seen = state_of($wide)) eq 'Running' }, 1200),
   'the waiting job starts when the short job ends') or diag("waiting job: $seen");
is(state_of($late), 'Idle', 'the later job still waits for room beside it');

KuvoE2E::put($go, '', 0644);
for my $id ($fill, $long, $wide, $late) {
  my $end = KuvoE2E::wait_state($ctx, $id, 'Completed', 'Removed', 'Vacated');
  ok($end eq 'Completed' || $end eq 'Removed', "$id ends") or diag("state $end");
}
ok(KuvoE2E::stop_server($spid), 'the server stops on TERM');

done_testing();
