#!/usr/bin/perl
# The job diagnosis (kdiag -j) shows a user of the lowest administrator level (every user, on a
# server set up as the demo is) her own jobs only, in every form: another user's job, named or
# not, is not listed, and nothing of it (its environment's values, its directory) is shown. An
# administrator sees every job. Needs root (users are switched).
# Usage: diag-own-jobs-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: diag-own-jobs-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ediag');
my ($ctx, $owner) = ($s->{ctx}, $s->{user});
my $o = KuvoE2E::test_user('kuvoe2ediag2');
my $other = { user => $o, keyfile => KuvoE2E::user_key($s->{home}, $o) };
KuvoE2E::wait_up($ctx, 'the server');

# Held jobs of each user, so that they stay in the queue; the owner's carries a value in its
# environment that no one else may read.
my $secret = 'kuvoe2e-secret-' . int(rand(1e9));
my ($rc, $mine, $out) = KuvoE2E::submit($ctx, $owner, 'mine', "true\n", '-h', '-v', "TOKEN=$secret");
is($rc, 0, "the owner's held job") or diag($out);
($rc, my $theirs, $out) = KuvoE2E::submit($ctx, $other, 'theirs', "true\n", '-h');
is($rc, 0, "the other user's held job") or diag($out);

sub diag_jobs { my ($who, @args) = @_; return (KuvoE2E::client($ctx, $who, 'kdiag', '-j', @args))[1]; }
sub lists { my ($text, $id) = @_; return $text =~ /(?:^|[\s"])\Q$id\E(?:[\s"]|$)/m; }

# The administrator's diagnosis lists both (once the server's copy of the queue has them).
ok(KuvoE2E::wait_for(sub { my $t = diag_jobs(undef, '--xml'); lists($t, $mine) && lists($t, $theirs) }),
   'an administrator sees both jobs') or diag(diag_jobs(undef, '--xml'));
like(diag_jobs(undef, '-v', '--xml'), qr/\Q$secret\E/, "and the owner's job in full");

# Each form of the diagnosis, as the other user: her own job, never the owner's.
for my $form (['-v', '--xml'], ['--xml'], ['-v'], [], ['--xml', $mine], ['-v', '--xml', $mine], [$mine]) {
  my $t = diag_jobs($other, @$form);
  my $name = 'kdiag -j ' . join(' ', @$form);
  ok(!lists($t, $mine), "$name: the other user is not shown the owner's job") or diag($t);
  unlike($t, qr/\Q$secret\E|\Q$s->{udir}\E(?!\w)/, "$name: nor anything of it");
  ok(lists($t, $theirs), "$name: she is shown her own") or diag($t) if !grep { $_ eq $mine } @$form;
}

# The owner sees her own job in full, and not the other user's.
my $t = diag_jobs($owner, '-v', '--xml');
like($t, qr/\Q$secret\E/, 'the owner is shown her job in full');
ok(!lists($t, $theirs), "but not the other user's") or diag($t);

KuvoE2E::stop_server($s->{pid});
done_testing();
