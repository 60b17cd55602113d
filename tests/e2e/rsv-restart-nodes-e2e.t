#!/usr/bin/perl
# Reservations come back from a restart holding the nodes they held: one made on a node by
# name, on a list of names, on a pattern (x:REGEX) and by a task count (-t), across a clean
# stop and across a kill (SIGKILL). After each restart every reservation lists the same nodes
# (krsvctl -q, kshowres -n), each node lists its reservation (kchecknode), and a job of a user
# outside the reservations' access lists, which fits any node, is not started while every
# node is reserved; once one reservation is released it starts on that reservation's node.
# Needs root.
# Usage: rsv-restart-nodes-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to act as other users' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: rsv-restart-nodes-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u1 = KuvoE2E::test_user('kuvoe2e');
chomp(my $host = `hostname -s 2>/dev/null` || `hostname`);
my @n = map { "$host-v$_" } 1 .. 5;
my $home = KuvoE2E::new_home(native => $native, nodes => 5, procs => 1);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user1 = { user => $u1, keyfile => KuvoE2E::user_key($home, $u1) };
sub client { KuvoE2E::client($ctx, @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 5/ }),
   'all five nodes are reported')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# The nodes reservation Rid holds as krsvctl -q reports them (AllocNodeList), sorted.
sub alloc_nodes {
  my ($rid) = @_;
  my (undef, $o) = client(undef, 'krsvctl', '-q', $rid);
  my ($l) = $o =~ /AllocNodeList="([^"]*)"/;
  return join(',', sort grep { length } split /,/, $l // '');
}

# The nodes kshowres -n lists reservation Rid on, sorted.
sub listed_nodes {
  my ($rid) = @_;
  my (undef, $o) = client(undef, 'kshowres', '-n');
  my %on;
  for (split /\n/, $o) { my @f = split ' '; $on{$f[0]} = 1 if @f >= 3 && $f[2] eq $rid; }
  return join(',', sort keys %on);
}

# TRUE when kchecknode Node lists reservation Rid among its reservations.
sub node_lists {
  my ($node, $rid) = @_;
  my (undef, $o) = client(undef, 'kchecknode', $node);
  my ($part) = $o =~ /^Reservations:\n((?:  .*\n)*)/m;
  return defined($part) && $part =~ /^  \Q$rid\Ex\d+\s/m;
}

# The task count is placed first, while every node is free (the server picks its node); the
# other forms name the nodes it left, f[0] to f[3].
my %rid;
my %held;
sub make {
  my ($what, $opts, $want) = @_;
  my ($rc, $o) = client(undef, 'krsvctl', '-c', @$opts, '-d', '4:00:00');
  ($rid{$what}) = $o =~ /reservation (\S+) created/;
  ok($rc == 0 && defined $rid{$what}, "$what: created") or diag($o);
  $rid{$what} //= 'none';
  $held{$what} = alloc_nodes($rid{$what});
  if (defined $want) {
    is($held{$what}, $want, "$what: holds $want") or diag($o);
  } else {
    like($held{$what}, qr/^\Q$host\E-v\d+$/, "$what: holds one node") or diag($o);
  }
}
make('a task count', ['-t', '1'], undef);
my @f = grep { $_ ne $held{'a task count'} } @n;
# One row per form of host request: its name, the krsvctl -c options, the nodes it must hold.
my @forms = (
  ['one node by name', ['-h', $f[0]], $f[0]],
  ['a list of names', ['-h', "$f[1],$f[2]"], "$f[1],$f[2]"],
  ['a pattern', ['-h', "x:^\Q$f[3]\E\$"], $f[3]],
);
make(@$_) for @forms;
unshift @forms, ['a task count'];
my %all = map { $_ => 1 } map { split /,/ } values %held;
is(join(',', sort keys %all), join(',', sort @n), 'every node is reserved, each by one reservation');
my ($rc, $o) = client(undef, 'kschedctl', '-c');
is($rc, 0, 'the state is saved') or diag($o);

# After each restart: what every reservation holds and shows, and the job kept off its nodes.
my $script = "$home/work/$u1->{name}/outside.sh";
KuvoE2E::put($script, "#!/bin/sh\n#PBS -l walltime=120,nodes=1\nsleep 60\n", 0644);
my $released;
for my $how ('stop', 'kill') {
  if ($how eq 'stop') {
    ok(KuvoE2E::stop_server($pid, 600), 'the server stops on TERM');
    $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
    KuvoE2E::wait_up($ctx, 'the server is back after the stop');
  } else {
    $pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server is back after the kill');
  }
  ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 5/ }),
     "$how: all five nodes are reported again");
  # The nodes come with the manager's first report: a reservation must hold its nodes by
  # the time they are all there and a pass has run.
  ok(KuvoE2E::wait_iterations($ctx, 2), "$how: the scheduler has run");
  for my $f (@forms) {
    my $what = $f->[0];
    next if defined $released && $what eq $released;
    my $r = $rid{$what};
    is(alloc_nodes($r), $held{$what}, "$how, $what: krsvctl -q lists its nodes");
    is(listed_nodes($r), $held{$what}, "$how, $what: kshowres -n lists it on its nodes");
    for my $node (split /,/, $held{$what}) {
      ok(node_lists($node, $r), "$how, $what: kchecknode $node lists it")
        or diag((client(undef, 'kchecknode', $node))[1]);
    }
  }
  my $id = KuvoE2E::submit_id($ctx, $user1, $script);
  ok(KuvoE2E::wait_iterations($ctx, 3), "$how: the scheduler looked at the job");
  my $state = KuvoE2E::job_state($ctx, $id);
  like($state, qr/^(?:Idle|Deferred)$/, "$how: the job of a user outside the access lists is not started")
    or diag((client(undef, 'kcheckjob', $id))[1]);
  if ($how eq 'kill') {
    # Released, the named node's reservation gives that node to the job: it could run.
    $released = 'one node by name';
    ($rc, $o) = client(undef, 'krsvctl', '-r', $rid{$released});
    is($rc, 0, 'the reservation on one named node is released') or diag($o);
    is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'the job starts once its node is free');
    like((client(undef, 'kcheckjob', $id))[1], qr/\b\Q$f[0]\E\b/, 'on the node released');
  }
  client(undef, 'kjobctl', '-c', $id);
}

ok(KuvoE2E::stop_server($pid, 600), 'the server stops on TERM');
done_testing();
