#!/usr/bin/perl
# A job submitted without waiting (ksub --noblock, the submit journal on) that the native
# manager already holds when the server is killed outright (SIGKILL) before the job's record is
# on disk: the restarted server takes the job back from the manager's report, which keeps only
# part of what the submission said, and then makes it again whole from its journal line. What
# the user was told the job is (its name, wall time, hold, dependency and account, as kcheckjob
# showed them before the kill) is what the restarted server shows, and the manager is not asked
# to take the job a second time. The kill lands where it would by chance: a directory in the
# place of the job's record file keeps the record from reaching its file (so the journal keeps
# the job's line, as it does until the record is in its file), and while the server is down
# the directory and the spool writer's log go, as if the writer had not reached the disk yet.
# Needs root.
# Usage: journal-taken-back-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: journal-taken-back-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 2,
                              rmflags => 'asyncstart,asyncsubmit',
                              extra => "ENABLECPJOURNAL TRUE\n" . ($ENV{KUVO_E2E_KEEP} ? "LOGLEVEL 7\n" : ''));
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

sub ksub { return KuvoE2E::submit_id($ctx, $user, $held_sh, @_); }
# A held job the next one depends on; its id gives the next one's.
my $anchor = ksub('-h');
my ($pre, $num) = $anchor =~ /^(.*?)(\d+)$/ or die "job id '$anchor' ends in no number\n";
my $next = $pre . ($num + 1);
my $record = "$home/state/$next.cp";
ok(KuvoE2E::wait_for(sub { -f "$home/state/$anchor.cp" }), "the record of job $anchor is in its file");
ok(mkdir($record), "a directory stands where the record of job $next would be");

my @opts = ('--noblock', '-h', '-N', 'takenback7', '-l', 'walltime=1:23:45', '-p', '-17',
            '-A', 'acct7', '-W', "depend=afterok:$anchor");
my $id = ksub(@opts);
is($id, $next, "ksub @opts is answered with the next id");
my $jdir = "$home/spool/native/$id";
ok(KuvoE2E::wait_for(sub { -d $jdir && KuvoE2E::job_state($ctx, $id) ne '' }),
   'the native manager holds the job and the server lists it') or diag(KuvoE2E::slurp("$home/server.out"));
my $line = KuvoE2E::slurp("$home/state/.ksub.cp.journal");
ok($line =~ /takenback7/, 'the submit journal holds its submission') or diag($line);

# What the user is told of the job: the fields the manager keeps none or part of.
my @fields = qw(AName WallTime Holds Depend Creds);
my (undef, $shown) = client(undef, 'kcheckjob', $id);
sub field { my ($text, $f) = @_; return ($text =~ /^\Q$f\E:\s*(.*?)\s*$/m)[0] // ''; }
my %want = map { $_ => field($shown, $_) } @fields;
# The wall time shown is "<used> of <limit>": the limit is what the submission said.
$want{WallTime} =~ s/^.*\bof\s+//;
is_deeply([grep { $want{$_} eq '' } @fields], [], 'kcheckjob shows each field') or diag($shown);
ok($want{AName} eq 'takenback7' && $want{WallTime} eq '1:23:45' && $want{Holds} =~ /\bUser\b/ &&
   $want{Depend} =~ /\Q$anchor\E/ && $want{Creds} =~ /\baccount:acct7\b/,
   'before the kill the job is shown as submitted') or diag($shown);

kill 'KILL', $pid;
waitpid($pid, 0);
rmdir($record) or die "rmdir $record: $!";
unlink("$home/state/.spool-log");
ok(!-e $record, "job $id has no record file");
$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
KuvoE2E::wait_up($ctx, 'the server killed outright comes back');
ok(KuvoE2E::wait_iterations($ctx, 2), 'it ran its first iterations');

my (undef, $back) = client(undef, 'kcheckjob', $id);
my %got = map { $_ => field($back, $_) } @fields;
$got{WallTime} =~ s/^.*\bof\s+//;
for my $f (@fields) {
  is($got{$f}, $want{$f}, "after the restart $f is what the submission said");
}
# A second submission to the manager would have failed (it holds the job) and held the job
# for that: the holds above say it was not made; nor does any message tell of one.
unlike($back, qr/cannot submit job/, 'the manager was not asked to take the job again') or diag($back);
ok(-f $record, 'the restarted server saved the job\'s record') or diag(KuvoE2E::slurp("$home/server.out"));

ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
done_testing();
