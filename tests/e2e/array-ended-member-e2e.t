#!/usr/bin/perl
# A member cancelled out of an array is no longer one of its jobs: releasing the held array
# right after (before the scheduling iteration's end takes the cancelled member out of the job
# table) names the other members only, in index order, as the release does once that end has
# come; a hold of that member on its own leaves it ended. Whether the cancelled member is
# still in the table when the release comes depends on where the server's iteration is: each
# try submits a new array, and the replies are judged on a try that found the member there.
# As the array's ordinary user.
# Needs root (users are switched).
# Usage: array-ended-member-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: array-ended-member-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2earend');
my ($ctx, $user, $udir) = @$s{qw(ctx user udir)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');
KuvoE2E::put("$udir/wait.sh", "#!/bin/sh\nsleep 600\n", 0755);

# The members named in a reply, in the reply's order ("[N]" of each line that names one).
sub members { my ($o) = @_; return [ $o =~ /\[(\d+)\]/g ]; }
# The state of job Id in the job table (kdiag -j lists that table, as root); '' when absent.
sub live_state {
  my ($id) = @_;
  my (undef, $o) = KuvoE2E::client($ctx, undef, 'kdiag', '-j');
  return ($o =~ /^\Q$id\E\s+(\S+)/m)[0] // '';
}

my ($judged, $held);
for my $try (1 .. 30) {
  my ($rc, $o) = KuvoE2E::client($ctx, $user, 'ksub', '-h', '-t', '1-4', '-l', 'walltime=700', "$udir/wait.sh");
  my ($id) = $o =~ /^\s*(\S+)\s*$/s;
  ok($rc == 0 && defined $id, "try $try: a held array of four is submitted") or BAIL_OUT($o);
  ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, "${id}[4]") eq 'UserHold' }), "try $try: it is held");
  ($rc, $o) = KuvoE2E::client($ctx, $user, 'kjobctl', '-c', "${id}[2]");
  is($rc, 0, "try $try: the user cancels member 2") or diag($o);
  ($rc, $o) = KuvoE2E::client($ctx, $user, 'kjobctl', '-u', 'user', $id);
  # A member that has left the table cannot come back: still there now, it was there for the
  # release.
  if (live_state("${id}[2]") eq 'Removed') {
    $judged = $try;
    is($rc, 0, "try $try: releasing the array succeeds") or diag($o);
    like($o, qr/^holds modified for job \Q$id\E\n/, "try $try: the release names the array first") or diag($o);
    is_deeply(members($o), [1, 3, 4], "try $try: and then the members left, in index order") or diag($o);
    # Named on its own, the ended member is not put back among the waiting jobs by a hold, and
    # neither a hold nor a release of it says it changed what it did not change.
    my ($hrc, $ho) = KuvoE2E::client($ctx, $user, 'kjobctl', '-h', 'user', "${id}[2]");
    like(live_state("${id}[2]"), qr/^(Removed|)$/, "try $try: a hold of the cancelled member leaves it ended");
    if (live_state("${id}[2]") eq 'Removed') {
      $held = $try;
      isnt($hrc, 0, "try $try: the hold of the ended member is refused") or diag($ho);
      like($ho, qr/ERROR: +job \Q$id\E\[2\] has already ended \(Removed\): holds not modified/,
           "try $try: saying that the member has ended") or diag($ho);
      my ($urc, $uo) = KuvoE2E::client($ctx, $user, 'kjobctl', '-u', 'user', "${id}[2]");
      if (live_state("${id}[2]") eq 'Removed') {
        isnt($urc, 0, "try $try: so is its release") or diag($uo);
        like($uo, qr/has already ended \(Removed\): holds not modified/, "try $try: for the same reason") or diag($uo);
      }
    }
  }
  KuvoE2E::client($ctx, $user, 'kjobctl', '-c', $id);
  last if $judged && $held;
}
ok($judged, 'a release was judged with the cancelled member still in the table');
ok($held, 'a hold of the member alone was judged with it still in the table');

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($s->{pid});
done_testing();
