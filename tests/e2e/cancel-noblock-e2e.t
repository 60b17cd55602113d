#!/usr/bin/perl
# A cancel sent without waiting (kjobctl --noblock, as programs built on the client library
# send it; an administrator's goes through the server's client threads) means what the
# waiting one means: an administrator's "ALL" cancels every job, a list every job it names;
# a user's "ALL" only her own jobs; and a job that is not there gets the same refusal, in the
# same words, either way. "ALL" that selects no job (an empty queue, a user with no job of
# her own) is no error, for every sub-command: it says there is nothing to do. With scheduling
# stopped an administrator's cancel without waiting is carried out before its reply, as the
# waiting one is. Needs root (users are switched).
# Usage: cancel-noblock-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: cancel-noblock-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ecnb',
                              extra => "THREADPOOLSIZE 2\n");
my ($ctx, $ann) = @{$s}{qw(ctx user)};
my $bo = { user => KuvoE2E::test_user('kuvoe2ecnc') };
$bo->{keyfile} = KuvoE2E::user_key($s->{home}, $bo->{user});
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');
# The client threads serve requests once the first scheduling pass is over.
ok(KuvoE2E::wait_iterations($ctx, 2), 'scheduling has begun');

sub held {
  my ($who, $n) = @_;
  my @ids;
  for my $i (1 .. $n) {
    my ($rc, $id, $out) = KuvoE2E::submit($ctx, $who, "held$i", "echo never\n", '-h');
    diag($out) if $rc != 0;
    push @ids, $id if $rc == 0 && $id ne '';
  }
  return @ids;
}
sub queued { my %l = map { $_ => 1 } KuvoE2E::listed($ctx); return grep { $l{$_} } @_; }

# "ALL" that selects nothing: status 0 and a line that says so, naming the sub-command, with
# or without waiting; the jobs of others are left as they were. Rows: who (undef: an
# administrator), the arguments, what the line names.
sub nothing_rows {
  my ($what, @rows) = @_;
  for my $r (@rows) {
    my ($by, $args, $verb) = @$r;
    my ($rc, $out) = client($by, 'kjobctl', @$args, 'ALL');
    is($rc, 0, "$what: kjobctl @$args ALL") or diag($out);
    is($out, "no jobs selected: nothing to $verb\n", 'says there is nothing to do');
  }
}
my @nothing = ([['-c'], 'cancel'], [['--noblock', '-c'], 'cancel'], [['-h', 'user'], 'modify'],
               [['-u', 'user'], 'modify'], [['-s'], 'suspend'], [['-r'], 'resume']);
nothing_rows('an empty queue, an administrator', map { [undef, @$_] } @nothing);
nothing_rows('an empty queue, a user', map { [$ann, @$_] } @nothing);
{
  my @b = held($bo, 2);
  ok(KuvoE2E::wait_for(sub { queued(@b) == 2 }), 'another user\'s jobs are queued');
  nothing_rows('a user with no job of her own', map { [$ann, @$_] } @nothing);
  is(join(',', map { KuvoE2E::job_state($ctx, $_) } @b), 'UserHold,UserHold', 'the other jobs are untouched');
  client(undef, 'kjobctl', '-c', $_) for @b;
  ok(KuvoE2E::wait_for(sub { !queued(@b) }), 'the queue is emptied for the rows below');
}

# Rows: who cancels (undef: an administrator), the expression (from the jobs made), the jobs
# cancelled, the jobs left.
my @rows = (
  ['an administrator: ALL', undef, sub { 'ALL' }, sub { (@{ $_[0] }, @{ $_[1] }) }, sub { () }],
  ['an administrator: a list', undef, sub { join(',', $_[0][0], $_[1][1]) },
   sub { ($_[0][0], $_[1][1]) }, sub { ($_[0][1], $_[1][0]) }],
  ['a user: ALL is her own jobs', $ann, sub { 'ALL' }, sub { @{ $_[0] } }, sub { @{ $_[1] } }],
);
for my $r (@rows) {
  my ($name, $by, $exp, $gone, $kept) = @$r;
  my @a = held($ann, 2);
  my @b = held($bo, 2);
  is(scalar(@a) + scalar(@b), 4, "$name: held jobs submitted");
  ok(KuvoE2E::wait_for(sub { queued(@a, @b) == 4 }), 'they are queued');
  my $e = $exp->(\@a, \@b);
  my @g = $gone->(\@a, \@b);
  my @k = $kept->(\@a, \@b);
  my ($rc, $out) = client($by, 'kjobctl', '--noblock', '-c', $e);
  is($rc, 0, "kjobctl --noblock -c $e") or diag($out);
  my %said = map { $_ => 1 } $out =~ /^job '([^']*)' cancelled/mg;
  is(join(',', grep { !$said{$_} } @g), '', 'saying each job cancelled') or diag($out);
  is(join(',', grep { $said{$_} } @k), '', 'and no other');
  ok(KuvoE2E::wait_for(sub { !queued(@g) }), 'those jobs leave the queue');
  is(join(',', queued(@k)), join(',', @k), 'the others stay');
  client(undef, 'kjobctl', '-c', $_) for @k;
  ok(KuvoE2E::wait_for(sub { !queued(@k) }), 'the queue is emptied for the next row');
}

# A job that is not there: the same status and words whether the cancel waits or not.
my ($wrc, $wout) = client(undef, 'kjobctl', '-c', 'nosuchjob');
my ($nrc, $nout) = client(undef, 'kjobctl', '--noblock', '-c', 'nosuchjob');
isnt($wrc, 0, 'a waiting cancel of no job fails') or diag($wout);
like($wout, qr/invalid job specified \(nosuchjob\)/, 'naming the job');
is($nrc, $wrc, 'so does one that does not wait');
is($nout, $wout, 'in the same words');

# Scheduling stopped: no iteration comes, yet an administrator's cancel without waiting is
# done when it is answered, as the waiting one is (rows: the options).
my ($src, $sout) = client(undef, 'kschedctl', '-s');
is($src, 0, 'scheduling is stopped') or diag($sout);
for my $opts ([], ['--noblock']) {
  my $how = @$opts ? 'without waiting' : 'waiting';
  my ($id) = held($ann, 1);
  ok(KuvoE2E::wait_for(sub { queued($id) }), "stopped, $how: a held job is queued");
  my ($rc, $out) = client(undef, 'kjobctl', @$opts, '-c', $id);
  is($rc, 0, "stopped: an administrator's cancel $how") or diag($out);
  is($out, "job '$id' cancelled\n", 'saying the job is cancelled');
  is(join(',', queued($id)), '', 'the next display leaves it out');
  is(KuvoE2E::job_state($ctx, $id), 'Removed', 'and shows it removed');
}
client(undef, 'kschedctl', '-r');

KuvoE2E::stop_server($s->{pid});
done_testing();
