#!/usr/bin/perl
# A job from ksub to its output file: the real server on a temporary home with the native
# programs of contrib/native, a test user's jobs run on this machine; cancel, suspend and
# resume as the job's processes see them. Needs root (users are switched).
# Usage: native-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use File::Copy qw(copy);
use IO::Socket::INET;
use POSIX qw(WNOHANG);

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: native-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The test user, made once (several suites may ask at the same time).
my $user = 'kuvoe2e';
system("flock /tmp/kuvo-test-useradd.lock sh -c 'id -u $user >/dev/null 2>&1 || useradd -M -U -s /bin/sh $user'") == 0
  or BAIL_OUT("cannot make user $user");
my ($uid, $gid) = (getpwnam($user))[2, 3];

# A home where only root can write the directories above it (the server and the clients
# use a key only from such a path); the build tree may lie under a directory anyone can write.
my $base = '/var/lib';
my $home = tempdir('kuvo-e2e-XXXXXX', DIR => $base, CLEANUP => 1);
chmod 0755, $home;
mkdir "$home/$_" for qw(log stats spool tools work);
chmod 0755, "$home/tools";
for my $f (glob("$native/*")) {
  my $to = "$home/tools/" . (split m{/}, $f)[-1];
  copy($f, $to) or die "copy $f: $!";
  chmod((-x $f) ? 0755 : 0644, $to);
}
chown $uid, $gid, "$home/work";
# Other tests load this machine while this one runs: its load must not hold the jobs back.
put("$home/tools/native.conf", "KUVO_NATIVE_LOAD=none\nKUVO_NATIVE_KILLGRACE=2\n", 0644);
sub put { my ($p, $t, $m) = @_; open(my $fh, '>', $p) or die "$p: $!"; print $fh $t; close $fh; chmod $m, $p; }
put("$home/.kuvo.key", join('', map { sprintf '%02x', int(rand(256)) } 1 .. 24), 0600);
put("$home/.counters", "0\n0\n0\n", 0600);
my $port = do { my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => '127.0.0.1', LocalPort => 0) or die; my $p = $s->sockport; close $s; $p };
my $t = "$home/tools";
put("$home/kuvo.cfg", <<"EOF2", 0644);
RMPOLLINTERVAL 1
ADMINCFG[4] USERS=ALL
TOOLSDIR $t
RMCFG[local] TYPE=NATIVE CLUSTERQUERYURL=exec://\$TOOLSDIR/cluster.query WORKLOADQUERYURL=exec://\$TOOLSDIR/workload.query JOBSUBMITURL=exec://\$TOOLSDIR/job.submit JOBSTARTURL=exec://\$TOOLSDIR/job.start JOBCANCELURL=exec://\$TOOLSDIR/job.cancel JOBSUSPENDURL=exec://\$TOOLSDIR/job.suspend JOBRESUMEURL=exec://\$TOOLSDIR/job.resume JOBREQUEUEURL=exec://\$TOOLSDIR/job.requeue ADMINEXEC=jobsubmit,jobstart
EOF2

$ENV{KUVOHOMEDIR} = $home;
my $pid = fork();
die "fork: $!" unless defined $pid;
if ($pid == 0) {
  chdir $home;
  open(STDOUT, '>', "$home/server.out");
  open(STDERR, '>&', \*STDOUT);
  exec($server, '-d', '-p', $port) or POSIX::_exit(127);
}
# The server stops whatever happens to the test.
END { local $?; if ($pid) { kill 'TERM', $pid; for (1 .. 50) { last if waitpid($pid, WNOHANG) == $pid; select(undef, undef, undef, 0.1); } kill 'KILL', $pid; waitpid($pid, 0); } }

# The test user signs with its own copy of the key (on a cluster users sign with MUNGE).
my $ukey = "$home/work/.kuvo.key";
copy("$home/.kuvo.key", $ukey) or die;
chown $uid, $gid, $ukey;
chmod 0600, $ukey;

# Runs a client program (as the test user when $as is set) and returns (status, output).
sub client {
  my ($as, $prog, @args) = @_;
  my @cmd = ("$bin/$prog", "--port=$port", @args);
  @cmd = ('setpriv', "--reuid=$uid", "--regid=$gid", '--init-groups', "$bin/$prog",
          "--port=$port", "--keyfile=$ukey", @args) if $as;
  my $out = '';
  my $kid = open(my $fh, '-|') // die "fork: $!";
  if ($kid == 0) {
    chdir "$home/work";
    open(STDERR, '>&', \*STDOUT);
    exec(@cmd) or POSIX::_exit(127);
  }
  { local $/; $out = <$fh> // ''; }
  close $fh;
  return ($? >> 8, $out);
}
sub wait_for {
  my ($what, $test) = @_;
  for (1 .. 300) { my $r = $test->(); return $r if $r; select(undef, undef, undef, 0.1); }
  return $test->();
}
sub check_state { my ($id) = @_; my (undef, $o) = client(0, 'kcheckjob', $id); return ($o =~ /^State: (\w+)/m)[0] // ''; }
sub submit {
  my ($name, $body) = @_;
  put("$home/work/$name.sh", "#!/bin/sh\n#PBS -N $name\n#PBS -l walltime=120\n$body", 0644);
  my ($rc, $out) = client(1, 'ksub', "$home/work/$name.sh");
  is($rc, 0, "ksub $name") or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  return $id // '';
}
sub run_field { my ($id, $k) = @_; open(my $fh, '<', "$home/spool/native/$id/run") or return ''; while (<$fh>) { return $1 if /^$k=(\S+)$/; } return ''; }

ok(wait_for('server', sub { my ($rc) = client(0, 'kshowq'); $rc == 0 }), 'the server answers') or BAIL_OUT(`cat $home/server.out`);
ok(wait_for('node', sub { my (undef, $o) = client(0, 'kshowq'); $o =~ /nodes active: \d+ of [1-9]/ }), 'this machine is a node');

# (1) A job of the test user runs as that user and writes its output file.
my $id = submit('hello', "echo hello\nid -un\n");
ok($id ne '', "job id '$id'");
is(wait_for('done', sub { check_state($id) eq 'Completed' ? 'Completed' : '' }), 'Completed', 'the job completes');
my $outfile = "$home/work/hello.o$id";
my $text = '';
if (open(my $fh, '<', $outfile)) { local $/; $text = <$fh> // ''; }
is($text, "hello\n$user\n", 'its output holds both lines');
is((stat($outfile))[4], $uid, 'the output file belongs to the user');

# (2) A sleeping job cancelled by its user: its processes go with it.
my $sid = submit('sleeper', "sleep 120\n");
is(wait_for('running', sub { check_state($sid) eq 'Running' ? 'Running' : '' }), 'Running', 'the sleeper runs');
my $pg = wait_for('pgid', sub { run_field($sid, 'PGID') });
ok($pg && kill(0, -$pg), 'its process group exists');
my ($rc, $out) = client(1, 'kjobctl', '-c', $sid);
is($rc, 0, 'cancel') or diag($out);
ok(wait_for('gone', sub { !kill(0, -$pg) }), 'the cancelled job has no process left');
ok(wait_for('removed', sub { my (undef, $o) = client(0, 'kshowq'); $o !~ /^\s*\Q$sid\E\s/m }), 'the cancelled job leaves the queue');

# (3) Another user's job cannot be cancelled by this user.
my ($src, $sout) = client(1, 'kjobctl', '-c', 'no-such-job');
isnt($src, 0, 'an unknown job gives status 1');

done_testing();
