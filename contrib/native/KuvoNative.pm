# Shared code of the native resource-manager programs: settings, the state directory, job
# records and the waiter's run file. The server runs these programs as its own user (root on
# a cluster); a job runs only as its user, and nothing a user can write is read here.
#
# The state directory (<home>/spool/native, KUVO_NATIVE_STATE) holds per job "record" (the
# submission's words), "env", "script" and "run", each written by rename into place (the
# script and the environment, made before the record in the directory the submission has just
# made, in place), except that a run makes its "run" file once: the start's claim holds the task list, and the waiter
# adds the job's start and its end to that file (append_record, by inode), so a job costs the
# disk no file made and dropped between submission and end. The workload report keeps the
# lines of finished jobs and of jobs no start has touched in ".report" of that directory (added
# to as they change; what changes at every report is in ".report-head": KuvoNativeReport.pm),
# each with its job directory's inode and modification time (dir_sig), and reports a job whose
# directory is unchanged from there without reading its files; the cluster report passes over
# those jobs.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# No warnings.pm, strict.pm, Fcntl, Cwd or POSIX at load: each is a large share of a
# program's start (strict.pm alone about a tenth), and these programs run several times per
# job. Each file sets strict's hint bits itself (0x6e2: refs, subs and vars with their
# "explicitly set" marks; the native tests check that "use strict" sets exactly these). Lexical warnings are off (what
# "no warnings" sets, without loading the pragma): the programs run under -t, whose notes on
# every outside value would otherwise be printed; the values are checked here instead.
BEGIN { ${^WARNING_BITS} = '' }

# The directory of these programs (where the shared code was found): settings and the
# default state directory are found from here. The programs put it first in the search path,
# absolute and with the links of the program itself followed (program_dir).
our $Dir = __FILE__ =~ s{/[^/]*$}{}r;

# POSIX is loaded where it is needed only (signals sent as a job's user).
sub posix { require POSIX; return 1; }

# Code only some programs need lives beside this file (a program compiles what it loads, at
# every start): KuvoNativeRun.pm starts and waits for a job (job.wait, and job.start without
# the compiled waiter),
# KuvoNativeBatch.pm reads and reports a batch of submissions (job.submit --batch),
# KuvoNativeStop.pm signals and stops one (cancel, suspend, resume, requeue),
# KuvoNativeJob.pm finds a job's user and locks a job (submit, start and the stops),
# KuvoNativeProc.pm reads processes in /proc (workload report, start, waiter, stops),
# KuvoNativeNodes.pm names the nodes (cluster report, start) and KuvoNativeReport.pm reads the
# workload report's notes and the change log (the two reports). Each module loads the ones it
# uses itself.

# Every program starts from a known search path and keeps its files private.
$ENV{PATH} = '/usr/sbin:/usr/bin:/sbin:/bin';
umask 077;

# In a batch (job.start or job.submit with several jobs) a failure ends only the job at hand:
# fail dies, and the batch reports the message for that job (with 2, as "ERROR: <message>",
# the text a single job's run writes).
our $Batch = 0;

sub fail {
  my ($msg) = @_;
  die(($Batch == 2 ? "ERROR: " : '') . "$msg\n") if $Batch;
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
  return $conf unless -f _ && ($st[4] == $> || $st[4] == 0) && !($st[2] & 022);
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

# Ids name files, so they are plain words: no path separators, no dot files, no "..". A task
# of a job array is its array's id with the task's index in brackets ("kuvo.12[3]").
sub valid_id {
  my ($id) = @_;
  return defined $id && $id =~ /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}(?:\[\d{1,9}\])?$/ && $id !~ /\.\./;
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
  # The directory itself, through any links to it (what it is matters, not the name).
  my @st = stat($dir) or fail("cannot read state directory '$dir': $!");
  fail("state directory '$dir' is not a directory") unless -d _;
  fail("state directory '$dir' is not owned by uid $>") unless $st[4] == $>;
  fail("state directory '$dir' is writable by others") if ($st[2] & 022);
  chmod(0711, $dir) if (($st[2] & 07777) != 0711);
  # Taken as it is once checked (a setting from the environment carries the mark of outside input
  # under -t, and every job's path would carry it).
  ($state_dir) = $dir =~ /\A(.*)\z/s;
  return $dir;
}

