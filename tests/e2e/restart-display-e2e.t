#!/usr/bin/perl
# A restarted server shows its kept jobs from the first request it answers: a user's queue
# display and kcheckjob of a kept job, sent as soon as the port answers, list every job its
# spool held, also while the server's object cache (which the client threads answer from) is
# still behind the first scheduling pass. The cache thread is kept from running meanwhile as
# on a machine whose cores are taken: it runs at idle priority beside a busy loop on the one
# core the server is held to. Once the loop ends the cache catches up, and the displays the
# client threads answer from it show the same jobs.
# With "uichild" the server also runs its display child (UIMANAGEMENTPOLICY FORK), forked
# after the first pass while the cache is still held back: on the child's port kcheckjob
# knows the same kept jobs, and kshowq never lists part of the queue (the child refuses
# queue displays, which stay with the server's port; its copy of the cache, taken then,
# lacks hundreds of the jobs).
# Needs root (users are switched, a thread's priority is set).
# Usage: restart-display-e2e.t <server> <client program dir> <contrib/native dir> [uichild]
use strict;
use warnings;
use Test::More;
use FindBin;
use IO::Socket::INET;
use POSIX ();
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
plan skip_all => 'needs taskset and chrt' if system('sh', '-c', 'command -v taskset >/dev/null && command -v chrt >/dev/null') != 0;
my ($server, $bin, $native, $mode) = @ARGV;
die "usage: restart-display-e2e.t <server> <bin dir> <native dir> [uichild]\n" unless defined $native;
my $uichild = ($mode // '') eq 'uichild';
my $uiport = $uichild ? KuvoE2E::free_port() : 0;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eback', nodes => 4, procs => 2,
                              rmflags => 'asyncstart,asyncsubmit',
                              $uichild ? (extra => "UIMANAGEMENTPOLICY FORK\nCLIENTUIPORT $uiport\n") : ());
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');
my $held = KuvoE2E::held_script($udir);

# Many held jobs, and one queued job that waits for a held one to end.
my @ids = KuvoE2E::burst($ctx, $user, $held, 8, 150, 'held');
my ($rc, $waits, $out) = KuvoE2E::submit($ctx, $user, 'waits', "/bin/true\n", '-l', "depend=afterok:$ids[0]");
is($rc, 0, 'a job that waits for a held one is submitted') or diag($out);
push @ids, $waits;
is(scalar(@ids), 1201, 'every job is in');
my %want = map { $_ => 1 } @ids;
ok(scalar(KuvoE2E::listed_once_back($ctx, @ids)) >= @ids, 'the queue lists them');
ok(KuvoE2E::stop_server($pid, 1200), 'the server stops');

# The core the server will run on: the first this test may use.
my ($mask) = `taskset -p $$` =~ /:\s*([0-9a-f]+)\s*$/;
my $core = 0;
$core++ until (hex($mask) >> $core) & 1;

# Busy loops on that core, until this test kills them (or dies).
my $test = $$;
my @hogs;
for (1 .. 3) {
  my $hog = fork() // die "fork: $!";
  if ($hog == 0) {
    KuvoE2E::die_with_test($test);
    system("taskset -p -c $core $$ >/dev/null") == 0 or POSIX::_exit(1);
    1 while 1;
  }
  push @hogs, $hog;
}
END { kill 'KILL', @hogs if @hogs; }

$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
# Every thread of the server on that core, and the cache thread at idle priority once it is
# there (it starts before the first scheduling pass, which takes the spool's hundreds of jobs
# after the manager's first reports).
my $cache;
ok(KuvoE2E::wait_for(sub {
  for my $t (glob("/proc/$pid/task/*")) {
    ($cache) = $t =~ m{(\d+)$} if KuvoE2E::slurp("$t/comm") =~ /^Kuvo-Cache/;
  }
  return $cache;
}, 600), 'the cache thread starts');
system("taskset -a -p -c $core $pid >/dev/null") == 0 or diag('cannot bind the server');
system('chrt', '--idle', '-p', '0', $cache) == 0 or diag('cannot lower the cache thread');
ok(KuvoE2E::wait_for(sub { IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $ctx->{port}) }), 'the port answers');

