#!/usr/bin/perl
# A job's name as an ordinary user meets it: a submission that names no job is named after its
# script (its base name, "STDIN" for a script read from standard input), the displays show that
# name and the output files are "<name>.o<number>" and "<name>.e<number>" in the working
# directory (number: the id's number). A name that would make the output files lie elsewhere or
# break the managers' records ('/', control characters) is refused by the server, from whatever
# program it comes, with no job made; a change of a job's name to one is refused too. Needs
# root (users are switched).
# Usage: job-names-e2e.t <server> <client program dir> <contrib/native dir> <kuvo-e2e-send>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $send) = @ARGV;
die "usage: job-names-e2e.t <server> <bin dir> <native dir> <kuvo-e2e-send>\n" unless defined $send;
$send = KuvoE2E::reachable($send);

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2enames', nodes => 1, procs => 4);
my ($ctx, $user, $udir, $home) = @{$s}{qw(ctx user udir home)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its node');

# (1) The name a job gets, and its output files. Rows: what, ksub's arguments, the script's
# file name (undef: the script comes on standard input), a directive line of the script, the
# name expected.
my @named = (
  ['a script named on the command line', [], 'report.sh', '', 'report.sh'],
  ['a script read from standard input', [], undef, '', 'STDIN'],
  ['a name given with -N', ['-N', 'given'], 'other.sh', '', 'given'],
  ["a name in the script's directives", [], 'directive.sh', "#PBS -N fromdirective\n", 'fromdirective'],
  ['a script whose file name holds a blank', [], 'two words.sh', '', 'two_words.sh'],
);
for my $r (@named) {
  my ($what, $args, $file, $directive, $want) = @$r;
  my $text = "#!/bin/sh\n$directive#PBS -l walltime=60\necho out\necho err >&2\n";
  my ($rc, $out);
  if (defined $file) {
    KuvoE2E::put("$udir/$file", $text, 0644);
    ($rc, $out) = client($user, 'ksub', @$args, "$udir/$file");
  } else {
    KuvoE2E::put("$udir/stdin.txt", $text, 0644);
    open(my $saved, '<&', \*STDIN) or die "dup: $!";
    open(STDIN, '<', "$udir/stdin.txt") or die "stdin: $!";
    ($rc, $out) = client($user, 'ksub', @$args);
    open(STDIN, '<&', $saved) or die "restore: $!";
  }
  is($rc, 0, "$what: submitted") or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  $id //= '';
  is(KuvoE2E::job_field($ctx, $id, 'AName'), $want, "$what: kcheckjob shows the name '$want'");
  is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', "$what: the job completes");
  my $n = KuvoE2E::id_number($id);
  is(KuvoE2E::slurp("$udir/$want.o$n"), "out\n", "$what: its output is in $want.o$n");
  is(KuvoE2E::slurp("$udir/$want.e$n"), "err\n", "$what: its errors are in $want.e$n");
  ok(!-e "$udir/job.o$id", "$what: no file job.o$id");
}

# An array's members carry the array's number and their index; an array named by none of its
# options is named after its script too. Rows: what, ksub's options, the name expected.
KuvoE2E::put("$udir/arr.sh", "#!/bin/sh\n#PBS -l walltime=60\necho member\n", 0644);
for my $r (['an array named by -N', ['-N', 'arr'], 'arr'], ['an array without a name', [], 'arr.sh']) {
  my ($what, $opts, $want) = @$r;
  my ($rc, $out) = client($user, 'ksub', '-t', '1-2', @$opts, "$udir/arr.sh");
  is($rc, 0, "$what: submitted") or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  $id //= '';
  my $n = KuvoE2E::id_number($id);
  for my $i (1, 2) {
    is(KuvoE2E::wait_state($ctx, "$id\[$i\]", 'Completed'), 'Completed', "$what: member $i completes");
    is(KuvoE2E::slurp("$udir/$want.o$n-$i"), "member\n", "$what: member $i writes $want.o$n-$i");
  }
}

# (2) Names the server refuses, sent as the user's own program would send them (ksub itself
# refuses them before sending): each request is refused, saying why, and no job is made, whether
# the submission waits for the server or not. Rows: what, the name as XML text, the reason.
sub send_as_user {
  my ($service, $request, @opts) = @_;
  return KuvoE2E::send_request($ctx, $user, $udir, $send, $service, $request, @opts);
}
KuvoE2E::put("$udir/plain.sh", "#!/bin/sh\necho plain\n", 0644);
sub job_request {
  my ($name) = @_;
  return "<Request action=\"submit\"><Object>job</Object><Job><JobName>$name</JobName>"
       . "<Executable>$udir/plain.sh</Executable><InitialWorkingDirectory>$udir</InitialWorkingDirectory>"
       . "<Hold>User</Hold></Job></Request>";
}
# Submissions that do not wait are served once the first scheduling pass is over.
ok(KuvoE2E::wait_iterations($ctx, 2), 'scheduling has begun');
my @refused = (
  ['a path upward', 'sub/../../x', qr/job name may not hold '\/'/],
  ['an absolute path', '/tmp/x', qr/job name may not hold '\/'/],
  ['a line break', "two\nlines", qr/job name may not hold control characters/],
  ['a tab', "a\tb", qr/job name may not hold control characters/],
);
for my $mode (['waiting', []], ['without waiting', ['--noblock']]) {
  my ($how, $opts) = @$mode;
  for my $r (@refused) {
    my ($what, $name, $why) = @$r;
    my @before = KuvoE2E::listed($ctx);
    my ($rc, $out) = send_as_user('ksub', job_request($name), @$opts);
    isnt($rc, 0, "$how: a name with $what is refused") or diag($out);
    like($out, $why, "$how: a name with $what: saying why") or diag($out);
    my @after = KuvoE2E::listed($ctx);
    is(scalar(@after), scalar(@before), "$how: a name with $what: no job made");
  }
  # A name valid before stays valid.
  my ($rc, $out) = send_as_user('ksub', job_request('ok.name-1_x'), @$opts);
  is($rc, 0, "$how: a plain name is taken") or diag($out);
  my ($id) = $out =~ /(\S+\.\d+)/;
  ok(KuvoE2E::wait_for(sub { KuvoE2E::job_field($ctx, $id // '', 'AName') eq 'ok.name-1_x' }),
     "$how: the job has its name");
}

# A job's name changed later: the same names are refused, the job keeps its own.
{
  KuvoE2E::put("$udir/held.sh", "#!/bin/sh\n#PBS -l walltime=60\n/bin/true\n", 0644);
  my ($rc, $out) = client($user, 'ksub', '-h', '-N', 'keep', "$udir/held.sh");
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  $id //= '';
  for my $name ('sub/x', "a\tb") {
    ($rc, $out) = client($user, 'kjobctl', '-m', "jobname=$name", $id);
    isnt($rc, 0, "kjobctl -m jobname='$name' is refused") or diag($out);
    like($out, qr/job name may not hold/, "kjobctl -m jobname='$name': saying why");
    is(KuvoE2E::job_field($ctx, $id, 'AName'), 'keep', "kjobctl -m jobname='$name': the name stays");
  }
  ($rc, $out) = client($user, 'kjobctl', '-m', 'jobname=renamed', $id);
  is($rc, 0, 'a valid new name is taken') or diag($out);
  is(KuvoE2E::job_field($ctx, $id, 'AName'), 'renamed', 'and shown');
  client(undef, 'kjobctl', '-c', 'ALL');
}

KuvoE2E::stop_server($s->{pid});
done_testing();