# The change log held open by note_change, where and by which process it was opened.
my ($log_fh, $log_path, $log_dev, $log_ino, $log_pid);

# Forgets what a run read once (the settings file, the checked state directory, the change
# log held open): a report program kept running by the server (KuvoNativeServe.pm) reads them
# again for each report, as a run of its own would.
sub run_reset {
  $conf = undef;
  $state_dir = undef;
  $log_fh = undef;
}

# Closes every descriptor past the standard three that this process holds but the numbers
# Keep: those it was given when it was started (a server, and so each program it starts, may
# hold some it was given itself) go no further than this process. A descriptor this program
# has a handle of its own on stays open (only the extra handle goes); those it opened itself
# are closed with close-on-exec anyway.
sub close_inherited {
  my %keep = map { $_ => 1 } @_;
  opendir(my $d, '/proc/self/fd') or return;
  my $own = fileno($d);
  my @fds = grep { /^\d+\z/ && $_ > 2 && $_ != $own && !$keep{$_} } readdir($d);
  closedir($d);
  for my $n (@fds) {
    my $h;
    close($h) if open($h, '<&=', $n);
  }
}

sub job_dir {
  my ($id) = @_;
  fail("invalid job id") unless valid_id($id);
  return state_dir() . "/$id";
}

# O_WRONLY | O_CREAT | O_EXCL: the same values on Linux's usual machines (Fcntl is a large
# share of a start); elsewhere Fcntl gives them. Worked out once per run.
my $wronly_excl;
sub wronly_excl {
  return $wronly_excl if defined $wronly_excl;
  if ($^O eq 'linux'
      && proc_word('/proc/sys/kernel/arch') =~ /^(?:x86_64|i[3-6]86|aarch64|arm|riscv|ppc|s390|loongarch)/) {
    $wronly_excl = 1 | 0100 | 0200;
  } else {
    require Fcntl;
    $wronly_excl = Fcntl::O_WRONLY() | Fcntl::O_CREAT() | Fcntl::O_EXCL();
  }
  return $wronly_excl;
}

# O_WRONLY | O_APPEND (no O_CREAT): Linux's values on the usual machines, as above.
my $wronly_append;
sub wronly_append {
  return $wronly_append if defined $wronly_append;
  if ($^O eq 'linux' && defined wronly_excl() && $wronly_excl == (1 | 0100 | 0200)) {
    $wronly_append = 1 | 02000;
  } else {
    require Fcntl;
    $wronly_append = Fcntl::O_WRONLY() | Fcntl::O_APPEND();
  }
  return $wronly_append;
}

# Writes a file atomically: the text goes into a new file beside the path, made here with
# O_CREAT | O_EXCL (so no link is followed and nothing left by someone else is written), then
# is renamed into place. A new file, not a fresh directory holding it: the directory's making
# and removal cost more than the write itself. Fresh: the directory was made by this run, so
# nothing an earlier run left can be in the way.
sub write_file {
  my ($path, $text, $mode, $fresh) = @_;
  my $tmp = "$path.tmp.$$";
  # What a run that died with this process id left: a file, or a directory (older versions).
  if (!$fresh) {
    unlink($tmp);
    if (-d $tmp && !-l $tmp) { unlink("$tmp/f"); rmdir($tmp); }
  }
  $mode //= 0600;
  sysopen(my $fh, $tmp, wronly_excl(), new_mode($mode)) or fail("cannot write '$tmp': $!");
  my $ok = (print $fh $text) && (new_mode($mode) == $mode || chmod($mode, $fh)) && close($fh) && rename($tmp, $path);
  my $e = "$!";
  unlink($tmp) unless $ok;
  fail("cannot write '$path': $e") unless $ok;
}

