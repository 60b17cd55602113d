#!/usr/bin/perl
# What an ordinary user sees of her submissions: ksub prints the job's id in one form, the
# internal queue's own ("kuvo.<n>"), whether it waits for the server to make the job or not,
# and the queue lists the job under that id. A command she has no right to is refused with
# one message, the same whether she signs with a key or with MUNGE, and another user acting on
# her job is refused in one line. A job submitted without waiting is found by every command at
# once. Needs root (users are switched).
# Usage: user-forms-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: user-forms-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eufx', nodes => 2, procs => 2);
my ($ctx, $ann) = @{$s}{qw(ctx user)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');
# The client threads serve submissions that do not wait once the first scheduling pass is over.
ok(KuvoE2E::wait_iterations($ctx, 2), 'scheduling has begun');

# The first word of each job line of the queue display, as often as it is listed.
sub queue_words {
  my (undef, $o) = client(undef, 'kshowq');
  my %n;
  $n{$1}++ while $o =~ /^\s*(\S+)\s+\S+\s+(?:Running|Idle|Hold|BatchHold|SystemHold|UserHold|Starting|Deferred)\b/mg;
  return \%n;
}

# (1) One form of id, whichever way the job is submitted.
my @forms = (
  ['waiting', []],
  ['without waiting', ['--noblock']],
  ['held, waiting', ['-h']],
  ['held, without waiting', ['--noblock', '-h']],
);
my @ids;
for my $i (0 .. $#forms) {
  my ($what, $opts) = @{ $forms[$i] };
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $ann, "form$i", "sleep 600\n", @$opts);
  is($rc, 0, "$what: ksub succeeds") or diag($out);
  like($out, qr/\A\s*kuvo\.\d+\s*\z/, "$what: ksub prints the job's id in the queue's form, alone");
  my ($n) = $id =~ /(\d+)$/;
  my $words = {};
  ok(KuvoE2E::wait_for(sub { $words = queue_words(); ($words->{$id} // 0) == 1 }, 600),
     "$what: the queue lists the job once under that id") or diag((client(undef, 'kshowq'))[1]);
  ok(!defined $n || !exists $words->{$n}, "$what: and no job under its bare number");
  my ($crc, $cout) = client($ann, 'kcheckjob', $id);
  is($crc, 0, "$what: the user checks her job by that id") or diag($cout);
  push @ids, $id;
}
my %seen = map { $_ => 1 } @ids;
is(scalar(keys %seen), scalar(@forms), 'every submission got an id of its own');
my ($rc, $out) = client($ann, 'kjobctl', '-c', 'ALL');
is($rc, 0, 'the user cancels her jobs') or diag($out);

# (2) Refusals for lack of rights: one line, the server's own, and status 1, whichever way
# the user signs (a server checking MUNGE credentials when munged is there).
my @signed = (['a key', $ctx, $ann]);
if (my $sock = KuvoE2E::start_munged()) {
  my $mhome = KuvoE2E::new_home(native => $native, nodes => 1, procs => 1,
                                extra => "SERVERCSALGO MUNGE\nCLIENTCFG[DEFAULT] AUTHCMD=/usr/bin/munge AUTHCMDOPTIONS=--socket=$sock\n");
  my $mctx = { home => $mhome, bin => $bin, port => KuvoE2E::free_port() };
  my $mpid = KuvoE2E::start_server($server, $mhome, $mctx->{port});
  KuvoE2E::user_key($mhome, $ann->{user}); # her work directory; she signs with MUNGE
  KuvoE2E::wait_up($mctx, 'the server checking MUNGE credentials is up');
  push @signed, ['MUNGE', $mctx, { user => $ann->{user} }, $mpid];
} else {
  diag('no munged: refusals checked with a key only');
}
my @refused = (
  ['kschedctl', '-s'],
  ['kschedctl', '-l'],
  ['knodectl', '-m', 'state=drained', 'ALL'],
  ['knodectl', '-q', 'state', 'ALL'],
);
for my $sg (@signed) {
  my ($how, $c, $who) = @$sg;
  for my $cmd (@refused) {
    my ($rc, $out) = KuvoE2E::client($c, $who, @$cmd);
    my $what = "signed with $how: @$cmd";
    is($rc, 1, "$what: refused with status 1");
    is($out, "ERROR:    user '$ann->{user}{name}' is not authorized to run command '$cmd->[0]'\n",
       "$what: one message, the server's");
  }
}
KuvoE2E::stop_server($_->[3]) for grep { $_->[3] } @signed;

# (3) Another user acting on her job: one line naming the job and why, status 1.
{
  my $bu = KuvoE2E::test_user('kuvoe2eufxb');
  my $bob = { user => $bu, keyfile => KuvoE2E::user_key($ctx->{home}, $bu) };
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $ann, 'hers', "sleep 600\n", '-h');
  is($rc, 0, 'her held job is in') or diag($out);
  for my $act (['-c'], ['-h'], ['-m', 'walltime=100']) {
    my ($brc, $bout) = client($bob, 'kjobctl', @$act, $id);
    my $what = "another user's kjobctl @$act of her job";
    is($brc, 1, "$what: refused with status 1");
    like($bout, qr/\AERROR:  user '\Q$bu->{name}\E' cannot access job '\Q$id\E' - [^\n]+\n\z/,
         "$what: one line, naming the job and why") or diag($bout);
  }
  is(KuvoE2E::job_state($ctx, $id), 'UserHold', 'her job is as it was');
  client($ann, 'kjobctl', '-c', $id);
}

# (4) A job submitted without waiting is hers as soon as ksub prints its id: every command
# that names it finds it, also before the scheduling pass that would have made it (scheduling
# stopped here, so none comes).
{
  my ($src, $sout) = client(undef, 'kschedctl', '-s');
  is($src, 0, 'the administrator stops scheduling') or diag($sout);
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $ann, 'queued', "sleep 600\n", '--noblock');
  is($rc, 0, 'stopped: ksub without waiting succeeds') or diag($out);
  ok(KuvoE2E::wait_for(sub { (queue_words()->{$id} // 0) == 1 }, 600),
     'stopped: the queue lists the job');
  my ($crc, $cout) = client($ann, 'kcheckjob', $id);
  is($crc, 0, 'stopped: the user checks her job by its id') or diag($cout);
  like($cout, qr/\bState: Idle\b/, 'stopped: kcheckjob shows it queued') or diag($cout);
  my ($hrc, $hout) = client($ann, 'kjobctl', '-h', $id);
  is($hrc, 0, 'stopped: she holds it') or diag($hout);
  is(KuvoE2E::job_state($ctx, $id), 'UserHold', 'stopped: and it is held');
  client(undef, 'kschedctl', '-r');
  client($ann, 'kjobctl', '-c', $id);
}

KuvoE2E::stop_server($s->{pid});
done_testing();
