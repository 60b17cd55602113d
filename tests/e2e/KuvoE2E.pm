# Shared set-up of the end-to-end tests: test users, a server home with the native programs,
# the real server (started, stopped and restarted on that home), a private munged, and the
# client programs run as root or as a test user. Needs root. Everything started here is
# stopped when the test ends, whatever happens.
package KuvoE2E;

use strict;
use warnings;
use File::Temp qw(tempdir);
use File::Copy qw(copy);
use Fcntl ();
use Cwd ();
use IO::Handle;
use IO::Socket::INET;
use POSIX qw(WNOHANG);
use Time::HiRes ();

my @servers;   # pids of running servers
my %started;   # server pid => [server program, home]: to find the processes it forked
my %leftover;  # server pid => its forked processes still there after it had ended
my @helpers;   # pids of stand-in daemons that run until killed
my @munged;    # pids of private munged daemons (children of the test)
my @homes;     # server homes: jobs still running there are killed at the end

sub put { my ($p, $t, $m) = @_; open(my $fh, '>', $p) or die "$p: $!"; print $fh $t; close $fh; chmod $m, $p; }

sub slurp { my ($p) = @_; open(my $fh, '<', $p) or return ''; local $/; my $t = <$fh> // ''; close $fh; return $t; }

# The watchdog: a process of its own, outside the test's process tree (which CTest kills on a
# time-out), that waits for the test to end however it ends (its pidfd becomes readable) and
# then stops what the test had started and left: what it forked (its process group), processes
# of the test's server homes (servers, what they forked, clients), jobs of the native programs
# there, private munged daemons, and the test's temporary directories. A test that ended well
# has done all but the first in its END block.
my $watchfile; # what the test started, one "kind value" per line; read by the watchdog
# Write end of the watchdog's pipe; only this process holds it. A package variable: it must stay
# open through the END block, and a file's lexicals may be freed before END blocks run.
our $watchpipe;
# Whether the test made its own process group when it started (see below).
my $own_group = 0;

sub watch {
  my ($kind, $value) = @_;
  start_watchdog() unless $watchfile;
  open(my $fh, '>>', $watchfile) or return;
  print $fh "$kind $value\n";
  close $fh;
}

sub start_watchdog {
  $watchfile = File::Temp->new(TEMPLATE => 'kuvo-e2e-watch-XXXXXX', DIR => '/tmp', UNLINK => 0)->filename;
  pipe(my $r, my $w) or die "pipe: $!";
  # A pidfd of the test, readable once the test itself has ended, whatever its forks still do
  # (they hold the pipe); the pipe's end of file serves where the kernel has no pidfd.
  my $pidfd = syscall(434, $$, 0); # pidfd_open: one number on every architecture
  my $group = $own_group ? $$ : 0;
  my $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    close $w;
    POSIX::setsid();
    my $g = fork();
    POSIX::_exit(0) if !defined $g || $g; # the watchdog is the grandchild, adopted by init
    open(STDIN, '<', '/dev/null');
    open(STDOUT, '>', '/dev/null');
    open(STDERR, '>', '/dev/null');
    $SIG{$_} = 'IGNORE' for qw(INT TERM HUP);
    if ($pidfd >= 0) {
      my $bits = '';
      vec($bits, $pidfd, 1) = 1;
      1 until select(my $ready = $bits, undef, undef, undef) > 0; # the test has ended
    } else {
      1 while sysread($r, my $b, 1); # end of file: the test and its forks have ended
    }
    watchdog_clean($watchfile, $group);
    unlink $watchfile;
    POSIX::_exit(0);
  }
  waitpid($pid, 0);
  close $r;
  POSIX::close($pidfd) if $pidfd >= 0;
  $watchpipe = $w;
}

# Stops and removes what the watch file names, after the test's own process group (Group, when
# the test made one) whose members are what the test forked and left. The group's number is
# not given to another process while any member is left, and the watchdog kills it as soon as
# the test has ended.
sub watchdog_clean {
  my ($file, $group) = @_;
  kill 'KILL', -$group if $group && $group > 1;
  my (%homes, @pids, @dirs);
  for (split /\n/, slurp($file)) {
    my ($kind, $value) = split / /, $_, 2;
    next unless defined $value;
    $homes{$value} = 1 if $kind eq 'home';
    push @pids, $value if $kind eq 'pid';
    push @dirs, $value if $kind eq 'dir' || $kind eq 'home';
  }
  kill 'KILL', -$_ for running_job_groups(keys %homes);
  for my $dir (glob('/proc/[0-9]*')) {
    my ($p) = $dir =~ m{/(\d+)$};
    next if $p == $$;
    my @env = split /\0/, slurp("$dir/environ");
    kill 'KILL', $p if grep { /^KUVOHOMEDIR=(.*)$/s && $homes{$1} } @env;
  }
  # The test's own children (servers, helpers, munged) die with it; this is for a pid that was
  # still starting when the test died, and only while it is still a process of a watched dir.
  for my $p (@pids) {
    (my $args = slurp("/proc/$p/cmdline")) =~ tr/\0/ /;
    kill 'KILL', $p if grep { index($args, $_) >= 0 } @dirs;
  }
  return if $ENV{KUVO_E2E_KEEP};
  system('rm', '-rf', '--', $_) for grep { m{^/(tmp|var/lib)/kuvo-e2e-} } @dirs;
  # The script copies a server of each home kept in memory go with the home: no later run
  # uses that home again.
  system('rm', '-rf', '--', $_) for grep { -d $_ && !-l $_ } map { script_copy_dir($_) } keys %homes;
}

