#!/usr/bin/perl
# A checkpoint pass rewrites the spool file of a job that changed since its last record (a
# running job: the time it has run) and leaves the file of one that did not (a completed job)
# as it was, record and time alike; the completed job is back after the server is killed
# outright. Needs root.
# Usage: spool-checkpoint-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-checkpoint-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 1, rmflags => 'asyncstart,asyncsubmit');
my ($home, $ctx, $pid, $user) = @$s{qw(home ctx pid user)};

sub client { KuvoE2E::client($ctx, @_) }
sub up { KuvoE2E::wait_up($ctx, $_[0]) }
sub record { KuvoE2E::spool_record($home, $_[0]) }
sub written { KuvoE2E::spool_written($home, $_[0]) }

up('the server answers');
my ($rc, $done) = KuvoE2E::submit($ctx, $user, 'quick', "/bin/true\n");
ok($rc == 0 && $done ne '', 'a short job is submitted') or BAIL_OUT("rc $rc");
($rc, my $long) = KuvoE2E::submit($ctx, $user, 'long', "sleep 300\n");
ok($rc == 0 && $long ne '', 'a long job is submitted') or BAIL_OUT("rc $rc");
ok(KuvoE2E::wait_for(sub { record($done) =~ /<job\s[^>]*(?<=\s)State="Completed"/ }, 1200),
   'the short job ends and its record says so');
ok(KuvoE2E::wait_for(sub { record($long) =~ /<job\s[^>]*(?<=\s)State="Running"/ }, 1200),
   'the long job runs and its record says so');
my ($at, $body) = written($done);
ok($at > 0, 'the completed record has its time');

# Two passes, each a second or more after the records above: the running job has run longer
# at each (its record changes); the completed job is as it was.
for my $pass (1, 2) {
  my $after = (written($long))[0];
  ok(KuvoE2E::wait_for(sub { KuvoE2E::wait_iterations($ctx, 1) && time() > $after + 1 }, 600),
     "time goes on before pass $pass");
  ($rc, my $o) = client(undef, 'kschedctl', '-c');
  is($rc, 0, "the administrator has the server write checkpoint pass $pass") or diag($o);
  like($o, qr/checkpoint/, 'the server says it writes the checkpoint');
  ok(KuvoE2E::wait_for(sub { (written($long))[0] > $after }, 1200),
     "pass $pass rewrote the running job's record");
}
my ($now_at, $now_body) = written($done);
is($now_at, $at, "the completed job's record keeps its time: it was not written again");
is($now_body, $body, 'and its record is the same');

$pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server killed outright comes back');
ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $done) eq 'Completed' }, 600),
   'the completed job is back from its record');
client(undef, 'kjobctl', '-c', $long);
KuvoE2E::stop_server($pid, 1200);
done_testing();
