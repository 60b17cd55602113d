#!/usr/bin/perl
# A job from ksub to its output file: the real server on a temporary home with the native
# programs of contrib/native, a test user's jobs run on this machine; cancel, suspend and
# resume as the job's processes see them; ksub -K waits for the job's end. Needs root
# (users are switched).
# Usage: native-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: native-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
# A job suspended on request stays so until a resume request (the scheduler's own pass resumes
# only the jobs it suspended itself), so the checks of the suspended job need not fall within
# the minimum suspension: a short one keeps the test from waiting it out. The resume below
# waits for this time to pass.
my $minsuspend = 3;
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags, extra => "MINADMINSTIME $minsuspend\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
# The test user signs with its own copy of the key (on a cluster users sign with MUNGE).
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

sub client { KuvoE2E::client($ctx, @_) }
sub submit {
  my ($name, $body, @opts) = @_;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, $body, @opts);
  is($rc, 0, "ksub $name") or diag($out);
  return $id;
}

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }), 'this machine is a node');

# (1) A job of the test user runs as that user and writes its output file.
my $id = submit('hello', "echo hello\nid -un\n");
ok($id ne '', "job id '$id'");
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'the job completes');
my $outfile = "$udir/hello.o" . KuvoE2E::id_number($id);
is(KuvoE2E::slurp($outfile), "hello\n$u->{name}\n", 'its output holds both lines');
is((stat($outfile))[4], $u->{uid}, 'the output file belongs to the user');

# (2) A sleeping job cancelled by its user: its processes go with it.
my $sid = submit('sleeper', "sleep 120\n");
is(KuvoE2E::wait_state($ctx, $sid, 'Running'), 'Running', 'the sleeper runs');
my $pg = KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $sid, 'PGID') });
ok($pg && kill(0, -$pg), 'its process group exists');
my ($rc, $out) = client($user, 'kjobctl', '-c', $sid);
is($rc, 0, 'cancel') or diag($out);
ok(KuvoE2E::wait_for(sub { !kill(0, -$pg) }), 'the cancelled job has no process left');
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] !~ /^\s*\Q$sid\E\s/m }), 'the cancelled job leaves the queue');

# (3) Suspend and resume: the job's processes stop and go on; the job then ends normally.
# The job waits for a file the test makes, so its end does not depend on a clock.
my $go = "$udir/go";
my $wid = submit('waiter', "while [ ! -e $go ]; do sleep 0.1; done\necho resumed\n");
is(KuvoE2E::wait_state($ctx, $wid, 'Running'), 'Running', 'the waiting job runs');
is(KuvoE2E::job_field($ctx, $wid, 'Flags') =~ /SUSPENDABLE/ ? 'yes' : 'no', 'yes', 'the default template makes it suspendable');
my $wpg = KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $wid, 'PGID') });
ok($wpg, 'its process group is recorded');
($rc, $out) = client(undef, 'kjobctl', '-s', $wid);
is($rc, 0, 'suspend') or diag($out);
# A child that ended just as the shell was stopped stays a zombie until the shell runs again,
# and a shell stopped with a child it just made waits for that child in the kernel: both count
# as stopped, but at least one process must really be.
ok(KuvoE2E::wait_for(sub { scalar KuvoE2E::group_stopped($wpg) }),
   'every process of the suspended job is stopped') or diag((KuvoE2E::group_stopped($wpg))[1]);
is(KuvoE2E::wait_state($ctx, $wid, 'Suspended'), 'Suspended', 'kcheckjob shows it suspended');
KuvoE2E::put($go, '', 0644);
# A suspended job stays so for the minimum suspension (MINADMINSTIME, $minsuspend s here); then
# kjobctl -r resumes it, unless the scheduler's own pass resumed it first. Bounded by time, as
# each try runs two clients, which a loaded machine makes slow.
my $until = time() + $minsuspend + 90;
my $how = '';
until ($how || time() > $until) {
  ($rc, $out) = client(undef, 'kjobctl', '-r', $wid);
  $how = $rc == 0 ? 'resume' : KuvoE2E::job_state($ctx, $wid) =~ /^(Running|Completed)$/ ? 'scheduler' : '';
  select(undef, undef, undef, 0.2) unless $how;
}
ok($how, "resumed after the minimum suspension (by the $how)") or diag($out);
ok(KuvoE2E::wait_for(sub { !grep { $_ eq 'T' } KuvoE2E::group_states($wpg) }), 'no process of the resumed job is stopped');
is(KuvoE2E::wait_state($ctx, $wid, 'Completed'), 'Completed', 'the resumed job completes');
is(KuvoE2E::slurp("$udir/waiter.o" . KuvoE2E::id_number($wid)), "resumed\n", 'it ran to its end after the resume');

