#!/usr/bin/perl
# The workload and cluster reports with the compiled helper beside them (kuvo-native-wait
# --workload and --cluster, named by KUVO_TEST_NATIVE_BIN) and without it (Perl): which one runs,
# and that both print the same report, status and error text (and the workload report leaves
# the same notes, change log and job directories) for a table of job states and shapes, over a
# full scan, reports read from the change log, notes and logs in the way, settings, and programs
# kept running. Run as root (as CI does) the jobs are "nobody"'s.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use NativeTools qw(setup run);
use File::Copy qw(copy);
use IPC::Open2 ();
use POSIX ();

my $src = $ARGV[0] // die "usage: report.t <contrib/native directory>\n";
my $bin = (grep { m{/kuvo-native-wait\z} } split(/:/, $ENV{KUVO_TEST_NATIVE_BIN} // ''))[0];
plan skip_all => 'no compiled helper named in KUVO_TEST_NATIVE_BIN' unless $bin && -x $bin;
my ($root, $tools, $state, $user, $uid, $gid, $host, $iwd) = setup($src, 'kuvo-native-report-XXXXXX');
my $helper = "$tools/kuvo-native-wait";
delete $ENV{$_} for qw(KUVO_NATIVE_STATE KUVO_NATIVE_KEEP KUVO_NATIVE_RESCAN KUVO_NATIVE_CHANGELOG KUVO_NATIVE_NODES);
# Another user, for files someone else could have put there.
my ($other, $ouid) = $> == 0 ? ('nobody', scalar getpwnam('nobody')) : ();

sub slurp { my ($p) = @_; open(my $fh, '<', $p) or return undef; local $/; return <$fh>; }
sub put { my ($p, $t, $m) = @_; open(my $fh, '>', $p) or die "$p: $!"; print $fh $t; close $fh; chmod $m // 0600, $p; return $p; }

# Puts the compiled helper in place as it is installed, then does Do to it.
sub helper {
  my ($do) = @_;
  unlink $helper, "$helper.real";
  copy($bin, $helper) or die "copy $bin: $!";
  chmod 0755, $helper;
  $do->() if $do;
}

# A report program kept running as the server keeps it ("--serve", with the extra environment
# Env): a handle to ask for reports with ask(), and its process id.
sub serve {
  my ($env) = @_;
  local %ENV = (%ENV, %{$env // {}});
  my ($out, $in);
  my $pid = IPC::Open2::open2($out, $in, "$tools/workload.query", '--serve');
  binmode $out;
  return { pid => $pid, out => $out, in => $in };
}
# One request: (status, output, error text), or a note that the reply was out of form.
sub ask {
  my ($s) = @_;
  print { $s->{in} } "run\n";
  $s->{in}->flush;
  my $head = readline($s->{out}) // return ('no reply');
  my ($st, $on, $en) = $head =~ /\AKUVO-REPLY (\d+) (\d+) (\d+)\n\z/ or return ("reply out of form: $head");
  my $body = '';
  while (length($body) < $on + $en) {
    my $n = read($s->{out}, $body, $on + $en - length($body), length($body));
    last unless $n;
  }
  return ($st, substr($body, 0, $on), substr($body, $on));
}
sub unserve { my ($s) = @_; close $s->{in}; close $s->{out}; waitpid($s->{pid}, 0); return $? >> 8; }

# Which program makes the report. Rows: what is done to the helper, the program that must run.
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
  my $s = serve();
  my ($st) = ask($s);
  my $exe = readlink("/proc/$s->{pid}/exe") // '';
  is($st, 0, "report with the helper $what: a kept program answers");
  like($exe, $want, "report with the helper $what: the program named makes it");
  is(unserve($s), 0, "report with the helper $what: the kept program ends with its input");
}
helper();

# A run of its own, likewise: over a state directory whose report outgrows a pipe, the run
# waits in its write to one no one reads while its program is looked at.
{
  my $big = "$root/big";
  mkdir $big, 0711;
  for my $i (1 .. 3000) { mkdir "$big/kuvo.$i", 0711; put("$big/kuvo.$i/record", "UNAME=$user\nWCLIMIT=60\n"); }
  for my $row ([ 'installed', undef, qr{/kuvo-native-wait\z} ], [ 'missing', sub { unlink $helper }, qr{/perl[\d.]*\z} ]) {
    my ($what, $do, $want) = @$row;
    helper($do);
    pipe(my $r, my $w) or die "pipe: $!";
    my $kid = fork() // die "fork: $!";
    if ($kid == 0) {
      close $r;
      open(STDOUT, '>&', $w) or POSIX::_exit(126);
      $ENV{KUVO_NATIVE_STATE} = $big;
      $ENV{KUVO_NATIVE_CHANGELOG} = 0;
      exec("$tools/workload.query") or POSIX::_exit(127);
    }
    close $w;
    # Held in its write: the pipe is full and the run sleeps.
    for (1 .. 3000) {
      last if (slurp("/proc/$kid/wchan") // '') =~ /pipe/;
      select(undef, undef, undef, 0.01);
    }
    my $exe = readlink("/proc/$kid/exe") // '';
    my $text = do { local $/; <$r> };
    waitpid($kid, 0);
    like($exe, $want, "a run of its own with the helper $what: the program named makes it");
    is(scalar(() = $text =~ /^kuvo\.\d+ STATE=Idle /mg), 3000, "a run of its own with the helper $what: every job reported");
  }
  system('rm', '-rf', $big);
}
helper();

# The jobs of the table, made in a template state directory and copied (times kept) for each
# run. Processes: this one (alive, of this user), one gone.
my $tpl = "$root/template";
my $now = time();
my $recent = $now - 50;
my $ancient = $now - 100000;
my $me = $$;
my $mystart = (split ' ', (slurp("/proc/$$/stat") =~ /\)\s+(.*)$/s)[0])[19];
my $dead = fork() // die "fork: $!";
POSIX::_exit(0) if $dead == 0;
waitpid($dead, 0);
my $dirtime = $now - 1000;
put("$root/elsewhere", "NAME=z\nUNAME=$user\nCOMPLETETIME=$recent\nEXITCODE=9\n");
# Rows: id, record text (undef: none; a code ref: made by it), run text (undef: none; a code
# ref: made by it), what.
my $rec = "UNAME=$user\nWCLIMIT=60\n";
my $ran = "STARTING=$recent\nLAUNCHER=$me\nLAUNCHSTART=$mystart\nTASKLIST=$host\nPGID=$me\nWAITER=$me\nSTARTTIME=$recent\n";
my @jobs = (
  [ 'kuvo.1',   $rec,                         undef,                                                'idle' ],
  [ 'kuvo.2',   $rec,                         '',                                                   'idle with an empty claim' ],
  [ 'kuvo.3',   $rec,                         "STARTING=$recent\nLAUNCHER=$me\nLAUNCHSTART=$mystart\nTASKLIST=$host\n", 'starting' ],
  [ 'kuvo.4',   $rec,                         "STARTING=$recent\nLAUNCHER=$dead\nTASKLIST=$host\n",  'a start whose launcher is gone' ],
  [ 'kuvo.5',   $rec,                         "STARTING=$recent\nLAUNCHER=$me\nLAUNCHSTART=1\n",     'a launcher id reused' ],
  [ 'kuvo.6',   $rec,                         $ran,                                                 'running' ],
  [ 'kuvo.7',   "${rec}SUSPENDED=1\n",        $ran,                                                 'suspended' ],
  [ 'kuvo.8',   $rec,                         $ran =~ s/WAITER=\d+/WAITER=$dead/r,                  'vacated' ],
  [ 'kuvo.9',   $rec,                         $ran =~ s/WAITER=\d+/WAITER=x1/r,                     'a waiter that is no number' ],
  [ 'kuvo.10',  $rec,                         "${ran}COMPLETETIME=$recent\nEXITCODE=0\n",           'completed' ],
  [ 'kuvo.11',  $rec,                         "${ran}COMPLETETIME=$recent\nEXITCODE=3\n",           'exit code 3' ],
  [ 'kuvo.12',  $rec,                         "${ran}COMPLETETIME=$recent\nEXITCODE=137\n",         'signalled' ],
  [ 'kuvo.13',  $rec,                         "${ran}COMPLETETIME=$recent\n",                       'no exit code' ],
  [ 'kuvo.14',  $rec,                         "${ran}COMPLETETIME=$recent\nEXITCODE=127\nMESSAGE=cannot open input '/a;b': \"No\"\tsuch\r\n", 'a set-up message' ],
  [ 'kuvo.15',  "${rec}REMOVED=$recent\n",    undef,                                                'removed before its start' ],
  [ 'kuvo.16',  "${rec}REMOVED=$recent\n",    "${ran}COMPLETETIME=$recent\nEXITCODE=143\n",         'removed while it ran' ],
  [ 'kuvo.17',  "${rec}REMOVED=\n",           undef,                                                'removed at no time' ],
  [ 'kuvo.18',  $rec,                         "${ran}COMPLETETIME=$ancient\nEXITCODE=0\n",          'past its grace time' ],
  [ 'kuvo.19',  $rec,                         "${ran}COMPLETETIME=${recent}x\nEXITCODE=1\n",        'an end that is no number' ],
  [ 'kuvo.20[3]', $rec,                       "${ran}COMPLETETIME=$recent\nEXITCODE=2\n",           'an array member' ],
  [ 'kuvo.20[4]', $rec,                       $ran,                                                 'another member, running' ],
  [ 'a-b_c.d',  $rec,                         undef,                                                'an odd name' ],
  [ 'x' x 64,   $rec,                         undef,                                                'the longest name' ],
  [ 'kuvo.21',  "${rec}TASKLIST=old1,old2\n", $ran =~ s/TASKLIST=[^\n]*\n//r . "COMPLETETIME=$recent\n", 'its nodes in its record' ],
  [ 'kuvo.22',  "NAME=x\nUNAME=$user\nWCLIM",  '',                                                  'a record cut short' ],
  [ 'kuvo.23',  "garbage\nlower=1\n=x\nUNAME=$user\n9A=1\nWCLIMIT=5\nWCLIMIT=7\n", undef,          'lines of no form, a key twice' ],
  [ 'kuvo.24',  "UNAME=$user\r\n",            "${ran}COMPLETETIME=$recent\nEXITCODE=0\r\n",         'values ending in a carriage return' ],
  [ 'kuvo.25',  undef,                        "${ran}COMPLETETIME=$recent\n",                       'no record' ],
  [ 'kuvo.26',  sub { symlink("$root/elsewhere", $_[0]) }, undef,                                   'a record that is a link' ],
  [ 'kuvo.27',  $rec,                         sub { symlink("$root/elsewhere", $_[0]) },            'a run file that is a link' ],
  [ 'kuvo.28',  sub { mkdir $_[0] },          undef,                                                'a record that is a directory' ],
  [ 'kuvo.29',  $rec,                         "${ran}COMPLETETIME=$recent\nEXITCODE=0\nCOMPLETETIME=$ancient\n", 'an end given twice' ],
);
mkdir $tpl, 0711;
for my $j (@jobs) {
  my ($id, $r, $run) = @$j;
  mkdir "$tpl/$id", 0711 or die "mkdir $id: $!";
  for ([ 'record', $r ], [ 'run', $run ]) {
    my ($f, $t) = @$_;
    next unless defined $t;
    if (ref $t) { $t->("$tpl/$id/$f"); } else { put("$tpl/$id/$f", $t); }
  }
}
# Entries that are no jobs: a file, names no job has, a hidden directory.
put("$tpl/kuvo.90", $rec);
for my $d ('a..b', 'x y', '.hidden', 'y' x 65, 'kuvo.91[1234567890]', '-lead') {
  mkdir "$tpl/$d", 0711;
  put("$tpl/$d/record", $rec);
}
# Times that hold however long the test takes: files of the moment the jobs' times say (a
# vacated job ends when its run file last changed), directories older.
utime($recent, $recent, grep { !-l } glob("$tpl/*/*"));
utime($dirtime, $dirtime, glob("$tpl/*"));

# What the state directory holds, in words both programs must agree on: each entry's name and
# kind; the notes as they stand (the file's lines, a later line of an id standing for the
# earlier ones, each with whether it has a signature) and whether the file ends with a whole
# line; the head with the notes file's identity and the clock taken out; the change log with
# its generation taken out.
sub tree {
  my $out = '';
  opendir(my $d, $state) or return "no state directory\n";
  for my $e (sort grep { !/^\.\.?\z/ } readdir($d)) {
    my $p = "$state/$e";
    $out .= "$e " . (-l $p ? 'link' : -d _ ? 'dir' : -f _ ? 'file' : 'other') . "\n";
  }
  closedir $d;
  if (defined(my $notes = slurp("$state/.report"))) {
    my %n;
    for (split /(?<=\n)/, $notes) {
      next unless /\A([^\t\n]*)\t([^\n]*)\n\z/;
      my ($id, $v) = ($1, $2);
      $v =~ s/\A[^\t]+\t/S\t/;
      $n{$id} = $v;
    }
    $out .= ".report" . ($notes eq '' || $notes =~ /\n\z/ ? '' : ' (cut short)') . ":\n"
      . join('', map { "  $_\t$n{$_}\n" } sort grep { $n{$_} ne '' } keys %n);
  }
  # The log's offset counted from its first line, whose generation is a word of its own.
  my $genline = length(((slurp("$state/.changes") // '') =~ /\A(#gen [^\n]*\n)/)[0] // '');
  if (defined(my $h = slurp("$state/.report-head"))) {
    $h =~ s/\A#log \S+ (\d+) \d+\n/"#log GEN " . ($1 - $genline) . " TIME\n"/e;
    $h =~ s/^#notes \d+ \d+ (\d+)$/#notes $1/m;
    $h =~ s/^#base (\d+) \d*$/#base $1/m;
    $out .= ".report-head:\n$h";
  }
  if (defined(my $l = slurp("$state/.changes"))) {
    $l =~ s/\A#gen \S+\n/#gen GEN\n/;
    $out .= ".changes:\n$l";
  }
  return $out;
}

# Changes between reports, as the programs make them: a job's end added to its run file, a job
# removed, a new one; each job named in the change log, its directory's time set apart.
sub change {
  open(my $fh, '>>', "$state/kuvo.6/run") or die "run: $!";
  print $fh "COMPLETETIME=$recent\nEXITCODE=5\n";
  close $fh;
  system('rm', '-rf', "$state/kuvo.10");
  mkdir "$state/kuvo.30", 0711;
  put("$state/kuvo.30/record", $rec);
  utime($dirtime + 1, $dirtime + 1, "$state/kuvo.6");
  # A directory whose time lies ahead of the clock: a later change might not move it, so the
  # job is not noted with it.
  utime($now + 3600, $now + 3600, "$state/kuvo.30");
  if (-f "$state/.changes" && !-l "$state/.changes") {
    open($fh, '>>', "$state/.changes") or die "changes: $!";
    print $fh "kuvo.6\nkuvo.10\nkuvo.30\nbad/id\n";
    close $fh;
  }
}

# The ways the report is run. Rows: what, extra environment, what is done to the state
# directory before the first report, whether the first report takes the notes put there as its
# own (then it does not read every job).
# A note with the job directory's signature as it is (its inode and time to the fraction of a
# second) and an exit code its files do not hold: a report that reads it shows it.
require Time::HiRes;
sub forged { my ($ino, $t) = (Time::HiRes::lstat("$state/kuvo.11"))[1, 9]; return "kuvo.11\t$ino:$t\t$recent\tkuvo.11 STATE=Completed EXITCODE=99\n"; }
my @modes = (
  [ 'a full scan',                { KUVO_NATIVE_CHANGELOG => 0 }, sub { } ],
  [ 'the change log',             {},                             sub { } ],
  [ 'a log of another user',      {}, sub { put("$state/.changes", "#gen g1\nkuvo.1\n"); defined $ouid ? chown($ouid, -1, "$state/.changes") : chmod(0622, "$state/.changes"); } ],
  [ 'a log that is a link',       {}, sub { put("$root/log", "#gen g1\n"); symlink("$root/log", "$state/.changes"); } ],
  [ 'a log without its first line', {}, sub { put("$state/.changes", "kuvo.1\n"); } ],
  [ 'a long log',                 {}, sub { put("$state/.changes", "#gen g2\n" . ("kuvo.11\n" x 40000)); } ],
  [ 'notes of another user',      {}, sub { put("$state/.report", forged()); defined $ouid ? chown($ouid, -1, "$state/.report") : chmod(0666, "$state/.report"); } ],
  [ 'notes that are a link',      {}, sub { put("$root/notes", forged()); symlink("$root/notes", "$state/.report"); } ],
  [ 'notes of the older form',    {}, sub { put("$state/.changes", "#gen g3\n");
                                            put("$state/.report", "#log g3 8 $now\n#live kuvo.6\n" . forged() . "kuvo.6\t\tw$me\tkuvo.6 STATE=Running\nkuvo.12\tjunk\n"); }, 1 ],
  [ 'a head for other notes',     {}, sub { put("$state/.changes", "#gen g4\n"); put("$state/.report", forged());
                                            put("$state/.report-head", "#log g4 8 $now\n#live\n#notes 1 2 3\n"); } ],
  [ 'a head writable by others',  {}, sub { put("$state/.changes", "#gen g5\n"); put("$state/.report", forged());
                                            my @st = stat("$state/.report");
                                            put("$state/.report-head", "#log g5 8 $now\n#live\n#notes $st[0] $st[1] $st[7]\n", 0622); } ],
  [ 'notes cut short',            {}, sub { put("$state/.report", forged() . "kuvo.12\t\t$recent\tkuvo.12 STATE=Comp"); } ],
  [ 'a grace time not a number',  { KUVO_NATIVE_KEEP => '5m' }, sub { } ],
  [ 'a rescan every time',        { KUVO_NATIVE_RESCAN => 0 }, sub { } ],
);

# Each way, first through the compiled helper, then through Perl, from the same copy of the
# template: after each step the status, the report, the error text and the state directory.
# Steps: a report, another, the changes above and a report, one with a grace time of ten
# seconds (the jobs that ended 50 s ago go), and one more.
my @steps = ([ 'a first report', sub { } ], [ 'a second report', sub { } ], [ 'after changes', \&change ],
             [ 'with a short grace time', sub { }, { KUVO_NATIVE_KEEP => 10 } ], [ 'once more', sub { } ]);
for my $mode (@modes) {
  my ($what, $env, $prep, $trusted) = @$mode;
  my %got;
  for my $how ('compiled', 'perl') {
    helper($how eq 'perl' ? sub { unlink $helper } : undef);
    system('rm', '-rf', $state);
    system('cp', '-a', $tpl, $state) == 0 or die "cp: $!";
    $prep->();
    for my $s (@steps) {
      $s->[1]->();
      my ($rc, $out, $err) = run({ %$env, %{$s->[2] // {}} }, "$tools/workload.query");
      push @{$got{$how}}, { step => $s->[0], status => $rc, out => $out, err => $err, files => tree() };
    }
  }
  is_deeply($got{compiled}, $got{perl}, "report, $what: the compiled helper does as Perl at every step");
  # The table means something: its jobs were reported in their states.
  like($got{compiled}[0]{out}, $trusted ? qr/^kuvo\.11 STATE=Completed EXITCODE=99\n(?:.*\n)*kuvo\.6 STATE=Running$/m
                                        : qr/^kuvo\.6 STATE=Running UNAME=\Q$user\E WCLIMIT=60 STARTTIME=$recent TASKLIST=\Q$host\E$/m,
       "report, $what: a running job's line");
  like($got{compiled}[2]{out}, qr/^kuvo\.6 STATE=Completed .*EXITCODE=5/m, "report, $what: its end seen after the change");
}

# The report kept running: the same requests with changes between them get the same replies,
# and a kept program reports what a run of its own does.
{
  my %got;
  for my $how ('compiled', 'perl') {
    helper($how eq 'perl' ? sub { unlink $helper } : undef);
    system('rm', '-rf', $state);
    system('cp', '-a', $tpl, $state) == 0 or die "cp: $!";
    my $s = serve();
    for my $step (@steps) {
      $step->[1]->();
      # A grace time of its own is a run of its own (the kept program keeps its environment).
      my @r = $step->[2] ? run($step->[2], "$tools/workload.query") : ask($s);
      push @{$got{$how}}, { step => $step->[0], reply => \@r, files => tree() };
    }
    push @{$got{$how}}, { step => 'status at the end of its input', status => unserve($s) };
  }
  is_deeply($got{compiled}, $got{perl}, 'report kept running: the compiled helper does as Perl at every request');
  like($got{compiled}[2]{reply}[1], qr/^kuvo\.6 STATE=Completed .*EXITCODE=5/m, 'report kept running: a change is seen');
}

# The cluster report, likewise from the same copy of the template each way: the same lines,
# status and error text (but for the free memory and swap and the load, which move between the
# two runs). Rows: what, extra environment, what is done to the state directory first.
{
  my $busy = sub {
    my ($id, $tasks, $rtasks) = @_;
    mkdir "$state/$id", 0711;
    put("$state/$id/record", "UNAME=$user\n" . (defined $rtasks ? "TASKLIST=$rtasks\n" : ''));
    put("$state/$id/run", "PGID=$me\nWAITER=$me\nSTARTTIME=$recent\n" . (defined $tasks ? "TASKLIST=$tasks\n" : ''));
  };
  my $sig = sub { my ($ino, $t) = (Time::HiRes::lstat("$state/$_[0]"))[1, 9]; return "$ino:$t"; };
  my @rows = (
    [ 'one node',                 {},                              sub { } ],
    [ 'four virtual nodes',       { KUVO_NATIVE_NODES => 4 },       sub { $busy->('c1', "$host-v1,$host-v1,$host-v3,"); $busy->('c2', undef, "$host-v2");
                                                                          $busy->('c3', ",$host-v4,,x"); $busy->('c4', ''); } ],
    [ 'more tasks than processors', { KUVO_NATIVE_NODES => 2, KUVO_NATIVE_PROCS => 1 }, sub { $busy->('c1', join(',', ("$host-v1") x 5)); } ],
    [ 'processors set',           { KUVO_NATIVE_PROCS => 3 },       sub { } ],
    [ 'processors of no number',  { KUVO_NATIVE_PROCS => '2x' },    sub { } ],
    [ 'processors of none',       { KUVO_NATIVE_PROCS => 0 },       sub { } ],
    [ 'a host named',             { KUVO_NATIVE_HOST => 'hostz' },  sub { $busy->('c1', 'hostz'); } ],
    [ 'nodes of no number',       { KUVO_NATIVE_NODES => 'x' },     sub { } ],
    [ 'too many nodes',           { KUVO_NATIVE_NODES => 70000 },   sub { } ],
    [ 'no load',                  { KUVO_NATIVE_LOAD => 'none' },   sub { } ],
    [ 'drained nodes',            { KUVO_NATIVE_NODES => 3 },       sub { $busy->('c1', "$host-v1");
                                                                          put("$state/.nodestate", "$host-v1=Drained\n$host-v2=Drained\n$host-v3=drained\nx y=Drained\n"); } ],
    [ 'a running job noted finished', {},                          sub { put("$state/.report", "kuvo.6\t" . $sig->('kuvo.6') . "\t1\tkuvo.6 STATE=Completed\nkuvo.7\t1:2\t1\tx\n"); } ],
    [ 'notes of another user',    {},                              sub { put("$state/.report", "kuvo.6\t" . $sig->('kuvo.6') . "\t1\tkuvo.6 STATE=Completed\n");
                                                                          defined $ouid ? chown($ouid, -1, "$state/.report") : chmod(0666, "$state/.report"); } ],
    [ 'after a report from the change log', {},                    sub { run({}, "$tools/workload.query"); run({}, "$tools/workload.query");
                                                                          $busy->('c1', $host); open(my $fh, '>>', "$state/.changes") or die; print $fh "c1\n"; close $fh; } ],
    [ 'a state directory that is a file', {},                      sub { system('rm', '-rf', $state); put($state, ''); } ],
  );
  for my $row (@rows) {
    my ($what, $env, $prep) = @$row;
    my %got;
    for my $how ('compiled', 'perl') {
      helper($how eq 'perl' ? sub { unlink $helper } : undef);
      system('rm', '-rf', $state);
      system('cp', '-a', $tpl, $state) == 0 or die "cp: $!";
      $prep->();
      my ($rc, $out, $err) = run($env, "$tools/cluster.query");
      $out =~ s/ AMEMORY=\d+ / AMEMORY=N /g;
      $out =~ s/ ASWAP=\d+ / ASWAP=N /g;
      $out =~ s/ CPULOAD=[\d.]+ / CPULOAD=N /g unless ($env->{KUVO_NATIVE_LOAD} // '') eq 'none';
      $got{$how} = { status => $rc, out => $out, err => $err };
    }
    is_deeply($got{compiled}, $got{perl}, "cluster report, $what: the compiled helper does as Perl");
    like($got{compiled}{out} . $got{compiled}{err}, qr/^(?:\S+ STATE=\w+ CPROC=\d+ APROC=\d+ .* ARCH=\S+|ERROR: .+)$/m, "cluster report, $what: lines of nodes or a reason");
  }
  # A kept program answers as a run of its own does.
  helper();
  system('rm', '-rf', $state);
  system('cp', '-a', $tpl, $state) == 0 or die "cp: $!";
  my %kept;
  for my $how ('compiled', 'perl') {
    helper($how eq 'perl' ? sub { unlink $helper } : undef);
    local %ENV = (%ENV, KUVO_NATIVE_LOAD => 'none');
    my ($out, $in);
    my $pid = IPC::Open2::open2($out, $in, "$tools/cluster.query", '--serve');
    my @r = ask({ pid => $pid, out => $out, in => $in });
    $r[1] =~ s/ AMEMORY=\d+ / AMEMORY=N /g, $r[1] =~ s/ ASWAP=\d+ / ASWAP=N /g if defined $r[1];
    $kept{$how} = [ @r, readlink("/proc/$pid/exe") =~ m{/kuvo-native-wait\z} ? 'helper' : 'perl' ];
    unserve({ pid => $pid, out => $out, in => $in });
  }
  is_deeply([ @{$kept{compiled}}[0 .. 2] ], [ @{$kept{perl}}[0 .. 2] ], 'cluster report kept running: the compiled helper does as Perl');
  is_deeply([ $kept{compiled}[3], $kept{perl}[3] ], [ 'helper', 'perl' ], 'cluster report kept running: made by the program named');
  like($kept{compiled}[1], qr/^\Q$host\E STATE=Running CPROC=\d+ APROC=\d+ .* CPULOAD=0\.00 OS=linux ARCH=\S+$/m, 'cluster report kept running: the node busy with the running jobs');
}

# What the rows rely on, from the compiled report itself: the states and fields the table's
# jobs give, the entries that are no jobs passed over, the jobs past their grace time gone.
{
  helper();
  system('rm', '-rf', $state);
  system('cp', '-a', $tpl, $state) == 0 or die "cp: $!";
  my ($rc, $out, $err) = run({ KUVO_NATIVE_CHANGELOG => 0 }, "$tools/workload.query");
  is($rc, 0, 'compiled report: status 0');
  is($err, '', 'compiled report: nothing on the error output');
  my %line = map { (split / /)[0] => $_ } split /\n/, $out;
  my %state = map { $_ => ($line{$_} =~ /STATE=(\S+)/)[0] } keys %line;
  is_deeply([ @state{qw(kuvo.1 kuvo.3 kuvo.4 kuvo.5 kuvo.6 kuvo.7 kuvo.8 kuvo.9 kuvo.10 kuvo.15 kuvo.16 kuvo.27)} ],
            [ qw(Idle Starting Idle Idle Running Suspended Vacated Vacated Completed Removed Removed Idle) ],
            'compiled report: the states of the table');
  like($line{'kuvo.14'}, qr/ MESSAGE="cannot open input '\/a b':  No  such "$/, 'compiled report: a message made one value');
  like($line{'kuvo.16'}, qr/ EXITCODE=143\b/, 'compiled report: a job removed while it ran keeps its status');
  like($line{'kuvo.21'}, qr/ TASKLIST=old1,old2$/, 'compiled report: the nodes of the record');
  ok(!exists $line{'kuvo.18'} && !-e "$state/kuvo.18", 'compiled report: a job past its grace time is gone with its directory');
  ok(!grep({ exists $line{$_} } 'kuvo.25', 'kuvo.26', 'kuvo.28', 'kuvo.90', 'a..b', 'x y', '.hidden', 'y' x 65, 'kuvo.91[1234567890]', '-lead'),
     'compiled report: no line for what is no job');
}

done_testing();
