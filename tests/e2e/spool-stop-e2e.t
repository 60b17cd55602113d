#!/usr/bin/perl
# A clean stop with many jobs: the stop's checkpoint hands the jobs' records to the spool
# writer together, so a record that did not change since it was last written stays as it was
# (record and time alike) instead of being written again, one synced file per job; the stop
# ends, leaves one record file per job and none of the writer's own files, and after the
# restart every job is back exactly once, the held ones held and the completed one completed.
# Needs root.
# Usage: spool-stop-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-stop-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 1, rmflags => 'asyncstart,asyncsubmit',
                              extra => "LOGLEVEL 0\n");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);

sub client { KuvoE2E::client($ctx, @_) }
sub up { KuvoE2E::wait_up($ctx, $_[0]) }
sub record { KuvoE2E::spool_record($home, $_[0]) }
sub written { KuvoE2E::spool_written($home, $_[0]) }

up('the server answers');
my ($rc, $done) = KuvoE2E::submit($ctx, $user, 'quick', "/bin/true\n");
ok($rc == 0 && $done ne '', 'a short job is submitted') or BAIL_OUT("rc $rc");
ok(KuvoE2E::wait_for(sub { record($done) =~ /<job\s[^>]*(?<=\s)State="Completed"/ }, 1200),
   'the short job ends and its record says so');

# Held jobs from four clients at once.
my ($clients, $each) = (4, 60);
my @held = KuvoE2E::burst($ctx, $user, $held_sh, $clients, $each, 'held');
is(scalar(@held), $clients * $each, 'every held submission is answered');
ok(KuvoE2E::wait_for(sub { !grep { record($_) !~ /<job\s/ } @held }, 1200), 'every held job has its record');
my ($at, $body) = written($done);
ok($at > 0, 'the completed record has its time');
# A second or more later: a record written again would show another time.
ok(KuvoE2E::wait_for(sub { KuvoE2E::wait_iterations($ctx, 1) && time() > $at + 1 }, 600), 'time goes on');

ok(KuvoE2E::stop_server($pid, 1200), 'the server with many jobs stops on TERM');
my ($now_at, $now_body) = written($done);
is($now_at, $at, "the stop leaves the completed job's record with its time: not written again");
is($now_body, $body, 'and its record is the same');
my @left = KuvoE2E::state_names($home);
is_deeply([grep { /^\.spool-/ } @left], [], 'the clean stop leaves no writer files');
my %files = map { $_ => 1 } grep { /\.cp$/ } @left;
is(scalar(grep { !$files{"$_.cp"} } @held, $done), 0, 'each job has its record file after the stop');

$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
up('the restarted server answers');
my %count;
$count{$_}++ for KuvoE2E::listed_once_back($ctx, @held);
is(scalar(grep { !$count{$_} } @held), 0, 'every held job is back');
is(scalar(grep { $count{$_} > 1 } keys %count), 0, 'each job is listed once');
my (undef, $q) = client(undef, 'kshowq');
my %state = $q =~ /^\s+(\S+\.\d+)\s+\S+\s+(\w+)\s/mg;
is(scalar(grep { ($state{$_} // '') ne 'UserHold' } @held), 0, 'and every one is still held');
is(KuvoE2E::job_state($ctx, $done), 'Completed', 'the completed job is back as it ended');
KuvoE2E::stop_server($pid, 1200);
done_testing();
