#!/usr/bin/perl
# The show, balance, resource-manager control and statistics programs against the real
# server: each answers --help, refuses misuse with status 1 and a message on standard error,
# and answers its requests; refusals of the server give status 1 with the server's words.
# Needs root (the server's home must be root's). Everything started is stopped at the end,
# whatever happens.
# Usage: show-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: show-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $home = KuvoE2E::new_home(native => $native, procs => 2);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub client { KuvoE2E::client($ctx, @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kschedctl', '--xml'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
my $node;
ok(KuvoE2E::wait_for(sub { ($node) = (client(undef, 'kshowstate'))[1] =~ /^node (\S+) /m; $node }),
   'the native node is reported')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
$node //= 'none';

# Every program: --help on standard output with status 0; an unknown option fails.
for my $prog (qw(kshow kbal krmctl kstat)) {
  my ($rc, $out) = client(undef, $prog, '--help');
  is($rc, 0, "$prog --help") or diag($out);
  like($out, qr/^usage: $prog /m, "$prog prints its usage") or diag($out);
  ($rc, $out) = client(undef, $prog, '-Z');
  is($rc, 1, "$prog refuses an unknown option") or diag($out);
  like($out, qr/^ERROR:  unknown option '-Z'/m, "$prog says which") or diag($out);
}

my ($rc, $out);
# Requests and their answers: (program and arguments, status, expected output).
for my $row (
  [['kshow', 'cp'], 0, qr/<Data[^>]*object="cp"/, 'kshow cp answers the value lists'],
  [['kshow', 'limits'], 0, qr/^$|<Data/, 'kshow limits answers an empty element'],
  [['kshow', 'bogus'], 1, qr/unknown object type 'bogus'/, 'kshow refuses an unknown object'],
  [['kbal', '-q'], 0, qr/^\Q$node\E$/m, 'kbal -q names the node'],
  [['kbal', '-q', '-w', "hostlist=$node"], 0, qr/^\Q$node\E$/m, 'kbal -q within a host list'],
  [['kbal', '-q', '-w', 'hostlist=no-such-host'], 1, qr/unknown host specified 'no-such-host'/,
   'kbal refuses a host that is no node'],
  [['krmctl'], 0, qr/^RM\[local\]  type: 'NATIVE'  state: '\w+'$/m, 'krmctl lists the manager'],
  [['krmctl', '-l', 'local'], 0, qr/^RM\[local\]/m, 'krmctl -l of one manager'],
  [['krmctl', '-l', 'nosuch'], 1, qr/ERROR:    cannot locate rm/, 'krmctl of an unknown manager'],
  [['krmctl', '-p', 'local'], 0, qr/(success - response received from|failure - cannot ping) RM 'local'/,
   'krmctl -p answers either way'],
  [['krmctl', '-f', 'stats', 'local'], 0, qr/statistics cleared for RM 'local'/, 'krmctl -f stats'],
  [['krmctl', '-f', 'bogus', 'local'], 1, qr/'bogus' is neither 'messages' or 'stats'/,
   'krmctl -f refuses another kind'],
  [['krmctl', '-d'], 1, qr/WARNING:  cannot destroy static RM/, 'krmctl -d is refused'],
  [['krmctl', '-r'], 0, qr/MAXCJPERUSER not configured, nothing done\./, 'krmctl -r without a maximum'],
  [['krmctl', '-q', 'AccountBalanceCache'], 0, qr/query not enabled/, 'krmctl -q of a manager'],
  [['kstat', '-u'], 0, qr/<Data/, 'kstat -u answers the user report'],
  [['kstat', '-x', 'AVGQTIME'], 0, qr/\S/, 'kstat -x AVGQTIME answers the matrix'],
  [['kstat', '-x', 'BOGUS'], 1, qr/invalid statistics type requested/, 'kstat refuses an unknown statistic'],
  [['kstat', '-u', 'no-such-user'], 1, qr/cannot locate user 'no-such-user' in Kuvo's historical data/,
   'kstat of a user without a record'],
  [['kstat', '-j', 'no-such-template'], 1, qr/cannot locate specified job template/,
   'kstat -j of an unknown template'],
) {
  my ($args, $want_rc, $want, $what) = @$row;
  ($rc, $out) = client(undef, @$args);
  is($rc, $want_rc, "$what: status") or diag($out);
  like($out, $want, $what) or diag($out);
}

# The statistics' duration is the time they cover (without profiling it once was the clock
# plus the profile interval, some 57 years).
($rc, $out) = client(undef, 'kstat', '-f');
my ($dur) = $out =~ /<stats [^>]*\bDuration="(\d+)"/;
ok(defined $dur && $dur < 86400, 'kstat -f gives a duration the server can have run') or diag($out);

# A time frame longer than a year is refused, whatever its credential type.
my $now = time();
my $range = ($now - 40000000) . ',' . ($now - 1000);
($rc, $out) = client(undef, 'kstat', '-g', '-t', $range);
is($rc, 1, 'kstat refuses a time frame over a year') or diag($out);
like($out, qr/timeframe '\Q$range\E' is too long/, 'and says why') or diag($out);

# Queue displays are answered by the client threads, not the scheduling (main) thread: with a
# queue of held jobs, the main thread's share of the server's run time over a series of kshowq
# runs (root's and an ordinary user's) stays below three quarters (it would be all of it; its
# own iterations meanwhile are the rest). Each display still lists the whole queue.
{
  my $u = KuvoE2E::test_user('kuvoe2eshowq');
  my $who = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
  my $jobs = 200;
  my @ids;
  for my $i (1 .. $jobs) {
    my ($src, $id) = KuvoE2E::submit($ctx, $who, "showq$i", "/bin/true\n", '-h');
    push @ids, $id if $src == 0 && $id ne '';
  }
  is(scalar @ids, $jobs, 'the held jobs are submitted');
  my $blocked = sub { (client(undef, 'kshowq', '-b'))[1] =~ /^blocked jobs:\s*(\d+)/m ? $1 : 0 };
  ok(KuvoE2E::wait_for(sub { $blocked->() >= $jobs }), 'kshowq lists them all as blocked');
  # Run time of the main thread and of all the server's threads (nanoseconds).
  my $runtime = sub {
    my ($main, $all) = (0, 0);
    for my $t (glob("/proc/$spid/task/*")) {
      my ($ns) = KuvoE2E::slurp("$t/schedstat") =~ /^(\d+)/;
      next unless defined $ns;
      $all += $ns;
      $main += $ns if $t =~ m{/$spid$};
    }
    return ($main, $all);
  };
  SKIP: {
    skip 'no per-thread run times here', 4 unless ($runtime->())[1] > 0;
    for my $as (['root', undef], ['an ordinary user', $who]) {
      my $complete = 0;
      my ($m0, $a0) = $runtime->();
      for (1 .. 20) {
        my ($src, $xml) = client($as->[1], 'kshowq', '--xml');
        my $n = grep { $xml =~ /JobID="\Q$_\E"/ } @ids;
        $complete++ if $src == 0 && $n == $jobs;
      }
      my ($m1, $a1) = $runtime->();
      is($complete, 20, "every display as $as->[0] lists the whole queue");
      cmp_ok($m1 - $m0, '<', 3 * ($a1 - $a0) / 4, "the main thread did not build the displays as $as->[0]")
        or diag(sprintf('main thread %.1f ms of %.1f ms', ($m1 - $m0) / 1e6, ($a1 - $a0) / 1e6));
    }
  }
  client(undef, 'kjobctl', '-c', @ids);
}

ok(KuvoE2E::stop_server($spid), 'the server ends on TERM');
done_testing();
