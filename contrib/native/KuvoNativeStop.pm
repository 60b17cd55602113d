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
