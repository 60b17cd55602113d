# Shared code of the native resource-manager programs: a job's user and the lock of a job
# (submit, start and stop). Part of the package KuvoNative, loaded beside KuvoNative.pm by the
# programs that need it.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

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

# The lock of a job's directory (exclusive, held until the handle goes): start, cancel and
# requeue take it, so a start cannot slip between a cancel's check and its mark.
sub lock_job {
  my ($id) = @_;
  my $dir = job_dir($id);
  open(my $lock, '<', $dir) or fail("unknown job '$id'");
  flock($lock, 2) or fail("cannot lock job '$id': $!");
  return $lock;
}

1;
