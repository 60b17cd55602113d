#!/usr/bin/perl
# kvmctl against the real server: --help and misuse, queries of machines that a manager
# reports (a file:// cluster with a hypervisor and two machines), modification and destroy
# by root (a level-1 administrator), and the refusals another user gets. Needs root (the
# server's home must be root's). Everything started is stopped at the end, whatever happens.
# Usage: vm-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: vm-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $home = KuvoE2E::new_home(native => $native, procs => 2);
KuvoE2E::put("$home/vms", <<'EOF2', 0644);
hv01 STATE=Idle CPROC=8 CMEMORY=16384
vmalpha CONTAINERNODE=hv01 STATE=Idle CPROC=2 CMEMORY=2048
vmbeta CONTAINERNODE=hv01 STATE=Idle CPROC=1 CMEMORY=1024
EOF2
open(my $cfg, '>>', "$home/kuvo.cfg") or die "kuvo.cfg: $!";
print $cfg "RMCFG[vms] TYPE=NATIVE CLUSTERQUERYURL=file://$home/vms\n";
close $cfg;
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub client { KuvoE2E::client($ctx, @_) }

my $u = KuvoE2E::test_user('kuvoe2evm');
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };

ok(KuvoE2E::wait_for(sub { (client(undef, 'kschedctl', '--xml'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (client(undef, 'kvmctl', '-q', 'ALL'))[1] =~ /vmbeta/ }),
   'the reported machines are known')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

my ($rc, $out) = client(undef, 'kvmctl', '--help');
is($rc, 0, 'kvmctl --help') or diag($out);
like($out, qr/^usage: kvmctl /m, 'prints its usage') or diag($out);

# Requests and their answers: (who, arguments, status, expected output).
for my $row (
  [undef, ['-Z'], 1, qr/^ERROR:  unknown option '-Z'/m, 'an unknown option'],
  [undef, ['-q'], 1, qr/a VM id .* is required/, 'no machine named'],
  [undef, ['-d', '-o', 'vmalpha'], 1, qr/only one action may be given/, 'two actions'],
  [undef, ['-e', 'vmalpha'], 1, qr/-e applies only to -f/, 'evaluation without -f'],
  [undef, ['-q', 'vmalpha'], 0, qr/vmalpha/, 'query of one machine'],
  [undef, ['-q', 'vmbeta'], 0, qr/VM\[vmbeta\]  State: Idle /,
   'a machine its manager reports Idle shows Idle'],
  [undef, ['--xml', '-q', 'ALL'], 0, qr/<vm [^>]*VMID="vmalpha".*<vm [^>]*VMID="vmbeta"/s,
   'query of every machine as XML'],
  [undef, ['-q', 'nosuch'], 1, qr/VM 'nosuch' not found/, 'a machine nobody reported'],
  [undef, ['-m', 'description=web tier', 'vmalpha'], 0,
   qr/VM attribute 'description' successfully modified on VM 'vmalpha'/, 'modify by root'],
  [undef, ['-m', 'bogus=1', 'vmalpha'], 1,
   qr/cannot modify attribute 'bogus' on VM vmalpha to '1' - unknown attribute/,
   'an unknown attribute'],
  # A reported machine has no tracking job, so no migration may move it (the destination
  # checks themselves are covered by the handler's unit rows with a tracked machine).
  [undef, ['-M', 'dsthost=nosuch', 'vmalpha'], 1, qr/VM vmalpha can not be migrated/,
   'migration of a machine without a running tracking job'],
  [$user, ['-d', 'vmbeta'], 1, qr/not authorized to run/,
   'destroy by another user is refused'],
  [$user, ['-m', 'description=mine', 'vmalpha'], 1, qr/not authorized to run/,
   'modify by another user is refused'],
  [undef, ['-d', 'vmbeta'], 0, qr/out-of-band vm 'vmbeta' destroyed/, 'destroy by root'],
  [undef, ['-f', '-e', 'overcommit'], 0, qr/No migrations to perform/,
   'planning a policy with nothing to move'],
) {
  my ($who, $args, $want_rc, $want, $what) = @$row;
  ($rc, $out) = client($who, 'kvmctl', @$args);
  is($rc, $want_rc, "$what: status") or diag($out);
  like($out, $want, $what) or diag($out);
}

ok(KuvoE2E::stop_server($spid), 'the server ends on TERM');
done_testing();
