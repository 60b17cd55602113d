#!/usr/bin/perl
# How a client program finds the server and its user's names, as a user sees it: ksub run as a
# test user in a private mount namespace whose switch and hosts files are the test's own, so
# nothing leaves this machine. Two tables:
#  hosts  - the machine's switch file with hosts looked up in files alone: the loopback name
#           reaches the server whatever the hosts file says; a name of the file resolves through
#           it, and a name it lacks fails with the client's message;
#  switch - the name service asks a loadable module before the local files (passwd, group and
#           hosts: "systemd files"; the compat source). The client programs (the submission
#           program, the queue, job and job-control commands here) are linked statically where
#           they can be: their C library cannot load such a module (it crashed), so they ask
#           getent for what the local files do not answer.
# Every submission that goes through is held, the user's, in the user's group; in the switch
# table kshowq then lists it, kcheckjob shows it and kjobctl cancels it under the same files,
# and where ksub cannot resolve the host neither can kshowq. Needs root.
# Usage: client-names-e2e.t <server> <client program dir> <contrib/native dir> hosts|switch
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use File::Temp qw(tempdir);
use KuvoE2E;

plan skip_all => 'needs root for a private mount namespace' if $> != 0;
plan skip_all => 'no unshare here' unless -x '/usr/bin/unshare';
my ($server, $bin, $native, $table) = @ARGV;
die "usage: client-names-e2e.t <server> <bin dir> <native dir> hosts|switch\n"
  unless defined $table && $table =~ /^(hosts|switch)$/;

# The machine's own switch file with hosts looked up in files alone.
my $files_only = KuvoE2E::slurp('/etc/nsswitch.conf') =~ s/^hosts:.*$//mgr . "\nhosts: files\n";
my $nss_hosts = "127.0.0.1 localhost\n127.0.0.1 kuvoe2e-nss-server\n";
# Rows: switch file, hosts file, --host, whether the submission goes through.
my %tables = (
  hosts => [
    [$files_only, "", 'localhost', 1],
    [$files_only, "", 'LocalHost', 1],
    [$files_only, "", 'localhost.', 1],
    [$files_only, "127.0.0.2 localhost\n", 'localhost', 1],
    [$files_only, "", '127.0.0.1', 1],
    [$files_only, "127.0.0.1 kuvoe2e-loop\n", 'kuvoe2e-loop', 1],
    [$files_only, "", 'kuvoe2e-loop', 0],
    [$files_only, "127.0.0.1 kuvoe2e-loop\n", 'localhost.kuvoe2e-loop', 0],
  ],
  switch => [
    ["passwd: systemd files\ngroup: systemd files\nhosts: files dns\n", $nss_hosts, '127.0.0.1', 1],
    ["passwd: compat\ngroup: compat\nhosts: files\n", $nss_hosts, 'localhost', 1],
    ["passwd: files systemd\ngroup: files systemd\nhosts: systemd files\n", $nss_hosts,
     'kuvoe2e-nss-server', 1],
    ["passwd: systemd files\ngroup: systemd [NOTFOUND=continue] files\nhosts: systemd files\n",
     $nss_hosts, 'kuvoe2e-nss-server', 1],
    ["passwd: systemd files\ngroup: systemd files\nhosts: systemd files\n", $nss_hosts,
     'kuvoe2e-nss-none', 0],
  ],
);

my $u = KuvoE2E::test_user('kuvoe2e');
my $gname = getgrgid($u->{gid}) // die "no group $u->{gid}\n";
my $home = KuvoE2E::new_home(native => $native);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $key = KuvoE2E::user_key($home, $u);
my $dir = "$home/work/$u->{name}";
KuvoE2E::put("$dir/held.sh", "#!/bin/sh\n#PBS -l walltime=60\n/bin/true\n", 0644);
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

my $etc = tempdir("kuvo-e2e-names-XXXXXX", DIR => '/tmp', CLEANUP => 1);
chmod 0755, $etc;

for my $r (@{ $tables{$table} }) {
  my ($switch, $hosts, $host, $through) = @$r;
  my $label = "--host=$host with " . ($hosts eq '' ? 'an empty hosts file' : "hosts '" . join('; ', split /\n/, $hosts) . "'")
    . ($table eq 'switch' ? ", switch '" . join('; ', split /\n/, $switch) . "'" : '');
  KuvoE2E::put("$etc/nsswitch.conf", $switch, 0644);
  KuvoE2E::put("$etc/hosts", $hosts, 0644);
  my ($rc, $out) = KuvoE2E::ksub_with_etc($ctx, $u, $key, $dir, "$etc/hosts", "$etc/nsswitch.conf", $host);
  if ($through) {
    is($rc, 0, "$label: ksub goes through") or diag($out);
    my ($id) = $out =~ /^\s*(\S+)\s*$/s;
    is(defined $id ? KuvoE2E::wait_state($ctx, $id, 'UserHold') : '', 'UserHold',
       "$label: the server holds its job") or diag($out);
    like(defined $id ? KuvoE2E::job_field($ctx, $id, 'Creds') : '', qr/^user:\Q$u->{name}\E\s+group:\Q$gname\E\b/,
         "$label: the job is the user's, in the user's group");
    next unless $table eq 'switch' && defined $id;
    my @etc = ($ctx, $u, $key, $dir, "$etc/hosts", "$etc/nsswitch.conf", $host);
    my ($qrc, $qout) = KuvoE2E::client_with_etc(@etc, 'kshowq');
    ok($qrc == 0 && $qout =~ /^\s*\Q$id\E\s+\Q$u->{name}\E\s+UserHold\b/m, "$label: kshowq lists the job")
      or diag($qout);
    my ($crc, $cout) = KuvoE2E::client_with_etc(@etc, 'kcheckjob', $id);
    ok($crc == 0 && $cout =~ /^State: UserHold\b/m && $cout =~ /^Creds:\s+user:\Q$u->{name}\E\s+group:\Q$gname\E\b/m,
       "$label: kcheckjob shows the user's held job") or diag($cout);
    my ($jrc, $jout) = KuvoE2E::client_with_etc(@etc, 'kjobctl', '-c', $id);
    ok($jrc == 0 && $jout =~ /^job '\Q$id\E' cancelled$/m, "$label: kjobctl cancels it") or diag($jout);
  } else {
    isnt($rc, 0, "$label: ksub fails") or diag($out);
    like($out, qr/cannot resolve address for host \Q$host\E/, "$label: it says why") or diag($out);
    next unless $table eq 'switch';
    my ($qrc, $qout) = KuvoE2E::client_with_etc($ctx, $u, $key, $dir, "$etc/hosts", "$etc/nsswitch.conf", $host, 'kshowq');
    ok($qrc != 0 && $qout =~ /cannot resolve address for host \Q$host\E/, "$label: kshowq fails and says why")
      or diag($qout);
  }
}

done_testing();