# The process groups of the native programs' jobs on Homes that still run: a run record not
# ended, and a member of its group that is a job (KUVO_JOBID in its environment). The group
# number of a job that ended is free: another process, another test's among them, may lead a
# group of that number by now, and killing it would kill that test.
sub running_job_groups {
  my (@homes) = @_;
  my %want;
  for my $run (map { glob("$_/spool/native/*/run") } @homes) {
    my $t = slurp($run);
    next if $t =~ /^COMPLETETIME=/m;
    my ($pg) = $t =~ /^PGID=(\d+)$/m;
    $want{$pg} = 1 if $pg && $pg > 1;
  }
  return () unless %want;
  my %found;
  for my $dir (glob('/proc/[0-9]*')) {
    # The group is the fifth field of stat, after the program's name in parentheses.
    my ($pg) = slurp("$dir/stat") =~ /\)\s+\S+\s+\d+\s+(\d+)\s/;
    next unless $pg && $want{$pg} && !$found{$pg};
    $found{$pg} = 1 if ("\0" . slurp("$dir/environ")) =~ /\0KUVO_JOBID=/;
  }
  return keys %found;
}

# The directory in memory where a server on Home, run by this user, keeps its jobs' script
# copies: "/dev/shm/kuvo-<euid>/home-" and 16 hex digits of the FNV-1a hash of the home's path
# as the server names it (with a slash at its end).
sub script_copy_dir {
  my ($home) = @_;
  (my $path = $home) =~ s{/*$}{/};
  use integer; # 64-bit arithmetic that wraps, as the server's hash does
  my $h = -3750763034362895579; # 14695981039346656037 as a signed 64-bit number
  for my $c (unpack('C*', $path)) {
    $h ^= $c;
    $h *= 1099511628211;
  }
  return sprintf('/dev/shm/kuvo-%d/home-%016x', $>, $h);
}

# A test user, made once (several suites may ask at the same time): (name, uid, gid).
sub test_user {
  my ($name) = @_;
  system("flock /tmp/kuvo-test-useradd.lock sh -c 'id -u $name >/dev/null 2>&1 || useradd -M -U -s /bin/sh $name'") == 0
    or die "cannot make user $name\n";
  my ($uid, $gid) = (getpwnam($name))[2, 3];
  return { name => $name, uid => $uid, gid => $gid };
}

# The home directory the password table gives test user U (test users are made without one),
# made for the user when missing and never removed: test users are shared by every run of the
# tests on the machine (other worktrees' too), and a run that removed the home it had made
# would remove what runs still going keep in it. Each run keeps its own files there in a
# temporary directory of its own (KuvoE2E::user_home_dir). The path.
sub user_home {
  my ($u) = @_;
  my $h = (getpwnam($u->{name}))[7] // die "no user $u->{name}\n";
  system('flock', '/tmp/kuvo-test-useradd.lock', 'sh', '-c',
         'test -d "$1" || { mkdir -p "$1" && chown "$2:$3" "$1" && chmod 0755 "$1"; }', 'sh',
         $h, $u->{uid}, $u->{gid}) == 0 or die "cannot make the home $h of $u->{name}\n";
  return $h;
}

# A temporary directory of this run in test user U's home (user_home), owned by the user and
# removed when the run ends (unless KUVO_E2E_KEEP); the path.
sub user_home_dir {
  my ($u, $tag) = @_;
  my $d = tempdir("$tag-XXXXXX", DIR => user_home($u), CLEANUP => !$ENV{KUVO_E2E_KEEP});
  chown $u->{uid}, $u->{gid}, $d;
  chmod 0755, $d;
  return $d;
}

# A directory every user can search, holding what test users run from the build or source
# tree: a clone may lie where only its owner can enter (a home directory, mktemp -d), and a
# client program run there as a test user would not start. Made once per test, removed with it.
my $reach;
my %reached; # path in the tree => its reachable copy

# Path, a program or a directory of programs, as test users can reach it: a hard link (a copy
# across file systems) in the reachable directory; for a directory, a directory of its files.
sub reachable {
  my ($path) = @_;
  return $reached{$path} if $reached{$path};
  unless ($reach) {
    $reach = tempdir('kuvo-e2e-bin-XXXXXX', DIR => '/var/lib', CLEANUP => !$ENV{KUVO_E2E_KEEP});
    chmod 0755, $reach;
    watch('dir', $reach);
  }
  my $to = "$reach/" . (keys(%reached) + 0) . '-' . (split m{/}, $path)[-1];
  if (-d $path) {
    mkdir $to or die "mkdir $to: $!";
    chmod 0755, $to;
    for my $f (grep { -f } glob("$path/*")) {
      my $t = "$to/" . (split m{/}, $f)[-1];
      link_or_copy($f, $t);
    }
  } else {
    link_or_copy($path, $to);
  }
  return $reached{$path} = $to;
}

sub link_or_copy {
  my ($from, $to) = @_;
  return if link($from, $to);
  copy($from, $to) or die "copy $from: $!";
  chmod((stat $from)[2] & 07777, $to);
}

sub free_port {
  my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => '127.0.0.1', LocalPort => 0) or die "no port: $!";
  my $p = $s->sockport;
  close $s;
  return $p;
}

# Polls Test every 0.1 s for up to Tenths tenths of a second (default 120 s) of the clock's
# time, however long each poll takes (a loaded machine's client runs take seconds); its last
# result. The default is a bound for a condition that should come, generous for two loaded
# cores (a server's first poll after a start comes some 30 s later there): only a failing test
# waits it out.
sub wait_for {
  my ($test, $tenths) = @_;
  my $end = Time::HiRes::clock_gettime(Time::HiRes::CLOCK_MONOTONIC()) + ($tenths // 1200) / 10;
  for (;;) {
    my $r = $test->();
    return $r if $r || Time::HiRes::clock_gettime(Time::HiRes::CLOCK_MONOTONIC()) >= $end;
    select(undef, undef, undef, 0.1);
  }
}

# The kshowq state column of job Id as User sees it, '' when it is not listed.
sub shown_state {
  my ($ctx, $user, $id) = @_;
  my (undef, $o) = client($ctx, $user, 'kshowq');
  return ($o =~ /^\s*\Q$id\E\s+\S+\s+(\w+)\s/m)[0] // '';
}

# Waits until a manager report's fetch has begun after this call, as Count (the number of
# fetches so far) tells. An administrator's resume in 5 s brings that fetch at once instead of
# 5 s before the next poll: the client phase begins its report's fetch 5 s before it ends, as it
# does before a poll. A phase whose fetch had begun before the call ends 5 s later, and the
# resume is asked again in the next one.
sub report_begun {
  my ($ctx, $count) = @_;
  my $at = $count->();
  for (1 .. 15) {
    my ($rc, $out) = client($ctx, undef, 'kschedctl', '-r', '5');
    Test::More::diag("kschedctl -r 5: $out") if $rc != 0;
    return 1 if wait_for(sub { $count->() > $at }, 80);
  }
  return 0;
}

# A start time Seconds from now in ksub -a form ([[CC]YY]MMDDhhmm).
sub start_time_in {
  my ($seconds) = @_;
  my @t = localtime(time + $seconds);
  return sprintf('%04d%02d%02d%02d%02d', $t[5] + 1900, $t[4] + 1, $t[3], $t[2], $t[1]);
}

# A private munged with its own key and socket in a temporary directory; the socket path, or
# undef when munged is missing or cannot start. It runs in the foreground as a child of the
# test, so that it dies with the test (a daemon that forked away would outlive a killed test).
sub start_munged {
  return undef unless -x '/usr/sbin/munged' && -x '/usr/sbin/mungekey' && -x '/usr/bin/munge';
  my $dir = tempdir('kuvo-e2e-munge-XXXXXX', DIR => '/tmp', CLEANUP => 1);
  # munged wants its socket directory searchable by all and writable by no one else.
  chmod 0755, $dir;
  watch('dir', $dir);
  system('/usr/sbin/mungekey', '--create', "--keyfile=$dir/munge.key") == 0 or return undef;
  my $test = $$;
  my $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    die_with_test($test);
    open(STDIN, '<', '/dev/null');
    open(STDOUT, '>', '/dev/null');
    open(STDERR, '>', '/dev/null');
    exec('/usr/sbin/munged', '--foreground', "--socket=$dir/sock", "--key-file=$dir/munge.key",
         "--log-file=$dir/munged.log", "--pid-file=$dir/munged.pid", "--seed-file=$dir/munged.seed")
      or POSIX::_exit(127);
  }
  push @munged, $pid;
  watch('pid', $pid);
  my $up = wait_for(sub { return 1 if -S "$dir/sock"; return waitpid($pid, WNOHANG) == $pid ? -1 : 0; });
  return $up == 1 ? "$dir/sock" : undef;
}

# A home where only root can write the directories above it (the server and the clients use a
# key only from such a path; the build tree may lie under a directory anyone can write), with
# the native programs in its tools directory and a work directory owned by User.
# Options: native (dir of the programs), user, extra (configuration lines), nodes, procs,
# rmflags (FLAGS of the manager line, e.g. "asyncstart").
sub new_home {
  my (%o) = @_;
  # KUVO_E2E_KEEP=1 keeps the home (logs, job records) for a look after a failure.
  my $home = tempdir('kuvo-e2e-XXXXXX', DIR => '/var/lib', CLEANUP => !$ENV{KUVO_E2E_KEEP});
  print STDERR "# home $home\n" if $ENV{KUVO_E2E_KEEP};
  push @homes, $home;
  watch('home', $home);
  chmod 0755, $home;
  mkdir "$home/$_" for qw(log stats spool tools work);
  chmod 0755, "$home/tools";
  chmod 01777, "$home/work";
  # With the compiled programs the build makes for the tools directory (KUVO_TEST_NATIVE_BIN, a
  # list of their paths; the build's tests name them), as the demo installs them.
  for my $f (glob("$o{native}/*"), split(/:/, $ENV{KUVO_TEST_NATIVE_BIN} // '')) {
    my $to = "$home/tools/" . (split m{/}, $f)[-1];
    copy($f, $to) or die "copy $f: $!";
    chmod((-x $f) ? 0755 : 0644, $to);
  }
  # Other tests load this machine while this one runs: its load must not hold the jobs back.
  my $conf = "KUVO_NATIVE_LOAD=none\nKUVO_NATIVE_KILLGRACE=2\n";
  $conf .= "KUVO_NATIVE_NODES=$o{nodes}\n" if $o{nodes};
  $conf .= "KUVO_NATIVE_PROCS=$o{procs}\n" if $o{procs};
  put("$home/tools/native.conf", $conf, 0644);
  put("$home/.kuvo.key", join('', map { sprintf '%02x', int(rand(256)) } 1 .. 24), 0600);
  put("$home/.counters", "0\n0\n0\n", 0600);
  my $t = "$home/tools";
  my $flags = $o{rmflags} ? " FLAGS=$o{rmflags}" : '';
  my $cfg = "$home/kuvo.cfg";
  put($cfg, <<"EOF" . ($o{extra} // ''), 0644);
RMPOLLINTERVAL 1
ADMINCFG[4] USERS=ALL
# Jobs may be suspended by an administrator and resumed after 5 s at the earliest.
JOBCFG[DEFAULT] FLAGS=SUSPENDABLE
MINADMINSTIME 5
TOOLSDIR $t
RMCFG[local] TYPE=NATIVE CLUSTERQUERYURL=exec://\$TOOLSDIR/cluster.query WORKLOADQUERYURL=exec://\$TOOLSDIR/workload.query JOBSUBMITURL=exec://\$TOOLSDIR/job.submit JOBSTARTURL=exec://\$TOOLSDIR/job.start JOBCANCELURL=exec://\$TOOLSDIR/job.cancel JOBMODIFYURL=exec://\$TOOLSDIR/job.modify JOBSUSPENDURL=exec://\$TOOLSDIR/job.suspend JOBRESUMEURL=exec://\$TOOLSDIR/job.resume JOBREQUEUEURL=exec://\$TOOLSDIR/job.requeue NODEMODIFYURL=exec://\$TOOLSDIR/node.modify ADMINEXEC=jobsubmit,jobstart$flags
EOF
  # no_native: a home whose only resource managers are those of extra.
  put($cfg, join('', grep { !/^RMCFG\[local\] / } split /^/, slurp($cfg)), 0644) if $o{no_native};
  return $home;
}

# A test user's own copy of the home's key, readable by that user only (how a user signs
# without MUNGE).
sub user_key {
  my ($home, $u) = @_;
  my $dir = "$home/work/$u->{name}";
  mkdir $dir, 0700;
  chown $u->{uid}, $u->{gid}, $dir;
  my $k = "$dir/.kuvo.key";
  copy("$home/.kuvo.key", $k) or die "key copy: $!";
  chown $u->{uid}, $u->{gid}, $k;
  chmod 0600, $k;
  return $k;
}

# A home for the native manager (the options of new_home), a test user (user: its name, else
# "kuvoe2e") with its key, and the server started on it (hand: as start_server takes it):
# { home, ctx, pid, user, udir } (udir: the user's work directory in the home).
sub native_setup {
  my ($server, $bin, %o) = @_;
  my $u = test_user(delete($o{user}) // 'kuvoe2e');
  my $hand = delete $o{hand};
  my $home = new_home(%o);
  my $ctx = { home => $home, bin => $bin, port => free_port() };
  my $pid = start_server($server, $home, $ctx->{port}, $hand ? (hand => $hand) : ());
  my $user = { user => $u, keyfile => user_key($home, $u) };
  return { home => $home, ctx => $ctx, pid => $pid, user => $user, udir => "$home/work/$u->{name}" };
}

# A test that the server on Ctx answers with a node up (Name); a bail-out with the server's
# output if it does not within a minute.
sub wait_up {
  my ($ctx, $name) = @_;
  Test::More::ok(wait_for(sub { (client($ctx, undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600), $name)
    or Test::More::BAIL_OUT(slurp("$ctx->{home}/server.out"));
}

# In a child about to run a server or a helper daemon: the kernel kills it when this test
# process dies, even when the test is killed outright (SIGKILL) and no END block runs. The
# setting survives the exec; a test already gone by now ends the child at once.
sub die_with_test {
  my ($test) = @_;
  signal_at_parent_death(9);
  POSIX::_exit(127) if getppid() != $test;
}

# Asks the kernel for signal Sig when this process's parent ends (prctl PR_SET_PDEATHSIG).
sub signal_at_parent_death {
  my ($sig) = @_;
  my %prctl = (x86_64 => 157, aarch64 => 167); # the prctl system call's number
  my $nr = $prctl{(POSIX::uname())[4]};
  syscall($nr, 1, $sig) if defined $nr;
}

# Starts the server on Home and Port; its pid. Output goes to server.out in the home. The
# server stays in this test's process group (a server that signalled its group would end the
# test, so such a fault shows). Options: hand (a handle the server inherits open as descriptor
# 9, as it would inherit one from whatever started it); args (more options of the server, a
# list).
sub start_server {
  my ($server, $home, $port, %o) = @_;
  my $test = $$;
  my $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    die_with_test($test);
    $ENV{KUVOHOMEDIR} = $home;
    chdir $home;
    open(STDOUT, '>>', "$home/server.out");
    open(STDERR, '>&', \*STDOUT);
    if ($o{hand}) {
      # Both the handle and its copy on 9 stay open across the exec.
      fcntl($o{hand}, Fcntl::F_SETFD(), 0) or POSIX::_exit(127);
      POSIX::dup2(fileno($o{hand}), 9) // POSIX::_exit(127) if fileno($o{hand}) != 9;
    }
    exec($server, '-d', '-p', $port, @{ $o{args} // [] }) or POSIX::_exit(127);
  }
  push @servers, $pid;
  $started{$pid} = [$server, $home];
  return $pid;
}

# The processes the server Pid forked that are still there, as "pid args" texts: copies of
# the server program (forked, never executed anything else) run with the server's home in
# their environment. Jobs and the programs the server runs have programs of their own.
sub server_processes {
  my ($pid) = @_;
  my ($server, $home) = @{ $started{$pid} // return () };
  my $exe = Cwd::abs_path($server) // $server;
  my @found;
  for my $dir (glob('/proc/[0-9]*')) {
    my ($p) = $dir =~ m{/(\d+)$};
    next if $p == $$;
    my $link = readlink("$dir/exe") // next;
    $link =~ s/ \(deleted\)$//;
    next unless $link eq $exe;
    next unless grep { $_ eq "KUVOHOMEDIR=$home" } split /\0/, slurp("$dir/environ");
    (my $args = slurp("$dir/cmdline")) =~ tr/\0/ /;
    push @found, "$p $args";
  }
  return @found;
}

# Stops a server (TERM, then KILL after 60 s, or Tenths tenths of a second when given: a
# loaded machine's stop takes far longer than an idle one's); TRUE when it ended on TERM. The
# processes it forked must end with it: those still there 3 s after it ended are noted (see
# server_leftovers) and killed, so that none outlives the test. A server the test has already
# killed and waited for (no child of ours any more) has nothing left to stop but its processes,
# and gets no signal: its pid may belong to another process by now.
sub stop_server {
  my ($pid, $tenths) = @_;
  return 1 unless $pid;
  @servers = grep { $_ != $pid } @servers;
  my $ended = waitpid($pid, WNOHANG) != 0;
  kill 'TERM', $pid unless $ended;
  for (1 .. ($ended ? 0 : $tenths // 600)) {
    if (waitpid($pid, WNOHANG) == $pid) { $ended = 1; last; }
    select(undef, undef, undef, 0.1);
  }
  unless ($ended) {
    kill 'KILL', $pid;
    waitpid($pid, 0);
  }
  my @left;
  for (1 .. 30) {
    @left = server_processes($pid);
    last unless @left;
    select(undef, undef, undef, 0.1);
  }
  $leftover{$pid} = [@left];
  for (@left) {
    my ($p) = /^(\d+)/;
    kill 'KILL', $p;
  }
  return $ended;
}

# The processes of a stopped server's group that had not ended 3 s after the server did
# ("pid args" texts); empty when everything it started ended with it.
sub server_leftovers { my ($pid) = @_; return @{ $leftover{$pid} // [] }; }

# Starts a helper daemon that runs until killed and prints one line on standard output once it
# is ready (e.g. "PORT <n>"); (pid, that line). A plain pipe, not a piped open: a piped
# handle's implicit close waits for its child, and a file's own lexicals are freed when its
# main program ends, before END blocks run, so the test would wait there for a daemon that
# only its END block stops.
sub start_helper {
  my (@cmd) = @_;
  pipe(my $r, my $w) or die "pipe: $!";
  my $test = $$;
  my $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    die_with_test($test);
    close $r;
    open(STDOUT, '>&', $w) or POSIX::_exit(127);
    close $w;
    exec(@cmd) or POSIX::_exit(127);
  }
  close $w;
  push @helpers, $pid;
  my $line = <$r> // '';
  close $r;
  chomp $line;
  return ($pid, $line);
}

# Stops a helper started by start_helper.
sub stop_helper {
  my ($pid) = @_;
  return unless $pid;
  @helpers = grep { $_ != $pid } @helpers;
  kill 'KILL', $pid;
  waitpid($pid, 0);
}

# A test stopped by a signal cleans up as one that ends.
$SIG{$_} = sub { exit 1 } for qw(INT TERM HUP);

# The test ends with whatever started it (CTest, a shell, an outer test): when that parent
# ends, even killed outright, the kernel sends the test TERM, which ends it as above. A test
# its starter gave no process group of its own (CTest runs tests in its own group) makes one,
# so that what it forked and left is ended with that group by the watchdog; a test a shell
# started leads its job's group already, which may hold the shell's other programs too.
{
  my $parent = getppid();
  $own_group = POSIX::setpgid(0, 0) ? 1 : 0 if getpgrp() != $$;
  signal_at_parent_death(15);
  exit 1 if getppid() != $parent; # the parent ended before the request took
}

END {
  local $?;
  stop_server($_) for @servers;
  stop_helper($_) for @helpers;
  # Jobs run in sessions of their own and outlive the server: end those the test left.
  kill 'KILL', -$_ for running_job_groups(@homes);
  for my $pid (@munged) {
    kill 'TERM', $pid;
    my $gone = wait_for(sub { waitpid($pid, WNOHANG) == $pid }, 50);
    kill 'KILL', $pid unless $gone;
    waitpid($pid, 0) unless $gone;
  }
}

# ksub as test user U (from test_user) in DIR against CTX's server with KEY, submitting
# DIR/held.sh held, in a mount namespace of its own where the files HOSTS and NSSWITCH are
# bound over /etc/hosts and /etc/nsswitch.conf: (status, output with standard error); a
# program killed by a signal gives 128 + the signal.
sub ksub_with_etc {
  my ($ctx, $u, $key, $dir, $hosts, $nsswitch, $host) = @_;
  return client_with_etc($ctx, $u, $key, $dir, $hosts, $nsswitch, $host, 'ksub', '-h', "$dir/held.sh");
}

# Runs client program Prog with Args as ksub_with_etc runs ksub (the same namespace, user, key
# and --host): (status, output with standard error).
sub client_with_etc {
  my ($ctx, $u, $key, $dir, $hosts, $nsswitch, $host, $prog, @args) = @_;
  my $path = reachable($ctx->{bin}) . "/$prog";
  my $kid = open(my $fh, '-|') // die "fork: $!";
  if ($kid == 0) {
    $ENV{KUVOHOMEDIR} = $ctx->{home};
    chdir $dir;
    open(STDERR, '>&', \*STDOUT);
    exec('unshare', '-m', '--', '/bin/sh', '-c',
         'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"',
         'sh', $hosts, $nsswitch,
         'timeout', '-k', '5', '60', 'setpriv', "--reuid=$u->{uid}", "--regid=$u->{gid}", '--init-groups',
         $path, "--port=$ctx->{port}", "--keyfile=$key", "--host=$host", @args)
      or POSIX::_exit(127);
  }
  my $out = do { local $/; <$fh> // '' };
  close $fh;
  return ($? == 0 ? 0 : ($? >> 8) || 128 + ($? & 127), $out);
}

# Runs a client program and returns (status, output with standard error). Who: undef for
# root, else { user => test user (else root), keyfile => key copy, env => { more environment } }.
sub client {
  my ($ctx, $who, $prog, @args) = @_;
  my $fh = client_start($ctx, $who, $prog, @args);
  my $out = do { local $/; <$fh> // '' };
  close $fh;
  return ($? >> 8, $out);
}

# Starts a client program as client() does; a handle on its output (close it to wait).
sub client_start {
  my ($ctx, $who, $prog, @args) = @_;
  # A client that hangs ends the test's wait instead of the test.
  my @cmd = ('timeout', '-k', '5', '120', reachable($ctx->{bin}) . "/$prog", "--port=$ctx->{port}");
  my $dir = "$ctx->{home}/work";
  if ($who && $who->{user}) {
    my $u = $who->{user};
    push @cmd, "--keyfile=$who->{keyfile}" if $who->{keyfile};
    @cmd = ('setpriv', "--reuid=$u->{uid}", "--regid=$u->{gid}", '--init-groups', @cmd);
    $dir = "$ctx->{home}/work/$u->{name}";
  }
  push @cmd, @args;
  my $kid = open(my $fh, '-|') // die "fork: $!";
  if ($kid == 0) {
    $ENV{KUVOHOMEDIR} = $ctx->{home};
    %ENV = (%ENV, %{$who->{env}}) if $who && $who->{env};
    chdir $dir;
    open(STDERR, '>&', \*STDOUT);
    exec(@cmd) or POSIX::_exit(127);
  }
  return $fh;
}

# The server's scheduling iteration (kschedctl's status element), or undef when it does not
# answer.
sub iteration {
  my ($ctx) = @_;
  my ($rc, $out) = client($ctx, undef, 'kschedctl', '--xml');
  return $rc == 0 ? ($out =~ /<sched [^>]*\biteration="(\d+)"/)[0] : undef;
}

# Waits until N more scheduling iterations have run (each polls the resource managers): what
# a test checks after that had time to happen, however slow the machine. TRUE when they ran.
# The wait ends after 60 s, or after Tenths tenths of a second (a server with a long poll
# interval needs more: its iterations come that far apart, and later on a busy machine).
sub wait_iterations {
  my ($ctx, $n, $tenths) = @_;
  my $from;
  wait_for(sub { defined($from = iteration($ctx)) }) or return 0;
  return wait_for(sub { (iteration($ctx) // 0) >= $from + $n }, $tenths // 600);
}

# A field of kcheckjob's report ("State", "User", ...), as root.
sub job_field {
  my ($ctx, $id, $field) = @_;
  my (undef, $o) = client($ctx, undef, 'kcheckjob', $id);
  return ($o =~ /^\Q$field\E:\s*(.*?)\s*$/m)[0] // '';
}

sub job_state { my ($ctx, $id) = @_; my $s = job_field($ctx, $id, 'State'); return ($s =~ /^(\w+)/)[0] // ''; }

# Waits until the job's state is one of the given ones; the state reached (or the last seen).
sub wait_state {
  my ($ctx, $id, @want) = @_;
  my $last = '';
  my $hit = wait_for(sub { $last = job_state($ctx, $id); (grep { $_ eq $last } @want) ? $last : '' });
  return $hit || $last;
}

# Sends Request (XML text) through the request sender Send (kuvo-e2e-send, reachable by test
# users) for Service as the test user Who ({ user, keyfile }) from Dir, with Opts after the
# sender's own: (status, output).
sub send_request {
  my ($ctx, $who, $dir, $send, $service, $request, @opts) = @_;
  my $in = "$dir/request.xml";
  put($in, $request, 0644);
  my $kid = open(my $fh, '-|') // die "fork: $!";
  if ($kid == 0) {
    $ENV{KUVOHOMEDIR} = $ctx->{home};
    chdir $dir;
    open(STDIN, '<', $in) or POSIX::_exit(126);
    open(STDERR, '>&', \*STDOUT);
    my $u = $who->{user};
    exec('setpriv', "--reuid=$u->{uid}", "--regid=$u->{gid}", '--init-groups', 'timeout', '-k', '5', '120',
         $send, $service, "--port=$ctx->{port}", "--keyfile=$who->{keyfile}", @opts) or POSIX::_exit(127);
  }
  my $out = do { local $/; <$fh> // '' };
  close $fh;
  return ($? >> 8, $out);
}

# Writes a job script into the submitter's work directory and submits it; (status, id, output).
sub submit {
  my ($ctx, $who, $name, $body, @opts) = @_;
  my $dir = ($who && $who->{user}) ? "$ctx->{home}/work/$who->{user}{name}" : "$ctx->{home}/work";
  my $path = "$dir/$name.sh";
  put($path, "#!/bin/sh\n#PBS -N $name\n#PBS -l walltime=120\n$body", 0644);
  my ($rc, $out) = client($ctx, $who, 'ksub', @opts, $path);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  return ($rc, $id // '', $out);
}

# The number of job id Id, as its default output files carry it ("<name>.o<number>"): kuvo.25
# gives 25, array member kuvo.25[3] gives 25-3; any other form is taken whole.
sub id_number {
  my ($id) = @_;
  return $id =~ /^[^.\/]*\.(\d+)(?:\[(\d+)\])?$/ ? (defined $2 ? "$1-$2" : $1) : $id;
}

# The ids of the jobs kshowq lists (held jobs show as blocked), each as often as it is listed:
# "kuvo.<n>", or a bare number (an older server named --noblock submissions so).
sub listed {
  my ($ctx) = @_;
  my (undef, $o) = client($ctx, undef, 'kshowq');
  return ($o =~ /^\s+(\S+\.\d+|\d+)\s+\S+\s+\w+\s/mg);
}

# The ids kshowq lists (as listed), once every id of Want is among them or two minutes have
# passed: a restarted server lists its nodes before the first scheduling pass has brought its
# jobs back, so a listing taken as soon as it answers may hold none of them.
sub listed_once_back {
  my ($ctx, @want) = @_;
  my @ids;
  wait_for(sub { @ids = listed($ctx); my %l = map { $_ => 1 } @ids; !grep { !$l{$_} } @want }, 1200);
  return @ids;
}

# Submits Script as User (a record of KuvoE2E::test_user, with its key) with the ksub options
# given: the new job's id; dies with ksub's answer when there is none.
sub submit_id {
  my ($ctx, $user, $script, @opts) = @_;
  my ($rc, $o) = client($ctx, $user, 'ksub', @opts, $script);
  my ($id) = $o =~ /^\s*(\S+)\s*$/s;
  return $id if $rc == 0 && defined $id;
  die "ksub @opts: $o\n";
}

# Writes Dir/held.sh, a job of two minutes' walltime that runs /bin/true, for submissions made
# held; its path.
sub held_script {
  my ($dir) = @_;
  put("$dir/held.sh", "#!/bin/sh\n#PBS -l walltime=120\n/bin/true\n", 0644);
  return "$dir/held.sh";
}

# Starts a burst of held submissions: Clients children at once, each submitting Script Each
# times (ksub -h, and the options of the array Opts when given) as Who and noting every reply
# at once in "<home>/replies.<tag>.<c>", "<n> <id>" for an answer, "<n> -" for a failure. The
# children's pids.
sub burst_start {
  my ($ctx, $who, $script, $clients, $each, $tag, $opts) = @_;
  my @kids;
  for my $c (1 .. $clients) {
    my $kid = fork() // die "fork: $!";
    if ($kid == 0) {
      open(my $fh, '>', "$ctx->{home}/replies.$tag.$c") or POSIX::_exit(1);
      $fh->autoflush(1);
      for my $n (1 .. $each) {
        my ($rc, $o) = client($ctx, $who, 'ksub', '-h', @{ $opts // [] }, $script);
        my ($id) = $o =~ /^\s*(\S+)\s*$/s;
        print $fh "$n " . ($rc == 0 && defined $id ? $id : '-') . "\n";
      }
      close $fh;
      POSIX::_exit(0);
    }
    push @kids, $kid;
  }
  return @kids;
}

# The replies burst Tag of Clients children noted so far, whole lines only, in order of client
# and submission: [client, n, id or '-'] each.
sub burst_replies {
  my ($ctx, $clients, $tag) = @_;
  my @r;
  for my $c (1 .. $clients) {
    my $t = slurp("$ctx->{home}/replies.$tag.$c");
    push @r, [$c, $1, $2] while $t =~ /^(\d+) (\S+)\n/mg;
  }
  return @r;
}

# A whole burst (the arguments of burst_start), waited for: the ids answered, in order of
# client and submission.
sub burst {
  my ($ctx, $who, $script, $clients, $each, $tag) = @_;
  waitpid($_, 0) for burst_start(@_);
  return map { $_->[2] } grep { $_->[2] ne '-' } burst_replies($ctx, $clients, $tag);
}

# The names in the server home's state directory, dot files included.
sub state_names {
  my ($home) = @_;
  return grep { $_ ne '.' && $_ ne '..' } map { s{.*/}{}r } glob("$home/state/.* $home/state/*");
}

