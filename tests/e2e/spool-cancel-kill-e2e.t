#!/usr/bin/perl
# An administrator's cancel survives the server killed outright (SIGKILL) the moment its reply
# is read. Sent without waiting (kjobctl --noblock), it goes through the server's client
# threads; with no resource manager of its own, a queued job's cancel lives only in the job's
# record, which the server rewrites. Each round: held jobs whose records are on disk, a client
# per job cancelling it at once, the kill as soon as the first of them has its reply, the
# restart: no job whose cancel was answered before the kill is queued again. A job never
# cancelled shows that the restarted server has loaded its jobs.
# Needs root.
# Usage: spool-cancel-kill-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-cancel-kill-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, no_native => 1,
                              extra => "LOGLEVEL 0\n");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);
# The client threads take an administrator's cancel once the first scheduling pass is over.
ok(KuvoE2E::wait_iterations($ctx, 2), 'scheduling has begun');
my $kept = KuvoE2E::submit_id($ctx, $user, $held_sh, '-h');

my $rounds = 6;
my $each = 3; # jobs cancelled at once in a round
my $answered = 0;
for my $round (1 .. $rounds) {
  my @ids = map { KuvoE2E::submit_id($ctx, $user, $held_sh, '-h') } 1 .. $each;
  # The cancel is to replace a record on disk, not one still to be made.
  ok(KuvoE2E::wait_for(sub { !grep { !(KuvoE2E::spool_written($home, $_))[0] } @ids }),
     "round $round: the jobs' records are written");
  my %id_of;
  for my $id (@ids) {
    my $kid = fork() // die "fork: $!";
    if ($kid == 0) {
      my ($rc, $o) = KuvoE2E::client($ctx, undef, 'kjobctl', '--noblock', '-c', $id);
      POSIX::_exit($rc == 0 && $o =~ /\bcancelled\b/ && $o !~ /ERROR/i ? 0 : 1);
    }
    $id_of{$kid} = $id;
  }
  my $first = waitpid(-1, 0);
  my %st = ($first => $?);
  kill 'KILL', $pid;
  waitpid($pid, 0);
  for my $kid (grep { $_ != $first } keys %id_of) {
    waitpid($kid, 0);
    $st{$kid} = $?;
  }
  ok($st{$first} == 0, "round $round: the first cancel is answered");
  # Only cancels answered before the kill count; one the kill cut off may be there or not.
  my @gone = map { $id_of{$_} } grep { $st{$_} == 0 } keys %id_of;
  $answered += @gone;

  $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
  my %listed = map { $_ => 1 } KuvoE2E::listed_once_back($ctx, $kept);
  ok($listed{$kept}, "round $round: the restarted server has its jobs");
  my @back = grep { $listed{$_} } @gone;
  is(scalar(@back), 0, "round $round: no cancelled job is back") or diag("back: @back");
  ok(KuvoE2E::wait_iterations($ctx, 2), "round $round: scheduling has begun again");
}
ok($answered >= $rounds, 'a cancel a round at least was answered');
ok(KuvoE2E::stop_server($pid, 600), 'the server stops on TERM');
done_testing();
