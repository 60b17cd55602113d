#!/usr/bin/perl
# The query programs against a server in simulation mode: the sample workload of docs/sim on
# the sample cluster, stopped after a few simulated iterations; every running job that
# kshowres -n shows on the nodes is also among kshowq's active jobs, and the processors in
# use are those the running jobs hold, and their usage shows in fairshare.
# Usage: sim-query-e2e.t <server> <client program dir> <docs/sim dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

my ($server, $bin, $sample) = @ARGV;
die "usage: sim-query-e2e.t <server> <bin dir> <docs/sim dir>\n" unless defined $sample;

# The simulated clock starts now (clients compare a reply's time with their own clock), and
# the run holds still after three iterations so that it can be looked at.
my $now = time();
my $home = KuvoE2E::sim_home(tag => 'sim-query-e2e', dir => '/var/lib', sample => $sample, edit => sub {
  my ($cfg) = @_;
  $cfg =~ s/^SIMSTARTTIME\s+\d+/SIMSTARTTIME $now/m;
  $cfg =~ s/^SIMAUTOSHUTDOWN\s+TRUE/SIMAUTOSHUTDOWN FALSE\nSIMSTOPITERATION 3/m;
  return $cfg;
});
KuvoE2E::put("$home/.kuvo.key", join('', map { sprintf '%02x', int(rand(256)) } 1 .. 24), 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
sub client { KuvoE2E::client($ctx, @_) }

# Running jobs by the node view (job reservations in state Running): their tasks by job.
sub on_nodes {
  my (undef, $o) = client(undef, 'kshowres', '-n');
  my %r;
  for (split /\n/, $o) { my @f = split ' '; $r{$f[2]} += $f[4] if @f >= 5 && $f[1] eq 'Job' && $f[3] eq 'Running'; }
  return \%r;
}
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq', '--xml'))[1] =~ /scheduling has been stopped/ && keys %{ on_nodes() } > 4 }),
   'the simulation holds still with jobs running')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

my $running = on_nodes();
my ($rc, $out) = client(undef, 'kshowq');
is($rc, 0, 'kshowq') or diag($out);
my %active;
if ($out =~ /^active jobs: (\d+)\n(.*?)\n\n/ms) {
  for (split /\n/, $2) { my @f = split ' '; $active{$f[0]} = 1 if @f > 2 && $f[2] eq 'Running'; }
}
is_deeply([sort keys %active], [sort keys %$running],
          'the active jobs are the jobs running on the nodes') or diag($out);
my ($inuse) = $out =~ /processors in use: (\d+) of 128/;
my $tasks = 0;
$tasks += $_ for values %$running;
is($inuse, $tasks, 'the processors in use are the tasks the running jobs hold (one processor each)')
  or diag($out);

# The usage of the running jobs is charged in simulated time: fairshare shows it by user.
($rc, $out) = client(undef, 'kdiag', '-f');
is($rc, 0, 'kdiag -f') or diag($out);
my %fs = $out =~ /^(user\d)\s+(\d+\.\d+)\s/mg;
ok(keys(%fs) > 1 && !grep({ $_ <= 0 } values %fs), 'fairshare usage moved for the users running jobs')
  or diag($out);

done_testing();
