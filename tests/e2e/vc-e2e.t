#!/usr/bin/perl
# kvcctl against the real server: --help and misuse, create (its owner is the requester, never
# a clause), add under the object access rule, modify with access lists that may only name
# known users, actions that need access, query and destroy, by root (a level-1
# administrator) and by another user. Needs root (the server's home must be root's).
# Everything started is stopped at the end, whatever happens.
# Usage: vc-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: vc-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# kvcctl is a command of administrator levels 1 to 3: the two test users are level 3, not
# full administrators, so the container access rules apply to them.
my $u = KuvoE2E::test_user('kuvoe2evc');
my $o = KuvoE2E::test_user('kuvoe2evcb');
my $home = KuvoE2E::new_home(native => $native, procs => 2,
                             extra => "ADMINCFG[3] USERS=$u->{name},$o->{name}\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub client { KuvoE2E::client($ctx, @_) }

my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $other = { user => $o, keyfile => KuvoE2E::user_key($home, $o) };
my $uname = $u->{name};

ok(KuvoE2E::wait_for(sub { (client(undef, 'kschedctl', '--xml'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

my ($rc, $out) = client(undef, 'kvcctl', '--help');
is($rc, 0, 'kvcctl --help') or diag($out);
like($out, qr/^usage: kvcctl /m, 'prints its usage') or diag($out);

my ($src, $rootjob) = KuvoE2E::submit($ctx, $other, 'otherjob', "sleep 300\n");
is($src, 0, 'another user submits a job') or diag($rootjob);
my ($urc, $userjob) = KuvoE2E::submit($ctx, $user, 'userjob', "sleep 300\n");
is($urc, 0, 'the user submits a job') or diag($userjob);

# Requests and their answers: (who, arguments, status, expected output, what).
for my $row (
  [undef, ['-Z'], 1, qr/^ERROR:  unknown option '-Z'/m, 'an unknown option'],
  [undef, ['-d'], 1, qr/a VC name .* is required/, 'no container named'],
  [undef, ['-d', '-c', 'vc1'], 1, qr/only one action may be given/, 'two actions'],
  [undef, ['-q', 'ALL'], 0, qr/no VCs found/, 'nothing yet'],
  [$user, ['-c', '-s', "JOBS=$rootjob", '-s', "OWNER=user:$o->{name}", '-s', 'VARIABLES=tier=web',
           'web tier'], 0,
   qr/failed to Set attribute 'JOBS'.*failed to Set attribute 'OWNER'.*VC 'vc1' created/s,
   'create takes neither members nor the owner from clauses'],
  [$user, ['-q', 'vc1'], 0, qr/web tier/, 'the creator sees it'],
  [$user, ['-a', "job:$userjob", '-a', "job:$rootjob", 'vc1'], 1,
   qr/job '\Q$userjob\E' added to VC 'vc1'.*ERROR:  failed to add job '\Q$rootjob\E'/s,
   "the user adds its own job, not another's"],
  [$user, ['-m', 'ACL+=USER==nosuchkuvouser', 'vc1'], 1,
   qr/ERROR:  unknown user 'nosuchkuvouser'/, 'an access list naming an unknown user'],
  [undef, ['-c', 'rootvc'], 0, qr/VC 'vc2' created/, 'root creates one'],
  [$user, ['-x', 'clearmb', 'vc2'], 1,
   qr/ERROR:  user does not have access to requested VC/, "an action on root's container"],
  [$user, ['-x', 'schedulevc', 'vc2'], 1,
   qr/ERROR:  user does not have access to requested VC/, 'schedulevc without access'],
  [$user, ['-d', 'vc2'], 1, qr/ERROR:  user does not have access to requested VC/,
   "destroy of root's container"],
  [undef, ['-m', "ACL+=USER==$uname", 'vc2'], 0, qr/VC 'vc2' successfully modified/,
   'root grants the user access'],
  [$user, ['-x', 'clearmb', 'vc2'], 0, qr/Successfully cleared messages on VC 'vc2'/,
   'the action once the user has access'],
  [$user, ['-m', "OWNER=user:$uname", 'vc2'], 1,
   qr/only the owner can change ownership on a VC/, 'ownership is the owner\'s to give'],
  [undef, ['--xml', '-q', 'ALL'], 0, qr/<vc [^>]*NAME="vc1".*<vc [^>]*NAME="vc2"/s,
   'root sees every container as XML'],
  [$user, ['-r', "job:$userjob", 'vc1'], 0, qr/job '\Q$userjob\E' removed from VC 'vc1'/,
   'remove'],
  [$user, ['-d', 'vc1'], 0, qr/VC 'vc1' destroyed/, 'destroy of an empty container'],
  [$user, ['-q', 'vc1'], 0, qr/no VCs found/, 'gone'],
  [undef, ['-d', '-F', 'vc2'], 0, qr/VC 'vc2' destroyed/, 'forced destroy by root'],
) {
  my ($who, $args, $want_rc, $want, $what) = @$row;
  ($rc, $out) = client($who, 'kvcctl', @$args);
  is($rc, $want_rc, "$what: status") or diag($out);
  like($out, $want, $what) or diag($out);
}

client(undef, 'kjobctl', '-c', $_) for grep { $_ ne '' } ($rootjob, $userjob);
ok(KuvoE2E::stop_server($spid), 'the server ends on TERM');
done_testing();
