#!/usr/bin/perl
# An administrator's first hour on a demo-like server (the demo's configuration, the native
# programs, one machine): draining and giving back a node, finding the server, kschedctl,
# the displays, and what the log says at the demo's level. One row per behaviour.
# Needs root (the server's home must be root's, jobs run as a test user).
# Usage: admin-e2e.t <server> <client program dir> <contrib/native dir> <demo.cfg>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use POSIX ();

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $democfg) = @ARGV;
die "usage: admin-e2e.t <server> <bin dir> <native dir> <demo.cfg>\n" unless defined $democfg;

# The demo's configuration, polled every second instead of every ten.
my $demo = join('', grep { !/^RMPOLLINTERVAL/ } split /^/, KuvoE2E::slurp($democfg));
my $port = KuvoE2E::free_port();
# The port as the demo writes it, for the client programs.
$demo .= "SERVERPORT $port\n";
my $home = KuvoE2E::new_home(native => $native, procs => 2, extra => $demo);
system("sqlite3 '$home/kuvo.db' <'$FindBin::RealBin/../../src/kuvo/db/schema/kuvo-sqlite3.sql'")
  if -x '/usr/bin/sqlite3';
my $ctx = { home => $home, bin => $bin, port => $port };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $u1 = KuvoE2E::test_user('kuvoe2eadm');
my $user1 = { user => $u1, keyfile => KuvoE2E::user_key($home, $u1) };

