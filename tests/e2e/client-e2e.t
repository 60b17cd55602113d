#!/usr/bin/perl
# The client programs against the real server, over one submission road: "threadsafe" (the
# default: submissions are taken off the main thread) or "blocking" (SCHEDCFG FLAGS=
# forceblockingksub: the main thread takes them). The native programs run jobs on this machine
# with one processor, so a running job keeps the others queued. Users sign with MUNGE through
# a private munged; without munged the second user's rows are skipped. Needs root.
# Usage: client-e2e.t <server> <client program dir> <contrib/native dir> threadsafe|blocking
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as other users' if $> != 0;
my ($server, $bin, $native, $road) = @ARGV;
die "usage: client-e2e.t <server> <bin dir> <native dir> threadsafe|blocking\n"
  unless defined $road && $road =~ /^(threadsafe|blocking)$/;

my $u1 = KuvoE2E::test_user('kuvoe2e');
my $u2 = KuvoE2E::test_user('kuvoe2e2');
my $sock = KuvoE2E::start_munged();
my $extra = '';
$extra .= "SCHEDCFG[kuvo] FLAGS=forceblockingksub\n" if $road eq 'blocking';
# Every client signs with MUNGE through the private daemon; the server checks with it.
$extra .= "SERVERCSALGO MUNGE\nCLIENTCFG[DEFAULT] AUTHCMD=/usr/bin/munge AUTHCMDOPTIONS=--socket=$sock\n" if $sock;
my $home = KuvoE2E::new_home(native => $native, procs => 1, extra => $extra);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
# Without MUNGE the first user signs with a copy of the key; the second cannot sign at all.
my $user1 = { user => $u1, ($sock ? () : (keyfile => KuvoE2E::user_key($home, $u1))) };
KuvoE2E::user_key($home, $u1) if $sock;   # its work directory
my $user2 = { user => $u2 };
if ($sock) { my $d = "$home/work/$u2->{name}"; mkdir $d, 0700; chown $u2->{uid}, $u2->{gid}, $d; }

sub client { KuvoE2E::client($ctx, @_) }
sub in_queue { my ($id) = @_; return (client(undef, 'kshowq'))[1] =~ /^\s*\Q$id\E\s/m; }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), "the server answers ($road)")
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }), 'this machine is a node');

# A running job holds the one processor: what follows stays queued.
my ($rc, $bid, $out) = KuvoE2E::submit($ctx, $user1, 'blocker', "sleep 600\n", '-l', 'walltime=900');
is($rc, 0, 'ksub of the blocker') or diag($out);
# Should it not start (seen once under load, not reproduced since), what the server and the
# native programs knew of it is shown.
is(KuvoE2E::wait_state($ctx, $bid, 'Running'), 'Running', 'the blocker runs')
  or diag(join("\n", (client(undef, 'kcheckjob', '-v', $bid))[1], KuvoE2E::slurp("$home/spool/native/$bid/record"),
               KuvoE2E::slurp("$home/spool/native/$bid/run"), (client(undef, 'kshowq'))[1]));
my $bpg = KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $bid, 'PGID') });

# ksub of a script with a name and a walltime: one word, the id.
($rc, my $qid, $out) = KuvoE2E::submit($ctx, $user1, 'queued', "echo queued\n");
is($rc, 0, 'ksub of a script with #PBS -N and a walltime') or diag($out);
like($qid, qr/^\S+$/, "it prints the id '$qid'");
ok(KuvoE2E::wait_for(sub { in_queue($qid) }), 'kshowq lists it');
my (undef, $report) = client(undef, 'kcheckjob', $qid);
like($report, qr/^AName: queued$/m, 'kcheckjob shows its name') or diag($report);
is(KuvoE2E::job_state($ctx, $qid), 'Idle', 'kcheckjob shows it queued');
like($report, qr/WallTime:.*of 00:02:00/m, 'kcheckjob shows its walltime');

# Modify, hold and release, each as kcheckjob shows it; rows: (arguments, field, pattern).
for my $row (
  [['-m', 'wclimit=300'],  'WallTime', qr/of 00:05:00/, 'kjobctl -m wclimit=300'],
  [['-h', 'user'],          'Holds',    qr/User/,        'kjobctl -h user'],
  [['-u', 'user'],          'Holds',    qr/^$/,          'kjobctl -u user'],
) {
  my ($args, $field, $want, $what) = @$row;
  ($rc, $out) = client($user1, 'kjobctl', @$args, $qid);
  is($rc, 0, "$what by the job's user") or diag($out);
  my $seen = '';
  ok(KuvoE2E::wait_for(sub { $seen = KuvoE2E::job_field($ctx, $qid, $field); $seen =~ $want }, 100),
     "$what shows in kcheckjob") or diag("$field: '$seen'");
}

