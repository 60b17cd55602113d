#!/usr/bin/perl
# An action on an array names its members in the array's order: releasing and cancelling a
# held array of twelve lists the master, then members 1 to 12 as their index runs.
# Needs root (users are switched).
# Usage: array-order-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: array-order-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2earro');
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');
KuvoE2E::put("$udir/wait.sh", "#!/bin/sh\nsleep 600\n", 0755);

# The members named in a reply, in the reply's order ("[N]" of each line that names one).
sub members { my ($o) = @_; return [ $o =~ /\[(\d+)\]/g ]; }

my ($rc, $o) = KuvoE2E::client($ctx, $user, 'ksub', '-h', '-t', '1-12', '-l', 'walltime=700', "$udir/wait.sh");
my ($id) = $o =~ /^\s*(\S+)\s*$/s;
ok($rc == 0 && defined $id, 'a held array of twelve is submitted') or diag($o);
ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kcheckjob', "${id}[12]"))[1] =~ /State:\s*UserHold/ }),
   'its last member is held') or diag((KuvoE2E::client($ctx, undef, 'kshowq'))[1]);

# Each reply, as the user gives it: the lines that name members run 1..12.
for my $row (['-u', 'releasing'], ['-c', 'cancelling']) {
  my ($opt, $what) = @$row;
  ($rc, $o) = KuvoE2E::client($ctx, $user, 'kjobctl', $opt, $id);
  is($rc, 0, "$what the array succeeds") or diag($o);
  is_deeply(members($o), [1 .. 12], "$what the array names its members in index order") or diag($o);
}

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($pid);
done_testing();
