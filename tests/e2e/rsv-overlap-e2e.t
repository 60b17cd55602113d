#!/usr/bin/perl
# An administrator's reservations against what is reserved already: a reservation of nodes whose
# processors other reservations hold in its time is refused, saying which node and reservation,
# unless the flag IGNRSV asks to overlap, whether made so or modified (a longer window, an
# added node); a duration that is no duration is refused; releasing ALL releases the
# reservations people made and leaves jobs' own reservations to the scheduler.
# Needs root.
# Usage: rsv-overlap-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: rsv-overlap-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

chomp(my $host = `hostname -s 2>/dev/null` || `hostname`);
my ($n1, $n2) = ("$host-v1", "$host-v2");
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ersvo', nodes => 2, procs => 2,
                               # A waiting job of the highest priority gets a reservation.
                               extra => "RESERVATIONPOLICY CURRENTHIGHEST\nRESERVATIONDEPTH 1\n");
my ($ctx, $user, $udir) = @{$s}{qw(ctx user udir)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 2/ }), 'both nodes are reported');

# The reservations the server holds (krsvctl -q ALL): name => type.
sub reservations {
  my (undef, $o) = client(undef, 'krsvctl', '-q', 'ALL');
  return { $o =~ /<rsv\b[^>]*?\bName="([^"]+)"[^>]*?\bType="([^"]+)"/g };
}

