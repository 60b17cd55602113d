#!/usr/bin/perl
# The batch form of job.submit with the compiled helper beside it (kuvo-native-wait --submit,
# named by KUVO_TEST_NATIVE_BIN) and without it (the Perl batch): which one runs, and that both
# leave the same files (directory, record, environment, script copy: texts, modes, owners) and
# print the same lines and status for a table of job shapes. Run as root (as CI does) the jobs
# are the user "nobody"'s.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use NativeTools qw(setup);
use File::Copy qw(copy);
use POSIX ();

my $src = $ARGV[0] // die "usage: submit.t <contrib/native directory>\n";
my $bin = (grep { m{/kuvo-native-wait\z} } split(/:/, $ENV{KUVO_TEST_NATIVE_BIN} // ''))[0];
plan skip_all => 'no compiled helper named in KUVO_TEST_NATIVE_BIN' unless $bin && -x $bin;
my ($root, $tools, $state, $user, $uid, $gid, $host, $iwd) = setup($src, 'kuvo-native-submit-XXXXXX');
my $helper = "$tools/kuvo-native-wait";

sub slurp { my ($p) = @_; open(my $fh, '<', $p) or return undef; local $/; return <$fh>; }
sub put { my ($p, $t, $m) = @_; open(my $fh, '>', $p) or die "$p: $!"; print $fh $t; close $fh; chmod $m // 0644, $p; return $p; }

# The batch input of jobs: each a pair of lists (attribute words, environment entries).
sub input { return join('', map { my ($w, $e) = @$_; join('', map { "$_\0" } scalar(@$w), @$w, scalar(@$e), @$e) } @_); }

# Runs job.submit --batch with Input on its standard input: (status, output, error output).
sub batch {
  my ($input) = @_;
  put("$root/batch.in", $input, 0600);
  system("env -i PATH=/usr/bin:/bin $tools/job.submit --batch < $root/batch.in > $root/batch.out 2> $root/batch.err");
  return ($? >> 8, slurp("$root/batch.out") // '', slurp("$root/batch.err") // '');
}

# What the state directory holds: each entry but the change log, with its mode and owner, a
# file with its text (the record's submission time and the state directory's path made
# words). The state directory's own mode too.
sub tree {
  my @st = stat($state) or return 'no state directory';
  my $out = sprintf("state %o %d\n", $st[2] & 07777, $st[4]);
  for my $p (sort glob("$state/*"), sort glob("$state/*/*"), sort glob("$state/*/.*")) {
    next if $p =~ m{/\.\.?\z};
    my @s = lstat($p);
    (my $name = $p) =~ s{^\Q$state\E}{STATE};
    $out .= sprintf("%s %o %d %d\n", $name, $s[2] & 07777, $s[4], $s[5]);
    if (-f _) {
      my $t = slurp($p) // '';
      $t =~ s/^SUBMITTIME=\d+$/SUBMITTIME=T/m;
      $t =~ s/\Q$state\E/STATE/g;
      $out .= "  [$t]\n";
    }
  }
  return $out;
}

sub clear { system('rm', '-rf', grep { !m{/\.changes\z} } glob("$state/*")); }

# Puts the compiled helper in place as it is installed, then does Do to it.
sub helper {
  my ($do) = @_;
  unlink $helper, "$helper.real";
  copy($bin, $helper) or die "copy $bin: $!";
  chmod 0755, $helper;
  $do->() if $do;
}

# Which program a batch run is: a job whose script is a FIFO no one writes holds the run while
# its program is looked at, then the run is killed.
sub runs_as {
  my $fifo = "$root/stuck.fifo";
  unlink $fifo;
  POSIX::mkfifo($fifo, 0666) or die "mkfifo: $!";
  chmod 0666, $fifo;
  put("$root/stuck.in", input([ [ "UNAME=$user", "EXEC=$fifo", 'NAME=199' ], [] ]), 0600);
  my $kid = fork() // die "fork: $!";
  if ($kid == 0) {
    open(STDIN, '<', "$root/stuck.in") or POSIX::_exit(126);
    open(STDOUT, '>', '/dev/null') or POSIX::_exit(126);
    exec('env', '-i', 'PATH=/usr/bin:/bin', "$tools/job.submit", '--batch') or POSIX::_exit(127);
  }
  # The run has made the job's directory and waits in the open of the script.
  for (1 .. 2000) { last if -d "$state/199"; select(undef, undef, undef, 0.01); }
  my $exe = readlink("/proc/$kid/exe") // '';
  kill('KILL', $kid);
  waitpid($kid, 0);
  unlink $fifo;
  clear();
  return $exe;
}

# Which program runs the batch. Rows: what is done to the helper, the program that must run.
for my $row (
  [ 'installed',                  sub { },                      qr{/kuvo-native-wait\z} ],
  [ 'writable by its group',      sub { chmod 0775, $helper },  qr{/perl[\d.]*\z} ],
  [ 'writable by others',         sub { chmod 0757, $helper },  qr{/perl[\d.]*\z} ],
  [ 'not executable',             sub { chmod 0644, $helper },  qr{/perl[\d.]*\z} ],
  [ 'a link to the program',      sub { rename($helper, "$helper.real"); symlink("$helper.real", $helper) }, qr{/perl[\d.]*\z} ],
  [ 'not a program it can start', sub { unlink $helper; put($helper, "#!/bin/sh\nexit 3\n", 0755) }, qr{/perl[\d.]*\z} ],
  [ 'missing',                    sub { unlink $helper },       qr{/perl[\d.]*\z} ],
) {
  my ($what, $do, $want) = @$row;
  helper($do);
  like(runs_as(), $want, "batch with the helper $what: the run is the program named");
}
helper();

# The same batch through both: the lines, status and files alike. Rows: what, the jobs (attribute
# words and environment entries), and a change made before both runs and undone after them.
my $bs = put("$root/batch.sh", "#!/bin/sh\necho batch\n");
my $private = put("$root/private", "secret\n", 0600);
mkdir "$root/adir";
my @env = ('PATH=/usr/bin:/bin', 'HOME=/home/someone', 'LD_X=1', 'KUVO_NATIVE_STATE=/elsewhere', 'V=a b;$(x) "q"');
my @rows = (
  [ 'a job with its paths', [ [ [ "UNAME=$user", "EXEC=$bs", 'JNAME=one', "IWD=$iwd", "OUTPUT=$iwd/o.txt", "ERROR=$iwd/e.txt",
                                  'INPUT=/dev/null', 'NAME=301' ], [@env] ] ] ],
  [ 'quoted values', [ [ [ "UNAME=\"$user\"", "EXEC=\"$bs\"", 'JNAME="a b"', 'OUTPUT="/x y/o"', 'NAME="302"' ], [ 'A=1' ] ] ] ],
  [ 'a value with "=" and a key twice', [ [ [ "UNAME=$user", 'ARGS=a=b c', 'JNAME=first', 'JNAME=second', 'SUBMITTIME=5', 'NAME=303' ], [] ] ] ],
  [ 'no script, an empty one, a directory', [ [ [ "UNAME=$user", 'NAME=304' ], [] ], [ [ "UNAME=$user", 'EXEC=', 'NAME=305' ], [] ],
                                              [ [ "UNAME=$user", "EXEC=$root/adir", 'NAME=306' ], [] ] ] ],
  [ 'a task of an array', [ [ [ "UNAME=$user", "EXEC=$bs", 'NAME=kuvo.307[12]' ], [ 'B=2' ] ] ] ],
  [ 'refused words', [ [ [ "UNAME=$user", 'lower=x', 'NAME=310' ], [] ], [ [ "UNAME=$user", "JNAME=a\nb", 'NAME=311' ], [] ],
                       [ [ "UNAME=$user", "JNAME=a\rb", 'NAME=312' ], [] ], [ [ "UNAME=$user", '=x', 'NAME=313' ], [] ] ] ],
  [ 'names', [ [ [ "UNAME=$user" ], [] ], [ [ "UNAME=$user", 'NAME=' ], [] ], [ [ "UNAME=$user", 'NAME=a b' ], [] ],
               [ [ "UNAME=$user", 'NAME=../x' ], [] ], [ [ "UNAME=$user", "NAME=320\n" ], [] ], [ [ "UNAME=$user", 'NAME=321', 'NAME=322' ], [] ] ] ],
  [ 'users', [ [ [ 'UNAME=no-such-user-kuvo', 'NAME=330' ], [] ], [ [ 'NAME=331' ], [] ],
               ($> == 0 ? ([ [ 'UNAME=root', 'NAME=332' ], [] ]) : ()) ] ],
  [ 'scripts that cannot be read', [ [ [ "UNAME=$user", "EXEC=$root/no-such.sh", 'NAME=340' ], [] ],
                                     [ [ "UNAME=$user", "EXEC=$private", 'NAME=341' ], [] ] ] ],
  [ 'an id twice, one script for two jobs', [ [ [ "UNAME=$user", "EXEC=$bs", 'NAME=350' ], [] ], [ [ "UNAME=$user", "EXEC=$bs", 'NAME=350' ], [] ],
                                               [ [ "UNAME=$user", "EXEC=$bs", 'NAME=351' ], [] ] ] ],
  [ 'environment shapes', [ [ [ "UNAME=$user", 'NAME=360' ], [ 'NOEQ', '=x', 'C=x=y', 'D=', 'D=again', "E=a\nb", "F\n=1", '1X=3', 'G H=5', 'Z=last' ] ] ] ],
  [ 'a state directory others may write', [ [ [ "UNAME=$user", 'NAME=370' ], [] ] ], sub { chmod 0733, $state }, sub { chmod 0711, $state } ],
  [ 'a state directory of the wrong mode', [ [ [ "UNAME=$user", 'NAME=371' ], [] ] ], sub { chmod 0700, $state }, sub { } ],
  [ 'a state directory that is a file', [ [ [ "UNAME=$user", 'NAME=372' ], [] ] ],
    sub { rename($state, "$state.away"); put($state, '') }, sub { unlink $state; rename("$state.away", $state) } ],
  [ 'a missing state directory', [ [ [ "UNAME=$user", 'NAME=373' ], [] ] ], sub { rename($state, "$state.away") },
    sub { system('rm', '-rf', $state); rename("$state.away", $state) } ],
  [ 'root jobs allowed', [ [ [ 'UNAME=root', "EXEC=$bs", 'NAME=374' ], [] ] ],
    sub { put("$tools/native.conf", (slurp("$tools/native.conf") // '') . "KUVO_NATIVE_ALLOWROOT=1\n") }, sub { unlink "$tools/native.conf" } ],
);
mkdir $state unless -d $state;
chmod 0711, $state;
for my $row (@rows) {
  my ($what, $jobs, $before, $after) = @$row;
  my %got;
  for my $how ('compiled', 'perl') {
    helper($how eq 'perl' ? sub { unlink $helper } : undef);
    $before->() if $before;
    my @r = batch(input(@$jobs));
    $got{$how} = { status => $r[0], out => $r[1], err => $r[2], files => tree() };
    $after->() if $after;
    clear();
  }
  is_deeply($got{compiled}, $got{perl}, "batch, $what: the compiled helper does as the Perl batch");
  # The table means something: its jobs were made or refused with reasons.
  like($got{compiled}{out} . $got{compiled}{err}, qr/\S/, "batch, $what: the run reports its jobs");
}
helper();

# What the rows above rely on, as the files say it: modes and owners of a job's files, the
# script's text, the line.
{
  my ($rc, $out) = batch(input([ [ "UNAME=$user", "EXEC=$bs", 'NAME=380' ], [ 'A=1', 'A=2', 'B=x' ] ]));
  is($rc, 0, 'a job: the run succeeds');
  is($out, "380 submitted\n", 'a job: its line');
  my %mode = map { $_ => (stat("$state/380/$_"))[2] & 07777 } qw(record env script);
  is_deeply(\%mode, { record => 0600, env => 0600, script => 0500 }, 'a job: its files are private, the script its user\'s to run');
  is((stat("$state/380"))[2] & 07777, 0711, 'a job: its directory may be passed through, not listed');
  is((stat("$state/380/script"))[4], $uid, 'a job: the script copy is the user\'s');
  is(slurp("$state/380/script"), slurp($bs), 'a job: the script copy holds the script');
  is(slurp("$state/380/env"), "A=1\0B=x\0", 'a job: its environment, the first of a name kept');
  my $rec = slurp("$state/380/record") // '';
  like($rec, qr/\AEXEC=\/\S+\/380\/script\nNAME=380\nSUBMITTIME=\d+\nUNAME=\Q$user\E\n\z/, 'a job: its record');
  my ($exec) = $rec =~ /^EXEC=(.*)$/m;
  is(join(':', (stat($exec // ''))[0, 1]), join(':', (stat("$state/380/script"))[0, 1]), 'a job: the record names the script copy');
  is(join(' ', map { s{.*/}{}r } glob("$state/380/*")), 'env record script', 'a job: nothing else is left');
  clear();
}

done_testing();
