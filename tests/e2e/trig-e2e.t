#!/usr/bin/perl
# Job triggers end to end: the real server on a temporary home with the native programs runs a
# test user's job that carries an exec trigger on its end; the trigger's program runs once the
# job has ended, as the job's user. Needs root (users are switched).
# Usage: trig-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: trig-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
# Jobs of the test user get a QoS that allows triggers.
my $home = KuvoE2E::new_home(native => $native,
                             extra => "QOSCFG[trig] QFLAGS=TRIGGER\nUSERCFG[$u->{name}] QDEF=trig QLIST=trig\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }),
   'this machine is a node');

# The trigger's program records who ran it.
my $prog = "$udir/trig.sh";
my $out = "$udir/trig.out";
KuvoE2E::put($prog, "#!/bin/sh\nid -un > $out\n", 0755);
chown $u->{uid}, $u->{gid}, $prog;

my ($rc, $id, $text) = KuvoE2E::submit($ctx, $user, 'trigjob', "echo done\n",
                                       '-l', "trig=atype=exec&etype=end&action=$prog");
is($rc, 0, 'ksub with a job trigger') or diag($text);
ok($id ne '', "job id '$id'");
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'the job completes');
ok(KuvoE2E::wait_for(sub { -s $out }), 'the end trigger ran')
  or diag(KuvoE2E::slurp("$home/server.out"));
is(KuvoE2E::slurp($out), "$u->{name}\n", "it ran as the job's user");
is((stat($out))[4], $u->{uid}, 'its output belongs to the user');

done_testing();
