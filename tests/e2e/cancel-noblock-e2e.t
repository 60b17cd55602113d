#!/usr/bin/perl
# A cancel sent without waiting (kjobctl --noblock, as programs built on the client library
# send it; an administrator's goes through the server's client threads) means what the
# waiting one means: an administrator's "ALL" cancels every job, a list every job it names;
# a user's "ALL" only her own jobs; and a job that is not there gets the same refusal, in the
# same words, either way. Needs root (users are switched).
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

KuvoE2E::stop_server($s->{pid});
done_testing();
