#!/usr/bin/perl
# The real server with an accounting manager on the stand-in accounting server: a job it runs
# takes its lien at the start and is charged at its end, both journalled by the accounting
# server once; the manager is shown Active. Needs root (jobs run as another user).
# Usage: am-e2e.t <server> <client program dir> <contrib/native dir> <standin-am-server>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $standin) = @ARGV;
die "usage: am-e2e.t <server> <bin dir> <native dir> <standin-am-server>\n" unless defined $standin;

my $u = KuvoE2E::test_user('kuvoe2e');
my $key = join('', map { sprintf '%02x', int(rand(256)) } 1 .. 16);
my $amdir = File::Temp::tempdir('kuvo-am-e2e-XXXXXX', TMPDIR => 1, CLEANUP => !$ENV{KUVO_E2E_KEEP});
KuvoE2E::put("$amdir/key", "$key\n", 0600);
my ($apid, $line) = KuvoE2E::start_helper($standin, "$amdir/key", $amdir);
my ($aport) = $line =~ /^PORT (\d+)$/;
ok($aport, 'the accounting stand-in listens') or BAIL_OUT("stand-in said '$line'");

my $home = KuvoE2E::new_home(native => $native,
  extra => "AMCFG[bank] TYPE=KAM HOST=127.0.0.1 PORT=$aport THREADPOOLSIZE=0 RETRYFAILEDCHARGES=FALSE\n");
KuvoE2E::put("$home/kuvo-private.cfg", "CLIENTCFG[AM:bank] KEY=$key\n", 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };

ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }),
   'this machine is a node');

my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'charged', "echo charged\n");
is($rc, 0, 'ksub') or diag($out);
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'the job runs and completes')
  or diag(KuvoE2E::slurp("$home/server.out"));
my ($num) = $id =~ /(\d+)\s*$/;
my $journal = sub { KuvoE2E::slurp("$amdir/journal") };
ok(KuvoE2E::wait_for(sub { $journal->() =~ /^Charge \S*\Q$num\E$/m }), 'the end is charged')
  or diag($journal->());
my @reserve = grep { /^Reserve \S*\Q$num\E$/ } split /\n/, $journal->();
my @charge = grep { /^Charge \S*\Q$num\E$/ } split /\n/, $journal->();
is(scalar(@reserve), 1, 'the start took one lien');
is(scalar(@charge), 1, 'the end was charged once');
my $first = index($journal->(), $reserve[0] // "\0");
ok($first >= 0 && $first < index($journal->(), $charge[0] // "\0"), 'the lien came before the charge');
done_testing();
