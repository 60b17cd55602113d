#!/usr/bin/perl
# Job ids across restarts, as a user sees them: after a clean stop the next job's number
# follows the last one handed out; after the server was killed outright it may jump ahead (ids
# are saved by windows), but never gives an acknowledged id again; a clean stop after such a
# jump does not jump once more. Needs root (users are switched).
# Usage: job-ids-restart-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: job-ids-restart-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eids');
my ($ctx, $user, $udir, $home) = @{$s}{qw(ctx user udir home)};
my $pid = $s->{pid};
KuvoE2E::wait_up($ctx, 'the server is up');
my $script = KuvoE2E::held_script($udir);

# The number of a new held job of the user.
sub next_number {
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', '-h', $script);
  is($rc, 0, 'a held job is submitted') or diag($out);
  return ($out =~ /^\s*\S+\.(\d+)\s*$/s)[0] // -1;
}

my @seen = (next_number(), next_number());
is($seen[1], $seen[0] + 1, 'ids follow each other');

# Rows: how the server goes down, and whether the next id must follow the last one at once.
for my $row (['a clean stop', 'TERM', 1], ['a kill', 'KILL', 0], ['a clean stop after the kill', 'TERM', 1]) {
  my ($what, $sig, $follows) = @$row;
  if ($sig eq 'TERM') {
    ok(KuvoE2E::stop_server($pid), "$what: the server stops");
  } else {
    kill 'KILL', $pid;
    waitpid($pid, 0);
    KuvoE2E::stop_server($pid);
  }
  $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
  KuvoE2E::wait_up($ctx, "$what: the server is up again");
  my $n = next_number();
  if ($follows) {
    is($n, $seen[-1] + 1, "$what: the next id follows the last one ($seen[-1])");
  } else {
    cmp_ok($n, '>', $seen[-1], "$what: the next id is past every one handed out");
  }
  push @seen, $n;
}
my %once;
is(scalar(grep { $once{$_}++ } @seen), 0, 'no id was handed out twice') or diag("@seen");

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($pid);
done_testing();
