#!/usr/bin/perl
# How a client program finds the server's address, as a user sees it: ksub run as a test user
# with --host naming the server, in a private mount namespace whose hosts database is a file of
# the test's own (and whose name service asks that file only, so nothing leaves this machine).
# The loopback name reaches the server whatever that file says; a name of the file still
# resolves through it, and a name it lacks still fails with the client's message. Needs root.
# Usage: client-resolve-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use File::Temp qw(tempdir);
use KuvoE2E;

plan skip_all => 'needs root for a private mount namespace' if $> != 0;
plan skip_all => 'no unshare here' unless -x '/usr/bin/unshare';
my ($server, $bin, $native) = @ARGV;
die "usage: client-resolve-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $key = KuvoE2E::user_key($home, $u);
my $dir = "$home/work/$u->{name}";
KuvoE2E::put("$dir/held.sh", "#!/bin/sh\n#PBS -l walltime=60\n/bin/true\n", 0644);
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# The name service of the namespace: this machine's, with hosts looked up in files alone.
my $etc = tempdir('kuvo-e2e-resolve-XXXXXX', DIR => '/tmp', CLEANUP => 1);
my $nss = KuvoE2E::slurp('/etc/nsswitch.conf');
$nss =~ s/^hosts:.*$//mg;
KuvoE2E::put("$etc/nsswitch.conf", "$nss\nhosts: files\n", 0644);

# ksub as the test user, the hosts file HOSTS bind-mounted over /etc/hosts for it alone:
# (status, output).
sub ksub_with_hosts {
  my ($hosts, $host) = @_;
  KuvoE2E::put("$etc/hosts", $hosts, 0644);
  return KuvoE2E::ksub_with_etc($ctx, $u, $key, $dir, "$etc/hosts", "$etc/nsswitch.conf", $host);
}

# Rows: hosts file, --host, whether the submission goes through.
my @rows = (
  ["", 'localhost', 1],
  ["", 'LocalHost', 1],
  ["", 'localhost.', 1],
  ["127.0.0.2 localhost\n", 'localhost', 1],
  ["", '127.0.0.1', 1],
  ["127.0.0.1 kuvoe2e-loop\n", 'kuvoe2e-loop', 1],
  ["", 'kuvoe2e-loop', 0],
  ["127.0.0.1 kuvoe2e-loop\n", 'localhost.kuvoe2e-loop', 0],
);
for my $r (@rows) {
  my ($hosts, $host, $through) = @$r;
  my $label = "--host=$host with " . ($hosts eq '' ? 'an empty hosts file' : "hosts '" . ($hosts =~ s/\n//r) . "'");
  my ($rc, $out) = ksub_with_hosts($hosts, $host);
  if ($through) {
    is($rc, 0, "$label: ksub goes through") or diag($out);
    my ($id) = $out =~ /^\s*(\S+)\s*$/s;
    is(defined $id ? KuvoE2E::wait_state($ctx, $id, 'UserHold') : '', 'UserHold',
       "$label: the server holds its job") or diag($out);
  } else {
    isnt($rc, 0, "$label: ksub fails") or diag($out);
    like($out, qr/cannot resolve address for host \Q$host\E/, "$label: it says why")
      or diag($out);
  }
}

done_testing();
