# Shared code of the native resource-manager programs: the names of the nodes this machine
# stands for (the cluster report, job starts). Part of the package KuvoNative, loaded beside
# KuvoNative.pm by the programs that need it.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

# The host name: the setting, else the kernel's node name.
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

# The names of the nodes this machine stands for: itself, or N virtual nodes sharing it. The
# bound is far above the server's default node table (5,120 slots), so any cluster the
# server can hold can be modelled; nodes past the server's table are refused there.
sub node_names {
  my $n = setting('KUVO_NATIVE_NODES', 1);
  fail("KUVO_NATIVE_NODES must be a number from 1 to 65536") unless $n =~ /^\d+$/ && $n >= 1 && $n <= 65536;
  my $host = host_name();
  return ($host) if $n == 1;
  return map { "$host-v$_" } 1 .. $n;
}

# The file of the node states an administrator set (node.modify), in the state directory
# under a name no job id takes.
sub node_state_file { return state_dir() . "/.nodestate"; }

# The node states an administrator set: { node name => "Drained" }; empty when none.
sub node_states {
  my %s;
  open(my $fh, '<', node_state_file()) or return \%s;
  while (my $line = <$fh>) {
    $s{$1} = $2 if $line =~ /^([^=\s]+)=(Drained)$/;
  }
  close $fh;
  return \%s;
}

1;
