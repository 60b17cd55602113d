#!/usr/bin/perl
# Idle job limits of a user (USERCFG MAXIJOB, its own or the default user's): one job fills
# the only node and five more of an ordinary user wait; only as many as the limit allows wait
# as eligible jobs, the rest are listed blocked with the idle limit as the reason (kshowq's
# blocked section, kcheckjob), and when the node frees the eligible ones run first. Needs
# root (jobs run as the test user). Everything started is stopped at the end.
# Usage: idle-limit-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: idle-limit-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $name = 'kuvoe2eidlim';

# The summary's eligible and blocked counts, as "eligible blocked".
sub counts {
  my ($ctx) = @_;
  my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowq', '--summary');
  my ($e) = $o =~ /^eligible jobs:?\s*(\d+)/mi;
  my ($b) = $o =~ /^blocked jobs:?\s*(\d+)/mi;
  return ($e // '?') . ' ' . ($b // '?');
}

for my $case (["its own limit", "USERCFG[$name] MAXIJOB=2\n", 2],
              ["the default user's limit", "USERCFG[DEFAULT] MAXIJOB=3\n", 3]) {
  my ($what, $cfg, $limit) = @$case;
  my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 1, procs => 4,
                                user => $name, extra => $cfg);
  my ($ctx, $user, $udir) = @$s{qw(ctx user udir)};
  my $uclient = sub { KuvoE2E::client($ctx, $user, @_) };
  KuvoE2E::wait_up($ctx, 'the server answers with its node');

  my ($rc, $fill, $out) = KuvoE2E::submit($ctx, $user, 'fill', "sleep 600\n", '-l', 'procs=4');
  is($rc, 0, "$what: the filler is submitted") or diag($out);
  is(KuvoE2E::wait_state($ctx, $fill, 'Running'), 'Running', "$what: the filler runs");

  # Five one-processor jobs behind it, submitted one after another; each notes its name.
  my @id;
  for my $n (1 .. 5) {
    ($rc, $id[$n], $out) = KuvoE2E::submit($ctx, $user, "w$n", "echo w$n >> $udir/order\n", '-l', 'procs=1');
    is($rc, 0, "$what: w$n is submitted") or diag($out);
  }
  my $want = $limit . ' ' . (5 - $limit);
  ok(KuvoE2E::wait_for(sub { counts($ctx) eq $want }),
     "$what: $limit eligible, the other " . (5 - $limit) . ' blocked')
    or diag(counts($ctx) . "\n" . ($uclient->('kshowq'))[1]);
  ok(KuvoE2E::wait_iterations($ctx, 3), "$what: three more iterations");
  is(counts($ctx), $want, "$what: still so after them") or diag(($uclient->('kshowq'))[1]);

  # The user's own view: the first ones eligible, the later ones in the blocked section.
  ($rc, $out) = $uclient->('kshowq');
  is($rc, 0, "$what: the user lists the queue") or diag($out);
  my ($eligible, $blocked) = $out =~ /eligible jobs.*?\n(.*?)^blocked jobs.*?\n(.*)/msi;
  for my $n (1 .. 5) {
    my $in = $n <= $limit ? $eligible : $blocked;
    like($in // '', qr/^\s*\Q$id[$n]\E\s/m,
         "$what: w$n is listed " . ($n <= $limit ? 'eligible' : 'blocked')) or diag($out);
  }
  # The reason, in the job's own report.
  my $last = $id[5];
  ($rc, $out) = $uclient->('kcheckjob', $last);
  is($rc, 0, "$what: the user checks a blocked job") or diag($out);
  like($out, qr/^BLOCK MSG: job \Q$last\E violates idle HARD MAXIJOB limit of $limit for user \Q$name\E\b/m,
       "$what: kcheckjob gives the idle limit as the reason") or diag($out);

  # The node frees: the jobs run, the eligible ones first.
  ($rc, $out) = $uclient->('kjobctl', '-c', $fill);
  is($rc, 0, "$what: the filler is cancelled") or diag($out);
  ok(KuvoE2E::wait_for(sub { (() = KuvoE2E::slurp("$udir/order") =~ /^w\d$/mg) == 5 }, 600),
     "$what: all five ran") or diag(($uclient->('kshowq'))[1]);
  my @order = KuvoE2E::slurp("$udir/order") =~ /^(w\d)$/mg;
  is_deeply([sort @order[0 .. $limit - 1]], [map { "w$_" } 1 .. $limit],
            "$what: the eligible ones ran first") or diag("@order");
}

done_testing();
