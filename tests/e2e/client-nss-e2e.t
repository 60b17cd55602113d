#!/usr/bin/perl
# ksub as a test user where the name service asks a loadable module before the local files
# (passwd, group and hosts: "systemd files"; the compat source), in a private mount namespace
# whose switch and hosts files are the test's own. The submission program is linked statically
# where it can be: its C library cannot load such a module (it crashed), so it asks getent for
# what the local files do not answer. The job goes through with the user's own name and group,
# the server named by a name of the hosts file, and an unknown name still fails with the
# client's message. Needs root.
# Usage: client-nss-e2e.t <server> <client program dir> <contrib/native dir>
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
die "usage: client-nss-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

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

my $etc = tempdir('kuvo-e2e-nss-XXXXXX', DIR => '/tmp', CLEANUP => 1);
chmod 0755, $etc;
KuvoE2E::put("$etc/hosts", "127.0.0.1 localhost\n127.0.0.1 kuvoe2e-nss-server\n", 0644);

# ksub as the test user with SWITCH over /etc/nsswitch.conf and the test's hosts file:
# (status, output).
sub ksub_with_switch {
  my ($switch, $host) = @_;
  KuvoE2E::put("$etc/nsswitch.conf", $switch, 0644);
  return KuvoE2E::ksub_with_etc($ctx, $u, $key, $dir, "$etc/hosts", "$etc/nsswitch.conf", $host);
}

# Rows: switch file, --host, whether the submission goes through.
my @rows = (
  ["passwd: systemd files\ngroup: systemd files\nhosts: files dns\n", '127.0.0.1', 1],
  ["passwd: compat\ngroup: compat\nhosts: files\n", 'localhost', 1],
  ["passwd: files systemd\ngroup: files systemd\nhosts: systemd files\n", 'kuvoe2e-nss-server', 1],
  ["passwd: systemd files\ngroup: systemd [NOTFOUND=continue] files\nhosts: systemd files\n",
   'kuvoe2e-nss-server', 1],
  ["passwd: systemd files\ngroup: systemd files\nhosts: systemd files\n", 'kuvoe2e-nss-none', 0],
);
for my $r (@rows) {
  my ($switch, $host, $through) = @$r;
  my $label = "'" . join('; ', split /\n/, $switch) . "', --host=$host";
  my ($rc, $out) = ksub_with_switch($switch, $host);
  if ($through) {
    is($rc, 0, "$label: ksub goes through") or diag($out);
    my ($id) = $out =~ /^\s*(\S+)\s*$/s;
    is(defined $id ? KuvoE2E::wait_state($ctx, $id, 'UserHold') : '', 'UserHold',
       "$label: the server holds its job") or diag($out);
    like(defined $id ? KuvoE2E::job_field($ctx, $id, 'Creds') : '', qr/^user:\Q$u->{name}\E\s+group:\Q$gname\E\b/,
         "$label: the job is the user's, in the user's group");
  } else {
    isnt($rc, 0, "$label: ksub fails") or diag($out);
    like($out, qr/cannot resolve address for host \Q$host\E/, "$label: it says why") or diag($out);
  }
}

done_testing();