# Kills the server PID outright (KILL), starts it again on the same home and port and waits
# for it as wait_up does (Name); the new server's pid.
sub kill_restart {
  my ($server, $home, $ctx, $pid, $name) = @_;
  kill 'KILL', $pid;
  waitpid($pid, 0);
  my $new = start_server($server, $home, $ctx->{port});
  wait_up($ctx, $name);
  return $new;
}

# Holds FILES open in HELD ({ inode => { number => file }, open => [handles] }, made on first
# use): a file freed while held keeps its inode number from being given to a new file, so a
# file found later under a held number is one of them. The number of files opened.
sub inode_hold {
  my ($held, @files) = @_;
  my $n = 0;
  for my $f (@files) {
    open(my $fh, '<', $f) or next;
    push @{ $held->{open} }, $fh;
    $held->{inode}{ (stat($fh))[1] } = $f;
    $n++;
  }
  return $n;
}

# Of FILES, those missing or under an inode HELD does not hold: files made anew.
sub inode_new {
  my ($held, @files) = @_;
  return grep { my @st = stat($_); !@st || !exists $held->{inode}{ $st[1] } } @files;
}

# The handles of HELD whose file was removed meanwhile (no link left).
sub inode_freed {
  my ($held) = @_;
  return grep { (stat($_))[3] == 0 } @{ $held->{open} };
}

