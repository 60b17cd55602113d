#!/usr/bin/perl
# The end-to-end harness itself: a test killed outright (SIGKILL, as CTest ends a test that ran
# out of time), stopped by a signal, or left by its parent (CTest killed) leaves no server, job,
# private munged, helper daemon, fork or temporary directory behind; and a test
# user's client programs start although the build lies where only its owner can enter; its
# waits last the time they are given; a test user's home outlives the runs that share it. Needs root (users are switched).
# Usage: harness-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use File::Temp qw(tempdir);
use File::Copy qw(copy);
use File::Path ();
use POSIX qw(WNOHANG);
use Time::HiRes ();
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $inner) = @ARGV;
die "usage: harness-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# A test whose home holds the run record of a native job whose process group number now leads
# another process's group (Pg): the record says the job ended, or the group holds no job. It
# tells the outer test its home, then waits to be stopped.
if ($inner && $inner =~ /^stale:(\d+):(\w+)$/) {
  my ($pg, $ended) = ($1, $2 eq 'ended');
  my $home = KuvoE2E::new_home(native => $native);
  my $dir = "$home/spool/native/1.stale";
  File::Path::make_path($dir);
  KuvoE2E::put("$dir/run", "STARTING=1\nPGID=$pg\n" . ($ended ? "COMPLETETIME=2\nEXITCODE=0\n" : ''), 0644);
  $| = 1;
  print "READY $home\n";
  sleep 600;
  exit 0;
}

# The test that gets killed: a server, a running job of a test user submitted with the client
# programs of Bin, a private munged, a helper daemon and a plain fork of the test. One line
# tells the outer test what to look for, then it waits to be killed.
if ($inner) {
  my $u = KuvoE2E::test_user('kuvoe2e');
  my $home = KuvoE2E::new_home(native => $native);
  my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
  my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
  my $sock = KuvoE2E::start_munged() // '-';
  my ($hpid) = KuvoE2E::start_helper('/bin/sh', '-c', 'echo READY; exec sleep 600');
  my $fork = fork() // die "fork: $!";
  if ($fork == 0) { sleep 600; POSIX::_exit(0); }
  my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
  KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }) or die "no server\n";
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'stay', "sleep 600\n");
  die "ksub as $u->{name}: $out" if $rc != 0;
  KuvoE2E::wait_state($ctx, $id, 'Running') eq 'Running' or die "job $id does not run\n";
  my $pg = KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $id, 'PGID') }) or die "no job group\n";
  # A script copy the server kept in memory for the home (as one a killed server leaves): the
  # directory is there once the server has written a copy; '-' where copies are not kept there.
  my $copies = KuvoE2E::script_copy_dir($home);
  KuvoE2E::put("$copies/kuvo.job.e2eleft$$", "#!/bin/sh\n", 0500) if -d $copies;
  $copies = '-' unless -e "$copies/kuvo.job.e2eleft$$";
  $| = 1;
  print "READY $home $pg $sock $spid $hpid $fork $copies\n";
  sleep 600;
  exit 0;
}

# Processes whose command line holds Text, or whose environment names Home as their home.
sub processes {
  my (%o) = @_;
  my @found;
  for my $dir (glob('/proc/[0-9]*')) {
    my ($p) = $dir =~ m{/(\d+)$};
    next if $p == $$;
    if ($o{args}) {
      (my $args = KuvoE2E::slurp("$dir/cmdline")) =~ tr/\0/ /;
      push @found, $p if index($args, $o{args}) >= 0;
    }
    if ($o{home}) {
      push @found, $p if grep { $_ eq "KUVOHOMEDIR=$o{home}" } split /\0/, KuvoE2E::slurp("$dir/environ");
    }
  }
  return @found;
}

# The build's client programs in a directory only root can enter, as in a clone under a home
# directory.
my $private = tempdir('kuvo-e2e-private-XXXXXX', DIR => '/tmp', CLEANUP => 1);
chmod 0700, $private;
mkdir "$private/cmd";
for my $f (grep { -f && -x } glob("$bin/*")) {
  my $to = "$private/cmd/" . (split m{/}, $f)[-1];
  copy($f, $to) or die "copy $f: $!";
  chmod 0755, $to;
}

