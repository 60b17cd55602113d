# Shared code of the native resource-manager programs: a job's user, its groups, files read
# with its rights and the lock of a job (submit, start and stop). Part of the package KuvoNative, loaded beside KuvoNative.pm by the
# programs that need it.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

# The job's user: name, uid, gid, home, shell. A server that is not root runs only its own
# user's jobs. Looked up once per user and run: a batch's jobs mostly share their users, and
# each lookup reads the password files.
my %users;
sub job_user {
  my ($name) = @_;
  return { %{$users{$name}} } if defined $name && $users{$name};
  my @pw = getpwnam($name // '') or fail("unknown user '" . ($name // '') . "'");
  my ($uid, $gid, $home, $shell) = @pw[2, 3, 7, 8];
  fail("this server runs as uid $> and cannot run jobs of user '$name'")
    if $> != 0 && $uid != $>;
  $users{$name} = { name => $name, uid => $uid, gid => $gid, home => $home, shell => $shell };
  return { %{$users{$name}} };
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

# Files open_as_user opened ahead, by user id and path: a list of handles, each for one read.
my %opened;

# The text of the file Path, opened with the rights of the job's user U (a job_user record):
# run as root, this process takes the user's ids and groups as its effective ones for the open
# and gives them back at once, so that no one is given a file she could not read herself. The
# text, or undef with the reason in $!.
sub read_as_user {
  my ($u, $path) = @_;
  my $fh;
  if (my $pre = shift(@{$opened{"$u->{uid}\0$path"} // []})) {
    # Opened with the user's rights by open_as_user, for this job alone.
    $fh = $pre;
  } elsif ($> == 0 && $u->{uid} != 0) {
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

# Opens the plain files Paths with the rights of the job's user U, as read_as_user does, all of
# them within one change of ids (a batch's jobs each read their script as their user, and each
# change of ids costs several calls into the kernel): each path opened is kept for one later
# read_as_user of it. Opened without waiting (a pipe or device named as a script would hold
# every job of the batch) and kept only when it is a plain file; any other path, or one that
# cannot be opened, is left to read_as_user itself, which gives its failure then.
sub open_as_user {
  my ($u, @paths) = @_;
  return unless $> == 0 && $u->{uid} != 0 && @paths;
  # O_RDONLY | O_NONBLOCK: Linux's values on the usual machines, as in KuvoNative.pm.
  return unless $^O eq 'linux' && defined wronly_excl() && wronly_excl() == (1 | 0100 | 0200);
  my @groups = user_groups($u->{name}, $u->{gid});
  {
    local $) = join(' ', $u->{gid}, $u->{gid}, @groups);
    local $> = $u->{uid};
    if ($> == $u->{uid}) {
      for my $path (@paths) {
        sysopen(my $fh, $path, 04000) or next;
        my @st = stat($fh);
        next unless @st && -f _;
        push @{$opened{"$u->{uid}\0$path"}}, $fh;
      }
    }
  }
  fail("cannot take back this program's own ids") if $> != 0;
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
