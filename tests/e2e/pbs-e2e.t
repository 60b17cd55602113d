#!/usr/bin/perl
# A PBS-family resource manager in the real server: the server loads the stand-in client
# library, connects to the stand-in PBS server and shows its nodes; a node the stand-in
# server gains later shows up in a later iteration. A job submitted with ksub is handed to
# the stand-in server through its submit command, started there by the scheduler, completes
# there and is shown running, then completed, by kcheckjob; a held job cancelled there is no
# longer listed right after the cancel's reply. Needs root (the server's home must be
# root's). Everything started is stopped at the end, whatever happens.
# Usage: pbs-e2e.t <server> <client dir> <native dir> <stand-in server> <stand-in library> <sbin dir>
#                  <stand-in submit command>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use KuvoE2EPBS;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $standin, $lib, $sbin, $qsub) = @ARGV;
die "usage: pbs-e2e.t <server> <bin> <native> <standin> <lib> <sbin> <qsub>\n" unless defined $qsub;

# The stand-in PBS server on a free loopback port, two nodes of two processors.
my $pbs = KuvoE2EPBS::started(standin => $standin, qsub => $qsub, tag => 'pbs', nodes => [['pbsn01', 2], ['pbsn02', 2]]);
my $pport = $pbs->{port};
my $dir = $pbs->{dir};

my $eport = KuvoE2E::free_port();
my $home = KuvoE2E::new_home(native => $native, procs => 1,
  extra => "RMCFG[pbs1] TYPE=PBS SERVER=127.0.0.1:$pport SBINDIR=$sbin EPORT=$eport SUBMITCMD=$dir/qsub\n" . ($ENV{KUVO_E2E_KEEP} ? "LOGLEVEL 7\n" : ""));
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
$ENV{KUVOPBSLIBRARY} = $lib;
my $kpid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub nodes { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowstate'); return $o; }

ok(KuvoE2E::wait_for(sub { nodes() =~ /^node pbsn01 /m && nodes() =~ /^node pbsn02 /m }),
   'both nodes of the PBS server are shown')
  or diag(nodes() . KuvoE2E::slurp("$home/server.out"));
like(KuvoE2E::slurp("$dir/log"), qr/^STAT\tnode\t/m, 'the server asked for the node list');

ok(control('set', 'node', 'pbsn03', 'state', '', 'free'), 'the PBS server gains a node');
ok(KuvoE2E::wait_for(sub { nodes() =~ /^node pbsn03 /m }), 'the new node shows in a later iteration')
  or diag(nodes());

# A job of the test user for a node of the PBS server: submitted there through its submit
# command, started there by the scheduler, completed there.
my $u = KuvoE2E::test_user('kuvoe2e');
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";
KuvoE2E::put("$udir/onpbs.sh", "#!/bin/sh\n#PBS -N onpbs\n#PBS -l walltime=600\n#PBS -W x=HOSTLIST:pbsn01\necho hi\n", 0644);
my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', "$udir/onpbs.sh");
is($rc, 0, 'ksub') or diag($out);
my ($id) = $out =~ /^\s*(\S+)\s*$/s;
$id //= '';
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$dir/log") =~ /^JOB\tsubmit\t.*Job_Name=onpbs/m }),
   'the job was submitted to the PBS server through its submit command with its directives')
  or diag(join('', grep { !/^(STAT|HELLO)/ } split /^/, KuvoE2E::slurp("$dir/log")));
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$dir/log") =~ /^JOB\trun\t1\.standin\t/m }, 150),
   'the scheduler starts the job on the PBS server')
  or diag(join('', grep { !/^(STAT|HELLO)/ } split /^/, KuvoE2E::slurp("$dir/log")) . (KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1]);
is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'kcheckjob shows it running')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1]);
ok(control('complete', '1.standin', '0'), 'the PBS server completes the job');
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'kcheckjob shows it completed')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1]);

# A held job on the PBS server cancelled by its user: the PBS server confirms the cancel in its
# answer, so the display right after the reply no longer lists the job as waiting; the next
# reports file it among the completed jobs once, as cancelled.
KuvoE2E::put("$udir/heldpbs.sh", "#!/bin/sh\n#PBS -N heldpbs\n#PBS -l walltime=600\n#PBS -W x=HOSTLIST:pbsn01\necho never\n", 0644);
($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', '-h', "$udir/heldpbs.sh");
is($rc, 0, 'ksub -h') or diag($out);
my ($hid) = $out =~ /^\s*(\S+)\s*$/s;
$hid //= '';
sub listed_as { my (undef, $q) = KuvoE2E::client($ctx, $user, 'kshowq'); return ($q =~ /^\s*\Q$hid\E\s+\S+\s+(\w+)\s/m)[0] // ''; }
ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$dir/log") =~ /^JOB\tsubmit\t.*Job_Name=heldpbs/m && listed_as() ne '' }),
   'the held job is on the PBS server and listed') or diag(KuvoE2E::slurp("$dir/log"));
($rc, $out) = KuvoE2E::client($ctx, $user, 'kjobctl', '-c', $hid);
is($rc, 0, 'its user cancels it') or diag($out);
is(listed_as(), '', 'the display right after the reply no longer lists it');
my (undef, $sum) = KuvoE2E::client($ctx, $user, 'kshowq', '--summary');
like($sum, qr/eligible jobs:\s*0\b.*blocked jobs:\s*0\b/s, 'nor does the summary count it') or diag($sum);
ok(KuvoE2E::wait_iterations($ctx, 3), 'three more iterations ran');
my (undef, $done) = KuvoE2E::client($ctx, undef, 'kshowq', '-c');
is(scalar(() = $done =~ /^\s*\Q$hid\E\s+\S+\s+Completed\(CNCLD\(271\)\)/mg), 1,
   'then it is listed completed once, as cancelled with no exit status of its own')
  or diag($done);

# The server runs in this test's process group: a shutdown that signalled its group would end
# the test through the harness's TERM handler, with a failing status.
ok(KuvoE2E::stop_server($kpid), 'the server stops on TERM');
done_testing();
