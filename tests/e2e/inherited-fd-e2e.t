#!/usr/bin/perl
# Descriptors the server inherits from whatever started it (a test harness's log and pipes, a
# launcher's files) stay out of the programs it runs: the real server, started holding the
# write end of a pipe as descriptor 9, runs a test user's job with an exec trigger on its end;
# neither the job nor the trigger's program may hold that pipe. Needs root (users are
# switched).
# Usage: inherited-fd-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: inherited-fd-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The handed descriptor: the write end of a pipe whose read end only this test holds. Jobs
# of the test user get a QoS that allows triggers.
pipe(my $r, my $w) or die "pipe: $!";
my $pipe = 'pipe:[' . (stat($w))[1] . ']';
my $name = 'kuvoe2e';
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => $name, hand => $w,
                              extra => "QOSCFG[trig] QFLAGS=TRIGGER\nUSERCFG[$name] QDEF=trig QLIST=trig\n");
close $w;
my ($home, $ctx, $user, $udir) = @$s{qw(home ctx user udir)};
my $u = $user->{user};

KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# What a process holds open, one "descriptor target" line each, written by the process itself.
my $list = 'for f in /proc/$$/fd/*; do echo "${f##*/} $(readlink "$f")"; done';
my $prog = "$udir/trig.sh";
my $tout = "$udir/trig.out";
KuvoE2E::put($prog, "#!/bin/sh\n($list) > $tout.tmp\nmv $tout.tmp $tout\n", 0755);
chown $u->{uid}, $u->{gid}, $prog;
my $jout = "$udir/job.out";

my ($rc, $id, $text) = KuvoE2E::submit($ctx, $user, 'fdjob', "($list) > $jout.tmp\nmv $jout.tmp $jout\n",
                                       '-l', "trig=atype=exec&etype=end&action=$prog");
is($rc, 0, 'ksub with a job trigger') or diag($text);
ok($id ne '', "job id '$id'");
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'the job completes');
ok(KuvoE2E::wait_for(sub { -s $tout }), 'the end trigger ran')
  or diag(KuvoE2E::slurp("$home/server.out"));

for my $c (['the job', $jout], ['the trigger', $tout]) {
  my ($who, $file) = @$c;
  my $held = KuvoE2E::slurp($file);
  like($held, qr/^1 /m, "$who: its listing shows its own output");
  unlike($held, qr/\Q$pipe\E/, "$who: it does not hold the server's inherited pipe") or diag($held);
  unlike($held, qr/^9 /m, "$who: it has no descriptor 9") or diag($held);
}

done_testing();
