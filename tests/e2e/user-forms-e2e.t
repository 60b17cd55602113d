#!/usr/bin/perl
# What an ordinary user sees of her submissions: ksub prints the job's id in one form, the
# internal queue's own ("kuvo.<n>"), whether it waits for the server to make the job or not,
# and the queue lists the job under that id. Needs root (users are switched).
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

KuvoE2E::stop_server($s->{pid});
done_testing();
