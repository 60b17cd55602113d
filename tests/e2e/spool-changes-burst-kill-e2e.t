#!/usr/bin/perl
# Changes a user is told about survive the server killed outright (SIGKILL) while several
# clients submit jobs and change each one right after its submission, all at once: every
# change acknowledged before the kill is there after the restart. One row per client: how it submits its jobs, the kjobctl change it makes to each
# right after the submission and the kcheckjob field that shows the change after the restart.
# A first held job the others depend on keeps them from starting.
# Needs root.
# Usage: spool-changes-burst-kill-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-changes-burst-kill-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 2,
                              rmflags => 'asyncstart', extra => "LOGLEVEL 0\n");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

my $anchor = KuvoE2E::submit_id($ctx, $user, $held_sh, '-h');
my $after = "depend=afterok:$anchor";
my @rows = (
  { name => 'released', sub => ['-h', '-W', $after], change => ['-u'], field => 'Holds',
    want => qr/^$/ },
  { name => 'held', sub => ['-W', $after], change => ['-h'], field => 'Holds', want => qr/\bUser\b/ },
  { name => 'renamed', sub => ['-h'], change => ['-m', 'jobname=burst4renamed'], field => 'AName',
    want => qr/^burst4renamed$/ },
  { name => 'walltime', sub => ['-h'], change => ['-m', 'walltime=444'], field => 'WallTime',
    want => qr/of 00:07:24$/ },
);
my $each = 6;    # jobs a client submits and changes
my $clients = 4; # clients a row

# The clients of every row at once; each notes "<id> ok" once the reply to the change of job
# <id> is read and tells of no error, "<id> -" for a change refused.
my %by_kid;
for my $r (@rows) {
  for my $c (1 .. $clients) {
    my $kid = fork() // die "fork: $!";
    if ($kid == 0) {
      open(my $fh, '>', "$home/changes.$r->{name}.$c") or POSIX::_exit(1);
      $fh->autoflush(1);
      for (1 .. $each) {
        my ($rc, $o) = KuvoE2E::client($ctx, $user, 'ksub', @{ $r->{sub} }, $held_sh);
        my ($id) = $o =~ /^\s*(\S+)\s*$/s;
        POSIX::_exit(2) unless $rc == 0 && defined $id; # the kill came
        my ($crc, $co) = KuvoE2E::client($ctx, $user, 'kjobctl', @{ $r->{change} }, $id);
        print $fh "$id " . ($crc == 0 && $co !~ /ERROR/i ? 'ok' : '-') . "\n";
      }
      close $fh;
      POSIX::_exit(0);
    }
    $by_kid{$kid} = $r;
  }
}
# The kill as soon as the first client is done: the others are in the middle of a submission
# or a change then, and what they were told so far counts as well.
my $first = waitpid(-1, 0);
my $first_status = $?;
kill 'KILL', $pid;
waitpid($pid, 0);
ok($by_kid{$first} && $first_status == 0, 'a client submitted and changed all its jobs')
  or diag("client $first ended with $first_status");
waitpid($_, 0) for grep { $_ != $first } keys %by_kid;
for my $r (@rows) {
  my %st = map { KuvoE2E::slurp("$home/changes.$r->{name}.$_") =~ /^(\S+) (\S+)$/mg } 1 .. $clients;
  # Only changes answered before the kill count; one the kill cut off may be there or not.
  $r->{ids} = [grep { $st{$_} eq 'ok' } sort keys %st];
}
ok(scalar(map { @{ $_->{ids} } } @rows) >= $each, 'the changes of a whole client are answered');

$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
KuvoE2E::wait_up($ctx, 'the server killed outright comes back');
my @all = ($anchor, map { @{ $_->{ids} } } @rows);
my %listed = map { $_ => 1 } KuvoE2E::listed_once_back($ctx, @all);
is(scalar(grep { !$listed{$_} } @all), 0, 'every job is listed once more');
for my $r (@rows) {
  my @lost = grep { KuvoE2E::job_field($ctx, $_, $r->{field}) !~ $r->{want} } @{ $r->{ids} };
  is(scalar(@lost), 0, "$r->{name}: the restarted server has the change of every job")
    or diag("without it: @lost");
}
is(KuvoE2E::job_field($ctx, $anchor, 'Holds'), 'User', 'the first job is held still');
ok(KuvoE2E::stop_server($pid, 600), 'the server stops on TERM');
done_testing();
