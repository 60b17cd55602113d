#!/usr/bin/perl
# A job submitted by an ordinary user with an execution time (ksub -a, or #PBS -a in the
# script) in the short forms hhmm, hhmm.SS and DDhhmm waits for that time of today: the fields
# left out are today's, not those of 1970 (which would make the job run at once). The time
# is what kcheckjob reports as its start date, the job does not run before it, and it keeps
# that date across a server killed outright. Needs root (users are switched).
# Usage: submit-start-time-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use POSIX qw(strftime);

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: submit-start-time-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The time the jobs are to wait for: an hour from now, on today's date (the short forms name
# no date); too near midnight there is no such time left today.
my $now = time;
my @lt = localtime($now);
my $target = $now + 3600;
if ((localtime($target))[3] != $lt[3]) {
  $target = POSIX::mktime(0, 58, 23, @lt[3, 4, 5], 0, 0, -1);
  plan skip_all => 'too near midnight for a time later today' if $target - $now < 600;
}
my @tt = localtime($target);

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eatime');
my ($ctx, $user) = ($s->{ctx}, $s->{user});
my $pid = $s->{pid};
KuvoE2E::wait_up($ctx, 'the server');

# Each form of the execution time: ksub's arguments, and the lines the script adds.
my @cases = (
  { name => 'hhmm', args => ['-a', strftime('%H%M', @tt)] },
  { name => 'seconds', args => ['-a', strftime('%H%M.30', @tt)] },
  { name => 'dayhhmm', args => ['-a', strftime('%d%H%M', @tt)] },
  { name => 'directive', args => [], lines => '#PBS -a ' . strftime('%H%M', @tt) . "\n" },
);
for my $c (@cases) {
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "at$c->{name}", ($c->{lines} // '') . "echo ran\n",
                                        @{ $c->{args} });
  is($rc, 0, "ksub with the execution time as $c->{name}") or diag($out);
  $c->{id} = $id;
}

# The date the job waits for, as kcheckjob writes it ("Fri Jan  1 23:50:07"), seconds aside.
my $want = strftime('%a %b %e %H:%M:', @tt);
sub start_date {
  my ($id) = @_;
  my (undef, $o) = KuvoE2E::client($ctx, $user, 'kcheckjob', '-v', $id);
  return ($o =~ /^StartDate:.*?(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d)\s*$/m)[0] // '';
}
sub check_waiting {
  my ($when) = @_;
  for my $c (@cases) {
    like(start_date($c->{id}), qr/^\Q$want\E/, "$c->{name}: the start date is the time given ($when)");
    is(KuvoE2E::job_state($ctx, $c->{id}), 'Idle', "$c->{name}: the job waits ($when)");
    ok(!-e "$s->{udir}/at$c->{name}.o" . KuvoE2E::id_number($c->{id}), "$c->{name}: nothing ran ($when)");
  }
  like((start_date($cases[1]{id}) =~ /:(\d\d)$/)[0] // '', qr/^30$/, "hhmm.SS keeps its seconds ($when)");
}

# Two iterations started nothing of them.
ok(KuvoE2E::wait_iterations($ctx, 2), 'the server ran two iterations');
check_waiting('after submission');

$pid = KuvoE2E::kill_restart($server, $s->{home}, $ctx, $pid, 'the restarted server');
ok(KuvoE2E::wait_iterations($ctx, 2), 'the restarted server ran two iterations');
check_waiting('after a kill');

KuvoE2E::stop_server($pid);
done_testing();
