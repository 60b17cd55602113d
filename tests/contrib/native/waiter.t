#!/usr/bin/perl
# Which waiter job.start runs its jobs with: the compiled one beside it (kuvo-native-wait, named
# by KUVO_TEST_NATIVE_BIN) when it may be trusted and started, else the Perl one; either way the
# jobs run and end as before. Run as root (as CI does) the jobs run as "nobody".
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use NativeTools qw(setup run tool);
use File::Copy qw(copy);
use POSIX ();

my $src = $ARGV[0] // die "usage: waiter.t <contrib/native directory>\n";
my $bin = (grep { m{/kuvo-native-wait\z} } split(/:/, $ENV{KUVO_TEST_NATIVE_BIN} // ''))[0];
plan skip_all => 'no compiled waiter named in KUVO_TEST_NATIVE_BIN' unless $bin && -x $bin;
my ($root, $tools, $state, $user, $uid, $gid, $host, $iwd) = setup($src, 'kuvo-native-wait-XXXXXX');
$ENV{KUVO_NATIVE_KILLGRACE} = 2;
my $waiter = "$tools/kuvo-native-wait";

sub slurp { my ($p) = @_; open(my $fh, '<', $p) or return undef; local $/; return <$fh>; }

# Polls Cond every 50 ms for at most 20 s; its last value.
sub wait_for {
  my ($cond) = @_;
  for (1 .. 400) {
    my $v = $cond->();
    return $v if $v;
    select(undef, undef, undef, 0.05);
  }
  return $cond->();
}

# Submits job Id, which waits until its "go" file appears and then ends with status 7.
sub submit {
  my ($id) = @_;
  my $s = "$root/$id.sh";
  open(my $fh, '>', $s) or die "$s: $!";
  print $fh "#!/bin/sh\nwhile [ ! -e '$iwd/go.$id' ]; do sleep 0.05; done\nexit 7\n";
  close $fh;
  chmod 0644, $s;
  return (tool({}, 'job.submit', "UNAME=$user", "NAME=$id", "IWD=$iwd", "EXEC=$s", "JNAME=t$id"))[0];
}

sub field { my ($id, $k) = @_; return ((slurp("$state/$id/run") // '') =~ /^\Q$k\E=(.*)$/m)[0]; }

# The nice value of process Pid (the 19th field of its stat line); undef when it is gone.
sub nice_of {
  my ($pid) = @_;
  my $st = slurp("/proc/$pid/stat") // return undef;
  return (split ' ', ($st =~ /\)\s+(.*)$/s)[0])[16];
}

# Rows: what is done to the compiled waiter, whether the start leads its session (as the server
# starts it), and the program the waiters must be: the compiled one, or Perl.
my @rows = (
  [ 'installed',                     sub { },                     1, 'kuvo-native-wait' ],
  [ 'installed, not leading',        sub { },                     0, 'kuvo-native-wait' ],
  [ 'writable by its group',         sub { chmod 0775, $waiter }, 1, 'perl' ],
  [ 'writable by others',            sub { chmod 0757, $waiter }, 0, 'perl' ],
  [ 'not executable',                sub { chmod 0644, $waiter }, 1, 'perl' ],
  [ 'a link to the program',         sub { rename($waiter, "$waiter.real"); symlink("$waiter.real", $waiter) }, 1, 'perl' ],
  [ 'not a program it can start',    sub { unlink $waiter; open(my $fh, '>', $waiter); print $fh "not a program\n"; close $fh; chmod 0755, $waiter }, 1, 'perl' ],
);
my $n = 100;
# The priority the starts are run at (nice -n 3 from this test's own): not the default, so that a
# job left at the waiter's own priority, or set back to the default instead of the start's, shows.
my $nice = getpriority(0, 0) + 3;
$nice = 19 if $nice > 19;
for my $row (@rows) {
  my ($what, $do, $lead, $want) = @$row;
  unlink $waiter, "$waiter.real";
  copy($bin, $waiter) or die "copy $bin: $!";
  chmod 0755, $waiter;
  $do->();
  # Three jobs in one run: with the compiled waiter one waiter runs them all (64 by default).
  my @ids = map { $n + $_ } 1 .. 3;
  $n += 10;
  is(submit($_), 0, "$what: job $_ submitted") for @ids;
  # Started at a priority of its own: the jobs run at it, whatever the waiter does meanwhile.
  my @cmd = ('nice', '-n', 3, "$tools/job.start", map { ($_, $host, $user) } @ids);
  my ($rc, $out) = run({}, $lead ? ('setsid', '-w', @cmd) : @cmd);
  is($rc, 0, "$what: the start succeeds");
  is($out, join('', map { "$_ started\n" } @ids), "$what: every job started");
  my %waiters = map { (field($_, 'WAITER') // '') => 1 } @ids;
  my ($w) = keys %waiters;
  if ($want eq 'kuvo-native-wait') {
    is(scalar(keys %waiters), 1, "$what: one waiter runs the three jobs");
  } else {
    ok($w, "$what: the jobs have a waiter");
  }
  my $exe = readlink("/proc/$w/exe") // '';
  like($exe, $want eq 'perl' ? qr{/perl[\d.]*\z} : qr{/kuvo-native-wait\z}, "$what: the waiter is $want");
  is(nice_of($w), $nice, "$what: the waiter waits for its jobs at the start's priority");
  for my $id (@ids) {
    my $pg = field($id, 'PGID') // '';
    like($pg, qr/^\d+$/, "$what: job $id has a process group");
    my $status = slurp("/proc/$pg/status") // '';
    like($status, qr/^Uid:\s+$uid\s+$uid\s+$uid\s+$uid$/m, "$what: job $id runs as the user");
    is(nice_of($pg), $nice, "$what: job $id runs at the start's priority");
    open(my $fh, '>', "$iwd/go.$id") or die;
    close $fh;
  }
  for my $id (@ids) {
    is(wait_for(sub { field($id, 'EXITCODE') }), 7, "$what: the end of job $id is recorded with its status");
  }
  ok(wait_for(sub { !kill(0, $w) }), "$what: the waiter ends with its jobs");
}

# The compiled waiter run as job.wait is (its words after the ready descriptor): a job without
# a claim gets a new run file with the task list a claim would hold, each change is named in the
# change log, and a job whose words do not hold is left unstarted while the others run.
{
  unlink $waiter;
  copy($bin, $waiter) or die "copy $bin: $!";
  chmod 0755, $waiter;
  # The change log exists once a workload report has run.
  tool({}, 'workload.query');
  ok(-f "$state/.changes", 'direct waiter: the change log exists');
  my @ids = (201, 202);
  for my $id (@ids) {
    my $s = "$root/$id.sh";
    open(my $fh, '>', $s) or die;
    print $fh "#!/bin/sh\npwd\nexit 5\n";
    close $fh;
    chmod 0644, $s;
    is((tool({}, 'job.submit', "UNAME=$user", "NAME=$id", "IWD=$iwd", "EXEC=$s", "JNAME=t$id"))[0], 0, "direct waiter: job $id submitted");
  }
  my $log0 = -s "$state/.changes";
  my $home = (getpwnam($user))[7];
  my $words = sub {
    my ($id, $dir) = @_;
    return ($dir, $id, "$host,$host", $user, $uid, $gid, $home, '/bin/sh', $iwd, '/dev/null', "$iwd/d$id.out",
            "$iwd/d$id.out", '/bin/sh', "$state/$id/script");
  };
  my ($r, $w);
  { local $^F = 1023; pipe($r, $w) or die "pipe: $!"; }
  my $pid = fork() // die "fork: $!";
  if ($pid == 0) {
    close $r;
    { exec { $waiter } 'kuvo-native-wait', fileno($w), $words->('201', "$state/201"), $words->('202', "$state/201"),
        $words->('202', "$state/202"); }
    POSIX::_exit(127);
  }
  close $w;
  my $got = do { local $/; <$r> };
  is($got, '', 'direct waiter: the ready descriptor closes once the jobs are recorded');
  waitpid($pid, 0);
  is($?, 0, 'direct waiter: it ends with status 0 once its jobs ended');
  for my $id (@ids) {
    my $run = slurp("$state/$id/run") // '';
    like($run, qr/^TASKLIST=$host,$host$/m, "direct waiter: the new run file of job $id holds the task list");
    like($run, qr/^PGID=\d+$/m, "direct waiter: and the job's process group");
    like($run, qr/^WAITER=$pid$/m, "direct waiter: and its waiter");
    like($run, qr/^EXITCODE=5$/m, "direct waiter: and the job's status");
    is(slurp("$iwd/d$id.out"), "$iwd\n", "direct waiter: job $id ran once in its directory");
  }
  my @named = grep { /^20[12]$/ } split(/\n/, substr(slurp("$state/.changes") // '', $log0));
  is(join(' ', sort @named), '201 201 202 202', 'direct waiter: each start and end is named in the change log');
}

# A job starts with every signal at its default and none blocked, whatever the start was given:
# the compiled waiter sets back what it inherited (ignored signals survive a program start).
# Rows: what the start is run with, the signals ignored and those blocked.
{
  unlink $waiter, "$waiter.real";
  copy($bin, $waiter) or die "copy $bin: $!";
  chmod 0755, $waiter;
  my $id = 300;
  for my $row (
    [ 'signals as they come',          [],                                      [] ],
    [ 'interrupts ignored',            [qw(INT QUIT)],                          [] ],
    [ 'many ignored, some blocked',    [qw(HUP INT QUIT PIPE TERM USR1 USR2 ALRM CHLD TSTP TTOU TTIN)], [qw(TERM USR1 CHLD)] ],
    [ 'real-time signals ignored',     [ 'NUM40', 'NUM63' ],                    [ 'NUM41' ] ],
  ) {
    my ($what, $ignore, $block) = @$row;
    $id++;
    my $s = "$root/$id.sh";
    open(my $fh, '>', $s) or die "$s: $!";
    # The shell becomes the reader (the shell's own mask changes while it starts a child).
    print $fh "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk):' /proc/self/status > '$iwd/sig.$id'\n";
    close $fh;
    chmod 0644, $s;
    is((tool({}, 'job.submit', "UNAME=$user", "NAME=$id", "IWD=$iwd", "EXEC=$s", "JNAME=t$id"))[0], 0, "$what: submitted");
    my $num = sub { my ($n) = @_; return $n =~ /^NUM(\d+)$/ ? $1 : eval "POSIX::SIG$n()"; };
    my $set = POSIX::SigSet->new(map { $num->($_) } @$block);
    my $old = POSIX::SigSet->new;
    my %was;
    for (@$ignore) { $was{$_} = $SIG{$_}; $SIG{$_} = 'IGNORE'; }
    POSIX::sigprocmask(POSIX::SIG_BLOCK(), $set, $old) or die "sigprocmask: $!";
    # With a second job (never submitted) the start is a batch: the compiled helper's road.
    my ($rc, $out) = run({}, 'setsid', '-w', "$tools/job.start", $id, $host, $user, $id + 100, $host, $user);
    POSIX::sigprocmask(POSIX::SIG_SETMASK(), $old) or die "sigprocmask: $!";
    $SIG{$_} = $was{$_} // 'DEFAULT' for @$ignore;
    like($out, qr/^$id started$/m, "$what: the job started");
    ok(wait_for(sub { field($id, 'COMPLETETIME') }), "$what: the job ended");
    is(field($id, 'EXITCODE'), 0, "$what: with status 0");
    my $got = slurp("$iwd/sig.$id");
    is($got, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n", "$what: the job's shell has no signal ignored or blocked");
  }
}

done_testing();
