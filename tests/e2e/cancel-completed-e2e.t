#!/usr/bin/perl
# A cancel of a job that has completed (named with --flags=completed) marks it cancelled, and
# its saved record says so: the server killed right after the reply comes back with the job
# shown as it was shown before the kill. As the job's ordinary user. Needs root (users are
# switched). Everything started is stopped at the end, whatever happens.
# Usage: cancel-completed-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: cancel-completed-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ecdone');
my ($ctx, $user, $home, $pid) = @$s{qw(ctx user home pid)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'cdone', "/bin/true\n");
is($rc, 0, 'the user submits a job') or diag($out);
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'the job completes');
# The job's state and completion code as the user's list of completed jobs shows them.
sub code { return (KuvoE2E::client($ctx, $user, 'kshowq', '-c'))[1] =~ /^\s*\Q$id\E\s+\S+\s+(\S+)/m ? $1 : '' }
is(code(), 'Completed(0)', 'it ended well');

($rc, $out) = KuvoE2E::client($ctx, $user, 'kjobctl', '--flags=completed', '-c', $id);
is($rc, 0, 'the user cancels the completed job') or diag($out);
like($out, qr/^job '\Q$id\E' cancelled/m, 'the reply says so') or diag($out);
my $shown = code();
like($shown, qr/^Completed\(CNCLD/, 'the job is shown cancelled');

$pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server killed right after the reply is back');
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'the job is back among the completed jobs');
is(code(), $shown, 'shown as it was before the kill');
done_testing();
