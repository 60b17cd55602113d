#!/usr/bin/perl
# An administrator's reservations placed by a task count (krsvctl -c -t) among reservations of
# named nodes: the count takes only processors free for its whole window, so a node another
# reservation holds then is passed over while free nodes exist; a count larger than what is
# free is refused saying so; a count that starts after the other reservation ends may use its
# node; IGNRSV asks to share what is reserved. Needs root.
# Usage: rsv-count-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run the server' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: rsv-count-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

chomp(my $host = `hostname -s 2>/dev/null` || `hostname`);
my @nodes = map { "$host-v$_" } 1 .. 3;
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ersvc', nodes => 3, procs => 2);
my $ctx = $s->{ctx};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 3/ }), 'all three nodes are reported');

# The nodes of reservation Name with the tasks it holds on each: node => tasks.
sub holds {
  my ($name) = @_;
  my (undef, $o) = client(undef, 'kshowres', '-n');
  my %h;
  for (split /\n/, $o) {
    my ($node, $rsv, $tasks) = /^(\S+)\s+\S+\s+(\S+)\s+\S+\s+(\d+)\s/ or next;
    $h{$node} += $tasks if $rsv eq $name;
  }
  return \%h;
}

# Rows in order: what, krsvctl's options, then made (the number of nodes it holds) or refused
# (a pattern of the reason). A task of a reservation made so holds a whole node. Made in the
# first hour (no start given), a reservation must hold none of the nodes that those before it
# hold then; node 1 is held by the first row.
my $n1 = $nodes[0];
my @rows = (
  ['node 1 for an hour', ['-h', $n1, '-d', '1:00:00'], 1],
  ['one task meanwhile', ['-t', '1', '-d', '1:00:00'], 1],
  ['two tasks where one node is free', ['-t', '2', '-d', '1:00:00'], qr/1 of 2 tasks are free of other reservations in that time.*IGNRSV/],
  ['one task for half of it', ['-t', '1', '-d', '30:00'], 1],
  ['one task when no node is free', ['-t', '1', '-d', '1:00:00'], qr/0 of 1 tasks are free of other reservations in that time/],
  ['two tasks after the hour', ['-t', '2', '-s', '+1:10:00', '-d', '1:00:00'], 2],
  ['one task meanwhile with IGNRSV', ['-t', '1', '-d', '1:00:00', '-x', 'ignrsv'], 1],
);
my %busy; # node => the reservation holding it in the first hour
for my $r (@rows) {
  my ($what, $opts, $want) = @$r;
  my ($rc, $out) = client(undef, 'krsvctl', '-c', @$opts);
  if (ref $want) {
    is($rc, 1, "$what: refused") or diag($out);
    like($out, $want, "$what: saying why") or diag($out);
    next;
  }
  is($rc, 0, "$what: made") or diag($out);
  my ($name) = $out =~ /reservation (\S+) created/;
  my $h = defined $name ? holds($name) : {};
  is(scalar(keys %$h), $want, "$what: on $want node(s)") or diag((client(undef, 'kshowres', '-n'))[1]);
  next if grep { $_ eq '-s' || $_ eq 'ignrsv' } @$opts;
  my @taken = grep { $busy{$_} } keys %$h;
  ok(!@taken, "$what: on nodes no other reservation holds then")
    or diag("@taken held by @busy{@taken}\n", (client(undef, 'kshowres', '-n'))[1]);
  $busy{$_} = $name for keys %$h;
}

KuvoE2E::stop_server($s->{pid});
done_testing();
