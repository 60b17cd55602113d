#!/usr/bin/perl
# What the queue display shows after the check that follows each scheduling iteration acted:
# held jobs older than JOBMAXHOLDTIME are cancelled by it, and the display (served from the
# cached copies the check walk sends) leaves them out and lists them completed, while a job
# held more recently stays listed as held. The server runs with KUVOTRANSCHECK, so a copy
# the walk took as unchanged that was not would stop it: it must stay up throughout.
# Usage: check-walk-view-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: check-walk-view-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

local $ENV{KUVOTRANSCHECK} = 1;
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ecwalk',
                              extra => "JOBMAXHOLDTIME 20\n");
my ($ctx, $user) = @{$s}{qw(ctx user)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# The kshowq state column of a job, '' when it is not listed.
sub shown { return KuvoE2E::shown_state($ctx, $user, $_[0]); }
sub held {
  my ($name) = @_;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, "/bin/true\n", '-h');
  is($rc, 0, "$name: a held job") or diag($out);
  return $id;
}

my @old = map { held("cwold$_") } 1 .. 3;
ok(KuvoE2E::wait_for(sub { !grep { shown($_) ne 'UserHold' } @old }), 'the three jobs show as held');
# Some iterations over the unchanged queue (the check walk finds the jobs unchanged).
ok(KuvoE2E::wait_iterations($ctx, 3), 'three iterations ran');
my $new = held('cwnew');
ok(KuvoE2E::wait_for(sub { shown($new) eq 'UserHold' }), 'the later job shows as held');

# The check cancels the three once their hold is 20 s old.
ok(KuvoE2E::wait_for(sub { !grep { shown($_) ne "" } @old }, 900),
   'the display leaves out the jobs held too long');
my (undef, $done) = client($user, 'kshowq', '-c');
is(join(',', grep { my $id = $_; $done !~ /^\s*\Q$id\E\s+\S+\s+Removed\b/m } @old), '',
   'and lists each of them completed, as removed') or diag($done);
my $kept = shown($new);
ok($kept eq 'UserHold' || $kept eq '', 'the later job is held or, once its own hold ran out, cancelled too')
  or diag($kept);
ok(KuvoE2E::wait_iterations($ctx, 2), 'two more iterations ran');
my ($arc) = client($user, 'kshowq');
is($arc, 0, 'the server checked every copy it took as unchanged and still answers');

KuvoE2E::stop_server($s->{pid});
done_testing();