# (1) Releasing ALL while a job holds a reservation of its own: one job runs on every
# processor, the next one waits with a reservation for when the first ends.
{
  KuvoE2E::put("$udir/wide.sh", "#!/bin/sh\n#PBS -l nodes=2:ppn=2,walltime=600\nsleep 600\n", 0644);
  my ($rc, $out) = client($user, 'ksub', "$udir/wide.sh");
  my ($run) = $out =~ /^\s*(\S+)\s*$/s;
  $run //= '';
  is(KuvoE2E::wait_state($ctx, $run, 'Running'), 'Running', 'a job runs on every processor');
  ($rc, $out) = client($user, 'ksub', "$udir/wide.sh");
  my ($wait) = $out =~ /^\s*(\S+)\s*$/s;
  $wait //= '';
  ok(KuvoE2E::wait_for(sub { (reservations()->{$wait} // '') eq 'Job' }), "the waiting job $wait holds a reservation")
    or diag((client(undef, 'krsvctl', '-q', 'ALL'))[1]);
  ($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $n1, '-s', '+3:00:00', '-d', '10:00', '-D', 'later');
  my ($mine) = $out =~ /reservation (\S+) created/;
  ok(defined $mine, 'an administrator reserves a node for later') or diag($out);
  $mine //= '';
  ($rc, $out) = client(undef, 'krsvctl', '-r', 'ALL');
  is($rc, 0, 'krsvctl -r ALL') or diag($out);
  like($out, qr/reservation \Q$mine\E successfully released/, "it releases $mine");
  unlike($out, qr/\Q$wait\E/, "it leaves the reservation of waiting job $wait alone") or diag($out);
  unlike($out, qr/\Q$run\E /, "it leaves the reservation of running job $run alone") or diag($out);
  ok(!exists reservations()->{$mine}, "$mine is gone");
  ($rc, $out) = client(undef, 'krsvctl', '-r', $wait);
  like($out, qr/reservation \Q$wait\E successfully released/, "named, the job's reservation is released")
    or diag($out);
  client(undef, 'kjobctl', '-c', 'ALL');
  ok(KuvoE2E::wait_for(sub { !grep { $_ eq 'Job' } values %{ reservations() } }), 'the jobs and their reservations are gone');
}

# (2) Creations in order. Rows: what, krsvctl's options, made (1) or refused (a pattern of the
# reason).
my @rows = (
  ['the first on node 1', ['-h', $n1, '-d', '1:00:00'], 1],
  ['an overlapping one on node 1', ['-h', $n1, '-d', '1:00:00'], qr/node '\Q$n1\E' has 2 of its 2 processors reserved in that time \(reservation system\.\d+\).*IGNRSV/],
  ['one that overlaps only the end of the first', ['-h', $n1, '-s', '+30:00', '-d', '1:00:00'], qr/node '\Q$n1\E' has 2 of its 2/],
  ['an overlapping one with IGNRSV', ['-h', $n1, '-d', '1:00:00', '-x', 'ignrsv'], 1],
  ['one on node 1 after the first ends', ['-h', $n1, '-s', '+2:00:00', '-d', '1:00:00'], 1],
  ['one on node 2', ['-h', $n2, '-d', '30:00'], 1],
  ['a duration of five fields', ['-h', $n2, '-s', '+1:00:00', '-d', '1:00:00:00:00'], qr/invalid duration '1:00:00:00:00'/],
  ['a duration of words', ['-h', $n2, '-s', '+1:00:00', '-d', 'abc'], qr/invalid duration 'abc'/],
  ['a day in four fields', ['-h', $n2, '-s', '+1:00:00', '-d', '1:00:00:00'], 1],
);
my $made = 0;
for my $r (@rows) {
  my ($what, $opts, $want) = @$r;
  my ($rc, $out) = client(undef, 'krsvctl', '-c', @$opts);
  if (ref $want) {
    is($rc, 1, "$what: refused") or diag($out);
    like($out, $want, "$what: saying why") or diag($out);
  } else {
    is($rc, 0, "$what: made") or diag($out);
    like($out, qr/reservation \S+ created/, "$what: saying so") or diag($out);
    $made++;
  }
  my $have = grep { $_ ne 'Job' } values %{ reservations() };
  is($have, $made, "$what: $made reservations listed");
}

# (3) Modifications of a reservation as creation checks it: a longer window or an added node
# whose processors other reservations hold meanwhile is refused, saying which node and
# reservation, and leaves the reservation as it was; IGNRSV (-F ignrsv) asks for the overlap.
# Node 2 is reserved for 30 minutes from now and for a day from an hour on; node 1 for an hour.
{
  my ($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $n2, '-s', '+40:00', '-d', '10:00', '-D', 'between');
  my ($mid) = $out =~ /reservation (\S+) created/;
  ok(defined $mid, 'a reservation between the two on node 2') or diag($out);
  $mid //= '';
  # Its length (end less start) and nodes, as the server reports them.
  my $state = sub {
    my (undef, $q) = client(undef, 'krsvctl', '-q', $mid);
    my ($s) = $q =~ /\bstarttime="(\d+)"/;
    my ($e) = $q =~ /\bendtime="(\d+)"/;
    diag($q) unless defined $s && defined $e;
    my (undef, $r) = client(undef, 'krsvctl', '-q', '-i', 'resources', $mid);
    return join(' ', (defined $s && defined $e) ? $e - $s : '?', sort grep { /\S/ } split /[\s,]+/, $r);
  };
  my $was = $state->();
  like($was, qr/^600 \Q$n2\E$/, 'it lasts 10 minutes on node 2') or diag($was);
  # Rows: what, krsvctl's options, changed (the state after) or refused (a pattern of the reason).
  for my $r (
    ['a duration into the day on node 2', ['-m', 'duration+=30:00'], qr/node '\Q$n2\E' has 2 of its 2 processors reserved in that time \(reservation system\.\d+\).*IGNRSV/],
    ['a duration set into the day on node 2', ['-m', 'duration=1:00:00'], qr/node '\Q$n2\E' has 2 of its 2/],
    ['node 1, reserved for the hour', ['-m', "HostExp+=$n1"], qr/node '\Q$n1\E' has \d+ of its 2 processors reserved in that time.*IGNRSV/],
    ['a duration of five fields', ['-m', 'duration=1:00:00:00:00'], qr/invalid duration '1:00:00:00:00'/],
    ['an added duration of five fields', ['-m', 'duration+=1:00:00:00:00'], qr/invalid duration '1:00:00:00:00'/],
    ['a longer duration before the day', ['-m', 'duration+=5:00'], "900 $n2"],
    ['node 1 in place of node 2', ['-m', "HostExp=$n1", '-F', 'force'], qr/node '\Q$n1\E' has \d+ of its 2 processors/],
    ['node 1 with IGNRSV', ['-m', "HostExp+=$n1", '-F', 'ignrsv'], join(' ', 900, sort($n1, $n2))],
  ) {
    my ($what, $opts, $want) = @$r;
    ($rc, $out) = client(undef, 'krsvctl', @$opts, $mid);
    my $now = $state->();
    if (ref $want) {
      is($rc, 1, "$what: refused") or diag($out);
      like($out, $want, "$what: saying why") or diag($out);
      is($now, $was, "$what: the reservation is as it was");
    } else {
      is($rc, 0, "$what: changed") or diag($out);
      is($now, $want, "$what: the reservation has it");
      $was = $now;
    }
  }
  # What was put back holds node 2 still: a reservation of its processors then is refused.
  ($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $n2, '-s', '+45:00', '-d', '5:00');
  is($rc, 1, 'node 2 is still held in that time') or diag($out);
  like($out, qr/node '\Q$n2\E' has 2 of its 2 processors reserved in that time \(reservation \Q$mid\E\)/,
       "by $mid") or diag($out);
}

KuvoE2E::stop_server($s->{pid});
done_testing();
