# Shared code of the native resource-manager programs: the waiter that runs a job and records
# its run (job.start, job.wait). Part of the package KuvoNative, loaded beside KuvoNative.pm by
# the programs that need it. job.start runs its jobs with the compiled waiter beside it
# (kuvo-native-wait, src/native/KNatWaiter.cpp) when there is one, and with this one otherwise:
# the two do the same steps with the same files and messages, and change together.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

use KuvoNativeProc;
use KuvoNativeJob;

# Drops this process (run as root) to uid, gid and the groups for good: the groups and the
# group ids first, then the user ids, each set so that the saved id follows (an effective
# change first, then the real one). The result is checked in the kernel's account of the
# process (/proc/self/status): every id and the group list exactly as asked, else FALSE.
sub drop_ids {
  my ($uid, $gid, @groups) = @_;
  # The first number sets the effective group, the rest the group list (never left empty,
  # which would keep root's list).
  $) = join(' ', $gid, $gid, @groups);
  $( = $gid;
  $> = $uid;
  $< = $uid;
  open(my $fh, '<', '/proc/self/status') or return 0;
  my %f;
  while (my $line = <$fh>) { $f{$1} = $2 if $line =~ /^(Uid|Gid|Groups):\s*(.*?)\s*$/; }
  close $fh;
  my %want = map { $_ => 1 } ($gid, @groups);
  my %have = map { $_ => 1 } split(' ', $f{Groups} // '');
  return 0 unless ($f{Uid} // '') eq join("\t", ($uid) x 4) && ($f{Gid} // '') eq join("\t", ($gid) x 4);
  return 0 unless keys(%want) == keys(%have) && !grep { !$have{$_} } keys %want;
  return 1;
}

# The words of one job for its waiter: job directory, job id, node list, user, uid, gid, home,
# user shell, working directory, input, output, error, shell, script.
our $WaiterWords = 14;

# Checks one job's words and reads what its process needs: the job's environment (what it was
# submitted with, less what changes how programs load or shells start, with its user's own
# identity) and the user's groups. A job of the waiter's words, or a failure (dies in a batch).
sub waiter_job {
  my (@a) = @_;
  my ($dir, $id, $nodes, $user, $uid, $gid, $home, $ushell, $iwd, $in, $out, $err, $shell, $script) = @a;
  fail("bad ids") unless $uid =~ /^\d+$/ && $gid =~ /^\d+$/;
  fail("invalid job id") unless valid_id($id);
  fail("job directory '$dir' is not this job's") unless $dir =~ m{^/.*/\Q$id\E$}s && -d $dir && !-l $dir;
  # A server that is not root runs only its own user's jobs (job.start checked it): no change of
  # user then. Otherwise the job's process drops to the user's ids and groups before anything
  # of the job runs.
  fail("this server runs as uid $> and cannot run jobs of uid $uid") if $> != 0 && $> != $uid;
  my @groups = $> == 0 ? user_groups($user, $gid) : ();
  my %env;
  if (open(my $fh, '<', "$dir/env")) {
    local $/ = "\0";
    while (my $item = <$fh>) {
      chomp $item;
      next unless $item =~ /^([A-Za-z_][A-Za-z0-9_]*)=(.*)$/s;
      $env{$1} = $2;
    }
    close $fh;
  }
  delete $env{$_} for grep { /^(LD_|BASH_ENV$|ENV$|BASH_FUNC_|IFS$|CDPATH$|PS4$|SHELLOPTS$|PERL5|PYTHON)/ } keys %env;
  $env{PATH} //= '/usr/local/bin:/usr/bin:/bin';
  @env{qw(HOME USER LOGNAME SHELL)} = ($home, $user, $user, $ushell);
  $env{KUVO_JOBID} = $id;
  $env{KUVO_NODELIST} = $nodes;
  # The nodes the job got (the server's count, made before it had any, is the request's).
  { my %seen; $seen{$_} = 1 for grep { $_ ne '' } split /[,+\s]+/, $nodes; $env{KUVO_NODECOUNT} = scalar(keys %seen) if %seen; }
  # What scripts written for PBS-family systems read: the job's id and its submit directory.
  $env{PBS_JOBID} = $id;
  $env{PBS_O_WORKDIR} = $env{KUVO_SUBMITDIR} if !defined $env{PBS_O_WORKDIR} && defined $env{KUVO_SUBMITDIR};
  return { dir => $dir, id => $id, nodes => $nodes, uid => $uid, gid => $gid, groups => \@groups, iwd => $iwd, in => $in,
           out => $out, err => $err, shell => $shell, script => $script, env => \%env };
}

# Forks the process of job $j: it leads its own process group and is set up as the user, in
# this order: the drop of ids and groups (checked in the kernel's own account of the process),
# its directory, its input and output files (opened after the drop, so with the user's rights),
# then its shell with the script. A failure ends the process with status 127 and a note on the
# note pipe, which closes when the job's shell starts (close-on-exec) or the set-up gives up.
# Sets $j->{pid} and $j->{note} (the pipe's reading end); dies (in a batch) when it cannot.
sub fork_job {
  my ($j, $ready) = @_;
  pipe(my $r, my $w) or fail("cannot make a pipe: $!");
  my $child = fork();
  fail("cannot fork: $!") unless defined $child;
  if ($child == 0) {
    $KuvoNative::Batch = 0;
    close $r;
    close $ready;
    setpgrp(0, 0);
    umask 022;
    my $no = sub { print $w "$_[0]\n"; close $w; exit(127); };
    if ($> == 0) {
      drop_ids($j->{uid}, $j->{gid}, @{$j->{groups}}) or $no->("cannot drop to uid $j->{uid}, gid $j->{gid}: $!");
    }
    chdir($j->{iwd}) or $no->("cannot change to directory '$j->{iwd}': $!");
    open(STDIN, '<', $j->{in}) or $no->("cannot open input '$j->{in}': $!");
    open(STDOUT, '>>', $j->{out}) or $no->("cannot open output '$j->{out}': $!");
    if ($j->{err} eq $j->{out}) {
      open(STDERR, '>&', \*STDOUT) or $no->("cannot open error file '$j->{err}': $!");
    } else {
      open(STDERR, '>>', $j->{err}) or $no->("cannot open error file '$j->{err}': $!");
    }
    %ENV = %{$j->{env}};
    { exec { $j->{shell} } $j->{shell}, $j->{script}; }
    $no->("cannot run '$j->{shell}': $!");
  }
  close $w;
  $j->{pid} = $child;
  $j->{note} = $r;
}

# The waiter of one or more jobs (job.start forks it, or starts job.wait in a session of its
# own), $WaiterWords words per job: runs each job in its own process group as its user, records
# each job's process group and start time in the job's run file, closes $ready (job.start
# returns then), and as each job ends records its end time and exit status and tells the
# server. A job whose words do not hold or whose process cannot be made is left unstarted
# (no process group recorded); the others go on. Returns once every job started has ended.
sub run_waiter {
  my ($ready, @a) = @_;
  fail("usage: the waiter takes $WaiterWords words per job") unless @a && @a % $WaiterWords == 0;
  # The jobs get their three standard descriptors and nothing the server, or whatever started
  # it, was given: closed once here, before the first job's process is made.
  close_inherited(fileno($ready));
  my @jobs;
  {
    # A failure here is the job's own: fail dies, and only that job is left out.
    local $KuvoNative::Batch = 1;
    while (my @w = splice(@a, 0, $WaiterWords)) {
      my $j = eval { my $j = waiter_job(@w); fork_job($j, $ready); $j } or next;
      push @jobs, $j;
    }
  }
  # Every job's process is there before any is waited for: the set-ups run side by side.
  my %by_pid;
  for my $j (@jobs) {
    my $r = $j->{note};
    my $note = do { local $/; <$r> } // '';
    close $r;
    delete $j->{note};
    chomp $note;
    $note =~ s/[\n\r\0]/ /g;
    $j->{msg} = $note;
    $j->{run} = { PGID => $j->{pid}, WAITER => $$, STARTTIME => time() };
    # Added to the run file of the start's claim (its launcher, which waits for this, keeps
    # others from writing it): a run of a job makes one file, not one per change. A job without
    # a claim gets a new file, with the task list the claim would hold (the reports read it here).
    my $path = "$j->{dir}/run";
    my $ok = eval {
      local $KuvoNative::Batch = 1;
      my $ino = (lstat($path))[1];
      if (defined $ino) {
        append_record($path, $ino, $j->{run}) or fail("cannot add to '$path': $!");
      } else {
        write_record($path, { %{$j->{run}}, TASKLIST => $j->{nodes} });
        $ino = (lstat($path))[1];
      }
      # The file of this run: its end is added to it, and to no other.
      $j->{runino} = $ino // -1;
      1;
    };
    if (!$ok) {
      # Not recorded, so not started as far as anyone can tell: nothing of it may run on.
      kill('KILL', -$j->{pid});
      waitpid($j->{pid}, 0);
      next;
    }
    $by_pid{$j->{pid}} = $j;
  }
  close $ready;
  while (%by_pid) {
    my $pid = waitpid(-1, 0);
    last if $pid <= 0;
    my $j = delete $by_pid{$pid} or next;
    my $status = $?;
    my %end = (COMPLETETIME => time(), EXITCODE => ($status & 127) ? 128 + ($status & 127) : $status >> 8);
    $end{MESSAGE} = $j->{msg} if $j->{msg} ne '';
    # Added to the run file of this run: no file made or dropped per job end.
    eval { local $KuvoNative::Batch = 1; append_record("$j->{dir}/run", $j->{runino}, \%end); 1 };
    notify_end();
  }
}

# O_WRONLY | O_NONBLOCK: Linux's values on the usual machines (Fcntl is a large share of a
# start); elsewhere Fcntl gives them.
sub wronly_nonblock {
  return 1 | 04000 if $^O eq 'linux'
    && proc_word('/proc/sys/kernel/arch') =~ /^(?:x86_64|i[3-6]86|aarch64|arm|riscv|ppc|s390|loongarch)/;
  require Fcntl;
  return Fcntl::O_WRONLY() | Fcntl::O_NONBLOCK();
}

# Tells the server that the job ended, once its end is recorded: a byte into the FIFO the
# server names in KUVO_NATIVE_WAKE (in the start program's environment, which the server
# sets; never the job's), so the server looks at the workload at once instead of at its next
# poll. Only a FIFO of this program's user is written, and never with a wait: no server
# reading (the open fails), a full FIFO (a notice is pending then) or any other failure
# means only that the server finds the end at its next poll. TRUE when the byte went.
sub notify_end {
  my ($path) = ($ENV{KUVO_NATIVE_WAKE} // '') =~ m{\A(/[^\0\n]*)\z} or return 0;
  my @st = lstat($path) or return 0;
  return 0 unless -p _ && $st[4] == $>;
  local $SIG{PIPE} = 'IGNORE';
  sysopen(my $fh, $path, wronly_nonblock()) or return 0;
  my @fs = stat($fh);
  my $ok = @fs && -p _ && $fs[0] == $st[0] && $fs[1] == $st[1] && syswrite($fh, "\n", 1);
  close $fh;
  return $ok ? 1 : 0;
}

1;
