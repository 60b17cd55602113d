# Shared code of the native resource-manager programs: the waiter that runs a job and records
# its run (job.start, job.wait). Part of the package KuvoNative, loaded beside KuvoNative.pm by
# the programs that need it.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

use KuvoNativeProc;

# Whether this process leads its own session: the server starts every program so, and a
# waiter forked from job.start then lives in that session, apart from the server's.
sub leads_session {
  my @f = proc_stat($$) or return 0;
  return ($f[3] // '') eq $$;
}

# The user's groups as the system lists them: the given group and every group that names the
# user as a member (what an initgroups call gives). Kept for the run: a batch of starts of one
# user reads the group list once.
my %groups_of;
sub user_groups {
  my ($user, $gid) = @_;
  my $key = "$user:$gid";
  return @{$groups_of{$key}} if $groups_of{$key};
  my %g = ($gid => 1);
  setgrent();
  while (my @gr = getgrent()) {
    $g{$gr[2]} = 1 if grep { $_ eq $user } split(' ', $gr[3] // '');
  }
  endgrent();
  $groups_of{$key} = [ sort { $a <=> $b } keys %g ];
  return @{$groups_of{$key}};
}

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

# The waiter of a job (job.start forks it, or starts job.wait in a session of its own): runs
# the job in its own process group as its user, records the process group and start time in
# the job's run file, closes $ready (job.start returns then), waits for the job and records
# its end time and exit status. The words: job directory, job id, node list, user, uid, gid,
# home, user shell, working directory, input, output, error, shell, script.
sub run_waiter {
  my ($ready, @a) = @_;
  fail("usage: the waiter takes 14 words") unless @a == 14;
  my ($dir, $id, $nodes, $user, $uid, $gid, $home, $ushell, $iwd, $in, $out, $err, $shell, $script) = @a;
  fail("bad ids") unless $uid =~ /^\d+$/ && $gid =~ /^\d+$/;
  fail("invalid job id") unless valid_id($id);
  fail("job directory '$dir' is not this job's") unless $dir =~ m{^/.*/\Q$id\E$}s && -d $dir && !-l $dir;
  # A server that is not root runs only its own user's jobs (job.start checked it): no change of
  # user then. Otherwise the job's process drops to the user's ids and groups before anything
  # of the job runs.
  fail("this server runs as uid $> and cannot run jobs of uid $uid") if $> != 0 && $> != $uid;
  my @groups = $> == 0 ? user_groups($user, $gid) : ();

  # The job's environment: what it was submitted with, less what changes how programs load or
  # shells start, with its user's own identity.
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

  my $runfile = "$dir/run";
  # The note pipe: the job's set-up failures are written to it; it closes when the job's shell
  # starts (close-on-exec) or the set-up gives up.
  pipe(my $r, my $w) or fail("cannot make a pipe: $!");
  my $child = fork();
  fail("cannot fork: $!") unless defined $child;
  if ($child == 0) {
    # The job's process group. Its set-up as the user, in this order: the drop of ids and
    # groups (checked in the kernel's own account of the process), its directory, its input
    # and output files (opened after the drop, so with the user's rights), then its shell with
    # the script. A failure ends the process with status 127 and a note.
    $KuvoNative::Batch = 0;
    close $r;
    close $ready;
    setpgrp(0, 0);
    umask 022;
    my $no = sub { print $w "$_[0]\n"; close $w; exit(127); };
    if ($> == 0) {
      drop_ids($uid, $gid, @groups) or $no->("cannot drop to uid $uid, gid $gid: $!");
    }
    chdir($iwd) or $no->("cannot change to directory '$iwd': $!");
    open(STDIN, '<', $in) or $no->("cannot open input '$in': $!");
    open(STDOUT, '>>', $out) or $no->("cannot open output '$out': $!");
    open(STDERR, '>>', $err) or $no->("cannot open error file '$err': $!");
    %ENV = %env;
    { exec { $shell } $shell, $script; }
    $no->("cannot run '$shell': $!");
  }
  close $w;
  my $note = do { local $/; <$r> } // '';
  close $r;
  my %run = (PGID => $child, WAITER => $$, STARTTIME => time());
  write_record($runfile, \%run);
  close $ready;
  waitpid($child, 0);
  my $status = $?;
  $run{COMPLETETIME} = time();
  $run{EXITCODE} = ($status & 127) ? 128 + ($status & 127) : $status >> 8;
  chomp $note;
  $note =~ s/[\n\r\0]/ /g;
  $run{MESSAGE} = $note if $note ne '';
  write_record($runfile, \%run);
  notify_end();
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
