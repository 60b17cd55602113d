# Shared code of the native resource-manager programs: signals sent to a job as its user, the
# wait for a start under way and the stop of a job (cancel, suspend, resume, requeue). Part of
# the package KuvoNative, loaded beside KuvoNative.pm by the programs that need it.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

use KuvoNativeProc;
use KuvoNativeJob;

# Supplementary groups of a user, for the drop of rights.
sub stop_groups {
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
  my @groups = stop_groups($u);
  $) = join(' ', $u->{gid}, @groups);
  $( = $u->{gid};
  POSIX::setgid($u->{gid});
  POSIX::setuid($u->{uid}) or fail("cannot change to user '$u->{name}': $!");
  fail("cannot change to user '$u->{name}'") if $< != $u->{uid} || $> != $u->{uid};
  fail("rights of user '$u->{name}' could be regained") if $u->{uid} != 0 && POSIX::setuid(0);
}

# Sends signals, in the order given, to the job's process group as the job's user (a child
# drops first, so the signals can reach nothing the user could not signal). TRUE when each went.
sub signal_job {
  my ($job, @sigs) = @_;
  my $pgid = $job->{run}{PGID} // '';
  return 0 unless $pgid =~ /^\d+$/ && $pgid > 1;
  my $u = job_user($job->{rec}{UNAME});
  posix();
  my $pid = fork();
  fail("cannot fork: $!") unless defined $pid;
  if ($pid == 0) {
    drop_to_user($u);
    my $ok = 1;
    for my $sig (@sigs) { $ok = 0 unless kill($sig, -$pgid); }
    POSIX::_exit($ok ? 0 : 1);
  }
  waitpid($pid, 0);
  return $? == 0;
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
sub stop_job { stop_jobs($_[0]); }

# Stops several jobs together: each running group gets CONT and TERM first, then the grace
# time runs once for all of them, and those still there get KILL. Returns once every group
# is gone or was sent KILL (and had a moment to go). In a batch a job whose signals cannot be
# sent is passed over with the reason in its {err}.
sub stop_jobs {
  my $send = sub {
    my ($job, @sigs) = @_;
    return 1 if eval { signal_job($job, @sigs); 1 };
    $job->{err} = $@ =~ s/\n+\z//r;
    return 0;
  };
  my @left = grep { group_alive($_) } @_;
  return unless @left;
  @left = grep { $send->($_, 'CONT', 'TERM') } @left;
  my $grace = setting('KUVO_NATIVE_KILLGRACE', 5);
  $grace = 5 unless $grace =~ /^\d+$/;
  for (1 .. $grace * 10) {
    @left = grep { group_alive($_) } @left;
    return unless @left;
    select(undef, undef, undef, 0.1);
  }
  @left = grep { group_alive($_) } @left;
  $send->($_, 'KILL') for @left;
  for (1 .. 20) {
    @left = grep { group_alive($_) } @left;
    return unless @left;
    select(undef, undef, undef, 0.1);
  }
}

1;
