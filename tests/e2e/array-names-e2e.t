#!/usr/bin/perl
# An array is named as a single job of the same submission is: after its script's base name,
# "STDIN" for a script read from standard input, the name -N gives, or the name its own
# option gives. The name shows in the slot limit's message of a member that waits for the
# limit, and stands for %J in the members' input path.
# Needs root (users are switched).
# Usage: array-names-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: array-names-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2earrn');
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

# Each member prints its input and stays a while, so that the next one waits for the limit.
my $body = "#!/bin/sh\ncat\nsleep 600\n";
KuvoE2E::put("$udir/count.sh", $body, 0755);

# Rows: what is submitted, the ksub options before the script, whether the script comes on
# standard input, and the array's name.
my @rows = (['a script, no name', [], 0, 'count.sh'],
            ['standard input, no name', [], 1, 'STDIN'],
            ['a script named by -N', ['-N', 'tally'], 0, 'tally'],
            ['an array named by its option', [], 0, 'sums', 'sums1-2%1']);
for my $row (@rows) {
  my ($what, $opts, $stdin, $name, $spec) = @$row;
  KuvoE2E::put("$udir/in.$name", "input of $name\n", 0644);
  my @args = ('-t', $spec // '1-2%1', '-i', "$udir/in.%J", '-l', 'walltime=700', @$opts);
  my ($rc, $o);
  if ($stdin) {
    # ksub reads the script from its standard input: a shell as the user pipes it in.
    my $ksub = KuvoE2E::reachable($ctx->{bin}) . '/ksub';
    my $u = $user->{user};
    my $cmd = join(' ', map { "'$_'" } ('setpriv', "--reuid=$u->{uid}", "--regid=$u->{gid}", '--init-groups',
                                        $ksub, "--port=$ctx->{port}", "--keyfile=$user->{keyfile}", @args));
    $o = `cd '$udir' && KUVOHOMEDIR='$home' $cmd < '$udir/count.sh' 2>&1`;
    $rc = $? >> 8;
  } else {
    ($rc, $o) = KuvoE2E::client($ctx, $user, 'ksub', @args, "$udir/count.sh");
  }
  my ($id) = $o =~ /^\s*(\S+)\s*$/s;
  ok($rc == 0 && defined $id, "$what: the array is submitted") or diag($o), next;
  is(KuvoE2E::wait_state($ctx, "${id}[1]", 'Running'), 'Running', "$what: its first member runs");
  my $note = '';
  ok(KuvoE2E::wait_for(sub { $note = KuvoE2E::job_field($ctx, "${id}[2]", 'BLOCK MSG') =~ /slot limit/ ? KuvoE2E::job_field($ctx, "${id}[2]", 'BLOCK MSG') : ''; $note }),
     "$what: the second member waits for the slot limit") or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', "${id}[2]"))[1]);
  like($note, qr/violates array '\Q$name\E' slot limit of 1/, "$what: the limit's message names the array '$name'");
  my $n = KuvoE2E::id_number("${id}[1]");
  my @out;
  ok(KuvoE2E::wait_for(sub { @out = grep { KuvoE2E::slurp($_) =~ /input of/ } glob("$udir/*.o$n"); @out }),
     "$what: the first member's output is written") or diag(join ' ', glob("$udir/*"));
  is(KuvoE2E::slurp($out[0] // ''), "input of $name\n", "$what: its input path's %J is the array's name");
  KuvoE2E::client($ctx, $user, 'kjobctl', '-c', $id);
}

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($pid);
done_testing();
