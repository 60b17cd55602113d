#!/usr/bin/perl
# A second server of ours as a resource manager of the first: a peer on a port where nothing
# listens is taken Down with a message naming the address tried, and a peer that refuses our
# key is never Active; the key never shows in the diagnostics. Two real servers on temporary
# homes and free loopback ports. Needs root (the server homes must be root's). Everything
# started is stopped at the end, whatever happens.
# Usage: peer-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: peer-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The peer: a plain server of its own.
my $bhome = KuvoE2E::new_home(native => $native, procs => 1);
# It knows the first server as a peer, under another key than the one that server sends.
KuvoE2E::put("$bhome/kuvo-private.cfg", "CLIENTCFG[kuvo] KEY=TheRightKey4e2e\n", 0600);
my $bport = KuvoE2E::free_port();
KuvoE2E::start_server($server, $bhome, $bport);
my $bctx = { home => $bhome, bin => $bin, port => $bport };
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($bctx, undef, 'kschedctl', '--xml'))[0] == 0 }), 'the peer answers')
  or BAIL_OUT(KuvoE2E::slurp("$bhome/server.out"));

# The first server: one peer where nothing listens, one that does not know our key.
my $dead = KuvoE2E::free_port();
my $home = KuvoE2E::new_home(native => $native, procs => 1, extra => <<"EOF");
LOGLEVEL 3
RMCFG[gone] TYPE=KUVO SERVER=kuvo://127.0.0.1:$dead TIMEOUT=3
RMCFG[other] TYPE=KUVO SERVER=kuvo://127.0.0.1:$bport TIMEOUT=3
EOF
KuvoE2E::put("$home/kuvo-private.cfg", "CLIENTCFG[RM:other] KEY=NotTheRightKey4e2e\n", 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kschedctl', '--xml'))[0] == 0 }), 'the first server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

sub diag_rm { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kdiag', '-R', '-v'); return $o // ''; }
sub rm_block { my ($text, $name) = @_; return ($text =~ /^(RM\[\Q$name\E\].*?)(?=^RM\[|\z)/ms)[0] // ''; }

my $out = '';
ok(KuvoE2E::wait_for(sub { $out = diag_rm(); rm_block($out, 'gone') =~ /State: Down/ }, 200),
   'an unreachable peer is Down') or diag($out);
like(rm_block($out, 'gone'), qr/cannot connect to peer at 127\.0\.0\.1:$dead/, 'the message names the address tried')
  or diag($out);

# A refusal of our key is a refused requestor (not an unreachable peer): the manager is Corrupt,
# never Down.
ok(KuvoE2E::wait_for(sub { $out = diag_rm(); rm_block($out, 'other') =~ /State: Corrupt/ }, 200),
   'a peer that refuses our key is Corrupt') or diag($out);
like(rm_block($out, 'other'), qr/key is invalid/, 'the refusal is shown') or diag($out);
unlike(rm_block($out, 'other'), qr/cannot connect/, 'a refusal is not taken for an unreachable peer')
  or diag($out);
unlike($out, qr/NotTheRightKey4e2e/, 'the key is never shown');
unlike(KuvoE2E::slurp("$home/server.out") . KuvoE2E::slurp(glob("$home/log/*") // ''),
       qr/NotTheRightKey4e2e/, 'the key is never logged');

done_testing();
