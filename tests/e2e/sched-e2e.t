#!/usr/bin/perl
# The scheduler and node commands against the real server: each answers --help and refuses an
# unknown option; kschedctl stops, steps and resumes scheduling, answers the status element
# and the configuration list, and ends the server;
# kshowstate, kchecknode and knodectl show and change this machine's node. A plain user is
# refused. Needs root (the server's home must be root's). Everything started is stopped at
# the end, whatever happens.
# Usage: sched-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: sched-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u1 = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native, procs => 1);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user1 = { user => $u1, keyfile => KuvoE2E::user_key($home, $u1) };

sub client { KuvoE2E::client($ctx, @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kschedctl', '--xml'))[0] == 0 }), 'kschedctl status answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
# Each program: --help on standard output with status 0; an unknown option fails with a
# message.
for my $prog (qw(kschedctl knodectl kchecknode kshowstate)) {
  my ($rc, $out) = client(undef, $prog, '--help');
  is($rc, 0, "$prog --help") or diag($out);
  like($out, qr/^usage: $prog /m, "$prog prints its usage") or diag($out);
  ($rc, $out) = client(undef, $prog, '-Z');
  is($rc, 1, "$prog refuses an unknown option") or diag($out);
  like($out, qr/^ERROR:  unknown option '-Z'/m, "$prog says which")
    or diag($out);
}

my ($rc, $out) = client(undef, 'kschedctl', '--xml');
is($rc, 0, 'status element as XML');
like($out, qr/<sched [^>]*Status="active"/, 'the status element says active') or diag($out);
unlike($out, qr/stopped=/, 'a running scheduler has no stopped attribute');

# The node this machine is, as kshowstate places it.
my $node;
ok(KuvoE2E::wait_for(sub { ($node) = (client(undef, 'kshowstate'))[1] =~ /^node (\S+) /m; $node }),
   'kshowstate lists a node');
($rc, $out) = client(undef, 'kshowstate');
like($out, qr/^sys \d+ \d+$/m, 'kshowstate starts with the system line') or diag($out);

# Stop, status, step and resume, each with its reply.
($rc, $out) = client(undef, 'kschedctl', '-s');
is($rc, 0, 'kschedctl -s') or diag($out);
like($out, qr/^scheduling will stop immediately at iteration \d+$/m, 'stop answers') or diag($out);
($rc, $out) = client(undef, 'kschedctl', '--xml');
like($out, qr/stopped="true"/, 'the status element shows the stop') or diag($out);
($rc, $out) = client(undef, 'kschedctl', '-S', '2');
is($rc, 0, 'kschedctl -S 2') or diag($out);
like($out, qr/^scheduling will stop in \S+ at iteration \d+$/m, 'step answers') or diag($out);
($rc, $out) = client(undef, 'kschedctl', '-r');
is($rc, 0, 'kschedctl -r') or diag($out);
like($out, qr/^scheduling will resume immediately$/m, 'resume answers') or diag($out);
($rc, $out) = client(undef, 'kschedctl', '--xml');
unlike($out, qr/stopped=/, 'running again') or diag($out);

# The configuration list shows the running configuration.
($rc, $out) = client(undef, 'kschedctl', '-l');
is($rc, 0, 'kschedctl -l') or diag($out);
like($out, qr/^# Kuvo Workload Manager version /m, 'the configuration header');
like($out, qr/RMCFG\[local\]/, 'the resource manager line') or diag($out);
($rc, $out) = client(undef, 'kschedctl', '-l', 'config', 'CONFIGSERIALNUMBER');
like($out, qr/^CONFIGSERIALNUMBER \d+$/m, 'the serial number') or diag($out);

# Poll intervals the loop cannot keep are refused and the running value stays.
for my $bad ('-5', '-1,10', '60,10') {
  ($rc, $out) = client(undef, 'kschedctl', '-m', "RMPOLLINTERVAL $bad");
  unlike($out, qr/parameter modified/, "RMPOLLINTERVAL $bad is refused") or diag($out);
  like($out, qr/cannot process parameter line/, "RMPOLLINTERVAL $bad: and says so") or diag($out);
  ($rc, $out) = client(undef, 'kschedctl', '-l', 'config', 'RMPOLLINTERVAL');
  unlike($out, qr/^RMPOLLINTERVAL\s+-/m, "RMPOLLINTERVAL $bad: the interval is not negative") or diag($out);
}
($rc, $out) = client(undef, 'kschedctl', '-m', 'RMPOLLINTERVAL 2,20');
like($out, qr/parameter modified/, 'a minimum and a maximum are taken') or diag($out);

# A failure reply ends with status 1.
($rc, $out) = client(undef, 'kschedctl', '-f', 'bogus');
is($rc, 1, 'an unknown statistics type fails') or diag($out);
like($out, qr/unknown statistics type 'bogus'/, 'and says why');

# The node report and a state change.
($rc, $out) = client(undef, 'kchecknode', $node);
is($rc, 0, "kchecknode $node") or diag($out);
like($out, qr/\Q$node\E/, 'the report names the node');
($rc, $out) = client(undef, 'kchecknode', 'no-such-node');
is($rc, 1, 'kchecknode of an unknown node fails');
like($out, qr/cannot locate node 'no-such-node'/, 'and says so') or diag($out);
($rc, $out) = client(undef, 'knodectl', '-m', 'state=drained', $node);
like($out, qr/state on node '\Q$node\E' set to 'drained'|could not modify node state on RM/,
     'knodectl answers the state change') or diag($out);
($rc, $out) = client(undef, 'knodectl', '-m', 'state=busy', $node);
is($rc, 1, 'knodectl refuses a state it cannot set');
like($out, qr/unsupported state specified \(busy\)/, 'and says which') or diag($out);

# A plain user may not pause the scheduler.
($rc, $out) = client($user1, 'kschedctl', '-p');
is($rc, 1, 'a plain user cannot pause') or diag($out);
like($out, qr/not authorized/, 'and is told so') or diag($out);

# kill ends the server.
($rc, $out) = client(undef, 'kschedctl', '-k');
is($rc, 0, 'kschedctl -k') or diag($out);
like($out, qr/kuvo will be shutdown immediately/, 'kill answers') or diag($out);
ok(KuvoE2E::wait_for(sub { waitpid($spid, POSIX::WNOHANG()) == $spid }, 150), 'the server ends');

# A server whose configuration has a mistyped keyword and a value its parameter refuses, on the
# default log level: it starts, logs each refused line once, and the scheduler's diagnostics
# name both to the administrator; the lines around them apply.
{
  my $bhome = KuvoE2E::new_home(native => $native, procs => 1,
                                extra => "RMPOLLINTERVL 5\nBACKFILLDEPTH lots\nBACKFILLDEPTH 7\n");
  my $bctx = { home => $bhome, bin => $bin, port => KuvoE2E::free_port() };
  my $bpid = KuvoE2E::start_server($server, $bhome, $bctx->{port});
  ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($bctx, undef, 'kschedctl', '--xml'))[0] == 0 }),
     'a server with refused lines starts') or BAIL_OUT(KuvoE2E::slurp("$bhome/server.out"));
  my ($brc, $bout) = KuvoE2E::client($bctx, undef, 'kdiag', '-S');
  is($brc, 0, 'kdiag -S') or diag($bout);
  like($bout, qr/^\s*WARNING:\s+configuration line refused: RMPOLLINTERVL 5\s+\(unknown parameter\)$/m,
       'kdiag -S names the mistyped keyword') or diag($bout);
  like($bout, qr/^\s*WARNING:\s+configuration line refused: BACKFILLDEPTH lots\s+\(/m,
       'and the refused value') or diag($bout);
  ($brc, $bout) = KuvoE2E::client($bctx, undef, 'kschedctl', '-l', 'config', 'BACKFILLDEPTH');
  like($bout, qr/^BACKFILLDEPTH\s+7$/m, 'the good line after the refused one applies') or diag($bout);
  my $log = KuvoE2E::slurp("$bhome/log/kuvo.log");
  my @said = $log =~ /configuration line 'RMPOLLINTERVL 5' refused/g;
  is(scalar(@said), 1, 'the default log level logs the refused line once') or diag($log);
  KuvoE2E::stop_server($bpid);
}

done_testing();
