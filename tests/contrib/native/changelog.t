#!/usr/bin/perl
# The workload and cluster reports with the change log (KUVO_NATIVE_CHANGELOG=1): after each
# change the programs make (submit, start, end, suspend, resume, cancel, requeue) the report
# read from the log and the kept notes is the one a full scan of every job's files gives, from
# a run of its own and from a program kept running alike; a log cut short by a crash, missing
# or in the way is made good by a full scan, and so are kept notes left by a report cut short
# at any point of its writing; kept notes of the older form are read; the log, the kept files
# and the job directories are never read or written through links or from another user's files. Run as root (as CI does) the jobs run as the user "nobody"; otherwise as the caller.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use NativeTools qw(setup run tool);
use POSIX ();

my $src = $ARGV[0] // die "usage: changelog.t <contrib/native directory>\n";
my ($root, $tools, $state, $user, $uid, $gid, $host, $iwd) = setup($src, 'kuvo-natlog-XXXXXX');
$ENV{KUVO_NATIVE_KILLGRACE} = 2;
$ENV{KUVO_NATIVE_CHANGELOG} = 1;
# The waiter of a job started while this test is a child subreaper outlives the start program
# as a child of this test, so that one it kills is gone once reaped here. Only for the row that
# needs it: the processes of a job stopped meanwhile would come to this test too, and as its
# zombies they would hold the job's process group through the stop's whole grace time (a
# server, which is no subreaper, never sees that).
sub subreaper {
  my ($on) = @_;
  require 'sys/syscall.ph';
  syscall(&SYS_prctl, 36, $on, 0, 0, 0) == 0 or die "cannot set the child subreaper mark: $!\n"; # PR_SET_CHILD_SUBREAPER
}
delete $ENV{$_} for qw(KUVO_NATIVE_NODES KUVO_NATIVE_RESCAN KUVO_NATIVE_STATE KUVO_NATIVE_KEEP);

sub slurp { my ($p) = @_; open(my $fh, '<', $p) or return undef; local $/; return <$fh>; }
sub put { my ($p, $t) = @_; open(my $fh, '>', $p) or die "$p: $!"; print $fh $t; close $fh; }

sub submit {
  my ($id, $text) = @_;
  put("$root/$id.sh", $text);
  chmod 0644, "$root/$id.sh";
  my ($rc, undef, $err) = tool({}, 'job.submit', "UNAME=$user", "NAME=$id", "IWD=$iwd", "EXEC=$root/$id.sh", "JNAME=t$id", 'WCLIMIT=60');
  is($rc, 0, "job $id submitted") or diag($err);
}