# The first displays wait for the server's first pass, which shares one core with the busy
# loops: a client waits for its answer longer than its default 30 s (several times longer
# under the sanitizers); what the answer lists is the test.
my $patient = '--timeout=110';

# What a display on a port (the server's unless given) lists: (the kept jobs it misses, its
# output, its status).
sub missing {
  my (@args) = @_;
  my $on = (ref($args[0]) eq 'HASH') ? shift(@args) : $ctx;
  my ($rc, $o) = KuvoE2E::client($on, $user, 'kshowq', $patient, @args);
  my %l = map { $_ => 1 } ($o =~ /^\s+(\S+\.\d+)\s+\S+\s+\w+\s/mg);
  return ([grep { !$l{$_} } @ids], $o, $rc);
}

# Rows: the display and its arguments; each in turn, at once, while the cache is held back.
for my $row (['kshowq', []], ['kshowq --noblock', ['--noblock']], ['kshowq --blocking', ['--blocking']],
             ['kshowq again', []]) {
  my ($what, $args) = @$row;
  my ($miss, $o, $rc) = missing(@$args);
  is($rc, 0, "$what right after the restart answers") or diag($o);
  is(scalar(@$miss), 0, "$what right after the restart lists every kept job")
    or diag(scalar(@$miss) . " missing, e.g. @$miss[0 .. ($#$miss < 4 ? $#$miss : 4)]\n$o");
}
for my $row (['kcheckjob', $ids[-2], []], ['kcheckjob --noblock', $ids[0], ['--noblock']],
             ['kcheckjob of the waiting job', $waits, []]) {
  my ($what, $id, $args) = @$row;
  my ($rc, $o) = KuvoE2E::client($ctx, $user, 'kcheckjob', $patient, @$args, $id);
  ok($rc == 0 && $o =~ /^job \Q$id\E\b/m && $o !~ /invalid job/, "$what $id right after the restart knows it") or diag($o);
}

# The display child, forked once the first pass is over, while the cache is still held back.
if ($uichild) {
  my $uictx = { %$ctx, port => $uiport };
  ok(KuvoE2E::wait_for(sub { IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $uiport) }, 600),
     "the display child's port answers");
  for my $row (['kcheckjob', $ids[-2]], ['kcheckjob', $ids[0]], ['kcheckjob of the waiting job', $waits]) {
    my ($what, $id) = @$row;
    my ($rc, $o) = KuvoE2E::client($uictx, $user, 'kcheckjob', $id);
    ok($rc == 0 && $o =~ /^job \Q$id\E\b/m && $o !~ /invalid job/, "$what $id on the child's port knows it") or diag($o);
  }
  for my $args ([], ['--blocking']) {
    my ($miss, $o, $rc) = missing($uictx, @$args);
    ok(($rc != 0 && $o =~ /not supported by Kuvo UI process/) || ($rc == 0 && !@$miss),
       "kshowq @$args on the child's port refuses or lists every kept job, never part of them")
      or diag("status $rc, " . scalar(@$miss) . " missing\n$o");
  }
}

# The cache catches up once the core is free again; the client threads' displays then list
# the same jobs.
kill 'KILL', @hogs;
waitpid($_, 0) for @hogs;
@hogs = ();
my $last = [];
ok(KuvoE2E::wait_for(sub { ($last) = missing('--noblock'); !@$last }), 'a display from the cache lists every kept job')
  or diag(scalar(@$last) . ' missing');
my ($rc2, $o2) = KuvoE2E::client($ctx, $user, 'kcheckjob', '--noblock', $ids[1]);
ok($rc2 == 0 && $o2 =~ /^job \Q$ids[1]\E\b/m, 'kcheckjob --noblock from the cache knows a kept job') or diag($o2);

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($pid, 1200);
done_testing();
