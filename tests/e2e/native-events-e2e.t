#!/usr/bin/perl
# The event file of a running server: jobs a user submits together run and end on the native
# manager, and each one's start and end lines are in the day's event file while the server
# still runs (written a pass or a report at a time, not left in a buffer until it stops), each
# line whole, ids rising. Needs root (users are switched).
# Usage: native-events-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: native-events-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 2,
                              rmflags => 'asyncstart,threadedqueries,asyncsubmit');
my ($home, $ctx, $user) = @$s{qw(home ctx user)};
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

my @ids;
for my $n (1 .. 6) {
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "ev$n", "true\n");
  is($rc, 0, "ksub of job $n succeeds") or diag($out);
  push @ids, $id if $rc == 0;
}
sub events { join('', map { KuvoE2E::slurp($_) } sort glob("$home/stats/events.*")) }
# The event line's object id field, then its type (see the event file's format).
sub has { my ($t, $id, $type) = @_; return $t =~ /^\S+ \d+:\d+ job\s+\Q$id\E\s+$type\b/m }
my $all = sub { my $t = events(); !grep { !has($t, $_, 'JOBSTART') || !has($t, $_, 'JOBEND') } @ids };
ok(KuvoE2E::wait_for($all, 300), 'every job has its start and end line while the server runs')
  or diag(events());
my @lines = split /\n/, events();
my @bad = grep { !/^\d\d:\d\d:\d\d \d+:\d+ \S+\s+\S+\s+[A-Z]+/ } @lines;
is(scalar(@bad), 0, 'each event line is whole') or diag(join("\n", @bad));
my @eids = map { /^\S+ \d+:(\d+) / ? $1 : () } @lines;
is_deeply(\@eids, [sort { $a <=> $b } @eids], 'event ids rise through the file');

KuvoE2E::stop_server($s->{pid});
done_testing();
