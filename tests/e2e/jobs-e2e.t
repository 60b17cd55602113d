#!/usr/bin/perl
# What a user of the native manager expects of the submission features, one row each, on a
# demo-like home (asynchronous starts and submissions, every user at level 4): arrays run,
# dependencies wait, exit codes and environments are the job's, replies and displays say what
# happened. Every row runs as an ordinary test user through ksub, kshowq, kcheckjob and
# kjobctl, and looks at the job's own output files. Needs root (jobs run as another user).
# Usage: jobs-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: jobs-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
# The demo's settings that these rows rely on: jobs end at their wall-clock limit, and a job
# whose dependency can never be met is cancelled (scripts/demo writes the same lines).
my $home = KuvoE2E::new_home(native => $native, rmflags => 'asyncstart,asyncsubmit',
                             extra => "JOBMAXOVERRUN 0\nSCHEDCFG[kuvo] FLAGS=cancelfaileddependencyjobs\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

sub client { KuvoE2E::client($ctx, @_) }
sub uclient { KuvoE2E::client($ctx, $user, @_) }
# Submits Body as the test user; (status, id, output).
sub submit { my ($name, $body, @opts) = @_; return KuvoE2E::submit($ctx, $user, $name, $body, @opts); }
sub state_of { my ($id) = @_; return KuvoE2E::job_state($ctx, $id); }
sub field { my ($id, $f) = @_; return KuvoE2E::job_field($ctx, $id, $f); }
sub ended { my ($id) = @_; return KuvoE2E::wait_state($ctx, $id, 'Completed', 'Removed', 'Vacated'); }
sub checkjob { my ($id) = @_; return (uclient('kcheckjob', '-v', $id))[1]; }
# A file the test user owns (the job's own directories and the files it waits for).
# The "Time Queued  Total" of a job's check, in seconds.
sub queued_total {
  my ($id) = @_;
  my ($h, $m, $s) = checkjob($id) =~ /Time Queued\s+Total:\s+(\d+):(\d\d):(\d\d)/;
  return defined $s ? $h * 3600 + $m * 60 + $s : undef;
}
# A finished job's queue time no longer grows: read, let the clock pass, read again.
sub queue_time_stays {
  my ($id, $what) = @_;
  my $before = queued_total($id);
  ok(defined $before, "$what: its check shows a queue time") or diag(checkjob($id));
  my $t0 = time;
  KuvoE2E::wait_for(sub { time >= $t0 + 3 });
  is(queued_total($id), $before, "$what: its queue time stays once it ended") or diag(checkjob($id));
}
sub user_dir { my ($d) = @_; mkdir $d; chown $u->{uid}, $u->{gid}, $d; return $d; }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }), 'this machine is a node');

