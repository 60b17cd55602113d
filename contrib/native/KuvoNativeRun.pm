# Shared code of the native resource-manager programs: the waiter that runs a job and records
# its run (job.start, job.wait). Part of the package KuvoNative, loaded beside KuvoNative.pm by
# the programs that need it.
package KuvoNative;

use strict;
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

# Whether this process leads its own session: the server starts every program so, and a
# waiter forked from job.start then lives in that session, apart from the server's.
sub leads_session {
  my @f = proc_stat($$) or return 0;
  return ($f[3] // '') eq $$;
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
  # user then. Otherwise setpriv drops to the user's ids and groups before anything of the job runs.
  fail("this server runs as uid $> and cannot run jobs of uid $uid") if $> != 0 && $> != $uid;
  my $setpriv = $> == 0 ? tool('setpriv') : '';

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

  # The job's own set-up, after the drop: its directory, then its input and output files (a
  # failure goes to the note pipe and the run file keeps it), then its shell and script. The
  # values are words of the set-up shell, never part of its text.
  my $setup = 'cd -- "$1" || exit 127; command exec <"$2" >>"$3" 2>>"$4" || exit 127; exec "$5" "$6"';
  my @job = ('/bin/sh', '-c', $setup, 'job', $iwd, $in, $out, $err, $shell, $script);
  unshift @job, $setpriv, "--reuid=$uid", "--regid=$gid", '--init-groups', '--' if $setpriv ne '';

  my $runfile = "$dir/run";
  pipe(my $r, my $w) or fail("cannot make a pipe: $!");
  my $child = fork();
  fail("cannot fork: $!") unless defined $child;
  if ($child == 0) {
    # The job's process group; its set-up errors go to the note pipe, the only descriptor
    # above the standard three that reaches the set-up shell (which gives it up for the job's
    # error file).
    close $r;
    close $ready;
    setpgrp(0, 0);
    open(STDERR, '>&', $w);
    umask 022;
    %ENV = %env;
    { exec { $job[0] } @job; }
    print STDERR "cannot start job: $!\n";
    exit 127;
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
}

1;
