#!/usr/bin/perl
# A workload report read before a change the server made to a job does not undo that change
# when it is applied after it. The manager's reports are fetched ahead of the iteration that
# applies them (FLAGS=threadedqueries) and the server polls rarely, so a report fetched before
# the change is the next one applied. Each row changes a job after a report's fetch began and
# checks the job as the iteration that applied that report left it, as the job's ordinary
# user: a held job cancelled and a queued one cancelled must stay gone; a job whose
# asynchronous start failed at once must be back in the queue at once, and so be started
# again by that iteration, not shown running until the next poll. Needs root.
# Usage: stale-report-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: stale-report-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# A poll interval long enough that the second report after a change is far away; a failed
# start is tried again at once (a job is deferred only after many).
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2estale',
                              rmflags => 'asyncstart,threadedqueries',
                              extra => "RMPOLLINTERVAL 30\nDEFERSTARTCOUNT 1000\n");
my ($ctx, $user, $home) = @{$s}{qw(ctx user home)};
my $tools = "$home/tools";
sub client { KuvoE2E::client($ctx, @_) }

# The workload report takes its snapshot, notes a line, then waits a moment before it hands
# the snapshot over: once a line is noted, the report being fetched is older than anything
# the test does next.
my $queries = "$home/workload-queries";
rename("$tools/workload.query", "$tools/workload.query.real") or die "rename: $!";
KuvoE2E::put("$tools/workload.query",
  "#!/bin/sh\nout=\$('$tools/workload.query.real' \"\$@\") || exit \$?\n" .
  "echo >> '$queries'\nsleep 2\nprintf '%s\\n' \"\$out\"\n", 0755);
sub query_count { my $t = KuvoE2E::slurp($queries); return ($t =~ tr/\n//); }
# Every start is noted; the next one is refused once while the marker exists.
my $refuse = "$home/refuse-start";
my $starts = "$home/starts";
rename("$tools/job.start", "$tools/job.start.real") or die "rename: $!";
KuvoE2E::put("$tools/job.start",
  "#!/bin/sh\necho \"\$1\" >> '$starts'\n" .
  "if rm '$refuse' 2>/dev/null; then echo 'ERROR: start refused for the test' >&2; exit 1; fi\n" .
  "exec '$tools/job.start.real' \"\$@\"\n", 0755);
sub start_count { my $t = KuvoE2E::slurp($starts); return ($t =~ tr/\n//); }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# The kshowq state column of a job, '' when it is not listed.
sub shown { return KuvoE2E::shown_state($ctx, $user, $_[0]); }
# Waits until a report's fetch has begun after this call (its snapshot is taken).
sub report_begun { return KuvoE2E::report_begun($ctx, \&query_count); }

my $udir = $s->{udir};
# A start time an hour from now (ksub -a [[CC]YY]MMDDhhmm): the job waits queued.
my $later = KuvoE2E::start_time_in(3600);
# Rows: name, submission options, when the job is ready for the row, what is done once a
# report's fetch has begun (a cancel), and what the job must look like after the iteration
# that applied that report ('' when it is right).
sub gone { my $st = shown($_[0]); return $st eq '' ? '' : "listed as $st"; }
my @rows = (
  { name => 'a held job cancelled', opts => ['-h'],
    ready => sub { shown($_[0]) eq 'UserHold' },
    act => sub { client($user, 'kjobctl', '-c', $_[0]) }, want => \&gone },
  { name => 'a queued job cancelled', opts => ['-a', $later],
    ready => sub { shown($_[0]) ne '' },
    act => sub { client($user, 'kjobctl', '-c', $_[0]) }, want => \&gone },
);
for my $i (0 .. $#rows) {
  my $r = $rows[$i];
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "stale$i", "echo ran >> $udir/stale$i.ran\n",
                                        @{ $r->{opts} });
  is($rc, 0, "$r->{name}: submitted") or diag($out);
  ok(KuvoE2E::wait_for(sub { $r->{ready}->($id) }), "$r->{name}: the job is where the row needs it")
    or diag((client(undef, 'kcheckjob', '-v', $id))[1]);
  ok(report_begun(), "$r->{name}: a report's fetch has begun");
  my ($arc, $aout) = $r->{act}->($id);
  is($arc, 0, "$r->{name}: done") or diag($aout);
  ok(KuvoE2E::wait_iterations($ctx, 1, 1200), "$r->{name}: the next iteration applied that report");
  is($r->{want}->($id), '', "$r->{name}: the job is as the server left it")
    or diag((client(undef, 'kcheckjob', '-v', $id))[1] . KuvoE2E::slurp($queries));
}
is(join(',', map { (split m{/}, $_)[-1] } glob("$udir/*.ran")), '', 'no cancelled job ran');

# A start that fails at once: the report fetched while it was under way still shows the job
# queued, and the iteration that sees the failure applies that report. The job is queued
# again by the failure itself, so that same iteration starts it again (this time it runs).
# A held job cancelled right after the submission brings the iteration that starts it, instead
# of the next poll.
my ($nrc, $nudge, $nout) = KuvoE2E::submit($ctx, $user, 'stalenudge', "true\n", '-h');
is($nrc, 0, 'a held job to cancel: submitted') or diag($nout);
KuvoE2E::put($refuse, '', 0644);
my ($rc, $fid, $fout) = KuvoE2E::submit($ctx, $user, 'stalestart', "echo ran >> $udir/stalestart.ran\n");
is($rc, 0, 'a job whose start fails once: submitted') or diag($fout);
my ($crc, $cout) = client($user, 'kjobctl', '-c', $nudge);
is($crc, 0, 'the held job is cancelled') or diag($cout);
ok(KuvoE2E::wait_for(sub { (client(undef, 'kcheckjob', '-v', $fid))[1] =~ /cannot start job - ERROR: start refused/ }, 900),
   'the failure is on the job') or diag((client(undef, 'kcheckjob', '-v', $fid))[1]);
my $seen = KuvoE2E::iteration($ctx);
ok(defined $seen, 'the iteration that saw it');
# The second start comes from the scheduling of that iteration: the launcher runs it moments
# later, long before the next poll (30 s); waited for until the iteration moves on.
my $again = KuvoE2E::wait_for(sub { start_count() >= 2 ? 'again' : ((KuvoE2E::iteration($ctx) // $seen) > $seen ? 'later' : '') }, 900);
is($again, 'again', 'the job was started again before the next iteration')
  or diag((client(undef, 'kcheckjob', '-v', $fid))[1] . KuvoE2E::slurp($starts));
is(KuvoE2E::wait_state($ctx, $fid, 'Completed'), 'Completed', 'and it completes');
is(KuvoE2E::slurp("$udir/stalestart.ran"), "ran\n", 'it ran once');

KuvoE2E::stop_server($s->{pid});
done_testing();
