#!/usr/bin/perl
# A workload report whose fetch began before a submission does not end the new job when it
# is applied after it: the report cannot list a job the manager did not have yet. The
# manager's reports are fetched ahead of the iteration that applies them (FLAGS given, with
# threadedqueries) and the server polls rarely, so the report fetched before the submission is
# the next one applied; the server retires at once a job its manager no longer reports
# (JOBPURGETIME 0). Each row submits a job once a report's fetch has begun and checks the job
# as the iteration that applied that report left it, as the job's ordinary user. Needs root.
# Usage: stale-submit-e2e.t <server> <client program dir> <contrib/native dir> <rm flags>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $flags) = @ARGV;
die "usage: stale-submit-e2e.t <server> <bin dir> <native dir> <rm flags>\n" unless defined $flags;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvohstale2',
                              rmflags => $flags,
                              extra => "RMPOLLINTERVAL 30\nJOBPURGETIME 0\n");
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
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# The kshowq state column of a job, '' when it is not listed.
sub shown { return KuvoE2E::shown_state($ctx, $user, $_[0]); }
# Waits until a report's fetch has begun after this call (its snapshot is taken).
sub report_begun { return KuvoE2E::report_begun($ctx, \&query_count); }

my $udir = $s->{udir};
# A start time an hour from now (ksub -a [[CC]YY]MMDDhhmm): the job waits queued.
my $later = KuvoE2E::start_time_in(3600);
# Rows: name, submission options, the kshowq state the job must keep.
my @rows = (
  { name => 'a held job', opts => ['-h'], want => 'UserHold' },
  { name => 'a job queued until later', opts => ['-a', $later], want => qr/^(Idle|Deferred)$/ },
);
for my $i (0 .. $#rows) {
  my $r = $rows[$i];
  ok(report_begun(), "$r->{name}: a report's fetch has begun");
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "stalesub$i", "echo ran >> $udir/stalesub$i.ran\n",
                                        @{ $r->{opts} });
  is($rc, 0, "$r->{name}: submitted in the report's window") or diag($out);
  ok(KuvoE2E::wait_iterations($ctx, 1, 1200), "$r->{name}: the next iteration applied that report");
  my (undef, $cj) = client($user, 'kcheckjob', $id);
  unlike($cj, qr/^State:\s*(Completed|Removed|Vacated)/m, "$r->{name}: kcheckjob shows it not ended")
    or diag($cj . KuvoE2E::slurp($queries));
  if (ref $r->{want}) {
    like(shown($id), $r->{want}, "$r->{name}: still queued") or diag($cj);
  } else {
    is(shown($id), $r->{want}, "$r->{name}: still queued") or diag($cj);
  }
  # The next report lists the job: it stays as it is.
  ok(report_begun(), "$r->{name}: a report fetched after the submission");
  ok(KuvoE2E::wait_iterations($ctx, 1, 1200), "$r->{name}: and applied");
  unlike((client($user, 'kcheckjob', $id))[1], qr/^State:\s*(Completed|Removed|Vacated)/m,
         "$r->{name}: still not ended after a report that lists it");
}
is(join(',', map { (split m{/}, $_)[-1] } glob("$udir/*.ran")), '', 'no held or later job ran');

KuvoE2E::stop_server($s->{pid});
done_testing();
