#!/usr/bin/perl
# A crash of the machine can leave a job's spool file with an older record while the spool
# log holds the last one. The server killed outright, its job file put back to the record
# before a hold (as a lost rename leaves it): the restarted server shows the hold, as the log
# gives it, although the native manager reports the job before the spool directory is loaded.
# Needs root.
# Usage: spool-replay-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: spool-replay-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 2, procs => 1, rmflags => 'asyncstart,asyncsubmit');
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
# More nodes than there are: the job stays queued.
KuvoE2E::put("$udir/wide.sh", "#!/bin/sh\n#PBS -l nodes=9\n#PBS -l walltime=120\n/bin/true\n", 0644);

sub client { KuvoE2E::client($ctx, @_) }
sub up { KuvoE2E::wait_up($ctx, $_[0]) }
sub state_of {
  my (undef, $o) = client(undef, 'kshowq');
  return $o =~ /^\s+\Q$_[0]\E\s+\S+\s+(\w+)\s/m ? $1 : 'none';
}
sub record { KuvoE2E::spool_record($home, $_[0]) }

up('the server answers');
my ($rc, $o) = client($user, 'ksub', "$udir/wide.sh");
my ($id) = $o =~ /^\s*(\S+)\s*$/s;
ok($rc == 0 && defined $id, 'a job is submitted') or BAIL_OUT($o);
ok(KuvoE2E::wait_for(sub { -d "$home/spool/native/$id" && record($id) =~ /<job\s/ && state_of($id) ne 'none' }, 600),
   'the native manager has the job and its record is saved');
my $before = record($id);
unlike($before, qr/\sHold="User"/, 'the record has no hold yet');

($rc, $o) = client($user, 'kjobctl', '-h', 'user', $id);
is($rc, 0, 'the owner holds the job') or diag($o);
ok(KuvoE2E::wait_for(sub { record($id) =~ /\sHold="User"/ }, 600), 'the record with the hold is saved');
ok(-e "$home/state/.spool-log", 'the running writer keeps its log');

kill 'KILL', $pid;
waitpid($pid, 0);
# What a crash of the machine may leave: the file's rename lost, the log on disk.
KuvoE2E::put("$home/state/$id.cp", $before, 0600);

$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
up('the server killed outright comes back');
ok(KuvoE2E::wait_for(sub { state_of($id) ne 'none' }, 600), 'the job is back');
is(state_of($id), 'UserHold', 'it keeps the hold the log gave its record');
like(record($id), qr/\sHold="User"/, 'and its file has the record with the hold');
KuvoE2E::stop_server($pid, 1200);
done_testing();
