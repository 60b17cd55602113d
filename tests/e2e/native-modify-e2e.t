#!/usr/bin/perl
# A change a user asks for right after ksub, while the manager's submit program still runs
# (submissions without waiting, as the demo's manager makes them): the change waits for the
# submission and reaches the manager, and the user is told it succeeded. The submit program is
# made slow here (a wrapper that waits before it runs the real one). Needs root (users are
# switched).
# Usage: native-modify-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: native-modify-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 1, procs => 1,
                              rmflags => 'asyncstart,asyncsubmit');
my ($home, $ctx, $user) = @$s{qw(home ctx user)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its node');

my $tools = "$home/tools";
rename("$tools/job.submit", "$tools/job.submit.real") or die "rename: $!";
KuvoE2E::put("$tools/job.submit", "#!/bin/sh\nsleep 3\nexec $tools/job.submit.real \"\$@\"\n", 0755);

# Each change right after its own held submission: the name (kept by the server alone: the
# manager only accepts it), the walltime (kept by the manager's record too).
my @changes = (
  ['a new name', ['-m', 'jobname=renamed'],
   sub { KuvoE2E::job_field($ctx, $_[0], 'AName') eq 'renamed' }, 'the server has it'],
  ['a new walltime', ['-m', 'walltime=77'],
   sub { KuvoE2E::slurp("$home/spool/native/$_[0]/record") =~ /^WCLIMIT=77$/m }, "the manager's record has it"],
);
for my $c (@changes) {
  my ($what, $args, $has, $where) = @$c;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'slow', "sleep 60\n", '-h');
  is($rc, 0, "$what: ksub succeeds") or diag($out);
  my ($mrc, $mout) = client($user, 'kjobctl', @$args, $id);
  is($mrc, 0, "$what: kjobctl @$args right after it succeeds") or diag($mout);
  unlike($mout, qr/ERROR|cannot/, "$what: and says no error") or diag($mout);
  ok(KuvoE2E::wait_for(sub { $has->($id) }, 300), "$what: $where")
    or diag(KuvoE2E::slurp("$home/spool/native/$id/record"));
  client($user, 'kjobctl', '-c', $id);
}

KuvoE2E::stop_server($s->{pid});
done_testing();