# Makes the native program PROG of a home note each of its runs as one line (its arguments)
# in LOG: a test counts the program's runs and the jobs each one named. The hook goes right
# after the #! line, so it sees the arguments before the program reads them.
sub note_runs {
  my ($home, $prog, $log) = @_;
  my $tool = "$home/tools/$prog";
  my $text = slurp($tool);
  my $hook = "BEGIN { if (open(my \$c, '>>', '$log')) { print \$c join(' ', \@ARGV), \"\\n\"; close \$c; } }\n";
  $text =~ s{\A(#![^\n]*\n)}{$1$hook} or die "no #! line in $tool\n";
  put($tool, $text, 0755);
}

# A home for a server in simulation mode: its log, stats and spool directories and its
# counters, under DIR (a temporary directory named after TAG, removed at the end unless
# KUVO_E2E_KEEP). With SAMPLE (docs/sim) its nodes and workload are the sample's and its
# configuration the sample's with the home filled in, EDIT (if given) changing that text.
sub sim_home {
  my (%o) = @_;
  my $home = File::Temp::tempdir("$o{tag}-XXXXXX", DIR => $o{dir} // '/tmp', CLEANUP => !$ENV{KUVO_E2E_KEEP});
  chmod 0755, $home;
  mkdir "$home/$_" for qw(log stats spool);
  put("$home/.counters", "0\n0\n0\n", 0600);
  if (defined $o{sample}) {
    put("$home/$_", slurp("$o{sample}/$_"), 0644) for qw(nodes workload);
    (my $cfg = slurp("$o{sample}/kuvo.cfg")) =~ s/\@HOME\@/$home/g;
    $cfg = $o{edit}->($cfg, $home) if $o{edit};
    put("$home/kuvo.cfg", $cfg, 0644);
  }
  return $home;
}

# Starts a server in simulation mode on HOME in the foreground of a child, output to
# server.out; the child's pid (the caller waits for it: a simulation may stop by itself).
sub run_sim {
  my ($server, $home) = @_;
  my $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    $ENV{KUVOHOMEDIR} = $home;
    chdir $home;
    open(STDOUT, '>>', "$home/server.out");
    open(STDERR, '>&', \*STDOUT);
    exec($server, '-d', '-p', free_port()) or POSIX::_exit(127);
  }
  return $pid;
}

# The waiter's run file of a job the native programs hold: one field.
sub run_field {
  my ($ctx, $id, $k) = @_;
  my $t = slurp("$ctx->{home}/spool/native/$id/run");
  return ($t =~ /^\Q$k\E=(\S+)$/m)[0] // '';
}

# The process states (one letter each, from /proc) of the processes of a process group.
sub group_states {
  my ($pg) = @_;
  my @s;
  for my $stat (glob('/proc/[0-9]*/stat')) {
    my $t = slurp($stat);
    # pid (comm) state ppid pgrp ...: comm may hold blanks and brackets, so split after the last ')'.
    next unless $t =~ /^.*\)\s+(\S)\s+\d+\s+(\d+)\s/s;
    push @s, $1 if $2 == $pg;
  }
  return @s;
}

# A job's spool record in Home ('' while it has none), and the time of its first line with the
# record after it ((0, '') while there is none).
sub spool_record {
  my ($home, $id) = @_;
  my $f = "$home/state/$id.cp";
  return -e $f ? slurp($f) : '';
}

sub spool_written {
  return spool_record(@_) =~ /\AJOB\s+\S+\s+(\d+)\s+(<.*)\z/s ? ($1, $2) : (0, '');
}

# Whether the process group is stopped: at least one process is, and every other one is stopped,
# a zombie, or a parent that made its child with vfork (dash does for each command) and waits in
# the kernel (state D) for that child, which is stopped before it could start its program: such a
# parent cannot run until the child goes on. In list context also the group's processes as
# "pid(state)" for a diagnosis.
sub group_stopped {
  my ($pg) = @_;
  my (%state, %parent);
  for my $stat (glob('/proc/[0-9]*/stat')) {
    my $t = slurp($stat);
    next unless $t =~ /^(\d+) .*\)\s+(\S)\s+(\d+)\s+(\d+)\s/s;
    next unless $4 == $pg;
    $state{$1} = $2;
    $parent{$1} = $3;
  }
  my %stopped_child;
  $stopped_child{$parent{$_}} = 1 for grep { $state{$_} eq 'T' } keys %state;
  my $ok = (grep { $_ eq 'T' } values %state)
    && !grep { my $s = $state{$_}; $s ne 'T' && $s ne 'Z' && !($s eq 'D' && $stopped_child{$_}) } keys %state;
  return wantarray ? ($ok ? 1 : 0, join(' ', map { "$_($state{$_})" } sort { $a <=> $b } keys %state)) : ($ok ? 1 : 0);
}

1;