# (4) ksub -K returns once the job has ended.
($rc, my $kid, $out) = KuvoE2E::submit($ctx, $user, 'blocking', "echo blocked\n", '-K');
is($rc, 0, 'ksub -K') or diag($out);
($kid) = $out =~ /^\s*(\S+)/;
is(KuvoE2E::slurp("$udir/blocking.o" . KuvoE2E::id_number($kid // '')), "blocked\n", 'ksub -K returned after the job wrote its output');
is(KuvoE2E::job_state($ctx, $kid // ''), 'Completed', 'and the job is completed');

# (5) An unknown job gives status 1.
my ($src) = client($user, 'kjobctl', '-c', 'no-such-job');
is($src, 1, 'an unknown job gives status 1');

# (6) One request cancels a whole queue, a running job among many held ones: each job is
# cancelled exactly once (one reply line each), its record at the manager says it was
# removed, the running one's processes go, and the manager's cancel program, which takes
# several jobs, ran fewer times than there were jobs. Each run of the program notes a line.
KuvoE2E::note_runs($home, 'job.cancel', "$home/runs.cancel");
my $rid = submit('lastrun', "sleep 120\n");
is(KuvoE2E::wait_state($ctx, $rid, 'Running'), 'Running', 'a job runs before the mass cancel');
my $rpg = KuvoE2E::wait_for(sub { KuvoE2E::run_field($ctx, $rid, 'PGID') });
my $many = 300;
my @held;
for my $n (1 .. $many) {
  my ($hrc, $hid, $hout) = KuvoE2E::submit($ctx, $user, "held$n", "true\n", '-h');
  push @held, $hid if $hrc == 0 && $hid ne '';
}
is(scalar(@held), $many, "$many held jobs submitted");
ok(KuvoE2E::wait_for(sub { ((((client(undef, 'kshowq', '-b'))[1] =~ /^blocked jobs:\s*(\d+)/m)[0] // 0) >= $many) }),
   'all held jobs queued')
  or diag((client(undef, 'kshowq', '-b'))[1]);
($rc, $out) = client($user, 'kjobctl', '-c', 'ALL');
is($rc, 0, 'kjobctl -c ALL') or diag($out);
my %said;
$said{$1}++ while $out =~ /^job '([^']+)' cancelled/mg;
my @wrong = grep { ($said{$_} // 0) != 1 } ($rid, @held);
is("@wrong", '', 'every job is said cancelled exactly once') or diag($out);
is(scalar(keys %said), $many + 1, 'and no other job');
ok(KuvoE2E::wait_for(sub { !kill(0, -$rpg) }), 'the running job has no process left');
ok(KuvoE2E::wait_for(sub { my $q = (client(undef, 'kshowq'))[1];
                           !grep { $q =~ /^\s*\Q$_\E\s/m } ($rid, @held) }), 'every cancelled job leaves the queue');
my @kept = grep { KuvoE2E::slurp("$home/spool/native/$_/record") !~ /^REMOVED=\d+$/m } ($rid, @held);
is("@kept", '', "every job's record at the manager says it was removed");
my $runs = () = KuvoE2E::slurp("$home/runs.cancel") =~ /\n/g;
ok($runs > 0 && $runs < $many, "the cancel program ran $runs times for " . ($many + 1) . ' jobs');

# No job is left: a clean stop takes the home's script copy directory in memory with it.
my $copies = KuvoE2E::script_copy_dir($home);
my $had_copies = -d $copies;
ok(KuvoE2E::stop_server($spid), 'the server stops on TERM');
SKIP: {
  skip 'no script copies in memory here', 1 unless $had_copies;
  ok(!-e $copies, 'its empty script copy directory went with it');
}

done_testing();
