#!/usr/bin/perl
# The end-to-end harness itself: a test killed outright (SIGKILL, as CTest ends a test that ran
# out of time) leaves no server, job, private munged or temporary directory behind; and a test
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
use POSIX qw(WNOHANG);
use Time::HiRes ();
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $inner) = @ARGV;
die "usage: harness-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The test that gets killed: a server, a running job of a test user submitted with the client
# programs of Bin, a private munged. One line tells the outer test what to look for, then it
# waits to be killed.
if ($inner) {
  my $u = KuvoE2E::test_user('kuvoe2e');
  my $home = KuvoE2E::new_home(native => $native);
  my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
  KuvoE2E::start_server($server, $home, $ctx->{port});
  my $sock = KuvoE2E::start_munged() // '-';
  my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
  KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }) or die "no server\n";
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'stay', "sleep 600\n");
  die "ksub as $u->{name}: $out" if $rc != 0;
  KuvoE2E::wait_state($ctx, $id, 'Running') eq 'Running' or die "job $id does not run\n";
  my $pg = KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $id, 'PGID') }) or die "no job group\n";
  $| = 1;
  print "READY $home $pg $sock\n";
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

pipe(my $r, my $w) or die "pipe: $!";
my $kid = fork() // die "fork: $!";
if ($kid == 0) {
  close $r;
  open(STDOUT, '>&', $w) or POSIX::_exit(127);
  exec($^X, $0, $server, "$private/cmd", $native, 'inner') or POSIX::_exit(127);
}
close $w;
my $line = <$r> // '';
my ($home, $pg, $sock) = $line =~ /^READY (\S+) (\d+) (\S+)$/;
ok($home, 'a test user submits with client programs kept where only root can enter')
  or do { kill 'KILL', $kid; waitpid($kid, 0); done_testing(); exit 1; };
ok(scalar(processes(home => $home)), 'the server runs');
ok(kill(0, -$pg), 'the job runs');
my $munged = $sock ne '-';
ok(!$munged || processes(args => $sock), 'the private munged runs');

kill 'KILL', $kid;
waitpid($kid, 0);
close $r;
ok(KuvoE2E::wait_for(sub { !processes(home => $home) }), 'no process of the killed test\'s home is left')
  or diag(join(' ', processes(home => $home)));
ok(KuvoE2E::wait_for(sub { !kill(0, -$pg) }), 'its job is gone');
SKIP: {
  skip 'munged is not installed or cannot start', 2 unless $munged;
  ok(KuvoE2E::wait_for(sub { !processes(args => $sock) }), 'its munged is gone');
  (my $mdir = $sock) =~ s{/[^/]+$}{};
  ok(KuvoE2E::wait_for(sub { !-e $mdir }), 'its munged directory is removed');
}
ok(KuvoE2E::wait_for(sub { !-e $home }), 'its home is removed');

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
