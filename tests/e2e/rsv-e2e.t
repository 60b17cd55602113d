#!/usr/bin/perl
# The reservation programs against the real server: krsvctl creates, queries, modifies, lists
# and destroys reservations on two configured nodes (NODECFG) that the native programs
# report; kshowres lists them; kcredctl creates and lists credentials and shows the policies
# and roles; a plain user is refused where the authorisation refuses.
# Needs root.
# Usage: rsv-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to act as other users' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: rsv-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u1 = KuvoE2E::test_user('kuvoe2e');
chomp(my $host = `hostname -s 2>/dev/null` || `hostname`);
my ($n1, $n2) = ("$host-v1", "$host-v2");
my $extra = "NODECFG[$n1] FEATURES=rsvtest\nNODECFG[$n2] FEATURES=rsvtest\n";
my $home = KuvoE2E::new_home(native => $native, nodes => 2, procs => 2, extra => $extra);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user1 = { user => $u1, keyfile => KuvoE2E::user_key($home, $u1) };

sub client { KuvoE2E::client($ctx, @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 2/ }),
   'both configured nodes are reported');

# A negative duration is refused and creates nothing (it once made a reservation with no end).
my ($rc, $out);
for my $d ('-5', '-1:00:00') {
  ($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $n1, '-d', $d);
  is($rc, 1, "krsvctl -c -d $d is refused") or diag($out);
  like($out, qr/invalid duration '\Q$d\E'/, 'and says why') or diag($out);
}
($rc, $out) = client(undef, 'kshowres');
like($out, qr/^0 reservations located/m, 'no reservation was made') or diag($out);

# Creation on one named node, by the administrator.
($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $n1, '-d', '1:00:00', '-D', 'first');
is($rc, 0, 'krsvctl -c on one node') or diag($out);
my ($rid) = $out =~ /reservation (\S+) created/;
ok(defined $rid, "it names the new reservation") or diag($out);
$rid //= 'none';

($rc, $out) = client(undef, 'krsvctl', '-q', $rid);
is($rc, 0, 'krsvctl -q') or diag($out);
like($out, qr/Name="\Q$rid\E"/, 'the query shows it');
like($out, qr/comment="first"/, 'with its comment');
($rc, $out) = client(undef, 'krsvctl', '-q', '-i', 'resources', $rid);
like($out, qr/^\Q$n1\E$/m, 'query resources names its node') or diag($out);

# Modification: a label, then a second node added to the host list.
for my $row (
  [['-m', 'Label=lab1'], qr/attribute Label changed to 'lab1'/, 'the label'],
  [['-m', "HostExp+=$n2"], qr/1 host added to rsv/, 'a node added'],
) {
  my ($args, $want, $what) = @$row;
  ($rc, $out) = client(undef, 'krsvctl', @$args, $rid);
  is($rc, 0, "krsvctl -m changes $what") or diag($out);
  like($out, $want, "and says so") or diag($out);
}
($rc, $out) = client(undef, 'krsvctl', '-q', '-i', 'resources', $rid);
like($out, qr/\Q$n2\E/, 'the added node is held') or diag($out);

# kshowres lists it; a name that is not a reservation fails.
($rc, $out) = client(undef, 'kshowres');
is($rc, 0, 'kshowres') or diag($out);
like($out, qr/^\Q$rid\E\s/m, 'lists the reservation') or diag($out);
($rc, $out) = client(undef, 'kshowres', 'no-such-rsv');
is($rc, 1, 'kshowres of an unknown reservation gives status 1');
like($out, qr/cannot locate specified reservation 'no-such-rsv'/, 'and says why') or diag($out);

# kdiag: the reservation report and the user report.
($rc, $out) = client(undef, 'kdiag', '-r');
is($rc, 0, 'kdiag -r') or diag($out);
like($out, qr/<rsv [^>]*Name="\Q$rid\E"/, 'the reservation report holds it') or diag($out);
($rc, $out) = client(undef, 'kdiag', '-u', 'root');
is($rc, 0, 'kdiag -u root') or diag($out);
like($out, qr/^evaluating user information$/m, 'the user report') or diag($out);
like($out, qr/^root\s/m, 'names the user') or diag($out);

# A plain user may neither destroy nor modify the administrator's reservation.
for my $row ([['-r'], 'destroy'], [['-m', 'Label=x'], 'modify']) {
  my ($args, $what) = @$row;
  ($rc, $out) = client($user1, 'krsvctl', @$args, $rid);
  is($rc, 1, "a plain user's $what is refused") or diag($out);
}
($rc, $out) = client(undef, 'krsvctl', '-q', $rid);
like($out, qr/Label="lab1"/, 'the reservation is unchanged') or diag($out);

# Destroy, then it is gone.
($rc, $out) = client(undef, 'krsvctl', '-r', $rid);
is($rc, 0, 'krsvctl -r') or diag($out);
like($out, qr/reservation \Q$rid\E successfully released/, 'says it is released');
ok(KuvoE2E::wait_for(sub { (client(undef, 'krsvctl', '-q', $rid))[0] == 1 }),
   'the reservation is gone after the next iteration');
($rc, $out) = client(undef, 'krsvctl', '-r', 'ALL');
is($rc, 0, 'destroy of ALL on an empty system succeeds') or diag($out);
like($out, qr/No reservations on the system/, 'and says there are none');

# kcredctl: creation, listing, the policies element and the role of a user.
($rc, $out) = client(undef, 'kcredctl', '-c', 'user:e2ecred');
is($rc, 0, 'kcredctl -c creates a user') or diag($out);
like($out, qr/successfully created user e2ecred/, 'and says so') or diag($out);
($rc, $out) = client(undef, 'kcredctl', '--xml', '-l', 'user');
is($rc, 0, 'kcredctl -l user') or diag($out);
like($out, qr/<user ID="e2ecred"/, 'lists the new user') or diag($out);
($rc, $out) = client(undef, 'kcredctl', '-l', 'user');
like($out, qr/^USER: e2ecred$/m, 'and as text by default') or diag($out);
($rc, $out) = client(undef, 'kcredctl', '--xml', '-q', 'policies', 'user');
is($rc, 0, 'kcredctl -q policies') or diag($out);
like($out, qr/<policies/, 'answers the policies element') or diag($out);
# Every user of this home is a level-4 administrator (ADMINCFG[4] USERS=ALL): the role
# query reports it for the connection's own user.
($rc, $out) = client($user1, 'kcredctl', '-q', 'role', "user:$u1");
is($rc, 0, "the test user's role query") or diag($out);
like($out, qr/^USER: \Q$u1\E\n  Role: admin4,admin5$/m, 'reports its levels') or diag($out);
($rc, $out) = client(undef, 'kcredctl', '-l');
is($rc, 1, 'kcredctl without an object gives status 1');
like($out, qr/one object/, 'and says why') or diag($out);

# Misuse is refused before anything is sent.
($rc, $out) = client(undef, 'krsvctl', '-q');
is($rc, 1, 'krsvctl without a reservation gives status 1');
like($out, qr/no reservation specified/, 'and says why');

done_testing();