# Writes a new file into a directory this run has just made (mkdir succeeded, owned by this
# user and writable by no one else, so nothing can be in the way): made with O_CREAT | O_EXCL
# in place, without the rename of write_file. Only for files no one reads before the
# directory's record is in place (the record itself goes through write_file).
sub write_new {
  my ($path, $text, $mode) = @_;
  $mode //= 0600;
  sysopen(my $fh, $path, wronly_excl(), new_mode($mode)) or fail("cannot write '$path': $!");
  my $ok = (syswrite($fh, $text) // -1) == length($text) && (new_mode($mode) == $mode || chmod($mode, $fh)) && close($fh);
  my $e = "$!";
  unlink($path) unless $ok;
  fail("cannot write '$path': $e") unless $ok;
}

# The mode a new file of these programs is made with for Mode: Mode itself when the mask set
# above (077) leaves it whole (the file is then made so, without a change of mode after its
# write: written through the descriptor that made it, a file of mode 0500 takes the text), else
# 0600 (Mode is set once the text is in).
sub new_mode { return $_[0] & 077 ? 0600 : $_[0]; }

# Records are KEY=value lines; they are parsed, never evaluated.
sub read_record {
  my ($path) = @_;
  open(my $fh, '<', $path) or return undef;
  return read_pairs($fh);
}

# The KEY=value lines of an open record, which it closes.
# Read whole and matched in one pass (a record is a few short lines, read several times per
# job): each line of the form, the last of a key standing. Read with sysread: a read of the
# whole file through the buffered layer asks for its size twice more.
sub read_pairs {
  my ($fh) = @_;
  my $text = '';
  1 while sysread($fh, $text, 65536, length($text));
  close $fh;
  my %r = $text =~ /^([A-Z][A-Z0-9_]*)=(.*)$/mg;
  return \%r;
}

# The KEY=value lines of record R.
sub record_text {
  my ($r) = @_;
  my $text = '';
  for my $k (sort keys %$r) {
    my $v = $r->{$k};
    fail("record value of $k holds a line break") if $v =~ /[\n\r\0]/;
    $text .= "$k=$v\n";
  }
  return $text;
}

sub write_record {
  my ($path, $r, $fresh) = @_;
  write_file($path, record_text($r), 0600, $fresh);
  note_change($path);
}

# Writes record R as the new file Path in place, in one write (made with O_CREAT | O_EXCL, so
# no link is followed and nothing already there is written): readers find it empty, which
# reads as no record, or whole. A file already at Path (an empty one a killed writer left, or
# an older record) is replaced as write_record does. Only for a record whose absence and
# emptiness mean the same to every reader (a start's claim): most often there is none yet,
# and the rename of write_record costs the disk as much again as the write.
sub write_new_record {
  my ($path, $r) = @_;
  my $text = record_text($r);
  if (sysopen(my $fh, $path, wronly_excl(), 0600)) {
    my $ok = (syswrite($fh, $text) // -1) == length($text) && close($fh);
    my $e = "$!";
    unless ($ok) {
      unlink($path);
      fail("cannot write '$path': $e");
    }
    note_change($path);
    return;
  }
  write_record($path, $r);
}

# The change log (".changes" of the state directory): every change of a job's record or run
# file (write_record, append_record) adds the job's id as a line once the change is in place,
# so that the workload report, unless KUVO_NATIVE_CHANGELOG=0, reads again only the jobs named
# there since its last run (and the jobs that run) instead of every job directory. Its first
# line ("#gen <word>") names the log's generation: the report empties the log now and then
# (changes_reset) and starts a new one. Written only while it is a plain file of this
# program's user that no one else may write, never through a link; writers hold a shared lock
# while they add a line, the report an exclusive one while it empties the log. A change whose
# line is lost (a program killed between the two, a full disk) is found by the report's next
# full scan (KUVO_NATIVE_RESCAN seconds at most). TRUE when the line went.
# The log stays open for the rest of the run once opened (a batch notes a change per job, and
# each open with its checks costs several calls into the kernel): each note checks again that
# the name is the very file held open, a plain file of this user that no one else may write,
# and reopens it when not; a process forked since opens its own (a lock is the open file's, so
# parent and child must not share one).
sub note_change {
  my ($path) = @_;
  my ($state, $id) = $path =~ m{\A(.*)/([^/]+)/[^/]+\z}s or return 0;
  return 0 unless valid_id($id);
  my $log = "$state/.changes";
  my @ls = lstat($log) or return 0;
  return 0 unless -f _ && $ls[4] == $> && !($ls[2] & 022);
  if (!$log_fh || $log_pid != $$ || $log_path ne $log || $log_dev != $ls[0] || $log_ino != $ls[1]) {
    undef $log_fh;
    # Without waiting: a pipe put in its place meanwhile would hold the writer (the check below
    # then finds it is not the file looked at).
    my $flags = wronly_append();
    $flags |= $flags == (1 | 02000) ? 04000 : Fcntl::O_NONBLOCK();
    sysopen(my $fh, $log, $flags) or return 0;
    my @st = stat($fh);
    return 0 unless @st && $st[0] == $ls[0] && $st[1] == $ls[1];
    ($log_fh, $log_path, $log_dev, $log_ino, $log_pid) = ($fh, $log, $ls[0], $ls[1], $$);
  }
  my $line = "$id\n";
  my $ok = flock($log_fh, 1) && (syswrite($log_fh, $line) // -1) == length($line);
  flock($log_fh, 8);
  return $ok ? 1 : 0;
}


# Adds the KEY=value lines of R to the record file Path in one write, without making a new file
# (a rewrite makes one and drops the old, which costs the disk more than the write itself).
# Only while Path is still the file Ino (its inode number, as written), never through a link:
# a record replaced or removed since (a requeue) is left alone, never made again. Readers see
# the lines whole or not at all (a few bytes in one write to a small file). The directory's
# time then moves as a rename in it would move it (the workload report's notes rely on that).
# TRUE when written.
sub append_record {
  my ($path, $ino, $r) = @_;
  my $text = '';
  for my $k (sort keys %$r) {
    my $v = $r->{$k};
    fail("record value of $k holds a line break") if $v =~ /[\n\r\0]/;
    $text .= "$k=$v\n";
  }
  # The name itself, not through a link; then the file opened is that one.
  my @ls = lstat($path);
  return 0 unless @ls && -f _ && $ls[1] == $ino;
  sysopen(my $fh, $path, wronly_append()) or return 0;
  my @st = stat($fh);
  my $ok = @st && -f _ && $st[0] == $ls[0] && $st[1] == $ino && (syswrite($fh, $text) // -1) == length($text);
  close($fh);
  my ($dir) = $path =~ m{\A(.*)/[^/]*\z}s;
  utime(undef, undef, $dir) if $ok && defined $dir;
  note_change($path) if $ok;
  return $ok ? 1 : 0;
}



# Whether a directory changed at Changed (its time as dir_sig has it) may be noted at Now
# (Time::HiRes::time, taken before its time was read): a change after the note must move its
# time. File systems of whole seconds (a time with no fraction) need two seconds' age, as a
# change within the same second as the note leaves the time as it was; with finer times a
# tenth of a second is enough (file times run behind the clock by at most a clock tick).
sub may_note {
  my ($changed, $now) = @_;
  return $changed < int($now) - 1 || ($changed != int($changed) && $changed < $now - 0.1);
}

# The job's record and the waiter's run file (either may be missing).
# Both only as plain files in a directory of the job's name, never through a link.
sub load_job {
  my ($id) = @_;
  my $dir = job_dir($id);
  return undef unless lstat($dir) && -d _;
  my $rec = read_plain("$dir/record") or return undef;
  my $run = read_plain("$dir/run") // {};
  return { id => $id, dir => $dir, rec => $rec, run => $run };
}

# A record (read_record) that is a plain file at Path itself, not a link or anything else.
sub read_plain {
  my ($path) = @_;
  my @ls = lstat($path) or return undef;
  return undef unless -f _;
  open(my $fh, '<', $path) or return undef;
  my @st = stat($fh);
  return undef unless @st && $st[0] == $ls[0] && $st[1] == $ls[1];
  return read_pairs($fh);
}

1;
