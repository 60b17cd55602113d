#!/usr/bin/perl
# A job suspended on request stays suspended until a resume request: its owner's suspend and an
# administrator's, on the native manager, each past the minimum suspension (MINADMINSTIME) and
# several scheduling iterations with its node free, in rounds; then kjobctl -r resumes it and
# it runs to its end. The same holds across a restart of the server, and across a server killed
# outright just after the suspend: the job comes back suspended and stays so until a resume
# request (one killed just after a resume comes back running). The queue display, cached and
# live, counts the node of a suspended job (its only one) as not active, as it counts the job's
# processors as not in use; the running job's node is active in both. Needs root (users are
# switched).
# Usage: suspend-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: suspend-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $minsuspend = 2;
# Processors for the jobs of a round, which run side by side.
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2esusp', procs => 4,
                              extra => "MINADMINSTIME $minsuspend\n");
my ($ctx, $user, $udir) = @{$s}{qw(ctx user udir)};
sub client { KuvoE2E::client($ctx, @_) }
my @who = (['its owner', $user], ['an administrator', undef]);
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# The node counts of kshowq's summary line, cached and live (--blocking), as the job's owner
# sees them: waits until both read Active nodes active (and the same number up); TRUE then.
sub nodes_active {
  my ($active) = @_;
  my %seen;
  my $ok = KuvoE2E::wait_for(sub {
    for my $form (['cached', []], ['live', ['--blocking']]) {
      my ($name, $opts) = @$form;
      my (undef, $o) = client($user, 'kshowq', @$opts);
      $seen{$name} = ($o =~ /^(total:.*)$/m)[0] // $o;
    }
    my ($ca, $cu) = $seen{cached} =~ /nodes active: (\d+) of (\d+)/;
    my ($la, $lu) = $seen{live} =~ /nodes active: (\d+) of (\d+)/;
    return defined $ca && defined $la && $ca == $active && $la == $active && $cu == $lu;
  });
  diag("cached: $seen{cached}\nlive: $seen{live}") unless $ok;
  return $ok;
}

# Past the minimum suspension, then scheduling iterations with the jobs' node free (the
# scheduler's own pass would resume them there): each suspended job stays so; a resume request
# by its By runs it again, and once its Go exists it ends, its output in <Out>.o<id>. The jobs
# of a round are suspended side by side ([id, name, by, go, out] each), so that they wait out
# the minimum suspension and the iterations once.
sub stay_until_resumed {
  my (@jobs) = @_;
  my $from = time();
  ok(KuvoE2E::wait_for(sub { time() > $from + $minsuspend + 1 }), 'the minimum suspension has passed');
  ok(KuvoE2E::wait_iterations($ctx, 4), 'four iterations ran since');
  for my $j (@jobs) {
    my ($id, $name) = @$j;
    is(KuvoE2E::job_state($ctx, $id), 'Suspended', "the job $name suspended is still suspended");
  }
  for my $j (@jobs) {
    my ($id, $name, $by, $go, $outname) = @$j;
    my ($rc, $out) = client($by, 'kjobctl', '-r', $id);
    is($rc, 0, "$name resumes it") or diag($out);
    is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'it runs again');
    KuvoE2E::put($go, '', 0644);
    is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'and completes');
    is(KuvoE2E::slurp("$udir/$outname.o" . KuvoE2E::id_number($id)), "ended\n", 'having run to its end');
  }
}