my @rows = (
  # A task that never started is never reported completed: each runs with its index and
  # writes its own output file.
  [ 'job array tasks run with their index' => sub {
      my ($rc, $id, $out) = submit('arr', "echo task=\$KUVO_JOBARRAYINDEX of \$KUVO_JOBARRAYRANGE id=\$PBS_JOBID dir=\$KUVO_SUBMITDIR\n", '-t', '1-3');
      is($rc, 0, 'ksub -t 1-3') or diag($out);
      for my $i (1 .. 3) {
        my $task = "$id\[$i]";
        is(ended($task), 'Completed', "task $i completes");
        is(field($task, 'Completion Code') =~ /^(\d+)/ ? $1 : '', '0', "task $i ended with code 0");
        my ($file) = grep { KuvoE2E::slurp($_) =~ /^task=$i / } glob("$udir/*.o*");
        ok($file, "task $i wrote its own output file") or diag(join(' ', glob("$udir/*")));
        is(KuvoE2E::slurp($file // ''), "task=$i of 3 id=$task dir=$udir\n", "task $i saw its index, id and submit directory");
      }
      ($rc, $id, $out) = submit('arrfail', "exit \$((KUVO_JOBARRAYINDEX - 1))\n", '-t', '1-2');
      is(ended("$id\[2]"), 'Completed', 'the failing task of a second array ends');
      my ($code) = field("$id\[2]", 'Completion Code') =~ /^(\d+)/;
      is($code, 1, 'with its own code');
      is(ended($id), 'Completed', 'the array ends');
      ($code) = field($id, 'Completion Code') =~ /^(-?\d+)/;
      ok(defined $code && $code != 0, 'an array with a failed task is no success') or diag(checkjob($id));
      queue_time_stays($id, 'the ended array');
    } ],
  # ksub -K exits with the job's status; a cancelled job's completion code is not 0.
  [ 'exit codes are the job\'s' => sub {
      my ($rc, undef, $out) = submit('three', "exit 3\n", '-K');
      is($rc, 3, 'ksub -K returns the exit status 3 of its job') or diag($out);
      ($rc, my $id, $out) = submit('cancelled', "sleep 100\n");
      is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'the job to cancel runs');
      ($rc, $out) = uclient('kjobctl', '-c', $id);
      is($rc, 0, 'its owner cancels it') or diag($out);
      ended($id);
      my ($code) = field($id, 'Completion Code') =~ /^(-?\d+)/;
      ok(defined $code && $code != 0, 'a cancelled running job has a non-zero completion code') or diag(checkjob($id));
      ($rc, $id, $out) = submit('held', "echo never\n", '-h');
      is(state_of($id) =~ /Hold|Idle/ ? 'waits' : state_of($id), 'waits', 'a held job waits');
      ($rc, $out) = uclient('kjobctl', '-c', $id);
      ended($id);
      ($code) = field($id, 'Completion Code') =~ /^(-?\d+)/;
      ok(defined $code && $code != 0, 'a job cancelled before it ran has a non-zero completion code') or diag(checkjob($id));
      queue_time_stays($id, 'a job cancelled before it ran');
      ($rc, $id, $out) = submit('overrun', "sleep 100\n", '-l', 'walltime=2');
      is(ended($id), 'Removed', 'a job past its wall-clock limit is ended') or diag(checkjob($id));
      ($code) = field($id, 'Completion Code') =~ /^(-?\d+)/;
      ok(defined $code && $code != 0, 'and its completion code is not 0') or diag(checkjob($id));
    } ],
  # The PBS form of a dependency waits; a parent that fails ends its dependant with a reason.
  [ '-W depend=afterok waits for its parent' => sub {
      my $go = "$udir/go-depend";
      my (undef, $pid) = submit('parent', "while [ ! -e $go ]; do sleep 0.1; done\n");
      my ($rc, $cid, $out) = submit('child', "echo child ran\n", '-W', "depend=afterok:$pid");
      is($rc, 0, 'ksub -W depend=afterok') or diag($out);
      is(KuvoE2E::wait_state($ctx, $pid, 'Running'), 'Running', 'the parent runs');
      like(checkjob($cid), qr/Depend:.*\Q$pid\E/, 'the child knows its dependency');
      isnt(state_of($cid), 'Running', 'the child waits while its parent runs');
      KuvoE2E::put($go, '', 0644);
      is(ended($cid), 'Completed', 'the child runs once its parent ended well');
      my (undef, $fid) = submit('failing', "exit 4\n");
      my (undef, $did) = submit('orphan', "echo orphan ran\n", '-W', "depend=afterok:$fid");
      is(ended($did), 'Removed', 'a dependant of a failed parent is ended');
      like(checkjob($did), qr/dependency will never be satisfied/, 'with the reason on the job');
      ok(!grep({ KuvoE2E::slurp($_) =~ /orphan ran/ } glob("$udir/orphan.[oe]*")), 'and it never ran');
      (undef, $out) = uclient('ksub', '--help');
      like($out, qr/depend=.*afterok/s, 'ksub --help names the dependency forms');
    } ],
  # Both streams in one file, the job in the directory asked for, the owner's environment and
  # the job variables, never the server's search path.
  [ '-j oe, -d and the job environment' => sub {
      my $dir = user_dir("$udir/rundir");
      my ($rc, $id, $out) = submit('envjob', "echo out\necho err >&2\npwd\nenv\n", '-j', 'oe', '-d', $dir, '-v', 'FOO=bar');
      is($rc, 0, 'ksub -j oe -d DIR -v FOO=bar') or diag($out);
      is(ended($id), 'Completed', 'the job completes');
      my @files = grep { m{/envjob\.[oe]} } glob("$dir/* $udir/*");
      is(scalar(@files), 1, 'one output file') or diag(join(' ', @files));
      my $text = KuvoE2E::slurp($files[0] // '');
      like($text, qr/^out\nerr\n/, 'holding both streams');
      like($text, qr/^\Q$dir\E$/m, 'the job ran in the directory of -d');
      like($text, qr/^FOO=bar$/m, '-v passes its variable');
      like($text, qr/^KUVO_JOBNAME=envjob$/m, 'the job variables: its name');
      like($text, qr/^KUVO_JOBID=\Q$id\E$/m, 'its id');
      like($text, qr/^KUVO_USER=\Q$u->{name}\E$/m, 'its user');
      # The nodes it got, counted as it runs (the request named no node count).
      my ($list) = $text =~ /^KUVO_NODELIST=(.*)$/m;
      my %hosts = map { $_ => 1 } grep { $_ ne '' } split /[,+\s]+/, $list // '';
      ok(%hosts, 'KUVO_NODELIST names its nodes') or diag($text);
      like($text, qr/^KUVO_NODECOUNT=@{[ scalar(keys %hosts) ]}$/m, 'KUVO_NODECOUNT counts them') or diag($text);
      # A job submitted here names the partition it ran in, never this server's name.
      my ($part) = checkjob($id) =~ /^Execution Partition:\s+(\S+)/m;
      $part //= '';
      ok($part ne '' && $part ne 'kuvo', 'the job ran in a partition of its own') or diag(checkjob($id));
      like($text, qr/^KUVO_PARTITION=\Q$part\E$/m, 'KUVO_PARTITION names that partition');
      like($text, qr/^PBS_JOBID=\Q$id\E$/m, 'PBS_JOBID');
      like($text, qr/^PBS_O_WORKDIR=\//m, 'PBS_O_WORKDIR');
      my ($path) = $text =~ /^PATH=(.*)$/m;
      my $server_path = $ENV{PATH};
      isnt($path // '', $server_path, "not the server's search path");
      unlike($text, qr{^PATH=.*\Q$home/tools\E}m, "nor the tools directory");
      ($rc, $id, $out) = KuvoE2E::submit($ctx, { %$user, env => { KUVOE2EVAR => 'mine' } }, 'wholeenv', "env\n", '-V');
      is(ended($id), 'Completed', 'a job with -V completes');
      like(KuvoE2E::slurp("$udir/wholeenv.o" . KuvoE2E::id_number($id)), qr/^KUVOE2EVAR=mine$/m, '-V passes the submitter\'s environment');
    } ],
  # Each job is listed once in kshowq, whatever the time of the request; -v says why a job
  # waits; a blocking submission's reply is the job's name alone.
  [ 'replies and displays' => sub {
      my $go = "$udir/go-display";
      # Jobs wait behind one that takes every processor of the machine.
      my (undef, $big) = submit('big', "while [ ! -e $go ]; do sleep 0.1; done\n", '-l', 'nodes=1:ppn=' . procs());
      is(KuvoE2E::wait_state($ctx, $big, 'Running'), 'Running', 'a job takes the whole machine');
      my (undef, $w) = submit('waiting', "echo waited\n");
      my $listed = sub { my $q = (uclient('kshowq'))[1]; my @n = $q =~ /^\s*\Q$_[0]\E\s/mg; return scalar(@n); };
      is($listed->($w), 1, 'a new job is listed at once, once');
      my ($rc, $out) = uclient('kjobctl', '-h', 'user', $w);
      is($rc, 0, 'its owner holds the waiting job') or diag($out);
      my $q = (uclient('kshowq'))[1];
      is($listed->($w), 1, 'a just-held job is listed once') or diag($q);
      like((uclient('kshowq', '-b'))[1], qr/^\s*\Q$w\E\s/m, 'among the blocked jobs');
      like((uclient('kshowq', '-v'))[1], qr/^\s*\Q$w\E\s.*\n\s+BlockReason: \S/m, 'kshowq -v says why it waits');
      ($rc, $out) = uclient('kjobctl', '-u', 'user', $w);
      is($rc, 0, 'its owner releases it') or diag($out);
      like($out, qr/holds modified for job \Q$w\E\n/, 'the release says the holds changed');
      unlike($out, qr/in place/, 'and that none is left');
      is($listed->($w), 1, 'a just-released job is listed once');
      KuvoE2E::put($go, '', 0644);
      is(ended($w), 'Completed', 'the released job runs');
      # The blocking road (the main thread takes the submission) on a home of its own.
      my $bhome = KuvoE2E::new_home(native => $native, extra => "SCHEDCFG[kuvo] FLAGS=forceblockingksub\n");
      my $bctx = { home => $bhome, bin => $bin, port => KuvoE2E::free_port() };
      my $bpid = KuvoE2E::start_server($server, $bhome, $bctx->{port});
      my $buser = { user => $u, keyfile => KuvoE2E::user_key($bhome, $u) };
      ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($bctx, undef, 'kshowq'))[0] == 0 }), 'a blocking server answers');
      ($rc, my $bid, $out) = KuvoE2E::submit($bctx, $buser, 'blockingreply', "echo hi\n");
      is($rc, 0, 'ksub on the blocking road') or diag($out);
      is($out, "\n$bid\n", 'prints the job id with no blank line after it');
      KuvoE2E::stop_server($bpid);
    } ],
  # The README's walkthrough: a waiting job is changed, held and released.
  [ 'the walkthrough acts on a waiting job' => sub {
      my ($rc, $id, $out) = submit('later', "echo later ran\n", '-h');
      is($rc, 0, 'ksub -h') or diag($out);
      ($rc, $out) = uclient('kjobctl', '-m', 'wclimit+=600', $id);
      is($rc, 0, 'kjobctl -m wclimit+=600 on the waiting job') or diag($out);
      like(field($id, 'WallTime'), qr/of 00:12:00/, 'its limit grew by 600 s');
      ($rc, $out) = uclient('kjobctl', '-h', 'user', $id);
      is($rc, 0, 'kjobctl -h user') or diag($out);
      like($out, qr/holds not modified for job \Q$id\E  \(User hold still in place\)/, 'the hold was already there');
      ($rc, $out) = uclient('kjobctl', '-u', 'user', $id);
      is($rc, 0, 'kjobctl -u user') or diag($out);
      is($out, "holds modified for job $id\n", 'the release says the holds changed, none left');
      is(ended($id), 'Completed', 'the released job runs');
      my $readme = KuvoE2E::slurp("$FindBin::RealBin/../../README.md");
      like($readme, qr/ksub -h .*\n.*kjobctl -m wclimit\+=600 (\S+).*\n.*kjobctl -h user \1.*\n.*kjobctl -u user \1/,
           'the README holds, changes and releases that waiting job');
    } ],
  # Requests that cannot be met are refused at submission, naming the cause, leaving no job.
  [ 'impossible and unwritable requests' => sub {
      my $count = sub { my $q = (client(undef, 'kshowq', '-c'))[1] . (client(undef, 'kshowq'))[1]; my @j = $q =~ /^\s*kuvo\.\d+/mg; return scalar(@j); };
      my $before = $count->();
      my ($rc, $id, $out) = submit('noqueue', "echo hi\n", '-q', 'nosuchqueue');
      isnt($rc, 0, 'an unknown queue is refused');
      like($out, qr/no such queue 'nosuchqueue'/, 'naming the queue');
      ($rc, $id, $out) = submit('nonodes', "echo hi\n", '-l', 'nodes=0');
      isnt($rc, 0, 'nodes=0 is refused');
      like($out, qr/invalid number of nodes '0'/, 'saying why');
      ($rc, $id, $out) = submit('longname', "echo hi\n", '-N', 'n' x 3000);
      isnt($rc, 0, 'a job whose output file cannot be named is refused');
      like($out, qr/output file name of the job is too long/, 'saying why');
      ($rc, $out) = uclient('ksub', '-I', '-l', 'walltime=60');
      isnt($rc, 0, 'an interactive job is refused by the native manager');
      like($out, qr/interactive jobs cannot run on native resource manager/, 'saying why');
      select(undef, undef, undef, 3);
      is($count->(), $before, 'none of them left a job behind');
      ($rc, $id, $out) = submit('twonodes', "echo hi\n", '-l', 'nodes=2');
      like(checkjob($id), qr/inadequate nodes in system|nodes/, 'more nodes than the cluster has is explained on the job');
      uclient('kjobctl', '-c', $id);
      ($rc, $id, $out) = submit('noperm', "echo hi\n", '-o', '/root/kuvoe2e-cannot.out');
      is($rc, 0, 'a job with an output file its user cannot write is taken');
      ended($id);
      like(checkjob($id), qr/cannot open output '\/root\/kuvoe2e-cannot.out': Permission denied/, 'the reason is on the job');
      my ($code) = field($id, 'Completion Code') =~ /^(-?\d+)/;
      ok(defined $code && $code != 0, 'and it did not succeed');
    } ],
  # ncpus=N is one task of N processors on a node: it once asked for N nodes of N tasks and
  # never ran on a one-node cluster.
  [ 'ncpus asks for one task\'s processors' => sub {
      plan skip_all => 'needs a node of two processors' if procs() < 2;
      my ($rc, $id, $out) = submit('ncpus', "echo ran\n", '-l', 'ncpus=2');
      is($rc, 0, 'ksub -l ncpus=2') or diag($out);
      is(ended($id), 'Completed', 'the job runs on this one node and ends') or diag(checkjob($id));
      my $cj = checkjob($id);
      like($cj, qr/TaskCount: 1\b/, 'as one task') or diag($cj);
      like($cj, qr/PROCS: 2\b/, 'of two processors') or diag($cj);
    } ],
);

# The processors of this machine as the server counts them.
sub procs { my ($q) = (client(undef, 'kshowq'))[1] =~ /processors in use: \d+ of (\d+)/; return $q // 1; }

for my $row (@rows) {
  my ($name, $code) = @$row;
  subtest $name => $code;
}

done_testing();
