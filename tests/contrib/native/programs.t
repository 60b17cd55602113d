#!/usr/bin/perl
# The native resource-manager programs on temporary tools and state directories: submission,
# start as the job's user, the workload and cluster reports, cancel, suspend, resume, requeue.
# Run as root (as CI does) the jobs run as the user "nobody"; otherwise as the caller.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use NativeTools qw(setup run tool);
use POSIX ();

my $src = $ARGV[0] // die "usage: programs.t <contrib/native directory>\n";
my ($root, $tools, $state, $user, $uid, $gid, $host, $iwd) = setup($src, 'kuvo-native-XXXXXX');
$ENV{KUVO_NATIVE_KILLGRACE} = 2;
# These cases change job directories by hand as well as through the programs, and expect the
# next report to see it: the reports scan every directory (changelog.t covers the log).
$ENV{KUVO_NATIVE_CHANGELOG} = 0;

# The shared modules all define functions in one package: a name defined in two files would be
# replaced by the one loaded later for every program that loads both.
{
  my %where;
  for my $f (sort glob("$src/*.pm")) {
    my $text = do { local $/; open(my $fh, '<', $f) or die "$f: $!\n"; <$fh> };
    my ($pkg) = $text =~ /^package (\w+);/m;
    push @{$where{"$pkg\::$_"}}, (split m{/}, $f)[-1] for $text =~ /^sub (\w+)/mg;
  }
  my @twice = map { "$_ (@{$where{$_}})" } grep { @{$where{$_}} > 1 } sort keys %where;
  is("@twice", '', 'no function of the shared code is defined in two files');
  cmp_ok(scalar(keys %where), '>', 20, 'the shared functions were found');
}

sub script {
  my ($name, $text) = @_;
  my $path = "$root/$name";
  open(my $fh, '>', $path) or die;
  print $fh $text;
  close $fh;
  chmod 0644, $path;
  return $path;
}

sub submit {
  my ($id, $text, %extra) = @_;
  my $s = script("$id.sh", $text);
  return tool({}, 'job.submit', "UNAME=$user", "NAME=$id", "IWD=$iwd", "EXEC=$s", "JNAME=t$id",
              map { "$_=$extra{$_}" } sort keys %extra);
}

sub workload {
  my %jobs;
  my (undef, $out) = tool({}, 'workload.query');
  for (split /\n/, $out) {
    my ($id, @kv) = split / /;
    $jobs{$id} = { map { split /=/, $_, 2 } @kv };
  }
  return \%jobs;
}

sub wait_state {
  my ($id, $want) = @_;
  for (1 .. 100) {
    my $s = workload()->{$id}{STATE} // '';
    return $s if $s eq $want;
    select(undef, undef, undef, 0.05);
  }
  return workload()->{$id}{STATE} // '';
}

