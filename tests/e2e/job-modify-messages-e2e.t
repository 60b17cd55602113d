#!/usr/bin/perl
# What kjobctl -m tells a user who changes her own jobs: a change done says so in one line
# that ends where its text does, with status 0; a change refused says why after "ERROR:", as
# every other failure of the command does, with a status that is not 0.
# Needs root (users are switched).
# Usage: job-modify-messages-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: job-modify-messages-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2emsgs');
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

my ($rc, $held, $o) = KuvoE2E::submit($ctx, $user, 'held', "/bin/true\n", '-h');
is($rc, 0, 'a held job is submitted') or diag($o);
($rc, my $run, $o) = KuvoE2E::submit($ctx, $user, 'runs', "sleep 600\n");
is($rc, 0, 'a job that runs is submitted') or diag($o);
is(KuvoE2E::wait_state($ctx, $run, 'Running'), 'Running', 'it runs');

# Rows: what is asked, the job, the change, and the answer's whole text ("%J" the job) and
# whether it is a success.
my @rows = (
  ['a new walltime', $held, 'walltime=500', "set walltime attribute for job %J to '00:08:20'", 1],
  ['a walltime added', $held, 'walltime+=100', "set walltime attribute for job %J to '00:10:00'", 1],
  ['a walltime of no duration', $held, 'walltime=1:xx', "ERROR:  cannot change walltime attribute for job %J (invalid walltime '1:xx').", 0],
  ['a running job\'s walltime raised', $run, 'walltime=900', "ERROR:  not authorized to increase walltime attribute for job %J to '00:15:00' (job is active).", 0],
  ['a running job\'s walltime below what it used', $run, 'walltime=1', "ERROR:  cannot reduce walltime for active job %J from 00:02:00 to 00:00:01 (cancel job instead?).", 0],
  ['an unknown attribute', $held, 'colour=red', "ERROR:  unknown attribute 'colour' specified", 0],
  ['a hold on a running job', $run, 'hold=user', "ERROR:  cannot place hold on active job '%J'", 0],
  ['a job name with a path', $held, 'jobname=a/b', "ERROR:  cannot modify job '%J' - job name may not hold '/'", 0],
  ['features of a running job', $run, 'features=fast', 'ERROR:  cannot modify features on active job', 0],
  ['a new job name', $held, 'jobname=renamed', undef, 1],
);
for my $row (@rows) {
  my ($what, $id, $change, $want, $ok) = @$row;
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'kjobctl', '-m', $change, $id);
  if ($ok) {
    is($rc, 0, "$what: the status is 0") or diag($out);
  } else {
    isnt($rc, 0, "$what: the status is not 0") or diag($out);
  }
  unlike($out, qr/[ \t]+$/m, "$what: no line of the answer ends in blanks") or diag("'$out'");
  if (defined $want) {
    (my $line = $want) =~ s/%J/$id/g;
    is($out, "$line\n", "$what: the answer");
  } else {
    unlike($out, qr/ERROR/, "$what: no error") or diag($out);
  }
}

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($pid);
done_testing();
