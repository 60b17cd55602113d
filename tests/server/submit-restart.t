#!/usr/bin/perl
# Submissions survive a restart: the real server on a temporary home and a free loopback port
# takes jobs from ksub, is stopped (cleanly, then killed outright right after submissions) and
# started again on the same home; every job it answered with an id is there exactly once. A
# journal left by a crash is replayed once: a number that already names a job, or that the
# journal holds twice, makes no second job; a line with a job name now refused keeps its job under
# a mended name. Needs root (the key must lie in a root-only path).
# Usage: submit-restart.t <server> <client program dir>
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use IO::Socket::INET;
use POSIX qw(WNOHANG);

plan skip_all => 'needs root (the key is used only from a root-owned path)' if $> != 0;
my ($server, $bin) = @ARGV;
die "usage: submit-restart.t <server> <client program dir>\n" unless defined $bin;

# Jobs come from a test user (root may not submit), made once (several suites may ask at
# the same time). It is a level-1 administrator, so its submissions take the queued road
# through the submit journal.
my $user = 'kuvoe2e';
system("flock /tmp/kuvo-test-useradd.lock sh -c 'id -u $user >/dev/null 2>&1 || useradd -M -U -s /bin/sh $user'") == 0
  or BAIL_OUT("cannot make user $user");
my ($uid, $gid) = (getpwnam($user))[2, 3];

my $home = tempdir('kuvo-s3-restart-XXXXXX', DIR => '/var/lib', CLEANUP => 1);
chmod 0755, $home;
mkdir "$home/$_" for qw(log stats spool work);
sub put { my ($p, $t, $m) = @_; open(my $fh, '>', $p) or die "$p: $!"; print $fh $t; close $fh; chmod $m, $p; }
sub slurp { my ($p) = @_; open(my $fh, '<', $p) or return ''; local $/; return <$fh> // ''; }
put("$home/.kuvo.key", join('', map { sprintf '%02x', int(rand(256)) } 1 .. 24), 0600);
put("$home/.counters", "0\n0\n0\n", 0600);
my $port = do { my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => '127.0.0.1', LocalPort => 0) or die; my $p = $s->sockport; close $s; $p };
# No compute manager: submitted jobs wait in the internal queue, so only restarts move them.
put("$home/kuvo.cfg", "RMPOLLINTERVAL 1\nENABLECPJOURNAL TRUE\nCHECKPOINTINTERVAL 10:00\n"
                    . "ADMINCFG[1] USERS=root,$user\n", 0644);
put("$home/work/job.sh", "#!/bin/sh\n#PBS -l walltime=600\nsleep 1\n", 0644);
chown $uid, $gid, "$home/work";
# The user signs with its own copy of the key.
my $ukey = "$home/work/.kuvo.key";
put($ukey, slurp("$home/.kuvo.key"), 0600);
chown $uid, $gid, $ukey;
$ENV{KUVOHOMEDIR} = $home;

# The server in use; it is stopped whatever happens to the test.
my $pid = 0;
sub start {
  my ($tag) = @_;
  $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    chdir $home;
    open(STDOUT, '>>', "$home/server.out");
    open(STDERR, '>&', \*STDOUT);
    exec($server, '-d', '-p', $port) or POSIX::_exit(127);
  }
  ok(wait_for(sub { my ($rc) = client('kshowq'); $rc == 0 }), "$tag: the server answers")
    or BAIL_OUT(slurp("$home/server.out"));
}
# Stops the server with Signal and waits for it; TERM gets five seconds before KILL.
sub stop {
  my ($signal) = @_;
  return unless $pid;
  kill $signal, $pid;
  for (1 .. 100) { last if waitpid($pid, WNOHANG) == $pid; select(undef, undef, undef, 0.05); }
  if (kill(0, $pid)) { kill 'KILL', $pid; waitpid($pid, 0); }
  $pid = 0;
}
END { local $?; stop('TERM'); }

