#!/usr/bin/perl
# The workload and cluster reports with the change log (KUVO_NATIVE_CHANGELOG=1): after each
# change the programs make (submit, start, end, suspend, resume, cancel, requeue) the report
# read from the log and the kept notes is the one a full scan of every job's files gives; a
# log cut short by a crash, missing or in the way is made good by a full scan; the log, the
# kept file and the job directories are never read or written through links or from another
# user's files. Run as root (as CI does) the jobs run as the user "nobody"; otherwise as the caller.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use NativeTools qw(setup run tool);

my $src = $ARGV[0] // die "usage: changelog.t <contrib/native directory>\n";
my ($root, $tools, $state, $user, $uid, $gid, $host, $iwd) = setup($src, 'kuvo-natlog-XXXXXX');
$ENV{KUVO_NATIVE_KILLGRACE} = 2;
$ENV{KUVO_NATIVE_CHANGELOG} = 1;
# The jobs' waiters outlive the start programs: this test adopts them (a child subreaper), so
# that one it kills is gone once reaped here.
{
  require 'sys/syscall.ph';
  syscall(&SYS_prctl, 36, 1, 0, 0, 0) == 0 or die "cannot become a child subreaper: $!\n"; # PR_SET_CHILD_SUBREAPER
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
sub reports {
  my ($rc, $logged, $err) = tool({}, 'workload.query');
  is($err, '', 'the report writes nothing on the error output');
  my ($st, $served, $serr) = served('workload', 'workload.query');
  is($st, 0, 'the program kept running reports with status 0');
  is($serr, '', 'and no error text');
  is($served, $logged, 'and the report of a run of its own');
  my $copy = "$root/copy";
  system('rm', '-rf', $copy);
  system('cp', '-a', $state, $copy) == 0 or die "cp: $!";
  unlink "$copy/.report", "$copy/.changes";
  my (undef, $full) = tool({ KUVO_NATIVE_STATE => $copy, KUVO_NATIVE_CHANGELOG => 0 }, 'workload.query');
  return ($logged, $full);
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

# Both reports agree from the start, and the log and the kept file are this program's own.
submit('a1', "sleep 30\n");
submit('b1', "exit 3\n");
submit('c1', "true\n");
my ($logged, $full) = reports();
is($logged, $full, 'first report: a full scan');
my @ls = lstat("$state/.changes");
ok(@ls && -f _ && $ls[4] == $> && !($ls[2] & 077), 'the log is a plain file of this user, private');
@ls = lstat("$state/.report");
ok(@ls && -f _ && $ls[4] == $> && !($ls[2] & 077), 'the kept file is a plain file of this user, private');
like(slurp("$state/.report"), qr/\A#log \S+ \d+ \d+\n#live/, 'the kept file names the log it read');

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
  [ 'a start before its waiter is lost', sub { submit('h1', "sleep 30\n"); tool({}, 'job.start', 'h1', $host, $user) }, 'h1', 'Running' ],
  # Killed without a word in the log: the job's line is kept only while its waiter lives.
  [ 'a waiter lost', sub {
      my ($w) = run_file('h1') =~ /^WAITER=(\d+)$/m;
      kill('KILL', $w) if $w;
      waitpid($w, 0) if $w;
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
    ok(!-l "$state/.changes" && !-l "$state/.report", "$what: no link stays in the way");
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

for my $s (values %served) {
  close $s->{in};
  waitpid($s->{pid}, 0);
  is($?, 0, 'a program kept running ends with status 0 at the end of its input');
}

done_testing();
