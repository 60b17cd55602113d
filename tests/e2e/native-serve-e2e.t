#!/usr/bin/perl
# The report programs the server keeps running, through the real server and the native
# programs: the cluster and workload reports come from one program each that the server
# started and asks again and again (no program start per report); one that is killed is
# replaced, and jobs go on being seen to the end meanwhile; at the server's stop they end.
# Needs root (users are switched).
# Usage: native-serve-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: native-serve-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };

sub client { KuvoE2E::client($ctx, @_) }
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600), 'this machine is a node')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# The server's children that are report program Name kept running ("--serve"), not yet ended:
# their process ids.
sub kept {
  my ($name) = @_;
  my @pids;
  for my $d (glob('/proc/[0-9]*')) {
    my ($state, $ppid) = ((KuvoE2E::slurp("$d/stat") =~ /\)\s+(.*)$/s)[0] // '') =~ /^(\S+)\s+(\d+)/ or next;
    next unless $ppid == $spid && $state ne 'Z';
    my @words = split /\0/, KuvoE2E::slurp("$d/cmdline");
    push @pids, ($d =~ m{(\d+)$})[0] if grep({ $_ eq '--serve' } @words) && grep { m{/\Q$name\E$} } @words;
  }
  return @pids;
}

# Submits a job that ends at once and waits for the server to show it completed.
sub round_trip {
  my ($name) = @_;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, "true\n");
  is($rc, 0, "ksub $name") or diag($out);
  ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $id) eq 'Completed' }, 600), "$name completes")
    or diag(KuvoE2E::job_state($ctx, $id));
}

round_trip('first');
my %was;
for my $name (qw(workload.query cluster.query)) {
  my @p = kept($name);
  is(scalar(@p), 1, "one $name is kept running by the server") or diag("@p");
  $was{$name} = $p[0];
  my $uid = (stat("/proc/$p[0]"))[4] if @p;
  is($uid, (stat("/proc/$spid"))[4], "$name kept running has the server's user") if @p;
}

# Killed: the next reports come from a run of the program's own and a new one is kept; jobs
# are seen to the end all the same.
for my $name (qw(workload.query cluster.query)) {
  my $old = $was{$name} // next;
  kill('KILL', $old);
  round_trip("after.$name");
  ok(KuvoE2E::wait_for(sub { my @p = kept($name); @p == 1 && $p[0] != $old }, 600),
     "a killed $name is replaced by a new one") or diag(join(' ', kept($name)));
  $was{$name} = (kept($name))[0];
}

# At the server's stop the programs it kept running end.
KuvoE2E::stop_server($spid);
for my $name (sort keys %was) {
  my $p = $was{$name} // next;
  ok(KuvoE2E::wait_for(sub { !-e "/proc/$p" || (KuvoE2E::slurp("/proc/$p/stat") =~ /\)\s+Z/) }, 300),
     "$name kept running ends with the server");
}

done_testing();