# The reports of programs kept running as the server keeps them ("--serve", started with the
# extra environment Env at their first request; Key names each): per request the status, the
# report and the error text, or () when the reply is out of form.
use IPC::Open2 ();
my %served;
sub served {
  my ($key, $name, $env) = @_;
  my $s = $served{$key} //= do {
    local %ENV = (%ENV, %{$env // {}});
    my ($out, $in);
    my $pid = IPC::Open2::open2($out, $in, "$tools/$name", '--serve');
    binmode $out;
    { pid => $pid, out => $out, in => $in };
  };
  print { $s->{in} } "run\n";
  my $head = readline($s->{out}) // return ();
  my ($st, $on, $en) = $head =~ /\AKUVO-REPLY (\d+) (\d+) (\d+)\n\z/ or return ();
  my $body = '';
  while (length($body) < $on + $en) {
    my $n = read($s->{out}, $body, $on + $en - length($body), length($body));
    last unless $n;
  }
  return ($st, substr($body, 0, $on), substr($body, $on));
}

# The report as it is now: read from the log (the run under test) and from every job's files
# (a full scan of a copy of the state directory without its notes, so that the scan changes
# nothing the next run reads). The program kept running reports what the run gave.
sub full_scan {
  my $copy = "$root/copy";
  system('rm', '-rf', $copy);
  system('cp', '-a', $state, $copy) == 0 or die "cp: $!";
  unlink "$copy/.report", "$copy/.changes";
  my (undef, $full) = tool({ KUVO_NATIVE_STATE => $copy, KUVO_NATIVE_CHANGELOG => 0 }, 'workload.query');
  return $full;
}
sub reports {
  my ($rc, $logged, $err) = tool({}, 'workload.query');
  is($err, '', 'the report writes nothing on the error output');
  my ($st, $served, $serr) = served('workload', 'workload.query');
  is($st, 0, 'the program kept running reports with status 0');
  is($serr, '', 'and no error text');
  is($served, $logged, 'and the report of a run of its own');
  return ($logged, full_scan());
}
# A report of the program kept running under Key (checked to be a clean answer), or of a run of
# its own ("own").
sub report_of {
  my ($key) = @_;
  return (tool({}, 'workload.query'))[1] if $key eq 'own';
  my ($st, $out, $err) = served($key, 'workload.query');
  is(join('|', $st // 'none', $err // ''), '0|', "the program kept running ($key) answers with status 0, no error text");
  return $out // '';
}
sub line_of { my ($report, $id) = @_; return ($report =~ /^(\Q$id\E [^\n]*)$/m)[0] // ''; }
# The cluster report's node lines without the amounts that change from one moment to the next.
# The program kept running (with the log) reports what the run gave.
sub cluster {
  my ($env) = @_;
  my $out = (tool({ KUVO_NATIVE_LOAD => 'none', %{$env // {}} }, 'cluster.query'))[1];
  $out =~ s/ (?:AMEMORY|ASWAP)=\d+//g;
  if (!$env) {
    my ($st, $served, $serr) = served('cluster', 'cluster.query', { KUVO_NATIVE_LOAD => 'none' });
    $served =~ s/ (?:AMEMORY|ASWAP)=\d+//g if defined $served;
    is(join('|', $st // 'none', $serr // ''), '0|', 'the cluster program kept running reports with status 0, no error text');
    is($served, $out, 'and the report of a run of its own');
  }
  return $out;
}
sub wait_for {
  my ($cond) = @_;
  for (1 .. 400) { return 1 if $cond->(); select(undef, undef, undef, 0.05); }
  return 0;
}
sub run_file { return slurp("$state/$_[0]/run") // ''; }
# A start's claim of job Id by launcher Pid, made as job.start makes it (a new run file in the
# job's directory, the job named in the log).
sub claim {
  my ($id, $pid) = @_;
  unlink "$state/$id/run";
  put("$state/$id/run", "LAUNCHER=$pid\nSTARTING=" . time() . "\nTASKLIST=$host\n");
  open(my $fh, '>>', "$state/.changes") or die;
  print $fh "$id\n";
  close $fh;
}
# The id of a process that is not there and cannot come: the kernel's bound, above every id it
# hands out (an ended child's id could be taken again by a new process of this user meanwhile,
# on a busy machine, and read as the launcher alive).
sub gone_pid {
  open(my $fh, '<', '/proc/sys/kernel/pid_max') or die "pid_max: $!";
  my $max = <$fh>;
  close $fh;
  chomp $max;
  return $max;
}

# Both reports agree from the start, and the log and the kept files are this program's own.
submit('a1', "sleep 30\n");
submit('b1', "exit 3\n");
submit('c1', "true\n");
my ($logged, $full) = reports();
is($logged, $full, 'first report: a full scan');
my @ls = lstat("$state/.changes");
ok(@ls && -f _ && $ls[4] == $> && !($ls[2] & 077), 'the log is a plain file of this user, private');
@ls = lstat("$state/.report");
ok(@ls && -f _ && $ls[4] == $> && !($ls[2] & 077), 'the kept file is a plain file of this user, private');
my @hs = lstat("$state/.report-head");
ok(@hs && -f _ && $hs[4] == $> && !($hs[2] & 077), 'the kept head is a plain file of this user, private');
like(slurp("$state/.report-head"), qr/\A#log \S+ \d+ \d+\n#live[^\n]*\n#notes $ls[0] $ls[1] $ls[7]\n/,
     'the kept head names the log it read and the notes file as it is');

# Each change, as the programs make it: the report from the log equals the full scan, and
# shows the state the change leaves. Rows: what, the change, the job, its state after.
my @rows = (
  [ 'a start', sub { tool({}, 'job.start', 'a1', $host, $user) }, 'a1', 'Running' ],
  [ 'an end', sub { tool({}, 'job.start', 'b1', $host, $user); wait_for(sub { run_file('b1') =~ /^COMPLETETIME=/m }) }, 'b1', 'Completed' ],
  [ 'a suspend', sub { tool({}, 'job.suspend', 'a1') }, 'a1', 'Suspended' ],
  [ 'a resume', sub { tool({}, 'job.resume', 'a1') }, 'a1', 'Running' ],
  [ 'a cancel of a job not started', sub { tool({}, 'job.cancel', 'c1') }, 'c1', 'Removed' ],
  [ 'a requeue of a running job', sub { tool({}, 'job.requeue', 'a1') }, 'a1', 'Idle' ],
  [ 'a start after the requeue', sub { tool({}, 'job.start', 'a1', $host, $user) }, 'a1', 'Running' ],
  [ 'a cancel of a running job', sub { tool({}, 'job.cancel', 'a1'); wait_for(sub { run_file('a1') =~ /^COMPLETETIME=/m }) }, 'a1', 'Removed' ],
  [ 'a submission', sub { submit('d1', "true\n") }, 'd1', 'Idle' ],
  # A start killed between making its claim and writing it leaves the claim empty: no claim to
  # every reader, so the job waits, and starts or is cancelled as one never claimed.
  [ 'an empty claim', sub { submit('m1', "sleep 30\n"); put("$state/m1/run", '') }, 'm1', 'Idle' ],
  [ 'a start over an empty claim', sub { tool({}, 'job.start', 'm1', $host, $user) }, 'm1', 'Running' ],
  [ 'a cancel of the job started over it', sub { tool({}, 'job.cancel', 'm1'); wait_for(sub { run_file('m1') =~ /^COMPLETETIME=/m }) }, 'm1', 'Removed' ],
  [ 'a cancel over an empty claim', sub { submit('m2', "true\n"); put("$state/m2/run", ''); tool({}, 'job.cancel', 'm2') }, 'm2', 'Removed' ],
  # A start under way (its claim names a launcher that runs: this test), then one whose
  # launcher is gone before it started the job: neither is noted.
  [ 'a start under way', sub { submit('s1', "true\n"); tool({}, 'workload.query'); claim('s1', $$) }, 's1', 'Starting' ],
  [ 'a start whose launcher is gone', sub { claim('s1', gone_pid()) }, 's1', 'Idle' ],
  [ 'a start before its waiter is lost', sub { submit('h1', "sleep 30\n"); subreaper(1); tool({}, 'job.start', 'h1', $host, $user); subreaper(0) }, 'h1', 'Running' ],
  # Killed without a word in the log: the job's line is kept only while its waiter lives.
  [ 'a waiter lost', sub {
      my ($w) = run_file('h1') =~ /^WAITER=(\d+)$/m;
      kill('KILL', $w) if $w;
      is($w ? waitpid($w, 0) : -1, $w, 'a waiter lost: the waiter was this test\'s child, and is gone');
    }, 'h1', 'Vacated' ],
);
for my $r (@rows) {
  my ($what, $change, $id, $want) = @$r;
  $change->();
  my ($logged, $full) = reports();
  like(line_of($logged, $id), qr/^\Q$id\E STATE=$want /, "$what: $id is $want");
  is($logged, $full, "$what: the report from the log is the full scan's");
  # A second run with nothing changed reports from the notes alone: the same again.
  is((tool({}, 'workload.query'))[1], $full, "$what: and so is the next one");
}

{
  my ($pg) = run_file('h1') =~ /^PGID=(\d+)$/m;
  kill('KILL', -$pg) if $pg;
  # Its files go too: a job whose waiter is lost holds its node in the cluster report.
  system('rm', '-rf', "$state/h1");
}

# The cluster report from the log sees the busy node as the full one does.
{
  submit('e1', "sleep 30\n");
  tool({}, 'workload.query');
  tool({}, 'job.start', 'e1', $host, $user);
  my $c = cluster();
  like($c, qr/^\Q$host\E STATE=Running /m, 'cluster report from the log: a start since the last workload report is seen');
  is($c, cluster({ KUVO_NATIVE_CHANGELOG => 0 }), 'cluster report from the log: the full one');
  tool({}, 'workload.query');
  tool({}, 'job.cancel', 'e1');
  wait_for(sub { run_file('e1') =~ /^COMPLETETIME=/m });
  $c = cluster();
  like($c, qr/^\Q$host\E STATE=Idle /m, 'cluster report from the log: the end of a running job is seen');
  is($c, cluster({ KUVO_NATIVE_CHANGELOG => 0 }), 'cluster report from the log: the full one again');
}

# A crash between a change and its line in the log: the line is missing (or cut short). The
# report from the log may lag, but the next full scan (KUVO_NATIVE_RESCAN seconds after the
# last) gives the full report again. Rows: what, the change to the log after the program ran.
{
  my $n = 0;
  for my $r (
    [ 'the line missing',   sub { my $t = slurp("$state/.changes"); $t =~ s/^f\d+\n\z//m; put("$state/.changes", $t) } ],
    [ 'the line cut short', sub { my $t = slurp("$state/.changes"); $t =~ s/^(f)\d+\n\z/$1/m; put("$state/.changes", $t) } ],
    [ 'the log gone',       sub { unlink "$state/.changes" } ],
  ) {
    my ($what, $cut) = @$r;
    tool({}, 'workload.query');
    my $id = 'f' . ++$n;
    submit($id, "true\n");
    $cut->();
    tool({ KUVO_NATIVE_RESCAN => 1 }, 'workload.query');
    ok(wait_for(sub { my ($l) = tool({ KUVO_NATIVE_RESCAN => 1 }, 'workload.query'); line_of((tool({ KUVO_NATIVE_RESCAN => 1 }, 'workload.query'))[1], $id) ne '' }),
       "$what: the job shows after a full scan");
    my ($logged, $full) = reports();
    is($logged, $full, "$what: the report from the log is the full scan's again");
  }
}

# The log and the kept file only as this program's own plain files. Rows: what, how the file is
# put in the way. A link is replaced (its target untouched), another user's file is neither
# written nor read; the report stays the full one.
{
  my $target = "$root/elsewhere";
  my @cases = (
    [ 'the log a link',             sub { unlink "$state/.changes"; symlink($target, "$state/.changes") or die } ],
    [ 'the kept file a link',       sub { put("$root/forged", slurp("$state/.report") =~ s/STATE=Completed/STATE=Running/gr); unlink "$state/.report"; symlink("$root/forged", "$state/.report") or die } ],
    [ 'the kept file writable by others', sub { my $t = slurp("$state/.report") =~ s/EXITCODE=3/EXITCODE=99/gr; put("$state/.report", $t); chmod 0666, "$state/.report" } ],
    [ 'the kept head a link',       sub { unlink "$state/.report-head"; symlink($target, "$state/.report-head") or die } ],
    [ 'the kept head writable by others', sub { chmod 0666, "$state/.report-head" } ],
  );
  push @cases, [ "the log another user's", sub { chown($uid, $gid, "$state/.changes") or die } ] if $> == 0;
  my $n = 0;
  for my $c (@cases) {
    my ($what, $put) = @$c;
    put($target, "#gen x\n");
    utime(1000, 1000, $target);
    tool({}, 'workload.query');
    $put->();
    my $before = slurp("$state/.changes");
    my $wc = 70 + $n++;
    tool({}, 'job.modify', '-j', 'd1', '--set', "WCLIMIT=$wc");
    if ($what =~ /another user/) {
      is(slurp("$state/.changes"), $before, "$what: no line is added to it");
    }
    my ($logged, $full) = reports();
    is($logged, $full, "$what: the report is the full scan's");
    like(line_of($logged, 'd1'), qr/ WCLIMIT=$wc\b/, "$what: the change is seen");
    is(slurp($target), "#gen x\n", "$what: the link's target is not written");
    is((stat($target))[9], 1000, "$what: nor touched");
    ok(!-l "$state/.changes" && !-l "$state/.report" && !-l "$state/.report-head", "$what: no link stays in the way");
    ok(!((lstat("$state/.report-head"))[2] & 022), "$what: no kept head others may write stays");
  }
}

# What an ordinary user might place in a job directory, or names that are no plain job ids,
# is never followed: a job directory that is a link, a run file that is a link, odd names in
# the log. The report is the full scan's, and nothing of the links' targets shows.
{
  my $fake = "$root/fakejob";
  mkdir $fake;
  put("$fake/record", "NAME=g1\nUNAME=$user\n");
  put("$fake/run", "PGID=$$\nWAITER=$$\nSTARTTIME=1\nTASKLIST=$host\n");
  symlink($fake, "$state/g1") or die;
  submit('g2', "true\n");
  put("$root/fakerun", "PGID=$$\nWAITER=$$\nSTARTTIME=1\nTASKLIST=$host\n");
  symlink("$root/fakerun", "$state/g2/run") or die;
  tool({}, 'workload.query');
  open(my $fh, '>>', "$state/.changes") or die;
  print $fh "g1\n../g2\n.report\ng2/run\n\n-x\ng2\n";
  close $fh;
  my ($logged, $full) = reports();
  is($logged, $full, 'links and odd names: the report is the full scan\'s');
  is(line_of($logged, 'g1'), '', 'a job directory that is a link is not reported');
  like(line_of($logged, 'g2'), qr/^g2 STATE=Idle /, 'a run file that is a link is not read');
  unlike(cluster(), qr/^\Q$host\E STATE=Running /m, 'nor counted by the cluster report');
  ok(-d "$root/fakejob" && -f "$root/fakerun", 'the links\' targets stay');
}

# Kept notes of the older form: one file, the head's two lines first, then every note (running
# jobs' with their waiters), as a report left them before the head had a file of its own. They
# are read as such (a forged note in them shows in a report from the log), carried over, and the
# next write leaves them in the present form; a full scan makes the forged note good.
{
  submit('n1', "exit 5\n");
  tool({}, 'job.start', 'n1', $host, $user);
  wait_for(sub { run_file('n1') =~ /^COMPLETETIME=/m });
  submit('n2', "sleep 30\n");
  tool({}, 'job.start', 'n2', $host, $user);
  # A full scan now, so that none is due during the rows below.
  tool({ KUVO_NATIVE_RESCAN => 0 }, 'workload.query');
  tool({}, 'workload.query');
  my %notes;
  for (split /\n/, slurp("$state/.report")) {
    my ($id, $rest) = /\A([^\t]+)\t(.*)\z/ or next;
    if ($rest eq '') { delete $notes{$id}; } else { $notes{$id} = $rest; }
  }
  my ($head, $run) = slurp("$state/.report-head") =~ /\A(#log [^\n]*\n#live[^\n]*\n)#notes [^\n]*\n(.*)\z/s;
  like($run // '', qr/^n2\t\tw\d+\tn2 STATE=Running /m, 'the kept head holds the running job\'s note');
  defined $notes{n1} && $notes{n1} =~ s/\A[^\t]*(\t\d+\t.* EXITCODE=)5\b/${1}77/ or die "no note of n1\n";
  my $older = $head . join('', map { "$_\t$notes{$_}\n" } sort keys %notes) . $run;
  for my $who ('own', 'kept') {
    put("$state/.report", $older);
    unlink "$state/.report-head";
    my $got = report_of($who);
    like(line_of($got, 'n1'), qr/ EXITCODE=77\b/, "notes of the older form ($who): read");
    is($got =~ s/ EXITCODE=77\b/ EXITCODE=5/gr, full_scan(), "notes of the older form ($who): the rest of the report is the full scan's");
    like(line_of($got, 'n2'), qr/^n2 STATE=Running /, "notes of the older form ($who): the running job's line");
    unlike(slurp("$state/.report"), qr/\A#/, "notes of the older form ($who): written anew in the present form");
    like(slurp("$state/.report-head") // '', qr/\A\Q$head\E#notes \d+ \d+ \d+\n/, "notes of the older form ($who): the head in its own file");
    like(line_of(report_of($who), 'n1'), qr/ EXITCODE=77\b/, "notes of the older form ($who): carried over");
  }
  is((tool({ KUVO_NATIVE_RESCAN => 0 }, 'workload.query'))[1], full_scan(), 'notes of the older form: a full scan reads the job again');
  is(report_of('kept'), full_scan(), 'notes of the older form: and so does the program kept running after it');

  # Lines of notes gone pile up only so far: a notes file holding over 64 KiB more than its
  # notes is made anew at the next write.
  open(my $fh, '>>', "$state/.report") or die;
  print $fh "zz$_\t\n" for 1 .. 12000;
  close $fh;
  submit('n3', "true\n");
  my $got = report_of('kept');
  is($got, full_scan(), 'a notes file of many gone notes: the report is the full scan\'s');
  my $notes = slurp("$state/.report");
  unlike($notes, qr/^zz/m, 'a notes file of many gone notes: made anew');
  like($notes, qr/^n3\t/m, 'a notes file of many gone notes: with the new note');
  tool({}, 'job.cancel', 'n2');
  wait_for(sub { run_file('n2') =~ /^COMPLETETIME=/m });
}

# A report cut short while it writes its notes: it adds what changed to the notes file (or,
# after a full scan, makes it anew), then writes the head naming it. Whatever it left, the next
# report, from a program kept running or a run of its own, is the full scan's, and so is the
# one after; so it is over a notes file older than its head. Rows: what changes before the
# report that is cut short, its settings.
{
  my @rows = (
    [ 'a submission', sub { submit('q1', "sleep 30\n") }, {} ],
    [ 'a start', sub { tool({}, 'job.start', 'q1', $host, $user) }, {} ],
    [ 'an end', sub { tool({}, 'job.cancel', 'q1'); wait_for(sub { run_file('q1') =~ /^COMPLETETIME=/m }) }, {} ],
    [ 'a full scan', sub { submit('q2', "true\n") }, { KUVO_NATIVE_RESCAN => 0 } ],
  );
  # No full scan falls due meanwhile but the one a row asks for (the program kept running reads
  # its settings at each report).
  my $conf = "$tools/native.conf";
  put($conf, "KUVO_NATIVE_RESCAN=100000\n");
  chmod 0644, $conf;
  for my $r (@rows) {
    my ($what, $change, $env) = @$r;
    tool({}, 'workload.query');
    my ($notes0, $head0) = (slurp("$state/.report"), slurp("$state/.report-head"));
    my $ino0 = (lstat("$state/.report"))[1];
    $change->();
    tool($env, 'workload.query');
    my ($notes1, $head1) = (slurp("$state/.report"), slurp("$state/.report-head"));
    # Rows: the notes file (its text, or undef for as the report left it) and the head, which
    # names the notes file as it is now (a report's repair may have made it anew), but for the
    # one that goes with a file made anew since.
    my @cuts;
    if ((lstat("$state/.report"))[1] == $ino0) {
      my $n = length($notes1) - length($notes0);
      ok($n > 0 && substr($notes1, 0, length($notes0)) eq $notes0, "$what: the report added to the notes file");
      @cuts = map { [ "the notes file added to up to byte $_ of $n and the head from before", substr($notes1, 0, length($notes0) + $_), $head0 ] } 0, 1, int($n / 2), $n - 1, $n;
      # Not a report's own: its notes file put back as it was before, under the head after it
      # (which names a longer file). The head is not used.
      push @cuts, [ 'the notes file from before under the head after', $notes0, $head1 ];
    } else {
      ok($what eq 'a full scan', "$what: the notes file made anew");
      @cuts = ([ 'the notes file made anew and the head from before', $notes1, $head0, 1 ]);
    }
    for my $c (@cuts) {
      my ($cut, $text, $head, $other) = @$c;
      for my $who ('kept', 'own') {
        put("$state/.report", $text);
        my @st = lstat("$state/.report");
        my $ino = $other ? ($ino0 == $st[1] ? $st[1] + 1 : $ino0) : $st[1];
        put("$state/.report-head", $head =~ s/^#notes \d+ \d+ /#notes $st[0] $ino /mr);
        is(report_of($who), full_scan(), "$what, $cut: the next report ($who) is the full scan's");
        is(report_of($who), full_scan(), "$what, $cut: and the one after ($who)");
      }
    }
  }
  unlink $conf;
}

# A run of its own takes the part of the notes file last written whole (named in the head:
# "#base <length> <earliest end>") as text, and parses only the lines added after it. That part
# is the notes sorted by id, one line each; whatever base a head names, the report is the full
# scan's, and so is the next one. Rows: what, the head's base line made from the notes file's
# length and the base's end (undef: none).
{
  my $conf = "$tools/native.conf";
  put($conf, "KUVO_NATIVE_RESCAN=100000\n");
  chmod 0644, $conf;
  submit('r1', "true\n");
  submit('r2', "exit 2\n");
  tool({}, 'job.start', $_, $host, $user) for 'r1', 'r2';
  wait_for(sub { run_file('r1') =~ /^COMPLETETIME=/m && run_file('r2') =~ /^COMPLETETIME=/m });
  tool({ KUVO_NATIVE_RESCAN => 0 }, 'workload.query');
  my $notes = slurp("$state/.report");
  my ($blen, $bmin) = (slurp("$state/.report-head") // '') =~ /^#notes \d+ \d+ \d+\n#base (\d+) (\d*)\n/m;
  ok(defined $blen && $blen <= length($notes) && ($blen == 0 || substr($notes, $blen - 1, 1) eq "\n"), 'a full scan: the head names a base of whole lines');
  my @ids = map { /\A([^\t]+)\t[^\t]*\t\d*\t./ ? $1 : "bad line: $_" } split /\n/, substr($notes, 0, $blen // 0);
  is(join(' ', @ids), join(' ', sort { $a cmp $b } keys %{{ map { $_ => 1 } @ids }}), 'the base: one note per job, sorted by id');
  my @ends = sort { $a <=> $b } grep { $_ ne '' } map { (split /\t/)[2] } split /\n/, substr($notes, 0, $blen // 0);
  ok(@ends && $bmin ne '' && $bmin <= $ends[0], 'the base\'s end is none later than its earliest');
  # Lines added after the base: a job not started, a note gone.
  submit('r3', "true\n");
  tool({}, 'workload.query');
  tool({}, 'job.cancel', 'r3');
  is(report_of('own'), full_scan(), 'lines added after the base: the report is the full scan\'s');
  ok(length(slurp("$state/.report")) > $blen, 'and they are added to the notes file');
  my @rows = (
    [ 'the base as written', sub { "#base $_[0] $_[1]\n" } ],
    [ 'no base', sub { '' } ],
    [ 'a base of no lines', sub { "#base 0 $_[1]\n" } ],
    [ 'a base ending inside a line', sub { '#base ' . ($_[0] - 3) . " $_[1]\n" } ],
    [ 'a base past the notes the head names', sub { '#base ' . ($_[0] + 100000) . " $_[1]\n" } ],
    [ 'a base line out of form', sub { "#base $_[0] x\n" } ],
  );
  submit('r4', "true\n");
  tool({}, 'workload.query');
  my $head = slurp("$state/.report-head");
  my ($n, $m) = $head =~ /^#base (\d+) (\d*)\n/m or die "no base in the head\n";
  for my $r (@rows) {
    my ($what, $line) = @$r;
    put("$state/.report-head", $head =~ s/^#base [^\n]*\n/$line->($n, $m)/mer);
    is(report_of('own'), full_scan(), "$what: the report is the full scan's");
    is(report_of('own'), full_scan(), "$what: and the next one");
  }
  # Past a few jobs named after the base, a run of its own writes the notes file anew (after a
  # scan of every job, which names a base again).
  tool({ KUVO_NATIVE_RESCAN => 0 }, 'workload.query');
  like(slurp("$state/.report-head"), qr/^#base \d+ \d*\n/m, 'a full scan after a head without a base: a base named');
  open(my $fh, '>>', "$state/.report") or die;
  print $fh "zz$_\t\n" for 1 .. 200;
  close $fh;
  submit('r5', "true\n");
  is(report_of('own'), full_scan(), 'many lines after the base: the report is the full scan\'s');
  $notes = slurp("$state/.report");
  unlike($notes, qr/^zz/m, 'many lines after the base: the notes file made anew');
  like(slurp("$state/.report-head"), qr/^#base \Q${\length($notes)}\E \d*\n/m, 'many lines after the base: all of it the base');
  # Jobs past their grace time go from the base (no grace: once a second has passed since
  # their end).
  put($conf, "KUVO_NATIVE_RESCAN=100000\nKUVO_NATIVE_KEEP=0\n");
  ok(wait_for(sub { my $k = report_of('own'); line_of($k, 'r1') eq '' && line_of($k, 'r2') eq '' && $k eq full_scan() }), 'the grace time over: the base\'s finished jobs go');
  ok(!-e "$state/r1" && !-e "$state/r2", 'the grace time over: and their files');
  is(report_of('own'), full_scan(), 'the grace time over: the next report is the full scan\'s');
  unlink $conf;
}

# A program kept running holds its notes from one report to the next while their files stay as
# it left them: with no other report in between, its report after each change is the full
# scan's, and so is the next one; a job past its grace time goes. Rows: what, the change, the
# job, its state after (none: gone).
{
  my $conf = "$tools/native.conf";
  my @rows = (
    [ 'a submission', sub { submit('p1', "sleep 30\n"); submit('p2', "exit 4\n") }, 'p1', 'Idle' ],
    [ 'a start', sub { tool({}, 'job.start', 'p1', $host, $user) }, 'p1', 'Running' ],
    [ 'an end', sub { tool({}, 'job.start', 'p2', $host, $user); wait_for(sub { run_file('p2') =~ /^COMPLETETIME=/m }) }, 'p2', 'Completed' ],
    [ 'a suspend', sub { tool({}, 'job.suspend', 'p1') }, 'p1', 'Suspended' ],
    [ 'a requeue', sub { tool({}, 'job.requeue', 'p1') }, 'p1', 'Idle' ],
    [ 'a cancel of a job not started', sub { tool({}, 'job.cancel', 'p1') }, 'p1', 'Removed' ],
    # No grace: each finished job goes once a second has passed since its end.
    [ 'the grace time over', sub {
        put($conf, "KUVO_NATIVE_KEEP=0\n");
        chmod 0644, $conf;
        wait_for(sub { my $k = report_of('held'); line_of($k, 'p2') eq '' && line_of($k, 'p1') eq '' && $k eq full_scan() });
      }, 'p2', undef ],
  );
  report_of('held');
  for my $r (@rows) {
    my ($what, $change, $id, $want) = @$r;
    $change->();
    my $got = report_of('held');
    if (defined $want) {
      like(line_of($got, $id), qr/^\Q$id\E STATE=$want /, "kept notes, $what: $id is $want");
    } else {
      is(line_of($got, $id), '', "kept notes, $what: $id is gone");
      ok(!-e "$state/$id", "kept notes, $what: and its files");
    }
    is($got, full_scan(), "kept notes, $what: the report is the full scan's");
    is(report_of('held'), full_scan(), "kept notes, $what: and so is the next one");
  }
  unlink $conf;
}

# A failure ends a report, not the program kept running: its answer is a run's own failure,
# and once the state directory is in order again the next request gets a run's own report.
{
  my $bad = "$root/notastate";
  put($bad, "x");
  my ($rc, $out, $err) = tool({ KUVO_NATIVE_STATE => $bad }, 'workload.query');
  my ($st, $sout, $serr) = served('bad', 'workload.query', { KUVO_NATIVE_STATE => $bad });
  is(join('|', $st // 'none', $sout // '', $serr // ''), join('|', $rc, $out, $err), 'a failure: the run\'s own status, output and error text');
  like($serr // '', qr/^ERROR: state directory .* is not a directory$/, 'a failure: its reason');
  unlink $bad;
  submit('k1', "true\n");
  system('cp', '-a', $state, $bad) == 0 or die "cp: $!";
  ($rc, $out, $err) = tool({ KUVO_NATIVE_STATE => $bad }, 'workload.query');
  ($st, $sout, $serr) = served('bad', 'workload.query');
  is(join('|', $st // 'none', $serr // ''), '0|', 'after a failure: a report with status 0, no error text');
  is($sout, $out, 'after a failure: the report of a run of its own');
  like(line_of($sout // '', 'k1'), qr/^k1 STATE=Idle /, 'after a failure: the state directory is read again');
}

# A run that notes many changes (a batch of submissions or starts) keeps the log open between
# its notes: each note still goes only to the file the log's name holds at that moment, and only
# while that is a plain file of this user that no one else may write; a process forked from the
# run writes through a log it opened itself (a lock belongs to the open file, which the two must
# not share). One program notes in turn (its notes are lines on its input, answered with the
# note's result); each row changes the log between two notes. Rows: what, the change, whether
# the second note goes, the log's text then, the old file's text then.
{
  my $dir = "$root/notes";
  mkdir($dir, 0700) or die "$dir: $!";
  my $log = "$dir/.changes";
  my $target = "$root/notes-target";
  # "fork": the log the run holds open (if any) is locked as in the middle of a note of its own
  # (through a second handle on it), a forked process notes, and the lock is looked for from a
  # third open of the log: the answer is the child's result and whether the log could be locked
  # meanwhile.
  my $noter = 'BEGIN { unshift @INC, $ARGV[0] } require KuvoNative; $| = 1; my @keep; '
    . 'while (my $l = <STDIN>) { my ($what, $id) = split(" ", $l); my $rec = "$ARGV[1]/$id/record"; '
    . 'if ($what eq "note") { print KuvoNative::note_change($rec) ? "1\n" : "0\n"; next; } '
    . 'my ($fd) = map { m{(\d+)\z} } grep { (readlink($_) // "") eq "$ARGV[1]/.changes" } glob("/proc/$$/fd/*"); '
    . 'my $same; if (defined $fd) { open($same, ">>&=", $fd) or die; push @keep, $same; flock($same, 1) or die; } '
    . 'my $pid = fork() // die; if (!$pid) { exit(KuvoNative::note_change($rec) ? 0 : 1); } '
    . 'waitpid($pid, 0); my $ok = $? == 0 ? 1 : 0; '
    . 'open(my $other, ">>", "$ARGV[1]/.changes") or die; my $free = !$same || flock($other, 6) ? 1 : 0; '
    . 'close $other; flock($same, 8) if $same; print "$ok " . ($same ? $free : 0) . "\n"; }';
  my @cases = (
    [ 'unchanged',                       sub { },                                                   1, "#gen g\nn1\nn2\n", undef ],
    [ 'emptied as a report empties it',  sub { truncate($log, 0) or die; put($log, "#gen h\n") },    1, "#gen h\nn2\n",     undef ],
    [ 'renamed away, a new one in place', sub { rename($log, "$log.old") or die; put($log, "#gen h\n"); chmod(0600, $log) }, 1, "#gen h\nn2\n", "#gen g\nn1\n" ],
    [ 'removed',                         sub { rename($log, "$log.old") or die },                   0, undef,              "#gen g\nn1\n" ],
    [ 'a link to a file of ours',        sub { rename($log, "$log.old") or die; symlink($target, $log) or die }, 0, "#gen x\n", "#gen g\nn1\n" ],
    [ 'writable by others',              sub { chmod(0622, $log) or die },                          0, "#gen g\nn1\n",     undef ],
  );
  push @cases, [ "another user's", sub { chown($uid, $gid, $log) or die }, 0, "#gen g\nn1\n", undef ] if $> == 0;
  for my $c (@cases) {
    my ($what, $change, $goes, $want, $old) = @$c;
    unlink $log, "$log.old";
    put($log, "#gen g\n");
    chmod(0600, $log);
    put($target, "#gen x\n");
    my ($out, $in);
    my $pid = IPC::Open2::open2($out, $in, $^X, '-t', '-e', $noter, $tools, $dir);
    print $in "note n1\n";
    is(scalar(<$out>), "1\n", "kept log, $what: the first note goes");
    $change->();
    print $in "note n2\n";
    is(scalar(<$out>), "$goes\n", "kept log, $what: the second note " . ($goes ? 'goes' : 'is refused'));
    is(-l $log ? slurp($target) : slurp($log), $want // slurp($log), "kept log, $what: the log then");
    is(slurp("$log.old"), $old, "kept log, $what: the file the name held before") if defined $old;
    is(slurp($target), "#gen x\n", "kept log, $what: a link's target is not written");
    # The log in order again: the next note goes to it, from the run and from a process forked
    # from it (which holds the run's open log too, and one of its own).
    unlink $log;
    put($log, "#gen z\n");
    chmod(0600, $log);
    print $in "note n3\n";
    is(scalar(<$out>), "1\n", "kept log, $what: a note after the log is in order goes");
    print $in "fork n4\n";
    is(scalar(<$out>), "1 0\n", "kept log, $what: a forked process notes, and leaves the run's lock on its log held");
    print $in "note n5\n";
    is(scalar(<$out>), "1\n", "kept log, $what: and the run notes on after it");
    is(slurp($log), "#gen z\nn3\nn4\nn5\n", "kept log, $what: every note after it in the log, once");
    close $in;
    waitpid($pid, 0);
  }
}

for my $s (values %served) {
  close $s->{in};
  waitpid($s->{pid}, 0);
  is($?, 0, 'a program kept running ends with status 0 at the end of its input');
}

done_testing();
