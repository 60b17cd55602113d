# Shared code of the native resource-manager programs: processes seen through /proc (a
# process's stat fields, whether a job's launcher still runs). Part of the package KuvoNative,
# loaded beside KuvoNative.pm by the programs that need it.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

# The fields of /proc/<pid>/stat after the program name (state first, start time at 19).
sub proc_stat {
  my ($pid) = @_;
  open(my $fh, '<', "/proc/$pid/stat") or return ();
  my $line = <$fh> // '';
  close $fh;
  return () unless $line =~ /\)\s+(.*)$/s;
  return split(' ', $1);
}

# Whether this process leads its own session: the server starts every program so, and a
# waiter forked from job.start then lives in that session, apart from the server's.
sub leads_session {
  my @f = proc_stat($$) or return 0;
  return ($f[3] // '') eq $$;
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

1;