# Runs a client program (as the test user when $as is set); returns (status, output).
sub client_as {
  my ($as, $prog, @args) = @_;
  my @cmd = ("$bin/$prog", "--port=$port", @args);
  @cmd = ('setpriv', "--reuid=$uid", "--regid=$gid", '--init-groups', "$bin/$prog",
          "--port=$port", "--keyfile=$ukey", @args) if $as;
  my $kid = open(my $fh, '-|') // die "fork: $!";
  if ($kid == 0) {
    chdir "$home/work";
    open(STDERR, '>&', \*STDOUT);
    exec(@cmd) or POSIX::_exit(127);
  }
  my $out = do { local $/; <$fh> // '' };
  close $fh;
  return ($? >> 8, $out);
}
sub client { return client_as(0, @_); }
sub wait_for {
  my ($test) = @_;
  for (1 .. 300) { my $r = $test->(); return $r if $r; select(undef, undef, undef, 0.1); }
  return $test->();
}
sub submit {
  my ($rc, $out) = client_as(1, 'ksub', "$home/work/job.sh");
  is($rc, 0, 'ksub') or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  return $id // '';
}
# How often each of @ids appears as a job line of the queue display.
sub counts {
  my (@ids) = @_;
  my (undef, $q) = client('kshowq');
  my %n = map { $_ => 0 } @ids;
  for my $line (split /\n/, $q) { my ($w) = $line =~ /^\s*(\S+)\s/; $n{$w}++ if defined $w && exists $n{$w}; }
  return %n;
}
# Each of @ids is listed once, and the queue holds no other job.
sub all_once {
  my ($what, @ids) = @_;
  my %n;
  wait_for(sub { %n = counts(@ids); !grep { $_ != 1 } values %n });
  is_deeply(\%n, { map { $_ => 1 } @ids }, $what) or diag((client('kshowq'))[1]);
  my (undef, $q) = client('kshowq');
  my ($total) = $q =~ /total: (\d+) jobs/;
  is($total, scalar(@ids), "$what: no other job") or diag($q);
}

# (1) A clean stop: the checkpoint keeps the queued jobs.
start('first start');
my @ids = map { submit() } 1 .. 4;
is(scalar(grep { /^kuvo\.\d+$/ } @ids), 4, "four job ids, in the queue's form") or diag("@ids");
all_once('the jobs are queued', @ids);
stop('TERM');
start('after a clean stop');
all_once('every job is back once after a clean stop', @ids);

# (2) Killed right after answering: each answered id names a job after the restart, once.
my @more = map { submit() } 1 .. 3;
stop('KILL');
start('after a crash');
all_once('every answered job is there once after a crash', @ids, @more);

# (3) A journal left behind is replayed once: a line repeated in it, or a number that names
# a job already, makes no second job.
stop('TERM');
# The server opened its journal at start-up, in its checkpoint directory.
my ($journal) = split /\n/, `find $home -name .ksub.cp.journal`;
ok(defined $journal && -e $journal, 'the server keeps a submit journal') or BAIL_OUT('no journal');
my $group = getgrgid($gid);
my $desc = "<Request action=\"submit\"><job><UserId>$user</UserId><GroupId>$group</GroupId>"
         . '<WallclockDuration>600</WallclockDuration><Executable>/bin/true</Executable></job></Request>';
put($journal, "$user 9001 $desc\n$user 9001 $desc\n", 0600);
start('after a crash with a journal');
all_once('a repeated journal line makes one job, named as the queue names its jobs', @ids, @more, 'kuvo.9001');
ok(wait_for(sub { -z $journal }), 'the replayed journal is cleared');
stop('TERM');
put($journal, "$user 9001 $desc\n$user 9002 $desc\n", 0600);
start('after a second crash with a journal');
all_once('a journalled number that names a job makes no second one', @ids, @more, 'kuvo.9001', 'kuvo.9002');
stop('TERM');

# (4) A line an older server acknowledged with a job name a server now refuses ('/'): the job is
# kept, under a name that cannot reach outside its directory.
(my $named = $desc) =~ s{<job>}{<job><JobName>sub/../x</JobName>};
put($journal, "$user 9003 $named\n", 0600);
start('after a crash with an old journal line');
all_once('an acknowledged line with a refused name still makes its job',
         @ids, @more, 'kuvo.9001', 'kuvo.9002', 'kuvo.9003');
my (undef, $check) = client('kcheckjob', 'kuvo.9003');
like($check, qr/^AName:\s*sub_\.\._x\s*$/m, 'under the name with its refused characters mended') or diag($check);
stop('TERM');

done_testing();
