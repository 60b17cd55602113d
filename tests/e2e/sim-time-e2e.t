#!/usr/bin/perl
# Simulated time is the time of everything the scheduler counts: the sample workload of
# docs/sim, its times moved so that the simulated clock reaches the present when the run
# holds still, then stepped on by a few iterations. A queued job's eligible time is the time
# it has been queued (not the few seconds of its first poll), its queue-time priority grows by
# the simulated minutes stepped, fairshare usage grows with the processors busy over the
# simulated time, and the dedicated processor-hours are the busy ones.
# Usage: sim-time-e2e.t <server> <client program dir> <docs/sim dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

my ($server, $bin, $sample) = @ARGV;
die "usage: sim-time-e2e.t <server> <bin dir> <docs/sim dir>\n" unless defined $sample;

# Clients compare a reply's time with their own clock (within the default hour of skew): the
# run starts $stop polls of 60 s before now, so that it holds still at about the present, and
# the trace's times move with it.
# Fairshare usage is kept in windows of FSINTERVAL that start at multiples of it since the
# epoch: a step across a window's start would begin a new window and lower the usage counted,
# so the hold moves back (at most a step and two polls, within the skew) to end the step
# before the next window.
my ($stop, $step, $poll, $fsinterval) = (60, 15, 60, 43200);
my $hold = time();
my $end = $hold + ($step + 2) * $poll;
my $window = $end - $end % $fsinterval;
$hold = $window - ($step + 2) * $poll if $window > $hold - $poll;
my $start = $hold - $stop * $poll;
my $traced = 1700000000;
my $home = KuvoE2E::sim_home(tag => 'sim-time-e2e', dir => '/var/lib', sample => $sample, edit => sub {
  my ($cfg) = @_;
  $cfg =~ s/^SIMSTARTTIME\s+\d+/SIMSTARTTIME $start/m;
  $cfg =~ s/^SIMAUTOSHUTDOWN\s+TRUE/SIMAUTOSHUTDOWN FALSE\nSIMSTOPITERATION $stop/m;
  # Priority is the queue time in minutes alone; usage is dedicated processor-seconds.
  return $cfg . "QUEUETIMEWEIGHT 1\nFSPOLICY DEDICATEDPS\nFSINTERVAL 12:00:00\n";
});
(my $trace = KuvoE2E::slurp("$sample/workload")) =~ s/\b(1[67]\d{8})\b/$1 - $traced + $start/ge;
KuvoE2E::put("$home/workload", $trace, 0644);
KuvoE2E::put("$home/.kuvo.key", join('', map { sprintf '%02x', int(rand(256)) } 1 .. 24), 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
sub client { KuvoE2E::client($ctx, @_) }

# The statistics reply's attributes (iteration count IC, processor-hours GPHDed, GPHUtl, ...).
sub stats {
  my (undef, $o) = client(undef, 'kstat');
  return { $o =~ /\b(\w+)="([^"]*)"/g };
}
sub held_at {
  my ($iteration) = @_;
  return KuvoE2E::wait_for(sub {
    (client(undef, 'kshowq', '--xml'))[1] =~ /scheduling has been stopped/ && (stats()->{IC} // -1) == $iteration
  }, 600);
}
# Idle jobs by name: [seconds queued in all, seconds eligible, priority].
sub queued {
  my %q;
  my (undef, $p) = client(undef, 'kdiag', '-p');
  for (split /\n/, $p) { $q{$1} = [undef, undef, $2] if /^(sim\.\d+)\s+(-?\d+)\s/; }
  for my $j (keys %q) {
    my (undef, $o) = client(undef, 'kcheckjob', $j);
    if ($o =~ /^State: Idle/m && $o =~ /Time Queued\s+Total: ([\d:]+)\s+Eligible: ([\d:]+)/) {
      @{ $q{$j} }[0, 1] = (secs($1), secs($2));
    } else {
      delete $q{$j};
    }
  }
  return \%q;
}
sub secs { my $s = 0; $s = $s * 60 + $_ for split /:/, $_[0]; return $s; }
sub usage {
  my (undef, $o) = client(undef, 'kdiag', '-f');
  return ($o =~ /^TotalUsage\s+\S+\s+\S+\s+([\d.]+)/m) ? $1 : undef;
}

ok(held_at($stop), "the simulation holds still at iteration $stop") or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
my $first = queued();
ok(keys(%$first) > 2, 'jobs are queued') or diag(explain($first));
my $s1 = stats();
my $u1 = usage();

# A job queued for minutes of simulated time has been eligible as long (it was eligible at
# each poll but its first), and its priority is its queue time in minutes.
for my $j (sort keys %$first) {
  my ($total, $elig, $prio) = @{ $first->{$j} };
  next if $total < 5 * $poll;
  ok($elig >= $total - 2 * $poll && $elig <= $total, "$j: eligible ${elig}s of ${total}s queued");
  ok(abs($prio - int($elig / 60)) <= 1, "$j: priority $prio is its eligible minutes");
}
ok(grep({ $first->{$_}[0] >= 5 * $poll } keys %$first), 'some job has queued five polls or more')
  or diag(explain($first));

# Dedicated processor-hours are the processors the running jobs held over the simulated time.
ok($s1->{GPHUtl} > 0 && abs($s1->{GPHDed} - $s1->{GPHUtl}) <= 0.1 * $s1->{GPHUtl},
   "dedicated processor-hours $s1->{GPHDed} are the busy ones ($s1->{GPHUtl})") or diag(explain($s1));

# Step on: the jobs still queued gain the simulated time stepped, and usage the busy processors'.
my ($rc, $out) = client(undef, 'kschedctl', '-S', $step);
is($rc, 0, "kschedctl -S $step") or diag($out);
ok(held_at($stop + $step), "the simulation holds still again at iteration " . ($stop + $step))
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
my $second = queued();
my @still = grep { exists $second->{$_} && $first->{$_}[1] > 0 } sort keys %$first;
ok(@still > 0, 'some job is still queued') or diag(explain($first, $second));
for my $j (@still) {
  my $de = $second->{$j}[1] - $first->{$j}[1];
  my $dp = $second->{$j}[2] - $first->{$j}[2];
  is($de, $step * $poll, "$j: eligible time grew by the simulated time stepped");
  ok(abs($dp - $step * $poll / 60) <= 1, "$j: priority grew by $dp for $step simulated minutes");
}
my $s2 = stats();
my $u2 = usage();
my $cap = $s2->{UPP} * $step * $poll / 3600; # processor-hours the nodes had over the steps
ok(defined $u1 && defined $u2 && $u2 - $u1 > 0.5 * $cap && $u2 - $u1 <= $cap + 0.01,
   "fairshare usage grew by " . (($u2 // 0) - ($u1 // 0)) . " of $cap processor-hours stepped")
  or diag(explain([$u1, $u2, $s2]));
ok($s2->{GPHDed} - $s1->{GPHDed} > 0.5 * $cap && $s2->{GPHDed} - $s1->{GPHDed} <= $cap + 0.01,
   'dedicated processor-hours grew with the simulated time') or diag(explain([$s1, $s2]));

done_testing();
