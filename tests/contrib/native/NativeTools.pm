# The native programs' test set-up, shared by the program tests: a temporary root with the
# programs copied into its tools directory, a state directory and a job working directory, and
# runners for a program with extra environment. Run as root the jobs run as "nobody";
# otherwise as the caller.
package NativeTools;
use strict;
use warnings;
use File::Temp qw(tempdir);
use File::Copy qw(copy);
use POSIX ();
use Exporter qw(import);
our @EXPORT_OK = qw(setup run tool);

my ($root, $tools);

# Makes the directories from a tempdir template and returns
# ($root, $tools, $state, $user, $uid, $gid, $host, $iwd).
sub setup {
  my ($src, $template) = @_;
  $root = tempdir($template, TMPDIR => 1, CLEANUP => 1);
  chmod 0755, $root;
  $tools = "$root/tools";
  mkdir $tools;
  mkdir "$root/spool";
  # The compiled programs the build makes for the tools directory (KUVO_TEST_NATIVE_BIN, a
  # list of their paths; the build's tests name them), beside the Perl programs.
  for my $f (glob("$src/*"), split(/:/, $ENV{KUVO_TEST_NATIVE_BIN} // '')) {
    my $to = "$tools/" . (split m{/}, $f)[-1];
    copy($f, $to) or die "copy $f: $!";
    chmod((-x $f) ? 0755 : 0644, $to);
  }
  my $user = $> == 0 ? 'nobody' : scalar getpwuid($>);
  my ($uid, $gid) = (getpwnam($user))[2, 3];
  my $host = (POSIX::uname())[1];
  my $iwd = "$root/iwd";
  mkdir $iwd;
  chown $uid, $gid, $iwd;
  return ($root, $tools, "$root/spool/native", $user, $uid, $gid, $host, $iwd);
}

# Runs a command with extra environment and returns (status, stdout, stderr).
sub run {
  my ($env, @cmd) = @_;
  local %ENV = (%ENV, %$env);
  my ($out, $err) = ("$root/out.$$", "$root/err.$$");
  system("@{[map { quotemeta } @cmd]} >$out 2>$err");
  my $rc = $? >> 8;
  local $/;
  open(my $o, '<', $out); my $so = <$o> // '';
  open(my $e, '<', $err); my $se = <$e> // '';
  return ($rc, $so, $se);
}

# Runs one of the programs.
sub tool { my ($env, $name, @args) = @_; return run($env, "$tools/$name", @args); }

1;
