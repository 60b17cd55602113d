# Shared code of the native resource-manager programs: settings, the state directory, job
# records and the waiter's run file. The server runs these programs as its own user (root on
# a cluster); a job runs only as its user, and nothing a user can write is read here.
package KuvoNative;

use strict;
use warnings;
no warnings 'taint'; # the programs run under -t only to shut out the caller's Perl options
use Fcntl qw(O_WRONLY O_CREAT O_EXCL O_NOFOLLOW :mode);
use Cwd ();

our @EXPORT_OK;

# The directory of these programs (where the shared code was found): settings and the
# default state directory are found from here.
our $Dir = (Cwd::abs_path(__FILE__) // die "cannot resolve the shared code's path\n") =~ s{/[^/]*$}{}r;

# POSIX is loaded where it is needed only: it is a large share of a program's start.
sub posix { require POSIX; return 1; }

# Every program starts from a known search path and keeps its files private.
$ENV{PATH} = '/usr/sbin:/usr/bin:/sbin:/bin';
umask 077;

sub fail {
  my ($msg) = @_;
  print STDERR "ERROR: $msg\n";
  exit 1;
}

# Settings come from the environment, else from "native.conf" beside the programs (KEY=value
# lines, read only when the file belongs to this program's user or root and no one else can
# write it: the server may run these programs with a bare environment).
my $conf;
sub conf_file {
  return $conf if defined $conf;
  $conf = {};
  my $path = "$Dir/native.conf";
  my @st = lstat($path) or return $conf;
  return $conf unless S_ISREG($st[2]) && ($st[4] == $> || $st[4] == 0) && !($st[2] & 022);
  $conf = read_record($path) // {};
  return $conf;
}

sub setting {
  my ($name, $default) = @_;
  my $v = $ENV{$name};
  $v = conf_file()->{$name} unless defined $v && $v ne '';
  return (defined $v && $v ne '') ? $v : $default;
}

# The first line of a small kernel file, or "".
sub proc_word {
  my ($path) = @_;
  open(my $fh, '<', $path) or return '';
  my $w = <$fh> // '';
  close $fh;
  chomp $w;
  return $w;
}

sub host_name {
  my $h = setting('KUVO_NATIVE_HOST', '');
  return $h if $h ne '';
  # The kernel's node name, as uname reports it; POSIX only where /proc does not say.
  $h = proc_word('/proc/sys/kernel/hostname');
  return $h if $h ne '';
  posix();
  $h = (POSIX::uname())[1];
  return $h;
}

# The names of the nodes this machine stands for: itself, or N virtual nodes sharing it.
sub node_names {
  my $n = setting('KUVO_NATIVE_NODES', 1);
  fail("KUVO_NATIVE_NODES must be a number from 1 to 4096") unless $n =~ /^\d+$/ && $n >= 1 && $n <= 4096;
  my $host = host_name();
  return ($host) if $n == 1;
  return map { "$host-v$_" } 1 .. $n;
}

# Ids name files, so they are plain words: no path separators, no dot files, no "..".
sub valid_id {
  my ($id) = @_;
  return defined $id && $id =~ /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/ && $id !~ /\.\./;
}

# The state directory: owned by this program's user, 0711 (users may reach their job's
# script by name, never list or write). A directory that is not ours is refused.
my $state_dir;
sub state_dir {
  # Checked once per run: the workload and cluster reports ask for every job they read.
  return $state_dir if defined $state_dir;
  my $dir = setting('KUVO_NATIVE_STATE', "$Dir/../spool/native");
  if (!-e $dir) {
    mkdir($dir, 0711) or fail("cannot create state directory '$dir': $!");
    chmod(0711, $dir);
  }
  $dir = Cwd::realpath($dir) // fail("cannot resolve state directory '$dir'");
  my @st = lstat($dir) or fail("cannot read state directory '$dir': $!");
  fail("state directory '$dir' is not a directory") unless S_ISDIR($st[2]);
  fail("state directory '$dir' is not owned by uid $>") unless $st[4] == $>;
  fail("state directory '$dir' is writable by others") if ($st[2] & 022);
  chmod(0711, $dir) if (($st[2] & 07777) != 0711);
  $state_dir = $dir;
  return $dir;
}

sub job_dir {
  my ($id) = @_;
  fail("invalid job id") unless valid_id($id);
  return state_dir() . "/$id";
}

# Writes a file atomically (temporary file in the same directory, then rename).
sub write_file {
  my ($path, $text, $mode) = @_;
  my $tmp = "$path.tmp.$$";
  unlink $tmp;
  sysopen(my $fh, $tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, $mode // 0600)
    or fail("cannot write '$tmp': $!");
  print $fh $text or fail("cannot write '$tmp': $!");
  close($fh) or fail("cannot write '$tmp': $!");
  rename($tmp, $path) or fail("cannot rename '$tmp': $!");
}

# Records are KEY=value lines; they are parsed, never evaluated.
sub read_record {
  my ($path) = @_;
  my %r;
  open(my $fh, '<', $path) or return undef;
  while (my $line = <$fh>) {
    chomp $line;
    next unless $line =~ /^([A-Z][A-Z0-9_]*)=(.*)$/;
    $r{$1} = $2;
  }
  close $fh;
  return \%r;
}

sub write_record {
  my ($path, $r) = @_;
  my $text = '';
  for my $k (sort keys %$r) {
    my $v = $r->{$k};
    fail("record value of $k holds a line break") if $v =~ /[\n\r\0]/;
    $text .= "$k=$v\n";
  }
  write_file($path, $text, 0600);
}

# The job's record and the waiter's run file (either may be missing).
sub load_job {
  my ($id) = @_;
  my $dir = job_dir($id);
  my $rec = read_record("$dir/record") or return undef;
  my $run = read_record("$dir/run") // {};
  return { id => $id, dir => $dir, rec => $rec, run => $run };
}

# The job's user: name, uid, gid, home, shell. A server that is not root runs only its own
# user's jobs.
sub job_user {
  my ($name) = @_;
  my @pw = getpwnam($name // '') or fail("unknown user '" . ($name // '') . "'");
  my ($uid, $gid, $home, $shell) = @pw[2, 3, 7, 8];
  fail("this server runs as uid $> and cannot run jobs of user '$name'")
    if $> != 0 && $uid != $>;
  return { name => $name, uid => $uid, gid => $gid, home => $home, shell => $shell };
}

# Supplementary groups of a user, for the drop of rights.
sub user_groups {
  my ($u) = @_;
  my %g = ($u->{gid} => 1);
  setgrent();
  while (my @gr = getgrent()) {
    $g{$gr[2]} = 1 if grep { $_ eq $u->{name} } split(/ /, $gr[3] // '');
  }
  endgrent();
  return sort { $a <=> $b } keys %g;
}

# Drops this process to the user's ids for good; fails unless the drop holds.
sub drop_to_user {
  my ($u) = @_;
  return if $> == $u->{uid} && $> != 0;
  posix();
  my @groups = user_groups($u);
  $) = join(' ', $u->{gid}, @groups);
  $( = $u->{gid};
  POSIX::setgid($u->{gid});
  POSIX::setuid($u->{uid}) or fail("cannot change to user '$u->{name}': $!");
  fail("cannot change to user '$u->{name}'") if $< != $u->{uid} || $> != $u->{uid};
  fail("rights of user '$u->{name}' could be regained") if $u->{uid} != 0 && POSIX::setuid(0);
}

# Sends a signal to the job's process group as the job's user (a child drops first, so the
# signal can reach nothing the user could not signal).
sub signal_job {
  my ($job, $sig) = @_;
  my $pgid = $job->{run}{PGID} // '';
  return 0 unless $pgid =~ /^\d+$/ && $pgid > 1;
  my $u = job_user($job->{rec}{UNAME});
  posix();
  my $pid = fork();
  fail("cannot fork: $!") unless defined $pid;
  if ($pid == 0) {
    drop_to_user($u);
    POSIX::_exit(kill($sig, -$pgid) ? 0 : 1);
  }
  waitpid($pid, 0);
  return $? == 0;
}

# Whether the launcher recorded in a run file (job.start, before the job's process group is
# known) still runs. A launcher is a process of the programs' own user, so a live process
# with that id that belongs to someone else is not it.
sub launcher_alive {
  my ($run) = @_;
  return 0 if defined $run->{PGID};
  my $pid = $run->{LAUNCHER} // '';
  return 0 unless $pid =~ /^\d+$/ && $pid > 1;
  my @st = stat("/proc/$pid") or return 0;
  return 0 unless $st[4] == $>;
  # A launcher that ended but was not yet waited for counts as gone; so does a new process
  # that reuses the id (another start time).
  my @f = proc_stat($pid) or return 0;
  return 0 if $f[0] eq 'Z';
  my $start = $run->{LAUNCHSTART} // '';
  return $start eq '' || $start eq $f[19];
}

# The fields of /proc/<pid>/stat after the program name (state first, start time at 19).
sub proc_stat {
  my ($pid) = @_;
  open(my $fh, '<', "/proc/$pid/stat") or return ();
  my $line = <$fh> // '';
  close $fh;
  return () unless $line =~ /\)\s+(.*)$/s;
  return split(' ', $1);
}

# The lock of a job's directory (exclusive, held until the handle goes): start, cancel and
# requeue take it, so a start cannot slip between a cancel's check and its mark.
sub lock_job {
  my ($id) = @_;
  my $dir = job_dir($id);
  open(my $lock, '<', $dir) or fail("unknown job '$id'");
  flock($lock, 2) or fail("cannot lock job '$id': $!");
  return $lock;
}

# Waits (at most KUVO_NATIVE_KILLGRACE + 10 seconds) while a launcher of the job runs, then
# returns the job as it stands: once a launcher ended, the job either runs (its process
# group is recorded) or never will.
sub settle_launch {
  my ($job) = @_;
  my $grace = setting('KUVO_NATIVE_KILLGRACE', 5);
  $grace = 5 unless $grace =~ /^\d+$/;
  for (1 .. ($grace + 10) * 20) {
    last unless launcher_alive($job->{run});
    select(undef, undef, undef, 0.05);
    $job->{run} = read_record("$job->{dir}/run") // {};
  }
  return $job;
}

sub group_alive {
  my ($job) = @_;
  my $pgid = $job->{run}{PGID} // '';
  return 0 unless $pgid =~ /^\d+$/ && $pgid > 1;
  return 1 if kill(0, -$pgid);
  # Errno is loaded only here (naming %! anywhere loads it at every start).
  my $err = $! + 0;
  require Errno;
  return $err == Errno::EPERM();
}

# TERM, then KILL after a grace time (KUVO_NATIVE_KILLGRACE seconds, default 5); returns once
# the group is gone or the KILL was sent.
sub stop_job {
  my ($job) = @_;
  return unless group_alive($job);
  signal_job($job, 'CONT');
  signal_job($job, 'TERM');
  my $grace = setting('KUVO_NATIVE_KILLGRACE', 5);
  $grace = 5 unless $grace =~ /^\d+$/;
  for (1 .. $grace * 10) {
    return unless group_alive($job);
    select(undef, undef, undef, 0.1);
  }
  signal_job($job, 'KILL');
  for (1 .. 20) {
    return unless group_alive($job);
    select(undef, undef, undef, 0.1);
  }
}

1;
