#!/usr/bin/perl
# Held jobs of an ordinary user whose lines in the native workload report stay the same poll
# after poll, while the server changes the jobs between polls: every change holds as it would
# with every line read afresh (a longer walltime, a second hold and its release, a cancel, a
# release that runs the job), and the jobs left alone keep their hold and walltime through
# all those polls. Needs root (jobs run as the test user). Everything started is stopped at
# the end.
# Usage: native-same-lines-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: native-same-lines-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 1, procs => 4,
                              user => 'kuvoe2ewlsame');
my ($home, $ctx, $user, $udir) = @$s{qw(home ctx user udir)};

sub client { KuvoE2E::client($ctx, @_) }
sub field { KuvoE2E::job_field($ctx, @_) }

KuvoE2E::wait_up($ctx, 'the server answers with its node');

# Five held jobs; each notes its name when it runs.
my %id;
for my $n (qw(s1 s2 s3 s4 s5)) {
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $n, "echo $n >> $udir/ran\n", '-h');
  is($rc, 0, "$n is submitted held") or diag($out);
  $id{$n} = $id;
}
for my $n (sort keys %id) {
  is(KuvoE2E::wait_state($ctx, $id{$n}, 'UserHold'), 'UserHold', "$n waits held");
}

# Polls over lines that do not change.
ok(KuvoE2E::wait_iterations($ctx, 4), 'four iterations over the same report');
for my $n (sort keys %id) {
  is(KuvoE2E::job_state($ctx, $id{$n}), 'UserHold', "$n is still held");
  like(field($id{$n}, 'WallTime'), qr/of 00:02:00/, "$n keeps its walltime");
}

# The server changes the jobs between polls.
my ($rc, $out) = client($user, 'kjobctl', '-m', 'wclimit=300', $id{s2});
is($rc, 0, 's2 gets a longer walltime') or diag($out);
($rc, $out) = client(undef, 'kjobctl', '-h', 'system', $id{s3});
is($rc, 0, 's3 gets a system hold too') or diag($out);
($rc, $out) = client($user, 'kjobctl', '-u', 'user', $id{s3});
is($rc, 0, "s3's user hold is released") or diag($out);
($rc, $out) = client($user, 'kjobctl', '-c', $id{s4});
is($rc, 0, 's4 is cancelled') or diag($out);
($rc, $out) = client($user, 'kjobctl', '-u', 'user', $id{s1});
is($rc, 0, 's1 is released') or diag($out);

ok(KuvoE2E::wait_for(sub { -e "$udir/ran" && KuvoE2E::slurp("$udir/ran") =~ /^s1$/m }),
   'the released job runs');
is(KuvoE2E::wait_state($ctx, $id{s1}, 'Completed'), 'Completed', 'and completes');
ok(KuvoE2E::wait_for(sub { !grep { $_ eq $id{s4} } KuvoE2E::listed($ctx) }),
   'the cancelled job leaves the queue');
ok(KuvoE2E::wait_iterations($ctx, 4), 'four more iterations');
like(field($id{s2}, 'WallTime'), qr/of 00:05:00/, 's2 keeps its longer walltime');
is(KuvoE2E::job_state($ctx, $id{s2}), 'UserHold', 'and its hold');
like(field($id{s3}, 'Holds'), qr/System/, 's3 keeps its system hold');
unlike(field($id{s3}, 'Holds'), qr/User/, 'without the user hold');
is(KuvoE2E::job_state($ctx, $id{s5}), 'UserHold', 's5, left alone, is still held');
like(field($id{s5}, 'WallTime'), qr/of 00:02:00/, 'with its walltime');
unlike(KuvoE2E::slurp("$udir/ran"), qr/^s[2-5]$/m, 'no held job ran');

# The last holds go: the jobs run.
($rc, $out) = client(undef, 'kjobctl', '-u', 'all', $id{s2}, $id{s3}, $id{s5});
is($rc, 0, 'the other jobs are released') or diag($out);
for my $n (qw(s2 s3 s5)) {
  is(KuvoE2E::wait_state($ctx, $id{$n}, 'Completed'), 'Completed', "$n runs and completes");
}
like(KuvoE2E::slurp("$udir/ran"), qr/^s$_$/m, "s$_ ran") for (2, 3, 5);
unlike(KuvoE2E::slurp("$udir/ran"), qr/^s4$/m, 'the cancelled job never ran');

done_testing();