sub client { KuvoE2E::client($ctx, @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kschedctl', '-l', 'config', 'LOGLEVEL'))[0] == 0 }),
   'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
my $node;
ok(KuvoE2E::wait_for(sub { ($node) = (client(undef, 'kshowstate'))[1] =~ /^node (\S+) /m; $node }),
   'the native node is reported')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
$node //= 'none';
my ($rc, $out);

# Each row: (what, program and arguments, status, output wanted, output refused).
sub rows {
  for my $row (@_) {
    my ($what, $args, $want_rc, $want, $refuse) = @$row;
    ($rc, $out) = client(undef, @$args);
    is($rc, $want_rc, "$what: status") or diag($out);
    like($out, $want, $what) or diag($out) if defined $want;
    unlike($out, $refuse, "$what: not $refuse") or diag($out) if defined $refuse;
  }
}

sub node_state {
  my (undef, $o) = client(undef, 'kchecknode', $node);
  return ($o =~ /^State:\s+(\w+)/m)[0] // '';
}

# -- draining a node: the manager's node modify program keeps it drained, jobs wait; idle
# gives it back. A state the manager cannot take is an error with status 1.
subtest 'draining a node' => sub {
  rows(['drain the node', ['knodectl', '-m', 'state=drained', $node], 0,
        qr/state on node '\Q$node\E' set to 'drained'/]);
  # The manager's next reports must keep it drained.
  ok(KuvoE2E::wait_iterations($ctx, 3), 'three iterations pass');
  ok(KuvoE2E::wait_for(sub { node_state() eq 'Drained' }), 'the node stays drained')
    or diag(node_state());
  my ($src, $id) = KuvoE2E::submit($ctx, $user1, 'drainwait', "sleep 30\n");
  is($src, 0, 'a job is submitted');
  ok(KuvoE2E::wait_iterations($ctx, 3), 'the scheduler looked at the job');
  like(KuvoE2E::job_state($ctx, $id), qr/^(?:Idle|Deferred)$/, 'it does not start on the drained node');
  client(undef, 'kjobctl', '-c', $id);
  rows(['give the node back', ['knodectl', '-m', 'state=idle', $node], 0,
        qr/state on node '\Q$node\E' set to 'idle'/]);
  ($src, $id) = KuvoE2E::submit($ctx, $user1, 'idlerun', "sleep 30\n");
  is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'a job starts once it is idle');
  client(undef, 'kjobctl', '-c', $id);
  rows(['a state the server refuses', ['knodectl', '-m', 'state=down', $node], 1,
        qr/^ERROR: +unsupported state specified \(down\)/m, qr/ERROR: .*\n.*ERROR:/]);
};

# A client program run as root with exactly this environment and these arguments (no --port
# added): (status, output with standard error).
sub bare {
  my ($env, $prog, @args) = @_;
  my $kid = open(my $fh, '-|') // die "fork: $!";
  if ($kid == 0) {
    delete $ENV{$_} for qw(KUVOHOMEDIR KUVOSERVER SERVERHOST SERVERPORT CLIENTTIMEOUT);
    %ENV = (%ENV, %$env);
    chdir "$home/work";
    open(STDERR, '>&', \*STDOUT);
    exec('timeout', '-k', '5', '60', "$bin/$prog", @args) or POSIX::_exit(127);
  }
  my $o = do { local $/; <$fh> // '' };
  close $fh;
  return ($? >> 8, $o);
}

# -- finding the server: the port in kuvo.cfg (as the demo writes it), --host and --port or
# KUVOSERVER without a configuration file, and a server that is down named with its host.
subtest 'finding the server' => sub {
  my $port = $ctx->{port};
  my $key = "--keyfile=$home/.kuvo.key";
  my $down = KuvoE2E::free_port();
  for my $row (
    ['the home names the port', { KUVOHOMEDIR => $home }, ['kshowq'], 0, qr/^active jobs: /m],
    ['--host and --port without a file', {}, ['kshowq', '--host=127.0.0.1', "--port=$port", $key],
     0, qr/^active jobs: /m],
    ['KUVOSERVER without a file', { KUVOSERVER => "127.0.0.1:$port" }, ['kshowq', $key], 0,
     qr/^active jobs: /m],
    ['a server that is down', { KUVOHOMEDIR => $home }, ['kshowq', "--port=$down"], 1,
     qr/^ERROR: .*\(hostname:port=localhost:$down\)$/m, qr/ERROR:.*\n(?s:.*)ERROR:/],
    ['no file and no server named', {}, ['kshowq'], 1, qr/KUVOSERVER=host:port/],
  ) {
    my ($what, $env, $args, $want_rc, $want, $refuse) = @$row;
    my ($r, $o) = bare($env, @$args);
    is($r, $want_rc, "$what: status") or diag($o);
    like($o, $want, $what) or diag($o);
    unlike($o, $refuse, "$what: one error line") or diag($o) if defined $refuse;
  }
};

# -- kschedctl: an action is needed; one parameter is listed alone; a value or a parameter the
# server refuses is an error; the listing names the log and no parameter twice.
subtest 'kschedctl' => sub {
  rows(
    ['no action', ['kschedctl'], 1, qr/^ERROR: +no action specified\n^usage: kschedctl /m],
    ['one parameter', ['kschedctl', '-l', 'config', 'RMPOLLINTERVAL'], 0,
     qr/\A\s*RMPOLLINTERVAL\s+\S+\s*\z/],
    ['an unknown parameter listed', ['kschedctl', '-l', 'config', 'NOSUCHPARAM'], 1,
     qr/unknown parameter 'NOSUCHPARAM'/],
    ['a bad value', ['kschedctl', '-m', 'RMPOLLINTERVAL abc'], 1, qr/RMPOLLINTERVAL abc/,
     qr/parameter modified/],
    ['an unknown parameter set', ['kschedctl', '-m', 'NOSUCHPARAM 5'], 1,
     qr/invalid parameter specified/],
    ['a good value', ['kschedctl', '-m', 'RMPOLLINTERVAL 2'], 0, qr/parameter modified/],
  );
  ($rc, $out) = client(undef, 'kschedctl', '-l', 'config');
  is($rc, 0, 'the whole listing');
  my %seen;
  my @twice = grep { $seen{$_}++ == 1 } map { /^([A-Z][A-Z0-9]+)\s/ ? $1 : () } split /\n/, $out;
  is("@twice", '', 'no parameter is listed twice');
  like($out, qr{^LOGFILE\s+\S*log/kuvo\.log$}m, 'the log file in use is named');
  unlike($out, qr/NO LOGFILE SPECIFIED/, 'not as missing');
  unlike($out, qr/^SYSTEMMAXJOBWALLTIME\s+-/m, 'no negative wall-time limit');
};

# -- displays: reservations with dates, by node and verbose; lists without a name; node lists
# and diagnoses shown; credentials as text; the XML-only answers say so in --help.
subtest 'displays' => sub {
  my $date = qr/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/;
  my ($r1, $r2);
  ($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $node, '-d', '1:00:00');
  ($r1) = $out =~ /reservation (\S+) created/;
  ($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $node, '-s', '+2:00:00', '-d', '30:00');
  ($r2) = $out =~ /reservation (\S+) created/;
  ok(defined $r1 && defined $r2, 'two reservations are made') or diag($out);
  ($r1, $r2) = map { $_ // 'none' } ($r1, $r2);
  rows(
    ['kshowres', ['kshowres'], 0,
     qr/^\Q$r1\E\s+\w+\s+$date\s+$date\s+1:00:00\s+1\s+\d+$(?s:.*)^2 reservations located$/m,
     qr/^\S+\s+\w+\s+\d{9,}\s/m],
    ['kshowres -v', ['kshowres', '-v'], 0, qr/^\s+created: $date  access: /m],
    ['kshowres -n', ['kshowres', '-n'], 0,
     qr/^\Q$node\E\s+\w+\s+\Q$r2\E\s(?s:.*)^2 reservations located on nodes$/m],
    ['krsvctl -l without a name', ['krsvctl', '-l'], 0, qr/\Q$r1\E/],
    ['knodectl -l NODE', ['knodectl', '-l', $node], 0, qr/NODEID="\Q$node\E"/],
    ['knodectl -l ALL', ['knodectl', '-l', 'ALL'], 0, qr/NODEID="\Q$node\E"/],
    ['knodectl -q diag NODE', ['knodectl', '-q', 'diag', $node], 0, qr/NODESTATE="\w+"/],
    ['kstat -n without a node', ['kstat', '-n'], 0, qr/\S/, qr/ERROR/],
    ['kcredctl -l user as text', ['kcredctl', '-l', 'user'], 0, qr/^USER: root$/m, qr/<Data/],
    ['kstat --help says XML', ['kstat', '--help'], 0, qr/answers in XML/],
    ['knodectl --help says XML', ['knodectl', '--help'], 0, qr/answer in XML/],
  );
  client(undef, 'krsvctl', '-r', $_) for ($r1, $r2);
};

# -- smaller things: the client's version names the build's changeset; misuse gives one error
# line and the usage line, not the whole help.
subtest 'version and misuse' => sub {
  rows(
    ['--version', ['kshowq', '--version'], 0, qr/changeset [0-9a-f]{7,}\)/, qr/changeset none/],
    ['misuse', ['kschedctl', '-Z'], 1,
     qr/\AERROR:  unknown option '-Z'\nusage: kschedctl .*\n.*--help for all options\)\n\z/,
     qr/common options:/],
  );
};

ok(KuvoE2E::stop_server($spid), 'the server ends on TERM');

# -- the log at the demo's level, after the hour above (jobs, a drain, reservations, a stop):
# alerts only for what an operator must act on, no traces, and a last line that says the
# state was saved and the stop finished.
subtest 'the log at the demo level' => sub {
  my @lines = split /\n/, KuvoE2E::slurp("$home/log/kuvo.log");
  ok(@lines > 10, 'the server logged') or return;
  my @alerts = grep { /\tALERT\t/ } @lines;
  for my $row (
    ['the iteration line', qr/iteration \d+ - loglevel=/],
    ['a job without a task count', qr/no job task info located/],
    ['a negative load', qr/is negative \(underflow detected\)/],
    ['a message bus nobody configured', qr/bind|socket to address/i],
  ) {
    my ($what, $re) = @$row;
    my @hit = grep { $_ =~ $re } @alerts;
    is(scalar(@hit), 0, "no alert for $what") or diag(join("\n", @hit[0 .. ($#hit < 2 ? $#hit : 2)]));
  }
  ok((grep { /iteration \d+ - loglevel=1 / } @lines), 'one line per iteration is still there');
  my @traces = grep { /\tTRACE\d\t/ } @lines;
  is(scalar(@traces), 0, 'no trace lines at level 1') or diag($traces[0]);
  like($lines[-1], qr/shutdown complete \(checkpoint written to \S+\.kuvo\.ck, exit status 1\)$/,
       'the last line says the checkpoint was written and the stop finished') or diag($lines[-1]);
};

done_testing();
