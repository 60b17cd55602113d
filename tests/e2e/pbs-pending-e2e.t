#!/usr/bin/perl
# A PBS-family manager with its data load on a thread of its own (threadedqueries) whose server
# holds back its job lists for several iterations: each cluster query the main thread makes
# meanwhile is left for a later pass, which is no failure. The manager stays Active through
# every iteration of the hold (krmctl -l), its node is never shown down, and a job submitted
# during the hold runs on it. The load held back is left running, not waited for: iterations
# go on within seconds of the hold's start, and the slow load is no failure of the manager.
# Needs root (the server's home must be root's).
# Usage: pbs-pending-e2e.t <server> <client dir> <native dir> <stand-in server>
#                          <stand-in library> <sbin dir> <stand-in submit command>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use KuvoE2EPBS;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $standin, $lib, $sbin, $qsub) = @ARGV;
die "usage: pbs-pending-e2e.t <server> <bin> <native> <standin> <lib> <sbin> <qsub>\n"
  unless defined $qsub;

# Each job list is held back this long, inside the manager's time-out: well past the few
# seconds the server waits for a threaded load before it leaves that load running and goes on
# with its iterations (one a second), whose cluster queries then find the load in flight.
my $timeout = 300;
my $hold_ms = 60000;

my $pbs = KuvoE2EPBS::started(standin => $standin, qsub => $qsub, tag => 'pbspend', nodes => [['pbsp01', 2]]);
my $pport = $pbs->{port};
my $dir = $pbs->{dir};

my $eport = KuvoE2E::free_port();
my $home = KuvoE2E::new_home(native => $native, procs => 1, no_native => 1,
  extra => "RMCFG[pbs1] TYPE=PBS SERVER=127.0.0.1:$pport SBINDIR=$sbin EPORT=$eport SUBMITCMD=$dir/qsub"
         . " TIMEOUT=$timeout FLAGS=threadedqueries\n" . ($ENV{KUVO_E2E_KEEP} ? "LOGLEVEL 7\n" : ""));
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
$ENV{KUVOPBSLIBRARY} = $lib;
my $kpid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub diagnose { my (undef, $o) = KuvoE2E::client($ctx, undef, 'krmctl', '-l', 'pbs1'); return $o; }
sub rm_state { my ($s) = diagnose() =~ /^RM\[pbs1\]\s+type: '\w+'\s+state: '(\w+)'/m; return $s // ''; }
sub node_line { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowstate'); return ($o =~ /^(node pbsp01 .*)$/m)[0] // ''; }
ok(KuvoE2E::wait_for(sub { node_line() ne '' && rm_state() eq 'Active' }), 'the PBS server\'s node is shown, its manager active')
  or diag(diagnose() . KuvoE2E::slurp("$home/server.out"));

my $u = KuvoE2E::test_user('kuvohpbs3');
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";
KuvoE2E::put("$udir/short.sh", "#!/bin/sh\n#PBS -l walltime=600\necho short\n", 0644);

# The next job list is held back; the stand-in logs it as it sends it.
my $before = count("STAT\tjob\t");
my $sent = count("SENT job\n");
ok(control('delay', 'job', $hold_ms, 1), 'the PBS server holds back its next job list');
ok(KuvoE2E::wait_for(sub { count("STAT\tjob\t") > $before }), 'the data load waits for it') or diag(plog());
my ($src, $sout) = KuvoE2E::client($ctx, $user, 'ksub', "$udir/short.sh");
my ($id) = $sout =~ /^\s*(\S+)\s*$/s;
ok($src == 0 && defined $id, 'a job is submitted during the hold') or diag($sout);
$id //= '';

# Every iteration while that list is held back: the manager stays Active, and the iterations
# go on before the list is sent.
my $iter = KuvoE2E::iteration($ctx);
my (%seen, %node);
my $iters = 0;
my $sent_at_iters;
KuvoE2E::wait_for(sub {
  $seen{ rm_state() }++;
  $node{ (split ' ', node_line())[2] // '' }++;
  $iters = (KuvoE2E::iteration($ctx) // $iter) - $iter;
  $sent_at_iters //= $iters if count("SENT job\n") > $sent;
  return defined $sent_at_iters || $iters >= 5;
}, 3000);
ok(!defined $sent_at_iters && $iters >= 5, 'several iterations ran while the job list was still held back')
  or diag("iterations: $iters; list sent after " . ($sent_at_iters // 'none') . "\n" . plog());
ok(KuvoE2E::wait_for(sub {
  $seen{ rm_state() }++;
  $node{ (split ' ', node_line())[2] // '' }++;
  count("SENT job\n") > $sent;
}, 3000), 'the held job list is sent in the end') or diag(plog());
is_deeply([sort keys %seen], ['Active'], 'the manager stayed Active through them') or diag(join(' ', %seen) . "\n" . diagnose());
is_deeply([grep { !/^(Idle|Running|Busy)$/ } sort keys %node], [], 'the node was never shown down or unknown')
  or diag(join(' ', %node));

ok(control('delay', 'job', 0), 'the PBS server answers at once again');
# The job is short: it may have run and ended by the time it is looked at.
like(KuvoE2E::wait_state($ctx, $id, 'Running', 'Completed'), qr/^(Running|Completed)$/,
     'the job submitted during the hold runs on the node')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1] . plog());
is(rm_state(), 'Active', 'the manager is Active after the hold') or diag(diagnose());
# The load that was merely slow is recorded as no failure of the manager's data load.
unlike(diagnose(), qr/^\s*getdata\s/m, 'the slow data load is recorded as no failure') or diag(diagnose());

ok(KuvoE2E::stop_server($kpid), 'the server stops on TERM');
done_testing();
