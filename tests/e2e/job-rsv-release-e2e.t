#!/usr/bin/perl
# The reservations of running jobs end with the jobs: once jobs have completed or were
# cancelled while running, kshowres lists no job reservation but that of the job still
# running. Needs root.
# Usage: job-rsv-release-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: job-rsv-release-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ejrsv', nodes => 3, procs => 1);
my ($ctx, $user, $udir) = @{$s}{qw(ctx user udir)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 3/ }), 'all three nodes are reported');

# The job reservations kshowres lists.
sub job_rsv {
  my (undef, $o) = client(undef, 'kshowres');
  return sort($o =~ /^(\S+)\s+Job\s/mg);
}

KuvoE2E::put("$udir/short.sh", "#!/bin/sh\n#PBS -l nodes=1,walltime=600\nsleep 5\n", 0644);
KuvoE2E::put("$udir/long.sh", "#!/bin/sh\n#PBS -l nodes=1,walltime=600\nsleep 600\n", 0644);
# One job that completes, one cancelled while it runs, one that goes on running.
my %id;
for my $what (qw(short cancelled running)) {
  my ($rc, $out) = client($user, 'ksub', "$udir/" . ($what eq 'short' ? 'short.sh' : 'long.sh'));
  ($id{$what}) = $out =~ /^\s*(\S+)\s*$/s;
  ok(defined $id{$what}, "the $what job is submitted") or diag($out);
  $id{$what} //= '?';
}
is(KuvoE2E::wait_state($ctx, $id{$_}, 'Running'), 'Running', "the $_ job runs") for qw(cancelled running);
my ($rc, $out) = client($user, 'kjobctl', '-c', $id{cancelled});
is($rc, 0, 'the user cancels a running job') or diag($out);
ok(KuvoE2E::wait_for(sub { my %l = map { $_ => 1 } KuvoE2E::listed($ctx); !$l{$id{short}} && !$l{$id{cancelled}} }),
   'the completed and the cancelled job are gone');
ok(KuvoE2E::wait_iterations($ctx, 3), 'the server goes on with its iterations');
is_deeply([grep { $_ ne $id{running} } job_rsv()], [], 'no job but the running one holds a reservation')
  or diag((client(undef, 'kshowres'))[1]);

KuvoE2E::stop_server($s->{pid});
done_testing();
