#!/usr/bin/perl
# A job submitted with several dependencies (-W depend=afterok:a,afterok:b and the list form
# afterok:a:b) waits for every one: its check shows each of them, it stays queued while any
# parent has not ended well, also across a clean stop and a kill of the server, and it runs
# once all have. Only the last dependency of a list was once kept. As an ordinary user.
# Needs root (users are switched).
# Usage: depend-list-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: depend-list-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2edeplist',
                              nodes => 1, procs => 8, rmflags => 'asyncstart,asyncsubmit',
                              extra => "SCHEDCFG[kuvo] FLAGS=cancelfaileddependencyjobs\n");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

sub uclient { KuvoE2E::client($ctx, $user, @_) }
sub state_of { KuvoE2E::job_state($ctx, $_[0]) }
sub ended { KuvoE2E::wait_state($ctx, $_[0], 'Completed', 'Removed', 'Vacated') }
sub checkjob { (uclient('kcheckjob', '-v', $_[0]))[1] }
# The job ids the check's dependency lines name.
sub depends_on {
  my ($id) = @_;
  my %on;
  for my $line (grep { /Depend/i } split /\n/, checkjob($id)) {
    $on{$1} = 1 while $line =~ /([A-Za-z][\w-]*\.\d+)/g;
  }
  return join(' ', sort keys %on);
}

# A parent runs until its go file is there, then ends with the code the file holds.
sub parent {
  my ($tag) = @_;
  my ($rc, $id, $o) = KuvoE2E::submit($ctx, $user, "p$tag",
    "while [ ! -e $udir/go.$tag ]; do sleep 0.1; done\nexit \$(cat $udir/go.$tag)\n");
  ok($rc == 0 && $id ne '', "parent $tag is submitted") or BAIL_OUT($o);
  return $id;
}
sub finish { my ($tag, $code) = @_; KuvoE2E::put("$udir/go.$tag", "$code\n", 0644); }

my @cases = (
  # name, how the list is written from the parents' ids
  ['comma', sub { join(',', map { "afterok:$_" } @_) }],
  ['colon', sub { 'afterok:' . join(':', @_) }],
);
my %child;
my %parents;
for my $c (@cases) {
  my ($name, $spec) = @$c;
  my @p = map { parent("$name$_") } 1 .. 2;
  $parents{$name} = \@p;
  my ($rc, $cid, $o) = KuvoE2E::submit($ctx, $user, "c$name", "touch $udir/ran.$name\n",
                                       '-W', 'depend=' . $spec->(@p));
  is($rc, 0, "$name: the child with two dependencies is submitted") or diag($o);
  $child{$name} = $cid;
  is(depends_on($cid), join(' ', sort @p), "$name: its check shows both parents") or diag(checkjob($cid));
}
# The first parent of each ends well: the child still waits for the second.
for my $c (@cases) {
  my $name = $c->[0];
  is(KuvoE2E::wait_state($ctx, $parents{$name}[$_], 'Running'), 'Running', "$name: parent " . ($_ + 1) . " runs")
    for 0, 1;
}
# Each child waits whichever parent ends first: the second of comma, the first of colon.
my %first = (comma => 1, colon => 0);
for my $c (@cases) {
  my $name = $c->[0];
  my $i = $first{$name};
  finish("$name" . ($i + 1), 0);
  is(ended($parents{$name}[$i]), 'Completed', "$name: one parent ends well");
}
KuvoE2E::wait_iterations($ctx, 3);
for my $c (@cases) {
  my $name = $c->[0];
  like(state_of($child{$name}), qr/Idle|Hold|Blocked|Deferred/, "$name: the child still waits")
    or diag(checkjob($child{$name}));
  ok(!-e "$udir/ran.$name", "$name: and has not run");
}

# The dependencies are all there after a stop and after a kill.
for my $how ('stop', 'kill') {
  if ($how eq 'stop') {
    ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
    $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
    KuvoE2E::wait_up($ctx, 'the server comes back after the stop');
  } else {
    $pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server comes back after the kill');
  }
  for my $c (@cases) {
    my $name = $c->[0];
    my $want = join(' ', sort @{ $parents{$name} });
    ok(KuvoE2E::wait_for(sub { depends_on($child{$name}) eq $want }),
       "$name: after the $how the check shows both parents") or diag(checkjob($child{$name}));
  }
  KuvoE2E::wait_iterations($ctx, 2);
  for my $c (@cases) {
    my $name = $c->[0];
    ok(!-e "$udir/ran.$name", "$name: after the $how the child has not run") or diag(checkjob($child{$name}));
  }
}

# The other parent of comma ends well: its child runs. That of colon fails: its child is
# ended and never runs.
my %last = (comma => [0, 0, 'Completed'], colon => [1, 3, 'Removed']);
for my $c (@cases) {
  my $name = $c->[0];
  my ($i, $code, $want) = @{ $last{$name} };
  finish("$name" . ($i + 1), $code);
  is(ended($parents{$name}[$i]), 'Completed', "$name: the other parent ends");
  is(ended($child{$name}), $want, "$name: the child " . ($want eq 'Completed' ? 'runs' : 'is ended'))
    or diag(checkjob($child{$name}));
}
ok(-e "$udir/ran.comma", 'comma: the child ran once both parents ended well');
ok(!-e "$udir/ran.colon", 'colon: the child of a failed parent never ran');

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($pid);
done_testing();
