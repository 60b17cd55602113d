#!/usr/bin/perl
# A fresh server keeps empty spare files ready in its spool directory (made by the spool
# writer once it is up, with nothing else to do): a burst of new held jobs from several clients
# takes their inodes, so no new inode is made in the spool directory for the jobs' record
# files while the spares last, and each file holds its own job's record. The server killed
# outright right after brings back every acknowledged job exactly once, and a clean stop leaves
# no spare behind. Needs root.
# Usage: spool-pool-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-pool-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The number of spares the server keeps ready, as the source gives it.
my ($pool) = (KuvoE2E::slurp("$FindBin::RealBin/../../include/KCPSpool.h") // '') =~ /constexpr int KCP_SPOOL_POOL = (\d+);/;
die "no KCP_SPOOL_POOL in include/KCPSpool.h\n" unless $pool;
my ($clients, $each) = (4, 50);
die "the burst must leave at least half of the pool\n" if 2 * $clients * $each > $pool;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 1, rmflags => 'asyncstart,asyncsubmit',
                              extra => "LOGLEVEL 0\n");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);

sub file { return "$home/state/$_[0].cp" }
sub has_record { my $f = file($_[0]); return -e $f && KuvoE2E::slurp($f) =~ /<job\s/ }
sub spares { my @s = glob("$home/state/.spool-spare.*"); return @s }
sub nspares { my @s = spares(); return scalar(@s) }

KuvoE2E::wait_up($ctx, 'the server answers');
ok(KuvoE2E::wait_for(sub { nspares() >= $pool }, 1200), "the server makes its $pool spares once it is up")
  or diag(nspares() . ' spares');
# Every inode in the spool directory now, each file held open: an inode freed later could not
# come back under a new number's guise.
my %held;
KuvoE2E::inode_hold(\%held, glob("$home/state/*"), spares());
my @full = grep { -s $_ } spares();
is(scalar(@full), 0, 'the spares made ahead hold nothing');

my @jobs = KuvoE2E::burst($ctx, $user, $held_sh, $clients, $each, 'pool');
is(scalar(@jobs), $clients * $each, 'every submission of the burst is answered');
ok(KuvoE2E::wait_for(sub { !grep { !has_record($_) } @jobs }, 1200), 'every job of the burst has its record file');
my @fresh = map { s{.*/}{}r =~ s{\.cp$}{}r } KuvoE2E::inode_new(\%held, map { file($_) } @jobs);
is(scalar(@fresh), 0, "the burst's record files are spares made before it, no new inode")
  or diag(scalar(@fresh) . " of " . scalar(@jobs) . " new inodes, e.g. @fresh[0 .. ($#fresh < 4 ? $#fresh : 4)]");
my @freed = KuvoE2E::inode_freed(\%held);
is(scalar(@freed), 0, 'no file of the spool directory was freed') or diag(scalar(@freed) . ' freed');
my @stale = grep { my $id = $_; KuvoE2E::slurp(file($id)) !~ /\AJOB\s+\Q$id\E\s/ } @jobs;
is(scalar(@stale), 0, "each job's file holds that job's record") or diag("@stale[0 .. ($#stale < 4 ? $#stale : 4)]");
close $_ for @{ $held{open} };

$pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server killed outright comes back');
my %count;
$count{$_}++ for KuvoE2E::listed_once_back($ctx, @jobs);
is(scalar(grep { !$count{$_} } @jobs), 0, 'every acknowledged job is back');
is(scalar(grep { $count{$_} > 1 } keys %count), 0, 'each job is listed once');
is(scalar(keys %count), scalar(@jobs), 'no other job is listed (no spare loaded as one)');
ok(KuvoE2E::stop_server($pid, 1200), 'the server stops on TERM');
my @left = KuvoE2E::state_names($home);
is_deeply([grep { /^\.spool-/ } @left], [], 'the clean stop leaves no writer files');
done_testing();