sub slurp { my ($p) = @_; open(my $fh, '<', $p) or return undef; local $/; return <$fh>; }
sub pgid_of { my ($id) = @_; my $r = slurp("$state/$id/run") // ''; return ($r =~ /^PGID=(\d+)$/m)[0]; }
sub proc_state { my ($pid) = @_; my $s = slurp("/proc/$pid/stat") // return ''; return ($s =~ /\) (\S)/)[0]; }

# The programs set strict's hint bits themselves instead of loading strict.pm: the bits are
# those "use strict" sets on this interpreter, every file sets them, and they refuse what
# strict refuses.
{
  my $bits = `$^X -e 'BEGIN { \$main::h = \$^H } use strict; BEGIN { printf "%#x", \$^H & ~\$main::h }'`;
  is($bits, '0x6e2', 'strict: "use strict" sets the bits the programs set');
  for my $f (sort glob("$src/*")) {
    my $text = do { local $/; open(my $fh, '<', $f) or die; <$fh> };
    next unless $text =~ /^#!.*perl|^package /m;
    like($text, qr/^BEGIN \{ \$\^H \|= 0x6e2 \}/m, "strict: " . (split m{/}, $f)[-1] . ' sets the bits');
    unlike($text, qr/^use strict;/m, "strict: " . (split m{/}, $f)[-1] . ' does not load strict.pm');
  }
  for my $row ([ 'vars', '$x = 1;' ], [ 'refs', 'my $n = "x"; my @y = @$n;' ], [ 'subs', 'my $y = bareword;' ]) {
    my ($rc, undef, $err) = run({}, $^X, '-e', "BEGIN { \$^H |= 0x6e2 } $row->[1]");
    like($err, qr/strict $row->[0]|Global symbol/, "strict: the refusal of strict $row->[0]");
    isnt($rc, 0, "strict: the bits refuse what strict $row->[0] refuses");
  }
}

# The shared code is split into modules a program loads only when it uses them: every shared
# function a program calls, directly or through a module it loads, is defined in a file it
# loads (a branch the runs below do not take would otherwise die on an undefined function).
{
  my (%text, %defs, @programs);
  for my $f (sort glob("$src/*")) {
    my $text = do { local $/; open(my $fh, '<', $f) or die; <$fh> };
    next unless $text =~ /^#!.*perl|^package /m;
    my $name = (split m{/}, $f)[-1];
    push @programs, $name if $text =~ /\A#!/;
    $text =~ s/^\s*#.*$//mg;
    $text{$name} = $text;
    $defs{$name} = { map { $_ => 1 } $text =~ /^sub (\w+)/mg } if $text =~ /^package KuvoNative;/m;
  }
  my %shared = map { %$_ } values %defs;
  my $loads;
  $loads = sub {
    my ($name, $seen) = @_;
    return if $seen->{$name}++;
    $loads->("$_.pm", $seen) for $text{$name} =~ /^\s*(?:use|require) (KuvoNative\w*);/mg;
  };
  my $checked = 0;
  # The programs (modules count through the programs that load them, beside KuvoNative.pm).
  for my $name (@programs) {
    my %seen;
    $loads->($name, \%seen);
    my %have = map { %{ $defs{$_} // {} } } keys %seen;
    my %calls;
    for my $file (keys %seen) {
      my $t = $text{$file} // next;
      $calls{$_} = $file for $t =~ /\bKuvoNative::(\w+)\(/g;
      if ($t =~ /^package KuvoNative;/m) {
        $calls{$_} = $file for grep { $shared{$_} } $t =~ /(?<![\w:\$&])(\w+)\(/g;
      }
    }
    for my $fn (sort keys %calls) {
      ok($have{$fn}, "loads: $name has $fn (called in $calls{$fn})");
      $checked++;
    }
  }
  # The table is not empty: the programs call the shared code.
  cmp_ok($checked, '>', 20, 'loads: the shared calls of the programs were found');
}

# Submission: refusals as a table, then a job that is kept.
for my $row (
  [ 'no name',        [ "UNAME=$user" ],                         qr/no job name/ ],
  [ 'path in id',     [ "UNAME=$user", 'NAME=../x' ],            qr/invalid job id/ ],
  [ 'slash in id',    [ "UNAME=$user", 'NAME=a/b' ],             qr/invalid job id/ ],
  [ 'unknown user',   [ 'UNAME=no-such-user-kuvo', 'NAME=9' ],   qr/unknown user/ ],
  [ 'bad word',       [ "UNAME=$user", 'NAME=9', 'lower=x' ],    qr/bad attribute/ ],
  ($> == 0 ? ([ 'root job', [ 'UNAME=root', 'NAME=9' ], qr/as root/ ]) : ()),
) {
  my ($what, $args, $msg) = @$row;
  my ($rc, $out, $err) = tool({}, 'job.submit', @$args);
  is($rc, 1, "submit refused: $what");
  like($err, $msg, "submit message: $what");
  ok(!-e "$state/9", "nothing kept: $what");
}

{
  # An interpreter option in the job's environment does not reach the submit program.
  local $ENV{PERL5OPT} = '-Mno::such::module';
  local $ENV{LD_PRELOAD} = '/no/such/lib.so';
  local $ENV{BASH_ENV} = '/no/such/file';
  local $ENV{KUVO_TEST_VALUE} = 'a b;$(x)';
  my ($rc, $out) = submit('101', "echo hello\nid -un\necho \"\$KUVO_TEST_VALUE\"\necho \"HOME=\$HOME\"\nenv | grep -c '^LD_PRELOAD=' || true\n");
  is($rc, 0, 'submit succeeds');
  is($out, "101\n", 'submit prints the job id');
}
{
  # The job's environment is the submit program's own: a setting in it does not move the
  # state directory (the job lands in the configured one, nothing is made elsewhere).
  local $ENV{KUVO_NATIVE_STATE} = "$root/elsewhere";
  my ($rc, $out) = submit('190', "true\n");
  is($rc, 0, 'submit with a setting in the job environment succeeds');
  ok(-e "$state/190/record", 'the job is kept in the configured state directory');
  ok(!-e "$root/elsewhere", 'nothing is made where the job environment pointed');
  like(slurp("$state/190/env") // '', qr/(?:^|\0)KUVO_NATIVE_STATE=\Q$root\E\/elsewhere\0/,
       'the job keeps the value in its environment');
}
my @st = stat("$state/101/script");
is($st[2] & 07777, 0500, 'script copy is 0500');
is($st[4], $uid, 'script copy belongs to the user');
is((stat($state))[2] & 07777, 0711, 'state directory is 0711');
is((stat("$state/101/record"))[2] & 07777, 0600, 'record is private');
is((stat("$state/101/env"))[2] & 07777, 0600, 'environment is private');
is((stat("$state/101"))[2] & 07777, 0711, 'job directory is 0711: its user reaches the script, lists nothing');
my ($rc) = submit('101', "true\n");
is($rc, 1, 'a second submission of one id is refused');
is(workload()->{101}{STATE}, 'Idle', 'a submitted job is Idle');

# Submission in a batch: the same jobs submitted one per run and all in one run leave the same
# files (record but its time, environment, script copy with its mode and owner) and say the
# same: "<id> submitted" for the id printed, "<id> failed <text>" for the error text of a
# single run. Rows: name, attribute words (NAME last unless a row is about it), environment.
{
  my $bs = script('batch.sh', "#!/bin/sh\necho batch\n");
  # A file only this program's own user may read: the job's user names it as her script.
  my $private = script('private', "secret\n");
  chmod 0600, $private;
  my @env = ('PATH=/usr/bin:/bin', 'HOME=/home/someone', 'LD_X=1', 'KUVO_NATIVE_STATE=/elsewhere', 'V=a b;$(x) "q"');
  my @rows = (
    [ 'a job',             [ "UNAME=$user", "EXEC=$bs", 'JNAME=one', 'NAME=201' ], [@env] ],
    [ 'unknown user',      [ 'UNAME=no-such-user-kuvo', 'NAME=202' ],                [@env] ],
    [ 'bad word',          [ "UNAME=$user", 'lower=x', 'NAME=203' ],                 [@env] ],
    [ 'quoted name',       [ "UNAME=$user", "EXEC=$bs", 'NAME="204"' ],              [ 'A=1' ] ],
    [ 'unreadable script', [ "UNAME=$user", "EXEC=$root/no-such.sh", 'NAME=205' ],   [@env] ],
    [ "not the user's to read", [ "UNAME=$user", "EXEC=$private", 'NAME=20A' ],      [@env] ],
    [ 'id in use',         [ "UNAME=$user", 'NAME=101' ],                            [@env] ],
    [ 'invalid id',        [ "UNAME=$user", 'NAME=a/b' ],                            [@env] ],
    [ 'no environment',    [ "UNAME=$user", "EXEC=$bs", 'NAME=206' ],                [] ],
    [ 'another job',       [ "UNAME=$user", "EXEC=$bs", 'JNAME=two', 'NAME=207' ],   [ 'B=2', 'C=' ] ],
  );
  my $files = sub {
    my ($id) = @_;
    my %f;
    for my $n (qw(record env script)) {
      my $t = slurp("$state/$id/$n");
      $t =~ s/^SUBMITTIME=\d+$/SUBMITTIME=/m if defined $t && $n eq 'record';
      my @st = stat("$state/$id/$n");
      $f{$n} = defined $t ? sprintf('%s %o %d', $t, $st[2] & 07777, $st[4]) : undef;
    }
    return \%f;
  };
  my (@want, @wantfiles);
  for my $r (@rows) {
    my ($rc, $out, $err) = run({}, '/usr/bin/env', '-i', @{$r->[2]}, "$tools/job.submit", @{$r->[1]});
    my $id = ($r->[1][-1] =~ /^NAME="?([^"]*)"?$/)[0];
    chomp(my $e = $err);
    push @want, $rc == 0 ? "$id submitted" : "$id failed $e";
    push @wantfiles, $files->($id);
    system('rm', '-rf', "$state/$id") if $id =~ /^20[\dA]$/;
  }
  my $in = join('', map { my ($w, $e) = @{$_}[1, 2]; join('', map { "$_\0" } scalar(@$w), @$w, scalar(@$e), @$e) } @rows);
  open(my $fh, '>', "$root/batch.in") or die;
  print $fh $in;
  close $fh;
  system("env -i PATH=/usr/bin:/bin $tools/job.submit --batch < $root/batch.in > $root/batch.out 2> $root/batch.err");
  is($? >> 8, 0, 'submit batch: the run succeeds');
  is(slurp("$root/batch.err"), '', 'submit batch: nothing on its error output');
  my @lines = split /\n/, slurp("$root/batch.out");
  is_deeply(\@lines, \@want, 'submit batch: a line per job, as its single run said');
  # Run as root, the programs read a script with its user's rights: hers to name, not to read.
  if ($> == 0) {
    like((grep { /^20A / } @lines)[0] // '', qr/^20A failed ERROR: cannot read script '\Q$private\E' as user '\Q$user\E': Permission denied$/,
         "submit: a script its user cannot read is refused, naming the file and the user");
    ok(!-e "$state/20A/script", 'submit: and nothing of it is copied');
  }
  for my $i (0 .. $#rows) {
    my $id = ($rows[$i][1][-1] =~ /^NAME="?([^"]*)"?$/)[0];
    is_deeply($files->($id), $wantfiles[$i], "submit batch: the files of '$rows[$i][0]' as a single run left them");
  }
  like(slurp("$state/201/env"), qr/(?:^|\0)KUVO_NATIVE_STATE=\/elsewhere\0/, 'submit batch: the job keeps its own settings in its environment');
  ok(!-e '/elsewhere', 'submit batch: and they move nothing');

  # The first of two entries of one name is the job's, as in a program's own environment.
  open($fh, '>', "$root/batch.in") or die;
  print $fh join('', map { "$_\0" } 2, "UNAME=$user", 'NAME=208', 3, 'D=first', 'D=second', 'E=x=y');
  close $fh;
  system("env -i PATH=/usr/bin:/bin $tools/job.submit --batch < $root/batch.in > $root/batch.out 2>&1");
  is(slurp("$root/batch.out"), "208 submitted\n", 'submit batch: duplicate names: submitted');
  is(slurp("$state/208/env"), "D=first\0E=x=y\0", 'submit batch: the first entry of a name is kept');

  # Each entry is a name, the first "=" and the value: entries of other shapes are left out.
  # Rows: what the entries are, the entries, the job's environment file.
  my @shapes = (
    [ 'no "="',                    [ 'NOEQ', 'A=1' ],              "A=1\0" ],
    [ 'an empty name',             [ '=x', '==y', 'B=2' ],         "B=2\0" ],
    [ '"=" and a line break in the value', [ "C=x=y\nz", 'C2==' ], "C=x=y\nz\0C2==\0" ],
    [ 'an empty value',            [ 'D=' ],                       "D=\0" ],
    [ 'names that are no word',    [ '1X=3', 'E-F=4', 'G H=5', 'G=6' ], "G=6\0" ],
    [ 'a name twice',              [ 'H=1', 'H=2', 'I=0' ],        "H=1\0I=0\0" ],
  );
  open($fh, '>', "$root/batch.in") or die;
  print $fh join('', map { my ($e, $i) = ($shapes[$_][1], 261 + $_); map { "$_\0" } 2, "UNAME=$user", "NAME=$i", scalar(@$e), @$e } 0 .. $#shapes);
  close $fh;
  system("env -i PATH=/usr/bin:/bin $tools/job.submit --batch < $root/batch.in > $root/batch.out 2>&1");
  is(slurp("$root/batch.out"), join('', map { 261 + $_ . " submitted\n" } 0 .. $#shapes), 'submit batch: entries of every shape: submitted');
  is(slurp("$state/" . (261 + $_) . "/env"), $shapes[$_][2], "submit batch: environment entries, $shapes[$_][0]") for 0 .. $#shapes;

  # A list that ends early: the jobs read before it are made and reported, then the run fails.
  open($fh, '>', "$root/batch.in") or die;
  print $fh join('', map { "$_\0" } 2, "UNAME=$user", 'NAME=209', 0, 3, "UNAME=$user");
  close $fh;
  system("env -i PATH=/usr/bin:/bin $tools/job.submit --batch < $root/batch.in > $root/batch.out 2> $root/batch.err");
  is($? >> 8, 1, 'submit batch: a list that ends early fails the run');
  is(slurp("$root/batch.out"), "209 submitted\n", 'submit batch: after the jobs read before it');
  like(slurp("$root/batch.err"), qr/^ERROR: malformed job list$/m, 'submit batch: with the reason');
  system('rm', '-rf', map { "$state/$_" } 201 .. 209);

  # A run killed during a job (its script a FIFO no one writes: the copy waits) has already
  # reported the jobs done before it: the server counts a job without a line as failed, yet
  # its files are made.
  # The job's user may open it (a script is read with her rights).
  POSIX::mkfifo("$root/stuck.fifo", 0600) or die "mkfifo: $!";
  chmod 0666, "$root/stuck.fifo";
  open($fh, '>', "$root/batch.in") or die;
  print $fh join('', map { "$_\0" } 2, "UNAME=$user", 'NAME=210', 0, 3, "UNAME=$user", "EXEC=$root/stuck.fifo", 'NAME=211', 0);
  close $fh;
  my $kid = fork() // die "fork: $!";
  if ($kid == 0) {
    open(STDIN, '<', "$root/batch.in") or POSIX::_exit(126);
    open(STDOUT, '>', "$root/batch.out") or POSIX::_exit(126);
    exec('env', '-i', 'PATH=/usr/bin:/bin', "$tools/job.submit", '--batch') or POSIX::_exit(127);
  }
  for (1 .. 1000) { last if -d "$state/211"; select(undef, undef, undef, 0.01); }
  ok(-e "$state/210/record" && -d "$state/211", 'submit batch: the run reached the job whose script blocks');
  kill('KILL', $kid);
  waitpid($kid, 0);
  is(slurp("$root/batch.out"), "210 submitted\n", 'submit batch: a killed run has reported the jobs done before');
  system('rm', '-rf', map { "$state/$_" } 210, 211);
}

# Start: refusals, then the job runs as its user and its output lands in the working directory.
for my $row (
  [ 'other host',    [ '101', 'elsewhere', $user ],  qr/holds no node/ ],
  [ 'mixed hosts',   [ '101', "$host,elsewhere", $user ], qr/other machines/ ],
  [ 'other user',    [ '101', $host, 'root' ],        qr/belongs to/ ],
  [ 'unknown job',   [ '999', $host, $user ],         qr/unknown job/ ],
  [ 'bad id',        [ '../x', $host, $user ],        qr/invalid job id/ ],
) {
  my ($what, $args, $msg) = @$row;
  my ($rc, undef, $err) = tool({}, 'job.start', @$args);
  is($rc, 1, "start refused: $what");
  like($err, $msg, "start message: $what");
}
($rc) = tool({}, 'job.start', '101', $host, $user);
is($rc, 0, 'start succeeds');
is(wait_state('101', 'Completed'), 'Completed', 'the job completes');
my $w = workload()->{101};
is($w->{EXITCODE}, 0, 'exit code 0');
is($w->{TASKLIST}, $host, 'task list is this machine');
my $outfile = "$iwd/t101.o101";
my $text = slurp($outfile) // '';
my $home = (getpwnam($user))[7];
is($text, "hello\n$user\na b;\$(x)\nHOME=$home\n0\n", 'output: user, environment kept as data, loader variables gone');
is((stat($outfile))[4], $uid, 'output file belongs to the user');
($rc) = tool({}, 'job.start', '101', $host, $user);
is($rc, 1, 'a job runs once');

# A job holds none of the descriptors its start program was given (a server hands on those it
# was given itself), whether its waiter is a program of its own (job.wait) or forked in the
# session the start program leads (as the server starts it). Rows: what, job id, the words
# before the start program.
{
  my $given = "$root/given.fd";
  my $gfh;
  {
    local $^F = 1023; # left open across the program starts below
    open($gfh, '>>', $given) or die "$given: $!";
  }
  for my $row ([ 'a waiter of its own', '130', [] ], [ 'a waiter forked in its session', '131', [ 'setsid', '-w' ] ]) {
    my ($what, $id, $pre) = @$row;
    submit($id, 'for f in /proc/$$/fd/*; do echo "${f##*/} $(readlink $f)"; done' . "\n");
    my ($rc, undef, $err) = run({}, @$pre, "$tools/job.start", $id, $host, $user);
    is($rc, 0, "$what: the job starts") or diag($err);
    is(wait_state($id, 'Completed'), 'Completed', "$what: the job completes");
    my %fds = map { /^(\d+) (.*)$/ ? ($1 => $2) : () } split /\n/, slurp("$iwd/t$id.o$id") // '';
    ok(exists $fds{1}, "$what: the job listed its descriptors");
    is(join(' ', grep { $_ eq $given } values %fds), '', "$what: the job holds none of the start program's given descriptors");
  }
  close $gfh;
  system('rm', '-rf', map { "$state/$_" } 130, 131);
}

# Cancel a sleeping job: its process group is gone, the job is reported Removed.
submit('102', "sleep 60\n");
($rc) = tool({}, 'job.start', '102', $host, $user);
is($rc, 0, 'sleep job starts');
my $pg = pgid_of('102');
ok($pg && kill(0, -$pg), 'sleep job runs in its own process group');
is(workload()->{102}{STATE}, 'Running', 'sleep job is Running');

# Suspend and resume show in the process state.
($rc) = tool({}, 'job.suspend', '102');
is($rc, 0, 'suspend succeeds');
my $stopped = '';
for (1 .. 50) { $stopped = proc_state($pg); last if $stopped eq 'T'; select(undef, undef, undef, 0.05); }
is($stopped, 'T', 'suspended job is stopped');
is(workload()->{102}{STATE}, 'Suspended', 'suspended job is reported Suspended');
($rc) = tool({}, 'job.resume', '102');
is($rc, 0, 'resume succeeds');
my $running = '';
for (1 .. 50) { $running = proc_state($pg); last if $running ne 'T'; select(undef, undef, undef, 0.05); }
isnt($running, 'T', 'resumed job runs again');
is(workload()->{102}{STATE}, 'Running', 'resumed job is reported Running');

($rc) = tool({}, 'job.cancel', '102');
is($rc, 0, 'cancel succeeds');
ok(!kill(0, -$pg), 'cancelled job has no process left');
is(workload()->{102}{STATE}, 'Removed', 'cancelled job is reported Removed');

# Cancel of a job that never started marks it Removed.
submit('103', "true\n");
tool({}, 'job.cancel', '103');
is(workload()->{103}{STATE}, 'Removed', 'cancel before start: Removed');

# Requeue of a running job: stopped and reported Idle again, and it can start again.
submit('104', "sleep 60\n");
tool({}, 'job.start', '104', $host, $user);
my $pg4 = pgid_of('104');
($rc) = tool({}, 'job.requeue', '104');
is($rc, 0, 'requeue succeeds');
ok(!kill(0, -$pg4), 'requeued job was stopped');
is(workload()->{104}{STATE}, 'Idle', 'requeued job is Idle');
($rc) = tool({}, 'job.start', '104', $host, $user);
is($rc, 0, 'requeued job starts again');
tool({}, 'job.cancel', '104');

# Suspend of a job that does not run is refused.
($rc, undef, my $err) = tool({}, 'job.suspend', '103');
is($rc, 1, 'suspend of a job that does not run is refused');

# Modify: the walltime is kept and reported; other attributes are accepted untouched; bad
# calls are refused. Rows: arguments, status, WCLIMIT reported afterwards.
is((submit('110', "#!/bin/sh\ntrue\n", WCLIMIT => 120))[0], 0, 'a job to modify');
for my $row (
  [ [qw(-j 110 --set walltime=300)],           0, 300 ],
  [ [qw(-j 110 --set Resource_List.walltime=600)], 0, 600 ],
  [ [qw(-j 110 --set Resource_List.mem=4096)], 0, 600 ],
  [ [qw(-j 110 --set Resource_List=900)],      0, 600 ],
  [ [qw(-j 110 --add WCLIMIT=1:00)],           0, 660 ],
  [ [qw(-j 110 --decr walltime=60)],           0, 600 ],
  [ [qw(-j 110 --set Resource_List=node01)],   0, 600 ],
  [ [qw(-j 110 --set hold=user)],              0, 600 ],
  [ [qw(-j 110 --set walltime=soon)],          1, 600 ],
  [ [qw(-j 110 --decr walltime=1:00:00)],      1, 600 ],
  [ [qw(-j ../110 --set walltime=1)],          1, 600 ],
  [ [qw(-j 999 --set walltime=1)],             1, 600 ],
  [ [qw(-j 110 walltime=1)],                   1, 600 ],
) {
  my ($args, $want, $wc) = @$row;
  my ($rc) = tool({}, 'job.modify', @$args);
  is($rc, $want, "job.modify @$args: status $want");
  is(workload()->{110}{WCLIMIT}, $wc, "job.modify @$args: WCLIMIT $wc");
}
tool({}, 'job.cancel', '110');

# Prepared state: a job whose waiter vanished is Vacated; old finished records are dropped.
mkdir "$state/$_", 0711 for qw(201 202);
for my $id (qw(201 202)) {
  open(my $fh, '>', "$state/$id/record"); print $fh "NAME=$id\nUNAME=$user\n"; close $fh;
}
open(my $fh, '>', "$state/201/run"); print $fh "PGID=999999\nWAITER=999999\nSTARTTIME=1\n"; close $fh;
open($fh, '>', "$state/202/run"); print $fh "PGID=999998\nWAITER=999998\nSTARTTIME=1\nCOMPLETETIME=100\nEXITCODE=3\n"; close $fh;
my $jobs = workload();
is($jobs->{201}{STATE}, 'Vacated', 'vanished waiter: Vacated');
ok(!exists $jobs->{202} && !-e "$state/202", 'finished record past the grace time is dropped');
{
  local $ENV{KUVO_NATIVE_KEEP} = 10 ** 10;
  mkdir "$state/203", 0711;
  open($fh, '>', "$state/203/record"); print $fh "NAME=203\nUNAME=$user\n"; close $fh;
  open($fh, '>', "$state/203/run"); print $fh "PGID=1\nWAITER=1\nCOMPLETETIME=100\nEXITCODE=3\n"; close $fh;
  my $j = workload()->{203};
  is($j->{STATE}, 'Completed', 'finished record within the grace time is kept');
  is($j->{EXITCODE}, 3, 'its exit code is reported');
}

# Finished jobs are reported from the report's own note of them while their directory stays
# as it was: the same line, without their files being read (a file changed in place, which the
# programs never do, is not seen); a change through the directory (as every program writes)
# is; the grace time still drops them; a note that is a link or not this user's is not read.
{
  my $old = time() - 10;
  my $mk = sub {
    my ($id, $exit, $old) = (@_, $old);
    mkdir "$state/$id", 0711;
    open(my $fh, '>', "$state/$id/record"); print $fh "NAME=$id\nUNAME=$user\n"; close $fh;
    open($fh, '>', "$state/$id/run"); print $fh "PGID=1\nWAITER=1\nSTARTTIME=$old\nCOMPLETETIME=$old\nEXITCODE=$exit\n"; close $fh;
    utime($old, $old, "$state/$id");
  };
  $mk->(901, 4);
  is(workload()->{901}{EXITCODE}, 4, 'finished job: reported from its files');
  like(slurp("$state/.report") // '', qr/^901\t/m, 'finished job: noted');
  open(my $fh, '>', "$state/901/run"); print $fh "PGID=1\nWAITER=1\nCOMPLETETIME=$old\nEXITCODE=5\n"; close $fh;
  utime($old, $old, "$state/901");
  is(workload()->{901}{EXITCODE}, 4, 'finished job: reported from the note while its directory is unchanged');
  # A change as the programs make it: a new file renamed into the directory.
  open($fh, '>', "$state/901/run.new"); print $fh "PGID=1\nWAITER=1\nCOMPLETETIME=$old\nEXITCODE=6\n"; close $fh;
  rename("$state/901/run.new", "$state/901/run");
  is(workload()->{901}{EXITCODE}, 6, 'finished job: a change through its directory is seen');
  # Requeued (its run file goes): Idle again.
  utime($old, $old, "$state/901");
  workload();
  unlink "$state/901/run";
  is(workload()->{901}{STATE}, 'Idle', 'finished job: requeued is Idle again');
  # Ended 200 s ago: within the default grace, not within 100 s (jobs of this test ended later).
  $mk->(902, 0, time() - 200);
  workload();
  like(slurp("$state/.report") // '', qr/^902\t/m, 'an older finished job: noted');
  {
    local $ENV{KUVO_NATIVE_KEEP} = 100;
    ok(!exists workload()->{902} && !-e "$state/902", 'noted job past the grace time: dropped');
    unlike(slurp("$state/.report") // '', qr/^902\t/m, 'noted job past the grace time: note gone');
    # Dropped from its note and from its files alike, without a word on the error output (the
    # server takes it as the report's message).
    for my $noted (1, 0) {
      $mk->(905, 0, time() - 200);
      utime(time() - 200, time() - 200, "$state/905");
      unlink "$state/.report" unless $noted;
      if ($noted) { local $ENV{KUVO_NATIVE_KEEP} = 300; workload(); }
      my ($rc, $out, $err) = tool({}, 'workload.query');
      ok(!-e "$state/905", "job past the grace time, " . ($noted ? 'noted' : 'read from its files') . ': dropped');
      is($err, '', "job past the grace time, " . ($noted ? 'noted' : 'read from its files') . ': nothing on the error output');
    }
  }
  # A note in the way that is a link: not read, and replaced by the next note.
  $mk->(903, 7);
  unlink "$state/.report";
  open($fh, '>', "$root/fake-report"); print $fh "903\tx\t$old\t903 STATE=Completed EXITCODE=99\n"; close $fh;
  symlink("$root/fake-report", "$state/.report");
  is(workload()->{903}{EXITCODE}, 7, 'a note that is a link is not read');
  ok(!-l "$state/.report", 'and is replaced');
  tool({}, 'job.cancel', '901');
}

# When a finished job is noted: its directory must be old enough that a change after the note
# moves its time. With times finer than a second (this file system's: checked below) a tenth
# of a second is enough; a time of a whole second needs two seconds' age. Rows: the
# directory's age in seconds (a whole-second time when the age is a whole number of seconds
# from the last whole second), whether it is noted.
{
  require Time::HiRes;
  my $probe = "$root/fine-probe";
  mkdir $probe;
  Time::HiRes::utime(1000.25, 1000.25, $probe);
  my $fine = (Time::HiRes::lstat($probe))[9] != 1000;
  rmdir $probe;
  SKIP: {
    skip 'this file system keeps whole seconds only', 6 unless $fine;
    my $mk = sub {
      my ($id, $time) = @_;
      system('rm', '-rf', "$state/$id");
      mkdir "$state/$id", 0711;
      open(my $fh, '>', "$state/$id/record"); print $fh "NAME=$id\nUNAME=$user\n"; close $fh;
      my $end = int($time);
      open($fh, '>', "$state/$id/run"); print $fh "PGID=1\nWAITER=1\nSTARTTIME=$end\nCOMPLETETIME=$end\nEXITCODE=3\n"; close $fh;
      Time::HiRes::utime($time, $time, "$state/$id");
    };
    my $now = Time::HiRes::time();
    # Rows that hold however long the report takes to run; the bounds themselves are in the
    # table of KuvoNative::may_note below.
    my @rows = (
      [ 'changed half a second ago',            $now - 0.5,           1 ],
      [ 'changed after the clock read here',    $now + 5.25,          0 ],
      [ 'a whole second, three seconds old',    int($now) - 3,        1 ],
      [ 'a whole second after the clock here',  int($now) + 5,        0 ],
    );
    my $id = 920;
    for my $r (@rows) {
      $mk->($id, $r->[1]);
      $r->[3] = $id++;
    }
    workload();
    my $notes = slurp("$state/.report") // '';
    for my $r (@rows) {
      is(($notes =~ /^$r->[3]\t/m) ? 1 : 0, $r->[2], "finished job $r->[0]: " . ($r->[2] ? 'noted' : 'not noted yet'));
    }
    # Noted half a second after its change; a change right after the note (within the same
    # second as both) is seen.
    $mk->(930, $now - 0.5);
    workload();
    like(slurp("$state/.report") // '', qr/^930\t/m, 'finished job noted a moment after its end');
    open(my $fh, '>', "$state/930/run.new"); print $fh "PGID=1\nWAITER=1\nCOMPLETETIME=" . int($now) . "\nEXITCODE=8\n"; close $fh;
    rename("$state/930/run.new", "$state/930/run");
    is(workload()->{930}{EXITCODE}, 8, 'a change right after the note is seen');
    system('rm', '-rf', map { "$state/$_" } 920 .. 923, 930);
  }
  # The rule itself: rows of a directory's time, the clock when the report began, whether the
  # directory may be noted. Whole-second times need two seconds; finer ones a tenth.
  my @rules = (
    [ 1000.5,    1000.65,  1, 'fine time, 0.15 s old' ],
    [ 1000.5,    1000.55,  0, 'fine time, 0.05 s old' ],
    [ 1000.5,    1000.59,  0, 'fine time, 0.09 s old' ],
    [ 1000.5,    1000.4,   0, 'fine time ahead of the clock' ],
    [ 1000,      1001.5,   0, 'whole second, 1.5 s old' ],
    [ 1000,      1001.99,  0, 'whole second, within the second after the next' ],
    [ 1000,      1002.0,   1, 'whole second, two seconds old' ],
    [ 999.999,   1001.0,   1, 'fine time just before a whole second, 1 s old' ],
  );
  for my $r (@rules) {
    my $got = `$^X -e 'require \$ARGV[0]; print KuvoNative::may_note(\$ARGV[1], \$ARGV[2]) ? 1 : 0' '$src/KuvoNative.pm' $r->[0] $r->[1]`;
    is($got, $r->[2], "note rule: $r->[3]");
  }
}

# Records as the programs read them: KEY=value lines, the last line of a key standing, lines
# of no such form passed over. Rows: the text, the pairs read ("KEY=value" by key, joined by
# "|"), what.
{
  my @rows = (
    [ "A=1\nB=2\n", 'A=1|B=2', 'plain lines' ],
    [ "A=1\nB=2\nA=3\n", 'A=3|B=2', 'a key twice: the last' ],
    [ "A=1\nnot a pair\n=3\nb=4\n9A=5\n A=6\nC=x=y\n", 'A=1|C=x=y', 'lines out of form passed over, "=" in a value' ],
    [ "A=1\r\nB=\n\n", "A=1\r|B=", 'a carriage return kept, an empty value, an empty line' ],
    [ "A=1\nB=2", 'A=1|B=2', 'no final line break' ],
    [ '', '', 'an empty record' ],
  );
  for my $r (@rows) {
    open(my $fh, '>', "$root/record.t") or die; print $fh $r->[0]; close $fh;
    my $got = `$^X -e 'require \$ARGV[0]; my \$r = KuvoNative::read_record(\$ARGV[1]); print join("|", map { "\$_=\$r->{\$_}" } sort keys %\$r)' '$src/KuvoNative.pm' '$root/record.t'`;
    is($got, $r->[1], "record read: $r->[2]");
  }
  unlink "$root/record.t";
}

# Jobs not started yet (Idle, no launcher recorded) are noted as finished ones are, without a
# grace time; each noted line is the one the job's files give; an empty run file (a start's
# claim whose writer was killed before its write) is none. Rows: id, run file (none when
# undef), the state reported, whether it is noted.
{
  require Time::HiRes;
  my $old = time() - 10;
  my $long = time() - 1000; # past a grace of 500 s, unlike the other jobs of this test
  local $ENV{KUVO_NATIVE_KEEP} = 5000;
  my @rows = (
    [ 940, undef,                                              'Idle',      1 ],
    [ 945, '',                                                 'Idle',      1 ],
    [ 941, "PGID=1\nWAITER=1\nSTARTTIME=$long\nCOMPLETETIME=$long\nEXITCODE=2\n", 'Completed', 1 ],
    [ 942, "STARTING=$old\nLAUNCHER=999999999\nTASKLIST=$host\n",  'Idle',      0 ],
    [ 943, "PGID=1\nWAITER=$$\nSTARTTIME=$old\nTASKLIST=$host\n",   'Running',   0 ],
  );
  for my $r (@rows) {
    my $id = $r->[0];
    mkdir "$state/$id", 0711;
    open(my $fh, '>', "$state/$id/record"); print $fh "NAME=$id\nUNAME=$user\nWCLIMIT=60\n"; close $fh;
    if (defined $r->[1]) { open($fh, '>', "$state/$id/run"); print $fh $r->[1]; close $fh; }
    utime($old, $old, "$state/$id");
  }
  my $lines = sub { my (undef, $out) = tool({}, 'workload.query'); return { map { (split / /)[0] => $_ } split /\n/, $out }; };
  unlink "$state/.report";
  my $fresh = $lines->();
  my $noted = $lines->(); # the second report: from the notes the first one made
  my $notes = slurp("$state/.report") // '';
  for my $r (@rows) {
    my $id = $r->[0];
    like($fresh->{$id} // '', qr/^$id STATE=$r->[2] /, "job $id: reported $r->[2]");
    is(($notes =~ /^$id\t/m) ? 1 : 0, $r->[3], "job $id ($r->[2]): " . ($r->[3] ? 'noted' : 'not noted'));
    is($noted->{$id}, $fresh->{$id}, "job $id ($r->[2]): the same line from the note as from its files");
  }
  like($notes, qr/^940\t[^\t]*\t\t940 STATE=Idle /m, 'a job not started is noted without an end');
  {
    local $ENV{KUVO_NATIVE_KEEP} = 500;
    my $j = workload();
    ok(exists $j->{940} && -d "$state/940", 'a noted job not started has no grace time');
    ok(!exists $j->{941} && !-e "$state/941", 'while a noted finished one past its grace is dropped');
  }
  # Started after the note: its run file renamed into its directory is seen.
  open(my $fh, '>', "$state/940/run.new"); print $fh "PGID=1\nWAITER=$$\nSTARTTIME=$old\nTASKLIST=$host\n"; close $fh;
  rename("$state/940/run.new", "$state/940/run");
  is(workload()->{940}{STATE}, 'Running', 'a noted job not started: its start is seen');
  unlike(slurp("$state/.report") // '', qr/^940\t/m, 'and its note goes');
  system('rm', '-rf', map { "$state/$_" } 940 .. 943, 945);
}

# A kept file that is not this report's own plain file, or a line in it that is not whole, is
# not used: the job is read from its files. The forged line gives the job's signature as it is
# and an exit code its files do not hold, which the report would show from a kept file it read.
{
  require Time::HiRes;
  my $old = time() - 10;
  mkdir "$state/944", 0711;
  open(my $fh, '>', "$state/944/record"); print $fh "NAME=944\nUNAME=$user\n"; close $fh;
  open($fh, '>', "$state/944/run"); print $fh "PGID=1\nWAITER=1\nCOMPLETETIME=$old\nEXITCODE=4\n"; close $fh;
  utime($old, $old, "$state/944");
  my @ds = Time::HiRes::lstat("$state/944");
  my $sig = "$ds[1]:$ds[9]";
  my $forged = "944 STATE=Completed UNAME=$user COMPLETETIME=$old EXITCODE=99";
  my $put = sub { my ($path, $text) = @_; open(my $o, '>', $path) or die; print $o $text; close $o; };
  my @rows = (
    [ 'its own plain file (the forged line is used)', sub { $put->("$state/.report", "944\t$sig\t$old\t$forged\n") }, 99 ],
    [ 'a link to a file',                 sub { $put->("$root/kept.link", "944\t$sig\t$old\t$forged\n"); symlink("$root/kept.link", "$state/.report") or die }, 4 ],
    [ 'a directory',                      sub { mkdir "$state/.report" or die }, 4 ],
    [ 'a line with an end not a number',  sub { $put->("$state/.report", "944\t$sig\tsoon\t$forged\n") }, 4 ],
    [ 'a line of three fields',           sub { $put->("$state/.report", "944\t$sig\t$forged\n") }, 4 ],
    [ 'a line of another signature',      sub { $put->("$state/.report", "944\t$ds[1]:1\t$old\t$forged\n") }, 4 ],
  );
  push @rows, [ "another user's file", sub { $put->("$state/.report", "944\t$sig\t$old\t$forged\n"); chown($uid, $gid, "$state/.report") or die }, 4 ]
    if $> == 0;
  for my $r (@rows) {
    system('rm', '-rf', "$state/.report");
    $r->[1]->();
    is(workload()->{944}{EXITCODE}, $r->[2], "kept file $r->[0]: exit code $r->[2] reported");
  }
  system('rm', '-rf', "$state/944", "$state/.report", "$root/kept.link");
}

# The cluster report skips the files of finished jobs the workload report noted while their
# directories are as noted; a change through the directory, or a note that is a link,
# has them read. The job here looks busy in its files, so a note read shows.
{
  my $old = time() - 10;
  mkdir "$state/904", 0711;
  open(my $fh, '>', "$state/904/record"); print $fh "NAME=904\nUNAME=$user\nTASKLIST=$host\n"; close $fh;
  open($fh, '>', "$state/904/run"); print $fh "PGID=1\nWAITER=1\nSTARTTIME=$old\n"; close $fh;
  utime($old, $old, "$state/904");
  my @ds = lstat("$state/904");
  my $note = sub { my ($sig) = @_; unlink "$state/.report"; open(my $n, '>', "$state/.report") or die; print $n "904\t$sig\t$old\t904 STATE=Completed\n"; close $n; };
  my $cluster = sub { local $ENV{KUVO_NATIVE_NODES}; delete $ENV{KUVO_NATIVE_NODES}; return (tool({}, 'cluster.query'))[1]; };
  my @rows = (
    [ 'no note: the files are read',                 sub { unlink "$state/.report" }, 'Running' ],
    [ 'a note of the directory as it is',            sub { $note->("$ds[1]:$ds[9]") }, 'Idle' ],
    [ 'a note of the directory as it was',           sub { $note->("$ds[1]:" . ($ds[9] - 1)) }, 'Running' ],
    [ 'a note that is a link',                       sub { $note->("$ds[1]:$ds[9]"); rename("$state/.report", "$root/report.link") or die; symlink("$root/report.link", "$state/.report") or die; }, 'Running' ],
  );
  for my $r (@rows) {
    $r->[1]->();
    like($cluster->(), qr/^\Q$host\E STATE=$r->[2] /, "cluster report: $r->[0]");
  }
  # A change as the programs make it: a file renamed into the directory.
  $note->("$ds[1]:$ds[9]");
  open($fh, '>', "$state/904/run.new"); print $fh "PGID=1\nWAITER=1\nSTARTTIME=$old\n"; close $fh;
  rename("$state/904/run.new", "$state/904/run");
  like($cluster->(), qr/^\Q$host\E STATE=Running /, 'cluster report: a change through the directory of a noted job is seen');
  unlink "$state/.report", "$root/report.link";
  system('rm', '-rf', "$state/904");
}

# Cluster report: one node, or N virtual nodes with their share; a busy node is Running.
{
  my (undef, $out) = tool({}, 'cluster.query');
  like($out, qr/^\Q$host\E STATE=Idle CPROC=\d+ APROC=\d+ CMEMORY=\d+ AMEMORY=\d+ CSWAP=\d+ ASWAP=\d+ CPULOAD=[\d.]+ OS=linux ARCH=\S+\n$/, 'one node');
  submit('301', "sleep 60\n");
  local $ENV{KUVO_NATIVE_NODES} = 4;
  local $ENV{KUVO_NATIVE_PROCS} = 2;
  tool({}, 'job.start', '301', "$host-v2,$host-v2", $user);
  (undef, $out) = tool({}, 'cluster.query');
  my @lines = split /\n/, $out;
  is(scalar @lines, 4, 'four virtual nodes');
  {
    local $ENV{KUVO_NATIVE_LOAD} = 'none';
    my (undef, $quiet) = tool({}, 'cluster.query');
    like($quiet, qr/ CPULOAD=0\.00 /, 'no load reported when asked');
  }
  # The same setting from native.conf beside the programs; one others can write is ignored.
  open(my $cf, '>', "$tools/native.conf") or die;
  print $cf "KUVO_NATIVE_NODES=2\n";
  close $cf;
  chmod 0644, "$tools/native.conf";
  {
    local $ENV{KUVO_NATIVE_NODES};
    delete $ENV{KUVO_NATIVE_NODES};
    my (undef, $two) = tool({}, 'cluster.query');
    is(scalar(() = $two =~ /\n/g), 2, 'node count from native.conf');
    chmod 0666, "$tools/native.conf";
    my (undef, $one) = tool({}, 'cluster.query');
    is(scalar(() = $one =~ /\n/g), 1, 'a native.conf others can write is ignored');
    unlink "$tools/native.conf";
  }
  {
    # A cluster of the benchmarks' size, and the bounds of the setting.
    local $ENV{KUVO_NATIVE_NODES} = 5120;
    my (undef, $big) = tool({}, 'cluster.query');
    is(scalar(() = $big =~ /\n/g), 5120, 'a 5,120-node cluster');
    like($big, qr/^\Q$host\E-v5120 STATE=/m, 'the last of 5,120 nodes is named');
    for my $bad ('0', '65537', 'many') {
      local $ENV{KUVO_NATIVE_NODES} = $bad;
      my ($rc, $o, $e) = tool({}, 'cluster.query');
      isnt($rc, 0, "KUVO_NATIVE_NODES=$bad is refused");
    }
  }
  like($lines[1], qr/^\Q$host\E-v2 STATE=Running CPROC=2 APROC=0 /, 'the busy virtual node is Running');
  like($lines[0], qr/^\Q$host\E-v1 STATE=Idle CPROC=2 APROC=2 /, 'the others are Idle');
  tool({}, 'job.cancel', '301');
}

# A start under way: while the launcher recorded in the run file lives, the job is reported
# Starting and a second start is refused; once the launcher is gone (or its id names another
# process) the job is Idle and can be started. Rows: launcher id, its start time, state.
{
  is((submit('401', "#!/bin/sh\ntrue\n"))[0], 0, 'a job whose start is under way');
  my $mine = (split ' ', ((slurp("/proc/$$/stat") // '') =~ /\)\s+(.*)$/s)[0])[19];
  my $gone = fork() // die;
  POSIX::_exit(0) if $gone == 0;
  waitpid($gone, 0);
  for my $row (
    [ 'live launcher',            $$,    $mine,  'Starting' ],
    [ 'launcher gone',            $gone, $mine,  'Idle' ],
    [ 'id reused by another process', $$, $mine + 1, 'Idle' ],
  ) {
    my ($what, $pid, $start, $want) = @$row;
    open(my $fh, '>', "$state/401/run") or die;
    print $fh "LAUNCHER=$pid\nLAUNCHSTART=$start\nSTARTING=1\n";
    close $fh;
    is(workload()->{401}{STATE}, $want, "$what: $want");
    next unless $want eq 'Starting';
    my ($src, undef, $serr) = tool({}, 'job.start', '401', $host, $user);
    is($src, 1, "$what: a second start is refused");
    like($serr, qr/is being started/, "$what: with its reason");
  }
  my ($src) = tool({}, 'job.start', '401', $host, $user);
  is($src, 0, 'the start after a lost launcher succeeds');
  is(wait_state('401', 'Completed'), 'Completed', 'and the job completes');
}

# A cancel while a start is under way waits for the launcher (here a stand-in that ends on
# its own) before it returns; a removed job is never started afterwards.
{
  is((submit('402', "#!/bin/sh\ntrue\n"))[0], 0, 'a job cancelled while its start is under way');
  pipe(my $r, my $w) or die;
  my $launcher = fork() // die;
  if ($launcher == 0) { close $w; <$r>; POSIX::_exit(0); }
  close $r;
  my $start = (split ' ', ((slurp("/proc/$launcher/stat") // '') =~ /\)\s+(.*)$/s)[0])[19];
  open(my $fh, '>', "$state/402/run") or die;
  print $fh "LAUNCHER=$launcher\nLAUNCHSTART=$start\nSTARTING=1\n";
  close $fh;
  my $cancel = fork() // die;
  if ($cancel == 0) { exec("$tools/job.cancel", '402') or POSIX::_exit(127); }
  # Once the cancel has marked the job removed it is waiting for the launcher.
  for (1 .. 400) { last if (slurp("$state/402/record") // '') =~ /^REMOVED=/m; select(undef, undef, undef, 0.05); }
  like(slurp("$state/402/record") // '', qr/^REMOVED=/m, 'the cancel marks the job removed');
  is(waitpid($cancel, POSIX::WNOHANG()), 0, 'and waits while the launcher runs');
  close $w; # the launcher ends
  waitpid($launcher, 0);
  is(waitpid($cancel, 0), $cancel, 'the cancel returns once the launcher ended');
  is($? >> 8, 0, 'and succeeds');
  my ($src, undef, $serr) = tool({}, 'job.start', '402', $host, $user);
  is($src, 1, 'a removed job is not started');
  like($serr, qr/was removed/, 'with its reason');
}

# The waiter: forked into the session the start program leads (as the server starts it), else
# started in a new session; either way it leads its own process group outside the caller's
# session, and the job leads its own group with the user's ids and groups only. Rows: how
# job.start is run, the job id.
{
  my $fields = sub { my $s = slurp("/proc/$_[0]/stat") // return (); return split ' ', ($s =~ /\)\s+(.*)$/s)[0]; };
  my $mysid = ($fields->($$))[3];
  my %groups = map { $_ => 1 } split ' ', `id -G $user`;
  for my $row ([ 'start leading its session', 601, 1 ], [ 'start in the caller\'s session', 602, 0 ]) {
    my ($what, $id, $lead) = @$row;
    is((submit($id, "sleep 60\n"))[0], 0, "$what: submitted");
    my @cmd = ("$tools/job.start", $id, $host, $user);
    my ($rc) = $lead ? run({}, 'setsid', '-w', @cmd) : run({}, @cmd);
    is($rc, 0, "$what: started");
    my $r = slurp("$state/$id/run") // '';
    my ($pg) = $r =~ /^PGID=(\d+)$/m;
    my ($waiter) = $r =~ /^WAITER=(\d+)$/m;
    my @w = $fields->($waiter // 0);
    is($w[2], $waiter, "$what: the waiter leads its process group");
    isnt($w[3], $mysid, "$what: the waiter is outside the caller's session");
    is(($fields->($pg // 0))[2], $pg, "$what: the job leads its process group");
    my $status = slurp("/proc/$pg/status") // '';
    like($status, qr/^Uid:\s+$uid\s+$uid\s+$uid\s+$uid$/m, "$what: the job has the user's ids only");
    like($status, qr/^Gid:\s+$gid\s+$gid\s+$gid\s+$gid$/m, "$what: and the user's group");
    my %have = map { $_ => 1 } split ' ', (($status =~ /^Groups:\s*(.*)$/m)[0] // '');
    is_deeply(\%have, \%groups, "$what: and the user's groups") if $> == 0;
    tool({}, 'job.cancel', $id);
    is(workload()->{$id}{STATE}, 'Removed', "$what: cancelled");
  }
}

# A job whose set-up fails as its user ends with status 127 and a note in its run file, and
# nothing of it runs. Rows: what fails, the job id, the attribute that makes it fail.
{
  my $secret = "$root/secret";
  open(my $fh, '>', $secret) or die;
  close $fh;
  chmod 0600, $secret;
  for my $row (
    [ 'missing working directory', 611, IWD => "$root/no-such-dir" ],
    ($> == 0 ? ([ 'input the user cannot read', 612, INPUT => $secret ],
                [ 'output where the user cannot write', 613, OUTPUT => "$root/out.613" ]) : ()),
  ) {
    my ($what, $id, %extra) = @$row;
    my $mark = "$iwd/ran.$id";
    is((submit($id, "touch $mark\n", %extra))[0], 0, "$what: submitted");
    my ($rc) = tool({}, 'job.start', $id, $host, $user);
    is($rc, 0, "$what: the start returns once the job's process runs");
    is(wait_state($id, 'Completed'), 'Completed', "$what: the job ends");
    is(workload()->{$id}{EXITCODE}, 127, "$what: with status 127");
    like(slurp("$state/$id/run") // '', qr/^MESSAGE=.+$/m, "$what: the run file keeps the note");
    ok(!-e $mark, "$what: nothing of the job ran");
    ok(!-e "$root/out.613", "$what: no file made with the server's rights") if $id == 613;
  }
}

# The note of a failed set-up names the step that failed, what it was given and the system's
# reason, in the same words whichever waiter ran the job. Rows: what fails, the job id, the
# attribute that makes it fail, the note expected.
{
  my $why = sub { local $! = $_[0]; return "$!"; };
  my ($noent, $acces) = map { $why->($_) } POSIX::ENOENT(), POSIX::EACCES();
  my $secret = "$root/secret";
  for my $row (
    [ 'note: missing working directory', 641, IWD => "$root/no-dir.641",
      "cannot change to directory '$root/no-dir.641': $noent" ],
    [ 'note: missing shell', 642, SHELL => "$root/no-shell.642", "cannot run '$root/no-shell.642': $noent" ],
    ($> == 0 ? ([ 'note: unreadable input', 643, INPUT => $secret, "cannot open input '$secret': $acces" ],
                [ 'note: unwritable output', 644, OUTPUT => "$root/out.644", "cannot open output '$root/out.644': $acces" ],
                [ 'note: unwritable error file', 645, ERROR => "$root/err.645",
                  "cannot open error file '$root/err.645': $acces" ]) : ()),
  ) {
    my ($what, $id, $key, $value, $want) = @$row;
    is((submit($id, "true\n", $key => $value))[0], 0, "$what: submitted");
    is((tool({}, 'job.start', $id, $host, $user))[0], 0, "$what: started");
    is(wait_state($id, 'Completed'), 'Completed', "$what: the job ends");
    like(slurp("$state/$id/run") // '', qr/^MESSAGE=\Q$want\E$/m, "$what: the note names the step and the reason");
  }
}

# Several jobs in one start run: one line per job in the order given, a failure ends only its
# own job, and each started job runs as its user. Both ways the waiters are started (the run
# leading its session, as the server starts it, or not). Rows: job, how it is asked for, the
# line expected.
{
  is((submit('701', "#!/bin/sh\nid -un\n"))[0], 0, 'batch: first job submitted');
  is((submit('702', "#!/bin/sh\necho two\n"))[0], 0, 'batch: second job submitted');
  is((submit('703', "#!/bin/sh\ntrue\n"))[0], 0, 'batch: a job asked for by another user');
  is((submit('704', "#!/bin/sh\necho four\n"))[0], 0, 'batch: a job of the second run');
  my @rows = (
    [ '701', [ '701', $host, $user ],        qr/^701 started$/ ],
    [ '999', [ '999', $host, $user ],        qr/^999 failed unknown job '999'$/ ],
    [ '../x', [ '../x', $host, $user ],      qr/^\.\.\/x failed invalid job id$/ ],
    [ '703', [ '703', $host, 'root' ],       qr/^703 failed job '703' belongs to/ ],
    [ '703', [ '703', 'elsewhere', $user ],  qr/^703 failed host list 'elsewhere' holds no node/ ],
    [ '702', [ '702', $host, $user ],        qr/^702 started$/ ],
    [ '702', [ '702', $host, $user ],        qr/^702 failed job '702' is being started$/ ],
    [ '101', [ '101', $host, $user ],        qr/^101 failed job '101' has already run$/ ],
  );
  my ($rc, $out, $err) = run({}, 'setsid', '-w', "$tools/job.start", map { @{$_->[1]} } @rows);
  is($rc, 0, 'batch: the run succeeds');
  is($err, '', 'batch: with nothing on its error output');
  my @lines = split /\n/, $out;
  is(scalar @lines, scalar @rows, 'batch: a line per job');
  like($lines[$_], $rows[$_][2], "batch: line $_ ($rows[$_][0])") for 0 .. $#rows;
  is(wait_state('701', 'Completed'), 'Completed', 'batch: the first job completes');
  is(wait_state('702', 'Completed'), 'Completed', 'batch: the second job completes');
  is(slurp("$iwd/t701.o701"), "$user\n", 'batch: the first job ran as its user');
  is(slurp("$iwd/t702.o702"), "two\n", 'batch: the second job ran once');
  is(workload()->{703}{STATE}, 'Idle', 'batch: a refused job is left as it was');
  ok(!defined pgid_of('703'), 'batch: and has no process group');
  # Not leading its session: each waiter is a program started in a session of its own.
  ($rc, $out) = run({}, "$tools/job.start", '704', $host, $user, '703', $host, $user);
  is($rc, 0, 'batch outside a session of its own: the run succeeds');
  is($out, "704 started\n703 started\n", 'batch outside a session of its own: both start');
  is(wait_state('704', 'Completed'), 'Completed', 'batch outside a session of its own: a job completes');
  is(wait_state('703', 'Completed'), 'Completed', 'batch outside a session of its own: the other too');
  is(slurp("$iwd/t704.o704"), "four\n", 'batch outside a session of its own: its output');
  # A word count that is not groups of three is refused whole.
  ($rc, undef, $err) = run({}, "$tools/job.start", '705', $host, $user, '706');
  is($rc, 1, 'batch: a broken word list is refused');
  like($err, qr/usage/, 'batch: with the usage');
}

# The jobs of one start run share waiters, up to KUVO_NATIVE_WAITERJOBS jobs each (default 8;
# anything but a whole number from 1 gives the default), in the order given; each job still
# leads its own process group and ends with its own status. Rows: the setting, whether the run
# leads its session (as the server starts it), the waiter groups of five jobs by position.
{
  my $n = 2000;
  for my $row ([ '2', 1, [ 0, 0, 1, 1, 2 ] ], [ '1', 1, [ 0, 1, 2, 3, 4 ] ], [ undef, 1, [ 0, 0, 0, 0, 0 ] ],
               [ 'lots', 1, [ 0, 0, 0, 0, 0 ] ], [ '0', 1, [ 0, 0, 0, 0, 0 ] ], [ '3', 0, [ 0, 0, 0, 1, 1 ] ]) {
    my ($set, $lead, $groups) = @$row;
    my $what = 'shared waiters (' . ($set // 'unset') . ($lead ? '' : ', not leading its session') . ')';
    my @ids = map { $n + 10 * ($_ + 1) } 0 .. 4;
    $n += 100;
    is((submit($_, "#!/bin/sh\necho out $_\nexit " . ($_ % 7) . "\n"))[0], 0, "$what: job $_ submitted") for @ids;
    my @cmd = ("$tools/job.start", map { ($_, $host, $user) } @ids);
    my ($rc, $out) = run({ defined $set ? (KUVO_NATIVE_WAITERJOBS => $set) : () }, $lead ? ('setsid', '-w', @cmd) : @cmd);
    is($rc, 0, "$what: the run succeeds");
    is($out, join('', map { "$_ started\n" } @ids), "$what: every job started");
    my (%waiter_of, %pg);
    for my $i (0 .. $#ids) {
      my $id = $ids[$i];
      is(wait_state($id, 'Completed'), 'Completed', "$what: job $id completes");
      is(workload()->{$id}{EXITCODE}, $id % 7, "$what: job $id with its own status");
      is(slurp("$iwd/t$id.o$id"), "out $id\n", "$what: job $id ran once");
      my $r = slurp("$state/$id/run") // '';
      my ($w) = $r =~ /^WAITER=(\d+)$/m;
      my ($g) = $r =~ /^PGID=(\d+)$/m;
      $pg{$g // ''}++;
      push @{$waiter_of{$w // ''}}, $i;
    }
    is(scalar(keys %pg), scalar @ids, "$what: each job had a process group of its own");
    ok(!grep({ $waiter_of{$_} } keys %pg), "$what: none of them the waiter's");
    my %want;
    push @{$want{$groups->[$_]}}, $_ for 0 .. $#$groups;
    is_deeply([ sort { $a->[0] <=> $b->[0] } values %waiter_of ], [ sort { $a->[0] <=> $b->[0] } values %want ],
              "$what: the jobs each waiter ran");
  }
}

# A waiter that runs several jobs records each job's end as it comes, while the others run on;
# one job's set-up failure is that job's only; a requeue waits for the job's recorded end, not
# for the waiter (which runs on), so the waiter's record of the end cannot bring the run back.
{
  my $go = "$root/shared-go";
  is((submit('2901', "#!/bin/sh\nexit 3\n"))[0], 0, 'shared waiter: a job that ends at once');
  is((submit('2902', "#!/bin/sh\nwhile [ ! -e $go ]; do sleep 0.05; done\necho done\n"))[0], 0,
     'shared waiter: a job that waits');
  is((submit('2903', "#!/bin/sh\nsleep 60\n"))[0], 0, 'shared waiter: a job to requeue');
  is((submit('2904', "#!/bin/sh\ntouch $iwd/ran.2904\n", IWD => "$root/no-such-dir"))[0], 0,
     'shared waiter: a job whose set-up fails');
  my ($rc, $out) = run({ KUVO_NATIVE_WAITERJOBS => 4 }, 'setsid', '-w', "$tools/job.start",
                       map { ($_, $host, $user) } qw(2901 2902 2903 2904));
  is($rc, 0, 'shared waiter: the run succeeds');
  is($out, "2901 started\n2902 started\n2903 started\n2904 started\n", 'shared waiter: all four start');
  my ($w) = (slurp("$state/2902/run") // '') =~ /^WAITER=(\d+)$/m;
  is(((slurp("$state/$_/run") // '') =~ /^WAITER=(\d+)$/m)[0], $w, "shared waiter: job $_ has the same waiter")
    for qw(2901 2903 2904);
  is(wait_state('2901', 'Completed'), 'Completed', 'shared waiter: the first job\'s end is recorded at once');
  is(workload()->{2901}{EXITCODE}, 3, 'shared waiter: with its status');
  is(wait_state('2904', 'Completed'), 'Completed', 'shared waiter: the failed set-up ends its job');
  is(workload()->{2904}{EXITCODE}, 127, 'shared waiter: with status 127');
  like(slurp("$state/2904/run") // '', qr/^MESSAGE=cannot change to directory/m, 'shared waiter: and its note');
  ok(!-e "$iwd/ran.2904", 'shared waiter: nothing of the failed job ran');
  is(workload()->{2902}{STATE}, 'Running', 'shared waiter: the waiting job runs on');
  my $status = slurp('/proc/' . pgid_of('2902') . '/status') // '';
  like($status, qr/^Uid:\s+$uid\s+$uid\s+$uid\s+$uid$/m, 'shared waiter: the job has the user\'s ids only');

  ($rc) = tool({}, 'job.requeue', '2903');
  is($rc, 0, 'shared waiter: a requeue of one of its jobs succeeds');
  ok(kill(0, $w), 'shared waiter: the waiter runs on for the other job');
  is(workload()->{2903}{STATE}, 'Idle', 'shared waiter: the requeued job is Idle');
  open(my $fh, '>', $go) or die;
  close $fh;
  is(wait_state('2902', 'Completed'), 'Completed', 'shared waiter: the last job completes');
  is(slurp("$iwd/t2902.o2902"), "done\n", 'shared waiter: with its output');
  for (1 .. 100) { last unless kill(0, $w); select(undef, undef, undef, 0.05); }
  ok(!kill(0, $w), 'shared waiter: the waiter ends with its last job');
  is(workload()->{2903}{STATE}, 'Idle', 'shared waiter: the requeued job stays Idle once the waiter ended');
  ($rc) = tool({}, 'job.start', '2903', $host, $user);
  is($rc, 0, 'shared waiter: the requeued job starts again');
  tool({}, 'job.cancel', '2903');
  is(workload()->{2903}{STATE}, 'Removed', 'shared waiter: and is cancelled');
}

# A job gets no descriptor of the start's own: with a waiter per job, the later waiters' jobs
# hold none of the pipes job.start reads from the earlier waiters (no reading end of a pipe:
# the job's own input is /dev/null, and what the caller of job.start leaves open is its own).
{
  my $go = "$root/fd-go";
  my @ids = qw(2951 2952 2953);
  is((submit($_, "#!/bin/sh\nwhile [ ! -e $go ]; do sleep 0.05; done\n"))[0], 0, "descriptors: job $_ submitted") for @ids;
  my ($rc, $out) = run({ KUVO_NATIVE_WAITERJOBS => 1 }, 'setsid', '-w', "$tools/job.start", map { ($_, $host, $user) } @ids);
  is($out, join('', map { "$_ started\n" } @ids), 'descriptors: every job started, each with a waiter of its own');
  for my $id (@ids) {
    my $pg = pgid_of($id) // 0;
    # A descriptor's link in /proc shows how it is open: a reading end is r-x, a writing one -wx.
    my @readers = grep { (readlink($_) // '') =~ /^pipe:/ && ((lstat($_))[2] & 0600) == 0400 } glob("/proc/$pg/fd/*");
    ok($pg && -d "/proc/$pg", "descriptors: job $id runs");
    is(scalar @readers, 0, "descriptors: job $id holds no reading end of a pipe");
  }
  open(my $fh, '>', $go) or die;
  close $fh;
  is(wait_state($_, 'Completed'), 'Completed', "descriptors: job $_ completes") for @ids;
}

# The tools a start runs are its own: a "setpriv", "setsid" or "sh" early on the job's saved
# search path is never run (the job itself gets that path).
{
  my $evil = "$root/evil";
  mkdir $evil;
  chmod 0755, $evil;
  for my $t (qw(setpriv setsid sh)) {
    open(my $fh, '>', "$evil/$t") or die;
    print $fh "#!/bin/sh\necho $t >>$root/evil-ran\n";
    close $fh;
    chmod 0755, "$evil/$t";
  }
  {
    local $ENV{PATH} = "$evil:$ENV{PATH}";
    is((submit('621', "echo \"\$PATH\"\n"))[0], 0, 'a job whose search path holds tools of the same names');
    my ($rc) = tool({}, 'job.start', '621', $host, $user);
    is($rc, 0, 'it starts');
  }
  is(wait_state('621', 'Completed'), 'Completed', 'and completes');
  is(workload()->{621}{EXITCODE}, 0, 'with status 0');
  ok(!-e "$root/evil-ran", 'none of the same-named tools ran');
  like(slurp("$iwd/t621.o621") // '', qr/^\Q$evil\E:/, 'the job has its own search path');
}

# A record is written through a new file beside it and a rename: what a run that died with
# the same process id left at the temporary name (a link to a file elsewhere, a directory of
# an older version) is removed, never written through; the file gets its text and mode.
{
  my $victim = "$root/victim";
  open(my $fh, '>', $victim) or die;
  print $fh "kept\n";
  close $fh;
  # Rows: what is left there, the code (run in the writing process, whose id names the file) that leaves it.
  for my $row ([ 'a link', 'symlink($v, "$p.tmp.$$") or die;' ],
               [ 'a directory', 'mkdir("$p.tmp.$$") or die; open(my $f, ">", "$p.tmp.$$/f") or die; close $f;' ]) {
    my ($what, $plant) = @$row;
    my $path = "$root/written";
    unlink $path;
    my $code = 'my ($p, $v) = @ARGV; ' . $plant . ' KuvoNative::write_file($p, "new\n", 0640); print "done\n";';
    my ($rc, $out, $err) = run({}, $^X, "-I$tools", '-MKuvoNative', '-e', $code, $path, $victim);
    is($rc, 0, "write over $what at the temporary name: succeeds") or diag($err);
    is($out, "done\n", "write over $what at the temporary name: returns");
    is(slurp($path), "new\n", "write over $what at the temporary name: the file has the text");
    is((stat($path))[2] & 07777, 0640, "write over $what at the temporary name: and its mode");
    ok(!-l $path, "write over $what at the temporary name: a plain file");
    is(slurp($victim), "kept\n", "write over $what at the temporary name: nothing written through it");
    is(scalar(grep { /written\.tmp\./ } glob("$root/*")), 0, "write over $what at the temporary name: nothing left");
  }
}

# A state directory others can write is refused.
chmod 0777, $state;
(my $src2, undef, $err) = tool({}, 'workload.query');
is($src2, 1, 'a state directory others can write is refused');
like($err, qr/writable by others/, 'with its reason');
chmod 0711, $state;

# The caller's Perl search path and options load no code into any program: a module that
# shadows one the programs use, and one named by PERL5OPT, would each leave a mark.
{
  my $lib = "$root/lib";
  mkdir $lib;
  my $mark = "$root/loaded";
  for my $m (qw(Cwd KuvoMark)) {
    open(my $fh, '>', "$lib/$m.pm") or die;
    print $fh "package $m; open(my \$m, '>>', '$mark'); print \$m \"$m\\n\"; close \$m; 1;\n";
    close $fh;
  }
  for my $row (
    [ 'job.submit',     'NAME=501' ],
    [ 'job.start',      '501', $host, $user ],
    [ 'job.cancel',     '501' ],
    [ 'job.suspend',    '501' ],
    [ 'job.resume',     '501' ],
    [ 'job.requeue',    '501' ],
    [ 'job.modify',     '-j', '501', '--set', 'WCLIMIT=60' ],
    [ 'workload.query' ],
    [ 'cluster.query' ],
  ) {
    my ($name, @args) = @$row;
    for my $env ({ PERL5LIB => $lib }, { PERLLIB => $lib }, { PERL5LIB => $lib, PERL5OPT => '-MKuvoMark' }) {
      unlink $mark;
      my $what = join(',', sort keys %$env);
      tool($env, $name, @args);
      ok(!-e $mark, "$name loads nothing through $what") or diag(slurp($mark));
    }
  }
  # The fixture itself works: a plain interpreter given the same search path loads the module.
  unlink $mark;
  run({ PERL5LIB => $lib }, $^X, '-MCwd', '-e', '1');
  ok(-e $mark, 'the shadowing module is loaded where the search path is honoured');
}

# Job-end notices: the waiter writes one byte into the FIFO named by KUVO_NATIVE_WAKE (the
# server's, given to the start program) once the job's end is recorded, either way the waiter
# is started. A FIFO no one reads does not hold the end back, and anything else the variable
# names (a regular file, a FIFO of another user) is left alone.
{
  my $fifo = "$root/wake";
  POSIX::mkfifo($fifo, 0600) or die "mkfifo: $!";
  sysopen(my $r, $fifo, POSIX::O_RDONLY() | POSIX::O_NONBLOCK()) or die "open $fifo: $!";
  my $notices = sub {
    my $got = '';
    for (1 .. 40) {
      my $n = sysread($r, my $b, 64);
      $got .= $b if $n;
      last if $got ne '';
      select(undef, undef, undef, 0.05);
    }
    return $got;
  };
  my $start = sub {
    my ($id, $wake, $own) = @_;
    submit($id, "#!/bin/sh\ntrue\n");
    my @cmd = ("$tools/job.start", $id, $host, $user);
    my ($rc) = run({ KUVO_NATIVE_WAKE => $wake }, $own ? ('setsid', '-w', @cmd) : @cmd);
    return $rc == 0 && wait_state($id, 'Completed') eq 'Completed';
  };
  ok($start->('801', $fifo, 1), 'notice: job started by a run leading its session completes');
  is($notices->(), "\n", 'notice: one byte once the end is recorded (waiter forked)');
  ok($start->('802', $fifo, 0), 'notice: job started by a run in the caller\'s session completes');
  is($notices->(), "\n", 'notice: one byte once the end is recorded (waiter started anew)');

  my $file = script('not-a-fifo', "kept\n");
  ok($start->('803', $file, 1), 'notice: a regular file named: the job completes');
  is(slurp($file), "kept\n", 'notice: the regular file is not written');
  if ($> == 0) {
    chown $uid, $gid, $fifo;
    ok($start->('804', $fifo, 1), 'notice: a FIFO of another user: the job completes');
    is($notices->(), '', 'notice: nothing written into another user\'s FIFO');
    chown 0, 0, $fifo;
  }
  close $r;
  ok($start->('805', $fifo, 1), 'notice: a FIFO no one reads: the job completes all the same');
}


# A run of a job makes its files once: the start leaves the record as the submission wrote it
# (its task list goes into the run file of its claim), and the waiter adds the job's start and
# end to that run file instead of replacing it. The reports read the task list from there.
{
  my ($rc) = submit('3101', "#!/bin/sh\nsleep 2\n");
  is($rc, 0, 'one run file: submitted');
  my $rec = slurp("$state/3101/record") // '';
  my $rec_ino = (lstat("$state/3101/record"))[1];
  ($rc) = tool({}, 'job.start', '3101', $host, $user);
  is($rc, 0, 'one run file: started');
  my $run_ino = (lstat("$state/3101/run"))[1];
  my $run = slurp("$state/3101/run") // '';
  like($run, qr/^STARTING=\d+$/m, 'one run file: the claim is kept ...');
  like($run, qr/^PGID=\d+$/m, '... and the start is added to it');
  like($run, qr/^TASKLIST=\Q$host\E$/m, 'one run file: the task list is in the run file');
  my $cluster = sub { local $ENV{KUVO_NATIVE_NODES}; delete $ENV{KUVO_NATIVE_NODES}; return (tool({}, 'cluster.query'))[1]; };
  like($cluster->(), qr/^\Q$host\E STATE=Running /, 'one run file: the cluster report finds the busy node there');
  is(workload()->{3101}{TASKLIST}, $host, 'one run file: the workload report gives the task list of a running job');
  is(wait_state('3101', 'Completed'), 'Completed', 'one run file: the job completes');
  is((lstat("$state/3101/run"))[1], $run_ino, 'one run file: the end is added to the same file');
  like(slurp("$state/3101/run") // '', qr/^STARTING=.*^PGID=.*^COMPLETETIME=\d+\nEXITCODE=0\n\z/ms, 'one run file: claim, start and end in order');
  is((lstat("$state/3101/record"))[1], $rec_ino, 'one run file: the start leaves the record file alone');
  is(slurp("$state/3101/record") // '', $rec, 'one run file: and its text as submitted');
  is(workload()->{3101}{TASKLIST}, $host, 'one run file: the workload report gives the task list of a finished job');
  system('rm', '-rf', "$state/3101");
}

# append_record adds lines only to the file it is given by inode: a file replaced or removed
# since is left alone (never made again), and the directory's time moves as a rename would
# move it. Rows: what happens to the file before the call; the result; the file's text after.
{
  my $dir = "$root/append";
  for my $row (
    [ 'the same file',    sub { },                                                  1, "A=1\nB=2\nC=3\n" ],
    [ 'a file replaced',  sub { open(my $f, '>', "$dir/r.new") or die; print $f "N=1\n"; close $f; rename("$dir/r.new", "$dir/r") or die; }, 0, "N=1\n" ],
    [ 'a file removed',   sub { unlink("$dir/r") or die; },                         0, undef ],
    [ 'a link to it',     sub { rename("$dir/r", "$dir/t") or die; symlink("$dir/t", "$dir/r") or die; }, 0, "A=1\n" ],
  ) {
    my ($what, $before, $want, $text) = @$row;
    system('rm', '-rf', $dir);
    mkdir $dir or die;
    open(my $f, '>', "$dir/r") or die; print $f "A=1\n"; close $f;
    my $ino = (lstat("$dir/r"))[1];
    utime(1000, 1000, $dir);
    $before->();
    utime(1000, 1000, $dir);
    my $got = `$^X -I$tools -e 'use KuvoNative; print KuvoNative::append_record(\$ARGV[0], \$ARGV[1], { C => 3, B => 2 })' $dir/r $ino`;
    is($got, $want, "append_record: $what: result");
    is(slurp("$dir/r"), $text, "append_record: $what: the file after");
    is((stat($dir))[9] != 1000 ? 1 : 0, $want, "append_record: $what: the directory's time moves only with a write");
  }
  my $got = `$^X -I$tools -e 'use KuvoNative; print KuvoNative::append_record(\$ARGV[0], 0, { A => "x\\ny" })' $dir/r 2>&1`;
  like($got, qr/line break/, 'append_record: a value with a line break is refused');
  system('rm', '-rf', $dir);
}

done_testing();