# Whether process Pid is there and not a zombie.
sub alive {
  my ($pid) = @_;
  my $t = KuvoE2E::slurp("/proc/$pid/stat");
  return $t ne '' && $t !~ /^\d+ .*\)\s+Z\s/s;
}

# How the test ends, and what kills whom: 'test' is the test, 'parent' the program that started
# it (a stand-in for CTest, which waits for it as CTest does).
my @ends = (
  ['killed outright, as at a time-out', 'KILL', 'test'],
  ['stopped by TERM', 'TERM', 'test'],
  ['stopped by INT', 'INT', 'test'],
  ['stopped by HUP', 'HUP', 'test'],
  ['left by its parent, killed outright', 'KILL', 'parent'],
);
for my $end (@ends) {
  my ($what, $sig, $whom) = @$end;
  pipe(my $r, my $w) or die "pipe: $!";
  my $kid = fork() // die "fork: $!";
  if ($kid == 0) {
    close $r;
    open(STDOUT, '>&', $w) or POSIX::_exit(127);
    my @cmd = ($^X, $0, $server, "$private/cmd", $native, 'inner');
    exec(@cmd) or POSIX::_exit(127) if $whom eq 'test';
    my $test = fork() // POSIX::_exit(127);
    if ($test == 0) { exec(@cmd) or POSIX::_exit(127); }
    waitpid($test, 0);
    POSIX::_exit(0);
  }
  close $w;
  my $line = <$r> // '';
  my ($home, $pg, $sock, @pids) = $line =~ /^READY (\S+) (\d+) (\S+) (\d+) (\d+) (\d+) \S+$/;
  my ($copies) = $line =~ / (\S+)$/;
  ok($home, "$what: a test user submits with client programs kept where only root can enter")
    or do { kill 'KILL', $kid; waitpid($kid, 0); next; };
  my %pid = (server => $pids[0], 'helper daemon' => $pids[1], 'fork of the test' => $pids[2]);
  ok(scalar(processes(home => $home)), "$what: the server runs");
  ok(kill(0, -$pg), "$what: the job runs");
  ok(!(grep { !alive($pid{$_}) } keys %pid), "$what: the helper daemon and the fork run");
  my $munged = $sock ne '-';
  ok(!$munged || processes(args => $sock), "$what: the private munged runs");

  kill $sig, $kid;
  waitpid($kid, 0);
  close $r;
  ok(KuvoE2E::wait_for(sub { !processes(home => $home) }), "$what: no process of the test's home is left")
    or diag(join(' ', processes(home => $home)));
  ok(KuvoE2E::wait_for(sub { !kill(0, -$pg) }), "$what: its job is gone");
  for my $p (sort keys %pid) {
    ok(KuvoE2E::wait_for(sub { !alive($pid{$p}) }), "$what: its $p is gone");
  }
  SKIP: {
    skip 'munged is not installed or cannot start', 2 unless $munged;
    ok(KuvoE2E::wait_for(sub { !processes(args => $sock) }), "$what: its munged is gone");
    (my $mdir = $sock) =~ s{/[^/]+$}{};
    ok(KuvoE2E::wait_for(sub { !-e $mdir }), "$what: its munged directory is removed");
  }
  ok(KuvoE2E::wait_for(sub { !-e $home }), "$what: its home is removed");
  SKIP: {
    skip 'no script copies in memory here', 1 if ($copies // '-') eq '-';
    ok(KuvoE2E::wait_for(sub { !-e $copies }), "$what: its home's script copy directory is removed");
  }
}

# A test that ends leaves alone a process group its home's native records name when that
# number is no job's any more: a job that ended long ago freed it, and another test's group may
# have it now (a test leads a group of its own; killing it kills that test).
my @stale = (
  # what, how the test ends, whether the record says the job ended
  ['a job that ended, the test stopped by TERM', 'TERM', 'ended'],
  ['a job that ended, the test killed outright', 'KILL', 'ended'],
  ['a record not ended whose group holds no job, the test killed outright', 'KILL', 'open'],
);
for my $case (@stale) {
  my ($what, $sig, $ended) = @$case;
  # Another test's group: a process that leads a group of its own.
  my $other = fork() // die "fork: $!";
  if ($other == 0) { POSIX::setsid(); exec('sleep', '600') or POSIX::_exit(127); }
  ok(KuvoE2E::wait_for(sub { getpgrp($other) == $other }), "$what: another group is there");
  pipe(my $r, my $w) or die "pipe: $!";
  my $kid = fork() // die "fork: $!";
  if ($kid == 0) {
    close $r;
    open(STDOUT, '>&', $w) or POSIX::_exit(127);
    exec($^X, $0, $server, "$private/cmd", $native, "stale:$other:$ended") or POSIX::_exit(127);
  }
  close $w;
  my ($home) = (<$r> // '') =~ /^READY (\S+)$/;
  ok($home, "$what: the test made its home") or diag('no home');
  kill $sig, $kid;
  waitpid($kid, 0);
  close $r;
  ok(KuvoE2E::wait_for(sub { $home && !-e $home }), "$what: its home is removed");
  ok(alive($other), "$what: the other group is left running");
  kill 'KILL', $other;
  waitpid($other, 0);
}

# A test user's home is shared by every run at once (of this test, of others, of other trees):
# a run that ends takes its own directory there with it and leaves the home and the other
# runs' directories alone, also when it was the run that made the home.
{
  my $u = KuvoE2E::test_user('kuvoe2eshare');
  my $h = KuvoE2E::user_home($u);
  ok(-d $h && (stat $h)[4] == $u->{uid}, "the user's home is there, the user's own");
  my $mine = KuvoE2E::user_home_dir($u, 'kuvo-share');
  KuvoE2E::put("$mine/kept", "kept\n", 0644);
  # Another run: makes the home again if it is missing, a directory of its own, and ends.
  my $lib = $FindBin::RealBin;
  my $other = `$^X -I'$lib' -MKuvoE2E -e 'my \$u = KuvoE2E::test_user("kuvoe2eshare"); print KuvoE2E::user_home_dir(\$u, "kuvo-share")'`;
  is($?, 0, 'another run used the home and ended');
  ok($other ne '' && !-e $other, "that run's own directory went with it");
  is(KuvoE2E::slurp("$mine/kept"), "kept\n", "this run's directory and files stay");
  ok(-d $h, 'and so does the home');
}

# A wait lasts the time it is given, not a count of polls: polls that take long (a client run
# on a loaded machine) are fewer, quick ones go on for the whole time; a condition met ends it
# with the condition's value.
sub now { Time::HiRes::clock_gettime(Time::HiRes::CLOCK_MONOTONIC()) }
my @waits = (
  # what, seconds a poll takes, tenths to wait, the poll that meets the condition (0: none)
  ['polls of half a second', 0.5, 10, 0],
  ['polls that take no time', 0, 5, 0],
  ['a condition met at the third poll', 0, 50, 3],
);
for my $w (@waits) {
  my ($what, $each, $tenths, $meets) = @$w;
  my $polls = 0;
  my $t0 = now();
  my $got = KuvoE2E::wait_for(sub { $polls++; Time::HiRes::sleep($each) if $each; $meets && $polls >= $meets ? "met at $polls" : '' },
                              $tenths);
  my $took = now() - $t0;
  if ($meets) {
    is($got, "met at $meets", "$what: the wait gives the condition's value");
  } else {
    ok(!$got, "$what: a condition never met ends the wait unmet");
    cmp_ok($took, '>=', $tenths / 10, "$what: the wait lasted its whole time");
    # Each poll takes at least its time: at most one poll begins after the wait's time.
    cmp_ok($polls, '<=', int($tenths / 10 / $each) + 2, "$what: polls stop once the time is up") if $each;
  }
}

done_testing();
