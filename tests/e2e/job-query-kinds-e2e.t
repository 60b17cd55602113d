#!/usr/bin/perl
# The kinds of job query an ordinary user asks for with kjobctl -q: a kind the server knows
# answers as ever; a kind it does not know is refused, naming the kind, with a failing exit
# status, and answers nothing of the job. Needs root (the server's home must be root's).
# Everything started is stopped at the end, whatever happens.
# Usage: job-query-kinds-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: job-query-kinds-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eqkind');
my ($ctx, $user) = @$s{qw(ctx user)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'qkind', "/bin/true\n", '-h');
is($rc, 0, 'the user submits a held job') or diag($out);
is(KuvoE2E::wait_state($ctx, $id, 'UserHold'), 'UserHold', 'the job is held');

# Rows: what, the kind, whether it is known, what the answer holds.
for my $row (
  ['the job diagnosis', 'diag', 1, qr{<job [^>]*JobID="\Q$id\E"}],
  ['the job in JSON', 'json', 1, qr{\Q$id\E}],
  ['the job in the workload format', 'wiki', 1, qr{\Q$id\E}],
  ['a kind no one knows', 'nosuchkind', 0, qr{^ERROR: +invalid query type 'nosuchkind'}m],
  ['a kind that only looks like one', 'diag2', 0, qr{^ERROR: +invalid query type 'diag2'}m],
) {
  my ($what, $kind, $known, $want) = @$row;
  ($rc, $out) = KuvoE2E::client($ctx, $user, 'kjobctl', '-q', $kind, $id, '--xml');
  if ($known) {
    is($rc, 0, "$what: answered") or diag($out);
  } else {
    isnt($rc, 0, "$what: refused with a failing status") or diag($out);
    unlike($out, qr{<job\b}, "$what: nothing of the job is shown") or diag($out);
  }
  like($out, $want, "$what: the answer says so") or diag($out);
}

KuvoE2E::client($ctx, $user, 'kjobctl', '-c', $id);
done_testing();
