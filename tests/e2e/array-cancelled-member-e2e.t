#!/usr/bin/perl
# A job array one of whose members was cancelled did not succeed, however well the others
# ended: the array's completion code is not 0, a job that waits for the array to end well
# (afterok) is ended as a dependant of a failed job and never runs, while those that wait for
# it to fail (afternotok) or to end at all (afterany) run. The array once ended Completed with
# code 0 and released its afterok dependant. Cancelled while running and while waiting; as the
# array's ordinary user; a waiting member is also cancelled as the others end.
# Needs root (users are switched).
# Usage: array-cancelled-member-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: array-cancelled-member-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2earcan',
                              nodes => 1, procs => 8, rmflags => 'asyncstart,asyncsubmit',
                              extra => "SCHEDCFG[kuvo] FLAGS=cancelfaileddependencyjobs\n");
my ($ctx, $user, $udir) = @$s{qw(ctx user udir)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

sub uclient { KuvoE2E::client($ctx, $user, @_) }
sub state_of { KuvoE2E::job_state($ctx, $_[0]) }
sub ended { KuvoE2E::wait_state($ctx, $_[0], 'Completed', 'Removed', 'Vacated') }
sub code_of { (KuvoE2E::job_field($ctx, $_[0], 'Completion Code') =~ /^(-?\d+)/)[0] }
sub checkjob { (uclient('kcheckjob', '-v', $_[0]))[1] }
sub ran { my ($tag) = @_; return -e "$udir/ran.$tag"; }

# Members wait for a file of their own before they end with 0 (the one cancelled never sees
# it); each dependant leaves a file when it runs.
for my $case (['running', ''], ['waiting', 'h'], ['together', 'h']) {
  my ($how, $hold) = @$case;
  KuvoE2E::put("$udir/member.$how.sh", "#!/bin/sh\n#PBS -l walltime=300\n" .
               "while [ ! -e $udir/go.\$KUVO_JOBARRAYINDEX.$how ]; do sleep 0.1; done\nexit 0\n", 0755);
  my ($rc, $o) = uclient('ksub', '-t', '1-4', "$udir/member.$how.sh");
  my ($id) = $o =~ /^\s*(\S+)\s*$/s;
  ok($rc == 0 && defined $id, "$how: the array of four is submitted") or BAIL_OUT($o);
  my %dep;
  for my $kind (qw(afterok afternotok afterany)) {
    (my $rc2, my $did, my $o2) = KuvoE2E::submit($ctx, $user, "$kind$how", "touch $udir/ran.$kind.$how\n",
                                                 '-W', "depend=$kind:$id");
    is($rc2, 0, "$how: a job waiting $kind on the array is submitted") or diag($o2);
    $dep{$kind} = $did;
  }
  if ($hold) {
    # Member 2 is held (it waits) and cancelled so; the others run.
    ($rc, $o) = uclient('kjobctl', '-h', 'user', "${id}[2]");
    is($rc, 0, "$how: member 2 is held") or diag($o);
    is(KuvoE2E::wait_state($ctx, "${id}[1]", 'Running'), 'Running', "$how: member 1 runs");
    like(state_of("${id}[2]"), qr/Hold|Idle/, "$how: member 2 waits");
  } else {
    is(KuvoE2E::wait_state($ctx, "${id}[$_]", 'Running'), 'Running', "$how: member $_ runs") for 1 .. 4;
  }
  # Together: the others end as member 2 is cancelled, so that the server learns of their
  # ends and of the cancel in the same pass.
  KuvoE2E::put("$udir/go.$_.$how", '', 0644) for $how eq 'together' ? (1, 3, 4) : ();
  ($rc, $o) = uclient('kjobctl', '-c', "${id}[2]");
  is($rc, 0, "$how: the user cancels member 2") or diag($o);
  like(ended("${id}[2]"), qr/^(Removed|Vacated)$/, "$how: member 2 is ended");
  KuvoE2E::put("$udir/go.$_.$how", '', 0644) for 1, 3, 4;
  for my $i (1, 3, 4) {
    is(ended("${id}[$i]"), 'Completed', "$how: member $i completes");
    is(code_of("${id}[$i]"), 0, "$how: member $i ends with code 0");
  }
  my $end = ended($id);
  like($end, qr/^(Completed|Removed)$/, "$how: the array ends") or diag(checkjob($id));
  my $code = code_of($id);
  ok(defined $code && $code != 0, "$how: the array with a cancelled member is no success")
    or diag(checkjob($id));
  is(ended($dep{afterok}), 'Removed', "$how: the afterok dependant is ended") or diag(checkjob($dep{afterok}));
  like(checkjob($dep{afterok}), qr/dependency will never be satisfied/, "$how: with the reason on the job");
  ok(!ran("afterok.$how"), "$how: and it never ran");
  for my $kind (qw(afternotok afterany)) {
    is(ended($dep{$kind}), 'Completed', "$how: the $kind dependant runs") or diag(checkjob($dep{$kind}));
    ok(ran("$kind.$how"), "$how: and left its file");
  }
}

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($s->{pid});
done_testing();
