#!/usr/bin/perl
# What a user reads right after changing a job: the queue display (kshowq and its summary)
# that follows a kjobctl reply shows the change, without waiting for the next scheduling
# iteration. The server polls rarely here, so that a display that waited for one would show
# the job as it was. Cancels (one job, then ALL), a hold, a release and a change of the
# wall-clock limit, each as the job's ordinary user on the native manager.
# Usage: job-change-view-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: job-change-view-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# A long poll interval: the next scheduling iteration may be half a minute away.
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eview',
                              extra => "RMPOLLINTERVAL 30\n");
my ($ctx, $user) = @{$s}{qw(ctx user)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# The kshowq state column of a job, '' when it is not listed.
sub shown { return KuvoE2E::shown_state($ctx, $user, $_[0]); }
# The summary's counts: "eligible blocked" jobs.
sub counts {
  my ($rc, $o) = client($user, 'kshowq', '--summary');
  my ($e) = $o =~ /eligible jobs:\s*(\d+)/;
  my ($b) = $o =~ /blocked jobs:\s*(\d+)/;
  return (defined $e && defined $b) ? "$e $b" : "none in: $o";
}
sub held {
  my ($name) = @_;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, "/bin/true\n", '-h');
  is($rc, 0, "$name: a held job") or diag($out);
  return $id;
}

my @ids = map { held("view$_") } 1 .. 3;
ok(KuvoE2E::wait_for(sub { !grep { shown($_) ne 'UserHold' } @ids }), 'the three jobs show as held');
is(counts(), '0 3', 'the summary counts three blocked jobs and no eligible one');

# (1) One job cancelled: the next display leaves it out at once.
my ($rc, $out) = client($user, 'kjobctl', '-c', $ids[0]);
is($rc, 0, 'kjobctl -c one job') or diag($out);
is(shown($ids[0]), '', 'the display right after the reply leaves the cancelled job out');
is(counts(), '0 2', 'and the summary counts two blocked jobs and no eligible one');

# (2) The rest cancelled at once.
($rc, $out) = client($user, 'kjobctl', '-c', 'ALL');
is($rc, 0, 'kjobctl -c ALL') or diag($out);
is(join(',', grep { shown($_) ne '' } @ids), '', 'the display right after leaves every cancelled job out');
is(counts(), '0 0', 'and the summary counts no waiting job');
# The manager's next reports end them as they ended them before: each completed once, removed,
# with a code that is no success.
# Its iterations are 30 s apart: two of them may take a minute and more.
ok(KuvoE2E::wait_iterations($ctx, 2, 1800), 'two more iterations ran');
my (undef, $done) = client($user, 'kshowq', '-c');
is(join(',', grep { my $id = $_; (() = $done =~ /^\s*\Q$id\E\s+\S+\s+Removed\b/mg) != 1 } @ids), '',
   'then each cancelled job is listed completed once, as removed') or diag($done);
is(join(',', grep { ((KuvoE2E::job_field($ctx, $_, 'Completion Code') =~ /^(-?\d+)/)[0] // 0) == 0 } @ids), '',
   'with a completion code that is not 0');

# (3) Hold, release and change of a job that waits behind a held one.
my $first = held('viewfirst');
my ($drc, $dep, $dout) = KuvoE2E::submit($ctx, $user, 'viewdep', "/bin/true\n", '-W', "depend=afterok:$first");
is($drc, 0, 'a job waiting on the held one') or diag($dout);
ok(KuvoE2E::wait_for(sub { shown($dep) ne '' }), 'the waiting job is listed');
($rc, $out) = client($user, 'kjobctl', '-h', 'user', $dep);
is($rc, 0, 'kjobctl -h user') or diag($out);
is(shown($dep), 'UserHold', 'the display right after the hold shows it held');
($rc, $out) = client($user, 'kjobctl', '-m', 'wclimit=300', $first);
is($rc, 0, 'kjobctl -m wclimit') or diag($out);
my (undef, $q) = client($user, 'kshowq', '-v');
like($q, qr/^\s*\Q$first\E\s.*\b0?0:05:00\b/m, 'the display right after the change shows the new limit')
  or diag($q);
# The plain display too: earlier plain displays listed the job, and what they wrote of it
# must not stand for the changed job.
my (undef, $pq) = client($user, 'kshowq');
like($pq, qr/^\s*\Q$first\E\s.*\b0?0:05:00\b/m, 'and so does the plain display right after it')
  or diag($pq);
($rc, $out) = client($user, 'kjobctl', '-u', 'user', $dep);
is($rc, 0, 'kjobctl -u user') or diag($out);
isnt(shown($dep), 'UserHold', 'the display right after the release shows it no longer held');

KuvoE2E::stop_server($s->{pid});
done_testing();
