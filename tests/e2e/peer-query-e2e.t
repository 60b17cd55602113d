#!/usr/bin/perl
# The answers of a server to a peer's queries: the first server has a second one as its peer
# resource manager and polls it. The second server takes the first as an inbound peer on its
# first request, answers its node and job polls (on the client thread pool, or on the main
# thread when the first server imports reservations, road "mainthread"), reports its nodes
# but none of its own local jobs, and never shows the key it holds for the peer. Two real
# servers on temporary homes and free loopback ports, each holding the other's key in its
# private configuration. Needs root (the server homes must be root's, jobs run as the test
# user). Everything started is stopped at the end, whatever happens.
# Usage: peer-query-e2e.t <server> <client program dir> <contrib/native dir> <threadsafe|mainthread>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server homes and the test user' if $> != 0;
my ($server, $bin, $native, $road) = @ARGV;
die "usage: peer-query-e2e.t <server> <bin dir> <native dir> <threadsafe|mainthread>\n"
  unless defined $road && $road =~ /^(threadsafe|mainthread)$/;

my $key = join('', map { sprintf '%02x', int(rand(256)) } 1 .. 16);
my $u = KuvoE2E::test_user('kuvoe2e');

# The peer: three nodes of its own and a name of its own (a job is the peer's to see when it
# came from a scheduler of the peer's name); it knows the first server under that server's
# scheduler name.
my $bhome = KuvoE2E::new_home(native => $native, nodes => 3, procs => 1, extra => "SCHEDCFG[peerb]\n");
KuvoE2E::put("$bhome/kuvo-private.cfg", "CLIENTCFG[kuvo] KEY=$key AUTH=admin1\n", 0600);
my $bctx = { home => $bhome, bin => $bin, port => KuvoE2E::free_port() };
my $bpid = KuvoE2E::start_server($server, $bhome, $bctx->{port});
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($bctx, undef, 'kshowq'))[0] == 0 }), 'the peer answers')
  or BAIL_OUT(KuvoE2E::slurp("$bhome/server.out"));

# A local job of the peer, running while the first server polls.
my $buser = { user => $u, keyfile => KuvoE2E::user_key($bhome, $u) };
my ($rc, $local, $sout) = KuvoE2E::submit($bctx, $buser, 'peerlocal', "sleep 300\n");
is($rc, 0, 'a local job on the peer') or diag($sout);
is(KuvoE2E::wait_state($bctx, $local, 'Running'), 'Running', 'it runs there')
  or diag((KuvoE2E::client($bctx, undef, 'kcheckjob', '-v', $local))[1]);

my $flags = ($road eq 'mainthread') ? ' FLAGS=rsvImport' : '';
my $home = KuvoE2E::new_home(native => $native, procs => 1, extra => <<"EOF");
RMCFG[peer] TYPE=KUVO SERVER=kuvo://127.0.0.1:$bctx->{port} TIMEOUT=5$flags
EOF
KuvoE2E::put("$home/kuvo-private.cfg", "CLIENTCFG[RM:peer] KEY=$key\n", 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }), 'the first server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

sub rm_block { my ($text, $name) = @_; return ($text =~ /^(RM\[\Q$name\E\].*?)(?=^RM\[|\z)/ms)[0] // ''; }
my $out = '';
ok(KuvoE2E::wait_for(sub { $out = (KuvoE2E::client($ctx, undef, 'kdiag', '-R', '-v'))[1]; rm_block($out, 'peer') =~ /State: Active/ }, 300),
   'the peer is Active') or diag($out . KuvoE2E::slurp("$home/server.out"));

# The peer answered the first request by taking the first server as an inbound peer.
my $bdiag = '';
ok(KuvoE2E::wait_for(sub { $bdiag = (KuvoE2E::client($bctx, undef, 'kdiag', '-R', '-v'))[1]; rm_block($bdiag, 'kuvo.INBOUND') ne '' }),
   'the peer holds an inbound record for the first server') or diag($bdiag);
my $inbound = rm_block($bdiag, 'kuvo.INBOUND');
like($inbound, qr/Type:\s+KUVO/, 'of the peer-scheduler type') or diag($inbound);
if ($road eq 'mainthread') {
  like($inbound, qr/rsvExport/, 'the reservation import asked for marks the record') or diag($inbound);
} else {
  unlike($inbound, qr/rsvExport/, 'no reservation export without the import') or diag($inbound);
}
unlike($bdiag, qr/\Q$key\E/, 'the peer never shows the key it copied for the first server');

# The node poll: the peer's two nodes show on the first server, one hop away.
my $nodes = '';
ok(KuvoE2E::wait_for(sub { $nodes = (KuvoE2E::client($ctx, undef, 'kshowstate'))[1]; $nodes =~ /^node \S+-v1 /m && $nodes =~ /^node \S+-v2 /m }),
   "the peer's two nodes show on the first server") or diag($nodes);

# The job poll: a job of the first server's user that needs two nodes runs on the peer and
# is reported back; a job of the peer's own queue is not the first server's to see.
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my ($arc, $away, $aout) = KuvoE2E::submit($ctx, $user, 'away', "echo ran away\n", '-l', 'nodes=2');
is($arc, 0, 'ksub to the first server') or diag($aout);
is(KuvoE2E::wait_state($ctx, $away, 'Completed'), 'Completed', 'the job run on the peer is reported completed')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $away))[1] . (KuvoE2E::client($bctx, undef, 'kshowq', '-c'))[1]);
my $q = (KuvoE2E::client($ctx, undef, 'kshowq', '-c'))[1] . (KuvoE2E::client($ctx, undef, 'kshowq'))[1];
unlike($q, qr/\b\Q$local\E\b/, "the peer's local job is not reported to the first server") or diag($q);
like((KuvoE2E::client($bctx, undef, 'kshowq'))[1], qr/\b\Q$local\E\b/, 'while the peer itself lists it');
unlike(KuvoE2E::slurp("$bhome/server.out") . join('', map { KuvoE2E::slurp($_) } glob("$bhome/log/*")),
       qr/\Q$key\E/, 'the key never reaches the peer\'s log');

KuvoE2E::client($bctx, undef, 'kjobctl', '-c', $local);

# The peer goes away: the first server takes it Down (its nodes follow once they have not
# been reported for the stale time, longer than this test waits).
ok(KuvoE2E::stop_server($bpid), 'the peer stops');
ok(KuvoE2E::wait_for(sub { $out = (KuvoE2E::client($ctx, undef, 'kdiag', '-R', '-v'))[1]; rm_block($out, 'peer') =~ /State: Down/ }, 300),
   'the first server takes the gone peer Down') or diag($out);
done_testing();
