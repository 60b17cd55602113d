# Shared code of the native resource-manager programs: a job's user, its groups, files read
# with its rights and the lock of a job (submit, start and stop). Part of the package KuvoNative, loaded beside KuvoNative.pm by the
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

# The text of the file Path, opened with the rights of the job's user U (a job_user record):
# run as root, this process takes the user's ids and groups as its effective ones for the open
# and gives them back at once, so that no one is given a file she could not read herself. The
# text, or undef with the reason in $!.
sub read_as_user {
  my ($u, $path) = @_;
  my $fh;
  if ($> == 0 && $u->{uid} != 0) {
    my @groups = user_groups($u->{name}, $u->{gid});
    my ($ok, $err);
    {
      # Given back in the reverse order: the user id first (root again), then the groups.
      local $) = join(' ', $u->{gid}, $u->{gid}, @groups);
      local $> = $u->{uid};
      $ok = $> == $u->{uid} && open($fh, '<', $path);
      $err = $!;
    }
    fail("cannot take back this program's own ids") if $> != 0;
    $! = $err;
    return undef unless $ok && $fh;
  } else {
    open($fh, '<', $path) or return undef;
  }
  local $/;
  my $text = <$fh> // '';
  close $fh;
  return $text;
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
