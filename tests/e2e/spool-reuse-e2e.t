#!/usr/bin/perl
# Ended jobs purged, then as many new ones: the new jobs' record files take over the files of
# the purged ones (the spool writer keeps a removed record as a spare and renames it for a new
# job's first record), so a burst of new jobs makes no new inode in the spool directory while
# as many were removed before it. No old record comes back, and the server killed outright
# right after brings back every new job once. Needs root.
# Usage: spool-reuse-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-reuse-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 1, rmflags => 'asyncstart,asyncsubmit',
                              extra => "LOGLEVEL 0\nJOBCPURGETIME 1\n");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);

sub client { KuvoE2E::client($ctx, @_) }
sub up { KuvoE2E::wait_up($ctx, $_[0]) }
sub file { return "$home/state/$_[0].cp" }
sub has_record { my $f = file($_[0]); return -e $f && KuvoE2E::slurp($f) =~ /<job\s/ }

# Held jobs from four clients at once; their ids.
sub burst { return KuvoE2E::burst($ctx, $user, $held_sh, @_) }

up('the server answers');
my ($clients, $each) = (4, 75);
my @first = burst($clients, $each, 'first');
is(scalar(@first), $clients * $each, 'every submission of the first burst is answered');
ok(KuvoE2E::wait_for(sub { !grep { !has_record($_) } @first }, 1200), 'every job of the first burst has its record file');

# Each record file held open: an inode the server freed could not come back as a new one.
my %held;
is(KuvoE2E::inode_hold(\%held, map { file($_) } @first), scalar(@first), 'each record file is opened');
my ($rc, $o) = client($user, 'kjobctl', '-c', @first);
is($rc, 0, 'the owner cancels the first burst') or diag($o);
ok(KuvoE2E::wait_for(sub { !grep { -e file($_) } @first }, 1200), 'the cancelled jobs are purged and their record files go');
# The writer's spares made before (inodes made already) may serve new jobs too.
KuvoE2E::inode_hold(\%held, glob("$home/state/.spool-spare.*"));

my @second = burst($clients, $each, 'second');
is(scalar(@second), $clients * $each, 'every submission of the second burst is answered');
ok(KuvoE2E::wait_for(sub { !grep { !has_record($_) } @second }, 1200), 'every job of the second burst has its record file');
my @fresh = map { s{.*/}{}r =~ s{\.cp$}{}r } KuvoE2E::inode_new(\%held, map { file($_) } @second);
is(scalar(@fresh), 0, "the second burst's record files are the purged jobs' files, no new inode")
  or diag(scalar(@fresh) . " of " . scalar(@second) . " new inodes, e.g. @fresh[0 .. ($#fresh < 4 ? $#fresh : 4)]");
my @freed = KuvoE2E::inode_freed(\%held);
is(scalar(@freed), 0, 'no purged record file was freed: each serves a new job or waits as a spare')
  or diag(scalar(@freed) . ' freed');
my @stale = grep { my $id = $_; my $r = KuvoE2E::slurp(file($id)); $r !~ /\AJOB\s+\Q$id\E\s/ } @second;
is(scalar(@stale), 0, "each new job's file holds that job's record") or diag("@stale[0 .. 4]");
close $_ for @{ $held{open} };

$pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server killed outright comes back');
my %count;
$count{$_}++ for KuvoE2E::listed_once_back($ctx, @second);
is(scalar(grep { !$count{$_} } @second), 0, 'every job of the second burst is back');
is(scalar(grep { $count{$_} } @first), 0, 'no purged job is back');
is(scalar(grep { $count{$_} > 1 } keys %count), 0, 'each job is listed once');
ok(KuvoE2E::stop_server($pid, 1200), 'the server stops on TERM');
my @left = KuvoE2E::state_names($home);
is_deeply([grep { /^\.spool-/ } @left], [], 'the clean stop leaves no writer files');
done_testing();
