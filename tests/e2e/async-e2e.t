#!/usr/bin/perl
# Asynchronous job starts (FLAGS=asyncstart) through the real server and the native programs:
# a start program that fails leaves its reason on the job, the job goes back to the queue
# and runs once the cause is gone; a restart of the server while a start is under way
# neither loses the job nor runs it twice. Needs root (users are switched).
# Usage: async-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use POSIX ();
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: async-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
# Failed starts are retried at once (a job is deferred only after many).
my $home = KuvoE2E::new_home(native => $native, rmflags => 'asyncstart', extra => "DEFERSTARTCOUNT 1000\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

sub client { KuvoE2E::client($ctx, @_) }
sub submit {
  my ($name, $body, @opts) = @_;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, $body, @opts);
  is($rc, 0, "ksub $name") or diag($out);
  return $id;
}
sub up {
  ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }), $_[0])
    or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
}
up('the server answers with this machine as a node');

# (1) A plain job starts asynchronously and completes.
my $id = submit('hello', "echo hello\n");
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'a job started asynchronously completes');
is(KuvoE2E::slurp("$udir/hello.o" . KuvoE2E::id_number($id)), "hello\n", 'its output is there');

# (2) A start program that fails: the start program is wrapped by one that refuses while a
# marker file exists. The job gets the reason, does not run, and runs once the marker goes.
my $tools = "$home/tools";
my $refuse = "$home/refuse-starts";
rename("$tools/job.start", "$tools/job.start.real") or die "rename: $!";
KuvoE2E::put("$tools/job.start",
  "#!/bin/sh\nif [ -e '$refuse' ]; then echo 'ERROR: starts refused for the test' >&2; exit 1; fi\n" .
  "exec '$tools/job.start.real' \"\$@\"\n", 0755);
KuvoE2E::put($refuse, '', 0644);
my $fid = submit('refused', "echo ran >> $udir/refused.count\n");
ok(KuvoE2E::wait_for(sub { (client(undef, 'kcheckjob', '-v', $fid))[1] =~ /cannot start job - ERROR: starts refused for the test/ }),
   'the failed start leaves its reason on the job') or diag((client(undef, 'kcheckjob', '-v', $fid))[1]);
isnt(KuvoE2E::job_state($ctx, $fid), 'Completed', 'the job is not done');
ok(!-e "$udir/refused.count", 'the job did not run');
unlink $refuse;
is(KuvoE2E::wait_state($ctx, $fid, 'Completed'), 'Completed', 'once starts work again the job completes');
is(KuvoE2E::slurp("$udir/refused.count"), "ran\n", 'it ran exactly once');
rename("$tools/job.start.real", "$tools/job.start") or die "rename: $!";

# (3) A restart with a start under way: the job's output is a fifo, so its start (the job
# opens its output before it runs) waits until the test reads the fifo. The server is
# restarted meanwhile; the new server must neither lose the job nor start it again.
my $fifo = "$udir/gate.fifo";
POSIX::mkfifo($fifo, 0600) or die "mkfifo: $!";
chown $u->{uid}, $u->{gid}, $fifo;
my $gid = submit('gated', "#PBS -o $fifo\necho ran\n");
ok(KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $gid, 'LAUNCHER') }), 'its start is under way');
is(KuvoE2E::run_field($ctx, $gid, 'PGID'), '', 'the job has not run yet');
ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
up('the restarted server answers');
my $state = KuvoE2E::wait_state($ctx, $gid, 'Starting', 'Running');
ok($state =~ /^(Starting|Running)$/, "the restarted server keeps the job started ($state)");
# Poll iterations pass while the start waits: the server must not start it a second time.
ok(KuvoE2E::wait_iterations($ctx, 3), 'three iterations pass');
is(KuvoE2E::run_field($ctx, $gid, 'PGID'), '', 'the start still waits for its output');
# Read the fifo: the job runs and writes its line; everything it writes ends up here.
my $reader = fork() // die;
if ($reader == 0) {
  open(my $fh, '<', $fifo) or POSIX::_exit(1);
  local $/;
  my $t = <$fh> // '';
  open(my $o, '>', "$fifo.read") or POSIX::_exit(1);
  print $o $t;
  close $o;
  POSIX::_exit(0);
}
is(KuvoE2E::wait_state($ctx, $gid, 'Completed'), 'Completed', 'the job completes after the restart');
waitpid($reader, 0);
is(KuvoE2E::slurp("$fifo.read"), "ran\n", 'it ran exactly once');
unlike((client(undef, 'kcheckjob', '-v', $gid))[1], qr/cannot start job/, 'no second start of it was tried');

# (4) A start that has not claimed its job yet: the start program waits for a gate before it
# runs the real one, and every workload query leaves a line. Queries made meanwhile report the
# job idle (nothing has claimed it); the server must keep the job it started as started, not
# queue it again, defer it or refuse to act on it.
my $gate = "$home/start-gate";
my $began = "$home/start-began";
my $queries = "$home/workload-queries";
rename("$tools/job.start", "$tools/job.start.real") or die "rename: $!";
KuvoE2E::put("$tools/job.start",
  "#!/bin/sh\n: > '$began'\nwhile [ ! -e '$gate' ]; do sleep 0.1; done\nexec '$tools/job.start.real' \"\$@\"\n", 0755);
rename("$tools/workload.query", "$tools/workload.query.real") or die "rename: $!";
KuvoE2E::put("$tools/workload.query", "#!/bin/sh\necho >> '$queries'\nexec '$tools/workload.query.real' \"\$@\"\n", 0755);
sub query_count { my $t = KuvoE2E::slurp($queries); return ($t =~ tr/\n//); }
my $hid = submit('held', "echo held >> $udir/held.count\n");
ok(KuvoE2E::wait_for(sub { -e $began }), 'the held start has begun');
my $at = query_count();
ok(KuvoE2E::wait_for(sub { query_count() >= $at + 2 }), 'two workload queries ran while the start was held');
my @states;
for (1 .. 3) {
  my $before = query_count();
  push @states, KuvoE2E::job_state($ctx, $hid);
  KuvoE2E::wait_for(sub { query_count() > $before });
}
is(join(' ', grep { !/^(Starting|Running)$/ } @states), '', 'the job stays started while its start is held')
  or diag(join(' ', @states) . "\n" . (client(undef, 'kcheckjob', '-v', $hid))[1]);
KuvoE2E::put($gate, '', 0644);
is(KuvoE2E::wait_state($ctx, $hid, 'Completed'), 'Completed', 'the held job completes once its start goes on');
is(KuvoE2E::slurp("$udir/held.count"), "held\n", 'it ran exactly once');
unlike((client(undef, 'kcheckjob', '-v', $hid))[1], qr/cannot start job/, 'no second start of it was tried');

KuvoE2E::stop_server($pid);
done_testing();
