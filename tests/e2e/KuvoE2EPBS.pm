# The PBS-family stand-in server for end-to-end tests: a state file of one server, its queue
# "batch" and the nodes asked for, the server started through the harness on a free loopback
# port (stopped at the end whatever happens), its control channel and log, and a submit
# command that reaches it, runnable by any user.
package KuvoE2EPBS;
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Socket::INET;
use Test::More ();
use KuvoE2E;

# start(standin => PROGRAM, qsub => PROGRAM, tag => NAME, nodes => [[NAME, PROCS], ...]): a
# record with the stand-in's directory (dir), port (undef when it did not come up) and submit
# command (qsub).
sub start {
  my (%a) = @_;
  my $dir = tempdir("kuvo-e2e-$a{tag}-XXXXXX", DIR => '/tmp', CLEANUP => 1);
  # The server's queue is the job's class on the manager's partition.
  KuvoE2E::put("$dir/state", join('', "server\tpbs1\n", "\tpbs_version\t-\t6.1.2\n",
    "queue\tbatch\n\tqueue_type\t-\tExecution\n\tenabled\t-\tTrue\n\tstarted\t-\tTrue\n",
    map { "node\t$_->[0]\n\tstate\t-\tfree\n\tnp\t-\t$_->[1]\n" } @{$a{nodes}}), 0644);
  my (undef, $ready) = KuvoE2E::start_helper($a{standin}, "$dir/state", "$dir/log");
  my ($port) = ($ready // '') =~ /^PORT (\d+)/;
  my $p = { dir => $dir, port => $port, qsub => "$dir/qsub" };
  return $p unless $port;
  # The manager runs the submit command as the job's user: the stand-in's, pointed at this
  # server.
  chmod 0755, $dir;
  my $userqsub = KuvoE2E::reachable($a{qsub});
  KuvoE2E::put("$dir/qsub", "#!/bin/sh\nexec $userqsub 127.0.0.1:$port\n", 0755);
  return $p;
}

# started(...): start(...) with the same arguments, and the test's check that the stand-in
# listens (the test stops when it does not); the caller's package gets control(WORDS),
# plog() and count(TEXT) on that stand-in.
sub started {
  my (%a) = @_;
  my $p = start(%a);
  Test::More::ok($p->{port}, 'the stand-in PBS server listens') or Test::More::BAIL_OUT('no stand-in server');
  my $pkg = caller;
  no strict 'refs';
  *{"${pkg}::control"} = sub { return control($p, @_); };
  *{"${pkg}::plog"} = sub { return log_text($p); };
  *{"${pkg}::count"} = sub { return count($p, @_); };
  return $p;
}

# Sends a control line (its words joined by tabs) to the stand-in: whether it said OK.
sub control {
  my ($p, @words) = @_;
  my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $p->{port}) or return 0;
  print $s join("\t", 'CTL', @words) . "\n";
  my $r = <$s> // '';
  close $s;
  return $r =~ /^OK/;
}

# The stand-in's log so far.
sub log_text { my ($p) = @_; return KuvoE2E::slurp("$p->{dir}/log"); }

# The number of lines of the stand-in's log that start with Text.
sub count {
  my ($p, $text) = @_;
  my $l = log_text($p);
  return scalar(() = $l =~ /^\Q$text\E/mg);
}

1;
