#!/usr/bin/perl
# A PBS-family manager whose server holds back its job list, with the data load on a thread of
# its own (threadedqueries; the first argument may add more manager flags): while the load
# waits for the list, a user's hold and release (kjobctl -h/-u) and a new submission (ksub) are
# answered before the list comes, and the job's state right after each answer is the one the
# user asked for; the load's lists arrive whole afterwards (the manager's jobs are all still
# listed as they were). Needs root (the server's home must be root's).
# Usage: pbs-slow-e2e.t <server> <client dir> <native dir> <flags> <stand-in server>
#                       <stand-in library> <sbin dir> <stand-in submit command>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use Time::HiRes;
use KuvoE2E;
use KuvoE2EPBS;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $flags, $standin, $lib, $sbin, $qsub) = @ARGV;
die "usage: pbs-slow-e2e.t <server> <bin> <native> <flags> <standin> <lib> <sbin> <qsub>\n"
  unless defined $qsub;

# The server's time-out for the manager, and how long the stand-in holds back each job list:
# well inside the time-out, so the load itself succeeds.
my $timeout = 20;
my $hold_ms = 6000;

# One processor on the PBS server's one node: a job there runs for long, the next one waits.
my $pbs = KuvoE2EPBS::started(standin => $standin, qsub => $qsub, tag => 'pbsslow', nodes => [['pbsn01', 1]]);
my $pport = $pbs->{port};
my $dir = $pbs->{dir};

my $eport = KuvoE2E::free_port();
my $home = KuvoE2E::new_home(native => $native, procs => 1,
  extra => "RMCFG[pbs1] TYPE=PBS SERVER=127.0.0.1:$pport SBINDIR=$sbin EPORT=$eport SUBMITCMD=$dir/qsub"
         . " TIMEOUT=$timeout FLAGS=$flags\n" . ($ENV{KUVO_E2E_KEEP} ? "LOGLEVEL 7\n" : ""));
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
$ENV{KUVOPBSLIBRARY} = $lib;
my $kpid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub nodes { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowstate'); return $o; }
ok(KuvoE2E::wait_for(sub { nodes() =~ /^node pbsn01 /m }), 'the PBS server\'s nodes are shown')
  or diag(nodes() . KuvoE2E::slurp("$home/server.out"));

my $u = KuvoE2E::test_user('kuvohpbs2');
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";
KuvoE2E::put("$udir/slow.sh", "#!/bin/sh\n#PBS -l walltime=3000\n#PBS -W x=HOSTLIST:pbsn01\necho long\n", 0644);

sub submit_one {
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', "$udir/slow.sh");
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  return ($rc, $id // '', $out);
}
# The first job takes the node's processor; the second waits for it.
my ($rc, $first, $out) = submit_one();
is($rc, 0, 'ksub of a job for the PBS server\'s node') or diag($out);
is(KuvoE2E::wait_state($ctx, $first, 'Running'), 'Running', 'it runs there')
  or diag(plog() . (KuvoE2E::client($ctx, undef, 'kcheckjob', $first))[1]);
(my $id, $out) = (submit_one())[1, 2];
ok(KuvoE2E::wait_for(sub { count("JOB\tsubmit\t") == 2 && KuvoE2E::job_state($ctx, $id) eq 'Idle' }),
   'the next job is on the PBS server and waits, idle') or diag(plog() . (KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1]);

# From here on every job list is held back; the stand-in logs each held-back one as it sends it.
my $before = count("STAT\tjob\t");
ok(control('delay', 'job', $hold_ms), 'the PBS server holds back its job lists');
sub asked { return count("STAT\tjob\t") - $before; }

# Waits until the data load has asked for a job list that is still held back; the number of
# held-back lists asked for then (0 when none came).
sub list_held_back {
  my $asked = asked();
  my $n = 0;
  KuvoE2E::wait_for(sub {
    my $a = asked();
    $n = $a if $a > $asked && count("SENT job\n") < $a;
    return $n > 0;
  });
  return $n;
}

# Each user action while a job list is held back: the client's command, what it must give,
# and the check of the job's state right after its answer.
my $new = '';
my @cases = (
  [ 'kjobctl -h', sub { KuvoE2E::client($ctx, $user, 'kjobctl', '-h', $id) },
    sub { KuvoE2E::job_state($ctx, $id) eq 'UserHold' && count("JOB\thold\t") == 1 } ],
  [ 'kjobctl -u', sub { KuvoE2E::client($ctx, $user, 'kjobctl', '-u', $id) },
    sub { KuvoE2E::job_state($ctx, $id) eq 'Idle' && count("JOB\trls\t") == 1 } ],
  [ 'ksub', sub { my ($r, $i, $o) = submit_one(); $new = $i; return ($r, $o) },
    sub { $new ne '' && KuvoE2E::job_state($ctx, $new) eq 'Idle' && count("JOB\tsubmit\t") == 3 } ],
);
for my $c (@cases) {
  my ($name, $run, $state) = @$c;
  my $n = list_held_back();
  ok($n, "$name: the data load waits for a held-back job list") or diag(plog());
  my $t0 = Time::HiRes::clock_gettime(Time::HiRes::CLOCK_MONOTONIC());
  my ($crc, $cout) = $run->();
  my $sent = count("SENT job\n");
  note(sprintf('%s answered in %.3f s', $name,
               Time::HiRes::clock_gettime(Time::HiRes::CLOCK_MONOTONIC()) - $t0));
  is($crc, 0, "$name is answered with success") or diag($cout);
  cmp_ok($sent, '<', $n, "$name is answered before the held-back list is sent")
    or diag(plog());
  ok($state->(), "$name: the job's state right after the answer is the one asked for")
    or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1] . ($new ne '' ? (KuvoE2E::client($ctx, undef, 'kcheckjob', $new))[1] : ''));
}

# The loads go on over a sound connection: later lists are read whole, and every job is still
# listed with the state it had (a list read in pieces lost jobs: they were taken as completed).
ok(control('delay', 'job', 0), 'the PBS server answers at once again');
my $iter = KuvoE2E::iteration($ctx);
ok(KuvoE2E::wait_for(sub { KuvoE2E::iteration($ctx) > $iter + 2 }), 'later iterations run');
is(KuvoE2E::job_state($ctx, $first), 'Running', 'the first job is still listed running');
is(KuvoE2E::job_state($ctx, $id), 'Idle', 'the released job is still listed idle');
is(KuvoE2E::job_state($ctx, $new), 'Idle', 'the new job is listed idle');

ok(KuvoE2E::stop_server($kpid), 'the server stops on TERM');
done_testing();
