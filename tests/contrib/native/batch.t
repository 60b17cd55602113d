#!/usr/bin/perl
# The batch forms of job.submit and job.start with the compiled helper beside them
# (kuvo-native-wait --submit and --start, named by KUVO_TEST_NATIVE_BIN) and without it (Perl):
# which one runs, and that both leave the same files (directory, record, environment, script
# copy: texts, modes, owners; run files, the jobs' output) and print the same lines and status
# for tables of job shapes. Run as root (as CI does) the jobs are the user "nobody"'s.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use NativeTools qw(setup run);
use File::Copy qw(copy);
use POSIX ();

my $src = $ARGV[0] // die "usage: batch.t <contrib/native directory>\n";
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

# Starts: a batch through the compiled helper against each job started by a run of its own
# (the Perl program, with the same compiled waiter): the same line ("<id> started", or "<id>
# failed" with the single run's error text), the same run file (times and process ids made
# words) and the same output and error files. Rows: what, the job's attribute words past its
# user, name and script (undef: no job is submitted), the start's host list and user, the
# job's script.
{
  my $home = (getpwnam($user))[7];
  my $ro = "$root/ro";
  mkdir $ro;
  chmod 0755, $ro;
  put("$root/in.txt", "from the input\n");
  my $show = "#!/bin/sh\necho \"out \$(id -un) \$(pwd)\"\necho \"env \$KUVO_JOBID \$KUVO_NODELIST \$PBS_JOBID V=\$V LD_X=\${LD_X-unset} W=\${PBS_O_WORKDIR-unset}\"\necho err >&2\nexit 3\n";
  my @rows = (
    [ 'the default paths',          [ "IWD=$iwd", 'JNAME=t' ],                            $host, $user, $show ],
    [ 'a job name with a path',     [ "IWD=$iwd", 'JNAME=a/b' ],                          $host, $user, $show ],
    [ 'no job name',                [ "IWD=$iwd" ],                                       $host, $user, $show ],
    [ 'output and error named',     [ "IWD=$iwd", "OUTPUT=$iwd/o.named", "ERROR=$iwd/e.named" ], $host, $user, $show ],
    [ 'an output of "0"',           [ "IWD=$iwd", 'OUTPUT=0', 'JNAME=z' ],                $host, $user, $show ],
    [ 'both streams to the output', [ "IWD=$iwd", 'JOIN=oe', 'JNAME=j' ],                 $host, $user, $show ],
    [ 'both streams to the error',  [ "IWD=$iwd", 'JOIN=eo', 'JNAME=j' ],                 $host, $user, $show ],
    [ 'an input file',              [ "IWD=$iwd", "INPUT=$root/in.txt" ],                 $host, $user, "#!/bin/sh\ncat\n" ],
    [ 'another shell',              [ "IWD=$iwd", 'SHELL=/bin/bash' ],                    $host, $user, "echo \"\$BASH_VERSION\" | cut -c1\n" ],
    [ 'a submit directory',         [ "IWD=$iwd" ],                                       $host, $user, $show, [ 'V=v1', 'LD_X=1', "KUVO_SUBMITDIR=$iwd" ] ],
    [ 'a working directory of $HOME', [ 'IWD=$HOME' ],                                    $host, $user, $show ],
    [ 'a working directory below $HOME', [ 'IWD=$HOME/sub', "OUTPUT=$iwd/o.home" ],       $host, $user, $show ],
    [ 'no working directory',       [ "OUTPUT=$iwd/o.none", "ERROR=$iwd/e.none" ],        $host, $user, $show ],
    [ 'an input that cannot be read', [ "IWD=$iwd", "INPUT=$root/no-such-input" ],        $host, $user, $show ],
    [ 'an output it may not write', [ "IWD=$iwd", "OUTPUT=$ro/o" ],                       $host, $user, $show ],
    [ 'an error file it may not write', [ "IWD=$iwd", "ERROR=$ro/e" ],                    $host, $user, $show ],
    [ 'a shell that is not there',  [ "IWD=$iwd", 'SHELL=/no/such/shell' ],               $host, $user, $show ],
    [ 'hosts of other machines',    [ "IWD=$iwd" ],                                       "$host,elsewhere", $user, $show ],
    [ 'no host of this machine',    [ "IWD=$iwd" ],                                       'elsewhere', $user, $show ],
    [ 'hosts joined by "+"',        [ "IWD=$iwd" ],                                       "$host+$host", $user, $show ],
    [ 'another user',               [ "IWD=$iwd" ],                                       $host, 'root', $show ],
    [ 'no such job',                undef,                                                $host, $user, $show ],
  );
  my $n = 500;
  $_->[6] = $n++ for @rows;
  my $runfile = sub {
    my ($id) = @_;
    my $t = slurp("$state/$id/run") // return 'no run file';
    $t =~ s/^(STARTING|STARTTIME|COMPLETETIME|LAUNCHER|LAUNCHSTART|PGID|WAITER)=\d+$/$1=N/mg;
    return join("\n", sort split /\n/, $t);
  };
  my $outputs = sub { return join('', map { my $f = $_; "$f: [" . (slurp($f) // '') . "]\n" } sort(glob("$iwd/*"), glob("$ro/*"))); };
  my %got;
  for my $how ('compiled', 'perl') {
    unlink glob("$iwd/*");
    unlink glob("$ro/*");
    clear();
    for my $r (@rows) {
      my ($what, $words, $hosts, $to, $text, $env, $id) = @$r;
      next unless $words;
      my $s = put("$root/start.$id.sh", $text);
      my ($rc, undef, $err) = run({}, '/usr/bin/env', '-i', 'PATH=/usr/bin:/bin', @{$env // []}, "$tools/job.submit",
                                  "UNAME=$user", "NAME=$id", "EXEC=$s", @$words);
      die "cannot submit $id: $err" if $rc;
    }
    my @lines;
    if ($how eq 'compiled') {
      my ($rc, $out, $err) = run({}, 'setsid', '-w', "$tools/job.start", map { ($_->[6], $_->[2], $_->[3]) } @rows);
      is($rc, 0, 'start batch: the run succeeds');
      is($err, '', 'start batch: with nothing on its error output');
      @lines = split /\n/, $out;
    } else {
      for my $r (@rows) {
        my ($rc, $out, $err) = run({}, 'setsid', '-w', "$tools/job.start", $r->[6], $r->[2], $r->[3]);
        chomp $err;
        push @lines, $rc == 0 ? "$r->[6] started" : "$r->[6] failed " . ($err =~ s/^ERROR: //r);
      }
    }
    # Every job that started has ended.
    for my $r (@rows) {
      next unless ($lines[$r->[6] - 500] // "") =~ / started$/;
      for (1 .. 400) { last if (slurp("$state/$r->[6]/run") // '') =~ /^EXITCODE=/m; select(undef, undef, undef, 0.05); }
    }
    $got{$how} = { lines => \@lines, map { ($_->[6] => $runfile->($_->[6])) } @rows };
    $got{$how}{outputs} = $outputs->();
  }
  for my $r (@rows) {
    my $id = $r->[6];
    is($got{compiled}{lines}[$id - 500], $got{perl}{lines}[$id - 500], "start batch, $r->[0]: the line a run of its own gives");
    is($got{compiled}{$id}, $got{perl}{$id}, "start batch, $r->[0]: the run file a run of its own leaves");
  }
  is($got{compiled}{outputs}, $got{perl}{outputs}, 'start batch: the jobs\' output and error files as runs of their own leave them');
  # The rows mean something: started jobs ran as their user and wrote their output; others
  # failed with a reason.
  like($got{compiled}{outputs}, qr{\Q$iwd\E/t\.o500: \[out \Q$user\E \Q$iwd\E\nenv 500 \Q$host\E 500 }, 'start batch: a job ran as its user where it was asked to');
  like($got{compiled}{lines}[21], qr/^521 failed unknown job '521'$/, 'start batch: a job that is not there fails with its reason');
  like($got{compiled}{513}, qr/^EXITCODE=127\nLAUNCH/m, 'start batch: a set-up step that fails ends the job with 127');
  like($got{compiled}{513}, qr/^MESSAGE=cannot open input '\Q$root\E\/no-such-input': No such file or directory$/m, 'start batch: and says which step');
  clear();
}

done_testing();
