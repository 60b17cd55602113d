#!/usr/bin/perl
# Job-end notices through the real server and the native programs: with a poll interval far
# longer than a job, a job's end is seen at once (its waiter tells the server); with the
# notice lost (the server's FIFO gone) the next poll still finds it. Needs root (users are
# switched).
# Usage: native-notice-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use Time::HiRes qw(time);
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: native-notice-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The poll interval: a job's end found by polling takes up to this long; one told by its
# waiter far less. A submission cuts the wait for its start short as before.
my $poll = 30;
my $u = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags, extra => "RMPOLLINTERVAL $poll\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };

sub client { KuvoE2E::client($ctx, @_) }
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600), 'this machine is a node')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# Submits a job that ends at once; the seconds until the server shows it completed.
sub round_trip {
  my ($name, $tenths) = @_;
  my $t0 = time();
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, "true\n");
  is($rc, 0, "ksub $name") or diag($out);
  my $done = KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $id) eq 'Completed' }, $tenths);
  ok($done, "$name completes") or diag(KuvoE2E::job_state($ctx, $id));
  return time() - $t0;
}

# (1) Told at once: well within the poll interval (the first job also opens the FIFO).
for my $n (1 .. 3) {
  my $t = round_trip("told$n", 10 * $poll * 2);
  cmp_ok($t, '<', $poll / 2, "told$n: its end is seen without waiting for the poll");
}
# (1b) A job submitted without waiting (ksub --noblock) goes into a queue the next iteration
# takes: the request phase ends for it as for a job's end, so the job is made, started and
# seen ended well within the poll interval. Each is submitted as the phase after a completion
# has just begun, which would otherwise last the whole interval.
for my $n (1 .. 2) {
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "queued$n", "true\n", '--noblock');
  is($rc, 0, "ksub --noblock queued$n") or diag($out);
  ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $id) eq 'Completed' }, 10 * $poll / 2),
     "queued$n completes without waiting for the poll") or diag(KuvoE2E::job_state($ctx, $id));
}
my $fifo = "$home/spool/.native.wake";
ok(-p $fifo, 'the server reads job-end notices from its FIFO');

# (2) A lost notice (no FIFO to write into): the next poll finds the end all the same.
unlink $fifo;
my $t = round_trip('lost', 10 * $poll * 3);
cmp_ok($t, '<', $poll * 3, 'lost: found by a later poll');

done_testing();