# A queued and a running job survive a restart of the server.
($rc, $out) = client(undef, 'kjobctl', '-h', 'user', $qid);
is($rc, 0, 'the queued job is held again') or diag($out);
ok(KuvoE2E::stop_server($spid), 'the server stops on TERM');
$spid = KuvoE2E::start_server($server, $home, $ctx->{port});
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), 'the restarted server answers');
is(KuvoE2E::wait_state($ctx, $qid, 'UserHold'), 'UserHold', 'the queued job is still known after the restart');
like(KuvoE2E::job_field($ctx, $qid, 'WallTime'), qr/of 00:05:00/, 'with its modified walltime');
like(KuvoE2E::job_field($ctx, $qid, 'Holds'), qr/User/, 'and its hold');
is(KuvoE2E::wait_state($ctx, $bid, 'Running'), 'Running', 'the running job is still running');
ok($bpg && kill(0, -$bpg), 'its processes were not touched');

# ksub -K returns once another process cancels its job.
my $kfh = KuvoE2E::client_start($ctx, { %$user1, env => { KSUBQUERYINTERVAL => 1 } }, 'ksub', '-K',
                                "$home/work/$u1->{name}/queued.sh");
my $kid = '';
while (my $line = <$kfh>) { ($kid) = $line =~ /^\s*(\S+)\s*$/ and last; }
# On the thread-safe road the id comes back before the main thread files the job: a bounded wait.
ok($kid ne '' && KuvoE2E::wait_for(sub { in_queue($kid) }), "ksub -K printed the id '$kid' and waits");
($rc, $out) = client($user1, 'kjobctl', '-c', $kid);
is($rc, 0, 'another process cancels it') or diag($out);
my $rest = do { local $/; <$kfh> // '' };
close $kfh;
# A cancelled job did not succeed: ksub -K says so with status 1.
is($? >> 8, 1, 'ksub -K then returns with status 1') or diag($rest);
like($rest, qr/Job \Q$kid\E completed/, 'and says the job ended');

# Cancel: the job leaves the queue within a bounded wait.
($rc, $out) = client($user1, 'kjobctl', '-c', $qid);
is($rc, 0, 'kjobctl -c') or diag($out);
ok(KuvoE2E::wait_for(sub { !in_queue($qid) }), 'the cancelled job leaves the queue');

# Failures give status 1 with a message.
for my $row (
  [['kcheckjob', 'no-such-job'],  'kcheckjob of an unknown job'],
  [['kjobctl', '-c', 'no-such-job'], 'kjobctl of an unknown job'],
  [['kshowq', '--no-such-option'], 'a bad option'],
  [['ksub', '-l', 'walltime=1', '/no/such/script'], 'a missing script'],
) {
  my ($args, $what) = @$row;
  ($rc, $out) = client($user1, @$args);
  is($rc, 1, "$what gives status 1");
  ok($out ne '', "$what says why");
}

# A refused submission option, on the command line or as a script's directive, says why once
# (then the usage line) and submits nothing.
my $udir = "$home/work/$u1->{name}";
for my $f (['plain.sh', "#!/bin/sh\ntrue\n"], ['prio.sh', "#!/bin/sh\n#PBS -p 5000\ntrue\n"],
           ['res.sh', "#!/bin/sh\n#PBS -l foo=1\ntrue\n"]) {
  KuvoE2E::put("$udir/$f->[0]", $f->[1], 0644);
  chown $u1->{uid}, $u1->{gid}, "$udir/$f->[0]";
}
my ($qrc, $before) = client(undef, 'kshowq');
for my $row (
  [['-p', '5000', 'plain.sh'], qr/invalid priority value '5000'/],
  [['-p', 'abc', 'plain.sh'], qr/invalid priority 'abc'/],
  [['-a', 'xyz', 'plain.sh'], qr/invalid time specified/],
  [['-W', 'depend=', 'plain.sh'], qr/empty dependency/],
  [['-l', 'foo=1', 'plain.sh'], qr/unexpected resource 'foo' requested/],
  [['-l', 'ncpus=x', 'plain.sh'], qr/invalid ncpus value 'x'/],
  [['-l', 'walltime=abc', 'plain.sh'], qr/invalid walltime specification 'abc'/],
  # The name names the output files: a path took them out of the job's directory, a line break
  # left the job held by its manager for good.
  [['-N', 'sub/../../x', 'plain.sh'], qr/job name may not hold '\/' or control characters/],
  [['-N', "x\ny", 'plain.sh'], qr/job name may not hold '\/' or control characters/],
  # A control character the request cannot carry became '?' on the way: the job would keep
  # another value than the one given.
  [['-A', "ab\ecd", 'plain.sh'], qr/option '-A' may not hold control characters/],
  [['-v', "X=a\eb", 'plain.sh'], qr/option '-v' may not hold control characters/],
  [['-W', "x=\x01", 'plain.sh'], qr/option '-W' may not hold control characters/],
  # A day has no unit above it: five fields are no duration (they were read as a day).
  [['-l', 'walltime=1:00:00:00:00', 'plain.sh'], qr/invalid walltime specification '1:00:00:00:00'/],
  [['prio.sh'], qr/invalid priority value '5000'/],
  [['res.sh'], qr/unexpected resource 'foo' requested/],
) {
  my ($args, $msg) = @$row;
  (my $what = "ksub @$args") =~ s/[\x00-\x1f]/?/g;
  ($rc, $out) = client($user1, 'ksub', '-h', @$args);
  is($rc, 1, "$what gives status 1") or diag($out);
  my $n = () = $out =~ /$msg/g;
  is($n, 1, "$what says why once") or diag($out);
  like($out, qr/^usage: ksub /m, "$what shows the usage line") or diag($out);
}
my ($qrc2, $after) = client(undef, 'kshowq');
my ($tb) = $before =~ /total: (\d+) job/;
my ($ta) = $after =~ /total: (\d+) job/;
is($ta, $tb, 'the refused submissions made no job') or diag("$before\n$after");

# A user changes the walltime of a queued job of their own by the name ksub takes for it, and
# by the scheduler's own name for it.
($rc, my $wid, $out) = KuvoE2E::submit($ctx, $user1, 'wall', "true\n", '-h');
is($rc, 0, 'a held job to change') or diag($out);
for my $row (['walltime', '300', '00:05:00'], ['wclimit', '420', '00:07:00']) {
  my ($attr, $value, $shown) = @$row;
  ($rc, $out) = client($user1, 'kjobctl', '-m', "$attr=$value", $wid);
  is($rc, 0, "kjobctl -m $attr") or diag($out);
  like(KuvoE2E::job_field($ctx, $wid, 'WallTime'), qr/of \Q$shown\E$/, "kjobctl -m $attr sets the walltime");
}
# A value the request cannot carry whole, or a walltime that is no duration, is refused and
# the job keeps its walltime.
for my $row (["comment=a\eb", qr/the value of 'comment' may not hold control characters/],
             ["var=Y=a\x01b", qr/the value of 'var' may not hold control characters/],
             ['walltime=1:00:00:00:00', qr/invalid walltime '1:00:00:00:00'/],
             ['walltime+=1:00:00:00:00', qr/invalid walltime '1:00:00:00:00'/]) {
  my ($mod, $msg) = @$row;
  (my $what = "kjobctl -m $mod") =~ s/[\x00-\x1f]/?/g;
  ($rc, $out) = client($user1, 'kjobctl', '-m', $mod, $wid);
  is($rc, 1, "$what is refused") or diag($out);
  like($out, $msg, "$what says why") or diag($out);
  like(KuvoE2E::job_field($ctx, $wid, 'WallTime'), qr/of 00:07:00$/, "$what leaves the walltime");
}
# An answer the server sends without its line end still ends its line on the terminal.
($rc, $out) = client($user1, 'kjobctl', '-m', 'var=x=1', $wid);
is($rc, 0, 'kjobctl -m var') or diag($out);
like($out, qr/successfully set variables on job \Q$wid\E\n\z/, 'and its answer ends its line') or diag($out);
client($user1, 'kjobctl', '-c', $wid);

# A second user, known only through MUNGE.
SKIP: {
  skip 'munged is not installed or cannot start', 6 unless $sock;
  ($rc, my $id2, $out) = KuvoE2E::submit($ctx, $user2, 'second', "echo second\n");
  is($rc, 0, 'the second user submits') or diag($out);
  my $creds = '';
  ok(KuvoE2E::wait_for(sub { ($creds = KuvoE2E::job_field($ctx, $id2, 'Creds')) =~ /user:\Q$u2->{name}\E\b/ }),
     "the job is that user's") or diag("Creds: '$creds'");
  ($rc, undef, $out) = KuvoE2E::submit($ctx, $user2, 'asroot', "#PBS -u root\necho root\n");
  is($rc, 1, 'a job for root is refused') or diag($out);
  ($rc, $out) = client($user2, 'kjobctl', '-c', $bid);
  is($rc, 1, "another user's job cannot be cancelled") or diag($out);
  is(KuvoE2E::job_state($ctx, $bid), 'Running', 'and it still runs');
  ($rc, $out) = client($user2, 'kjobctl', '-c', $id2);
  is($rc, 0, 'the own job can be cancelled') or diag($out);
}

# The blocker goes; then a stopped server gives status 1.
client(undef, 'kjobctl', '-c', $bid);
ok(KuvoE2E::wait_for(sub { !kill(0, -$bpg) }), 'the blocker is gone');
KuvoE2E::stop_server($spid);
($rc, $out) = client(undef, 'kshowq');
is($rc, 1, 'a stopped server gives status 1');

done_testing();
