#!/usr/bin/perl
# What an ordinary user sees of a held job's template extensions: the default template gives
# every job empty ones, which the job query (kjobctl -q diag --xml) shows as one empty
# element; the job's XML (kcheckjob --xml, with -v too), the queue's XML (kshowq --xml) and
# the verbose report (kcheckjob -v) show the held job without them. Needs root (the server's home must be root's). Everything started is stopped at
# the end, whatever happens.
# Usage: job-extensions-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: job-extensions-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoetx');
my $home = KuvoE2E::new_home(native => $native, procs => 1);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };

sub client { KuvoE2E::client($ctx, @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'txheld', "/bin/true\n", '-h');
is($rc, 0, 'the user submits a held job') or diag($out);
ok(KuvoE2E::wait_for(sub { (client($user, 'kcheckjob', $id))[1] =~ /^State: UserHold/m }),
   'the job is held') or diag((client($user, 'kcheckjob', $id))[1]);

# (program and arguments, what the output holds, what it must not hold, what is checked)
for my $row (
  [['kjobctl', '-q', 'diag', $id, '--xml'],
   qr{<job [^>]*JobID="\Q$id\E"[^>]*>(?:(?!</job>).)*<tx(?:/>|></tx>)}s, qr{<tx [^>]*>},
   'the job query shows one empty extension element'],
  [['kcheckjob', '--xml', $id], qr{<job (?=[^>]*JobID="\Q$id\E")[^>]*Hold="User"}, qr{<tx\b},
   'kcheckjob --xml shows the held job without extensions'],
  [['kcheckjob', '--xml', '-v', $id], qr{<job (?=[^>]*JobID="\Q$id\E")[^>]*Hold="User"}, qr{<tx\b},
   'kcheckjob --xml -v shows the held job without extensions'],
  [['kcheckjob', '-v', $id], qr/^State: UserHold.*^Holds: +User/ms, qr/^Flags: .*\bTEMPLATE/m,
   'kcheckjob -v reports the held job'],
  [['kshowq', '--xml'], qr{<job [^>]*JobID="\Q$id\E"[^>]*State="UserHold"}, qr{<tx\b},
   'kshowq --xml lists the held job without extensions'],
) {
  my ($args, $want, $not, $what) = @$row;
  my ($c, $o) = client($user, @$args);
  is($c, 0, "$what: status") or diag($o);
  like($o, $want, $what) or diag($o);
  unlike($o, $not, "$what: nothing more") or diag($o);
  my $n = () = $o =~ /<tx\b/g;
  ok($n <= 1, "$what: at most one extension element") or diag($o);
}

KuvoE2E::stop_server($spid);
done_testing();
