#!/usr/bin/perl
# A job migrated between two servers of ours: the first server has a second one as a peer
# resource manager; a job of a test user that only the peer's nodes can hold is submitted to
# the first server, runs on the peer's machine and ends there and here. On the peer the job
# keeps the first server's name as its system id and the first server's id as its global id;
# the peer's own local job has the peer's. Two real servers on
# temporary homes and free loopback ports, each holding the other's key in its private
# configuration. Needs root (the server homes must be root's, jobs run as the test user).
# Everything started is stopped at the end, whatever happens.
# The peer takes the job in either of its migration policies (road): the default one places
# it on its manager at once, "justintime" keeps it queued there until it can start.
# Usage: peer-migrate-e2e.t <server> <client program dir> <contrib/native dir> [default|justintime]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server homes and the test user' if $> != 0;
my ($server, $bin, $native, $road) = @ARGV;
$road //= 'default';
die "usage: peer-migrate-e2e.t <server> <bin dir> <native dir> [default|justintime]\n"
  unless defined $native && $road =~ /^(default|justintime)$/;

my $key = join('', map { sprintf '%02x', int(rand(256)) } 1 .. 16);
my $u = KuvoE2E::test_user('kuvoe2e');

# The peer: two nodes, a name of its own and the road's migration policy.
my $bextra = "SCHEDCFG[peerb]\n" . (($road eq 'justintime') ? "JOBMIGRATEPOLICY JUSTINTIME\n" : '');
my $bhome = KuvoE2E::new_home(native => $native, nodes => 2, procs => 1, extra => $bextra);
# It knows the first server as a peer with the shared key, and lets it act as an administrator
# (a peer submits, starts and queries jobs there).
KuvoE2E::put("$bhome/kuvo-private.cfg", "CLIENTCFG[kuvo] KEY=$key AUTH=admin1\n", 0600);
my $bctx = { home => $bhome, bin => $bin, port => KuvoE2E::free_port() };
my $bpid = KuvoE2E::start_server($server, $bhome, $bctx->{port});
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($bctx, undef, 'kshowq'))[0] == 0 }), 'the peer answers')
  or BAIL_OUT(KuvoE2E::slurp("$bhome/server.out"));

# The first server: one node of its own and the peer as a resource manager.
my $home = KuvoE2E::new_home(native => $native, procs => 1, extra => <<"EOF2");
RMCFG[peer] TYPE=KUVO SERVER=kuvo://127.0.0.1:$bctx->{port} TIMEOUT=5
EOF2
KuvoE2E::put("$home/kuvo-private.cfg", "CLIENTCFG[RM:peer] KEY=$key\n", 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }), 'the first server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

sub diag_rm { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kdiag', '-R', '-v'); return $o // ''; }
my $out = '';
ok(KuvoE2E::wait_for(sub { $out = diag_rm(); $out =~ /^RM\[peer\].*?State: Active/ms }, 300),
   'the peer is Active') or diag($out . KuvoE2E::slurp("$home/server.out"));

# The peer's answer to the status query lists its nodes: the first server shows them as its own.
my $nodes = '';
ok(KuvoE2E::wait_for(sub { $nodes = (KuvoE2E::client($ctx, undef, 'kshowstate'))[1]; $nodes =~ /^node \S+-v1 /m && $nodes =~ /^node \S+-v2 /m }),
   "the peer's two nodes show on the first server") or diag($nodes);

# The user's job asks for two nodes: only the peer has them.
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";
my ($rc, $id, $sout) = KuvoE2E::submit($ctx, $user, 'away', "echo ran on the peer\n", '-l', 'nodes=2');
is($rc, 0, 'ksub to the first server') or diag($sout);
ok($id ne '', "job id '$id'");

is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'the job completes here')
  or diag(join("\n", (KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1],
               (KuvoE2E::client($bctx, undef, 'kshowq', '-c'))[1], KuvoE2E::slurp("$home/server.out"),
               KuvoE2E::slurp("$bhome/server.out")));
like((KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1], qr/-v[12]\b/, 'it ran on a node of the peer');
# The peer's own native programs ran it; this server's never saw it.
ok(scalar(glob("$bhome/spool/native/*")), "the peer's machine ran the job");
ok(!glob("$home/spool/native/*"), 'the first server started nothing of its own');
my $bq = '';
ok(KuvoE2E::wait_for(sub { $bq = (KuvoE2E::client($bctx, undef, 'kshowq', '-c'))[1]; $bq =~ /Completed/ }),
   'the job ended on the peer too') or diag($bq);
# Whose the job is, as the peer shows it: kcheckjob -v and the queue display's element.
my ($bjob) = grep { /\.\d+$/ } ($bq =~ /^\s*(\S+)/mg);
$bjob //= '';
my $bbuser = { user => $u, keyfile => KuvoE2E::user_key($bhome, $u) };
my ($brc, $blocal, $bsout) = KuvoE2E::submit($bctx, $bbuser, 'peerlocal', "echo local\n", '-h');
is($brc, 0, 'a local job on the peer') or diag($bsout);
my $bxml = (KuvoE2E::client($bctx, undef, 'kshowq', '-c', '--xml'))[1] . (KuvoE2E::client($bctx, undef, 'kshowq', '--xml'))[1];
# Rows: what, the job's id on the peer, its system id, its global id.
for my $r (['the migrated job', $bjob, 'kuvo', $id], ["the peer's local job", $blocal, 'peerb', $blocal]) {
  my ($what, $jid, $sid, $gjid) = @$r;
  my $cj = (KuvoE2E::client($bctx, undef, 'kcheckjob', '-v', $jid))[1];
  like($cj, qr/^SystemID:\s+\Q$sid\E\s*$/m, "$what ($jid): system id $sid on the peer") or diag($cj);
  like($cj, qr/^SystemJID:\s+\Q$gjid\E\s*$/m, "$what: global id $gjid on the peer");
  my ($je) = $bxml =~ /(<job [^>]*\bJobID="\Q$jid\E"[^>]*>)/;
  like($je // '', qr/\bGJID="\Q$gjid\E"/, "$what: the peer's queue display gives global id $gjid") or diag($bxml);
}
KuvoE2E::client($bctx, undef, 'kjobctl', '-c', $blocal);

my @out = glob("$udir/away.o*");
is(scalar(@out), 1, 'the job wrote one output file') or diag(join(' ', glob("$udir/*")));
is(KuvoE2E::slurp($out[0] // ''), "ran on the peer\n", "the output is the job's");

# Both servers stop on TERM, and nothing they started outside a job lives on after them.
for my $s (['first server', $pid], ['peer', $bpid]) {
  my ($name, $p) = @$s;
  ok(KuvoE2E::stop_server($p), "the $name stops on TERM");
  my @left = KuvoE2E::server_leftovers($p);
  is(scalar(@left), 0, "no process of the $name remains") or diag(join("\n", @left));
}

done_testing();