# A job for each of @who, running and then suspended by it: [id, name, by, go, out] each.
sub suspend_each {
  my ($tag, $out) = @_;
  my @jobs;
  for my $w (@who) {
    my ($name, $by) = @$w;
    my $go = "$udir/go-$out" . ($by ? "u" : "a");
    my ($rc, $id, $sout) = KuvoE2E::submit($ctx, $user, $out, "while [ ! -e $go ]; do sleep 0.1; done\necho ended\n");
    is($rc, 0, "$tag: a job for $name to suspend") or diag($sout);
    push @jobs, [$id, $name, $by, $go, $out];
  }
  for my $j (@jobs) {
    my ($id, $name) = @$j;
    is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', "$tag: the job for $name runs");
  }
  ok(nodes_active(1), "$tag: both queue displays count the jobs' node as active");
  for my $j (@jobs) {
    my ($id, $name, $by) = @$j;
    my ($rc, $sout) = client($by, 'kjobctl', '-s', $id);
    is($rc, 0, "$name suspends it") or diag($sout);
    is(KuvoE2E::wait_state($ctx, $id, 'Suspended'), 'Suspended', 'it shows suspended');
  }
  ok(nodes_active(0), "$tag: both queue displays count the node as not active");
  return @jobs;
}

for my $round (1 .. 2) {
  stay_until_resumed(suspend_each("round $round", "susp$round"));
}

# Across a restart: a job suspended on request (by its owner, by an administrator) is still
# suspended after the server is stopped and started again, past the minimum suspension and
# several iterations with its node free, until a resume request; a job the restarted server
# loads with its mark resumes and ends as before.
my $pid = $s->{pid};
my @jobs = suspend_each('restart', 'susprestart');
ok(KuvoE2E::stop_server($pid), 'the server stops');
$pid = KuvoE2E::start_server($server, $s->{home}, $ctx->{port});
KuvoE2E::wait_up($ctx, 'and starts again');
is(KuvoE2E::job_state($ctx, $_->[0]), 'Suspended', "the job $_->[1] suspended is back suspended") for @jobs;
stay_until_resumed(@jobs);

# Across a server killed outright at once after the suspend: the suspension is saved before
# its reply goes, so the jobs come back suspended on request (not running, then resumed by the
# scheduler as jobs it had suspended itself), their processes still stopped.
@jobs = suspend_each('kill', 'suspkill');
$pid = KuvoE2E::kill_restart($server, $s->{home}, $ctx, $pid, 'the killed server starts again');
for my $j (@jobs) {
  is(KuvoE2E::job_state($ctx, $j->[0]), 'Suspended',
     "the job $j->[1] suspended is back suspended after a kill");
  my ($stopped, $procs) = KuvoE2E::group_stopped(KuvoE2E::run_field($ctx, $j->[0], 'PGID'));
  ok($stopped, "its processes are still stopped") or diag($procs);
}
stay_until_resumed(@jobs);

# A resume is saved as well: the server killed at once after it brings the job back running,
# and it runs to its end.
my ($jrc, $jid, $jout) = KuvoE2E::submit($ctx, $user, 'resumekill',
                                          "while [ ! -e $udir/go-resumekill ]; do sleep 0.1; done\necho ended\n");
is($jrc, 0, 'a job to suspend and resume') or diag($jout);
is(KuvoE2E::wait_state($ctx, $jid, 'Running'), 'Running', 'it runs');
my ($src, $sout) = client(undef, 'kjobctl', '-s', $jid);
is($src, 0, 'an administrator suspends it') or diag($sout);
is(KuvoE2E::wait_state($ctx, $jid, 'Suspended'), 'Suspended', 'it shows suspended');
ok(KuvoE2E::wait_for(sub {
     my ($rc, $o) = client(undef, 'kjobctl', '-r', $jid);
     return $rc == 0 && $o =~ /successfully resumed/;
   }), 'and resumes it past the minimum suspension');
$pid = KuvoE2E::kill_restart($server, $s->{home}, $ctx, $pid,
                             'the server killed after the resume starts again');
is(KuvoE2E::job_state($ctx, $jid), 'Running', 'the resumed job is back running');
ok(!KuvoE2E::group_stopped(KuvoE2E::run_field($ctx, $jid, 'PGID')), 'its processes run');
KuvoE2E::put("$udir/go-resumekill", '', 0644);
is(KuvoE2E::wait_state($ctx, $jid, 'Completed'), 'Completed', 'and it completes');
is(KuvoE2E::slurp("$udir/resumekill.o" . KuvoE2E::id_number($jid)), "ended\n", 'having run to its end');

KuvoE2E::stop_server($pid);
done_testing();
