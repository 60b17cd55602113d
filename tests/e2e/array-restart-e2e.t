#!/usr/bin/perl
# Job arrays across server restarts, as their owner sees them: held arrays (one with a member
# cancelled) survive a clean stop and a kill; after each restart the queue lists the same
# members and never the array itself, the array's own record still counts its members, and
# once released the members run, each once, the array never as a job of its own, and the array
# ends with its members. A master loaded from its record once lacked its member record and
# was scheduled and run as one more job. Slot limits, as submitted ("1-2%1") or changed with
# kjobctl -m arraylimit, survive the restarts (their records once carried both limits and did
# not read back).
# Usage: array-restart-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

my ($server, $bin, $native) = @ARGV;
die "usage: array-restart-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 1, procs => 8,
                              rmflags => 'asyncstart,asyncsubmit');
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server answers');

# Each run leaves a file named by the job's id.
my $body = "touch \"$udir/ran.\$PBS_JOBID\"\n";
my %arrays;
for my $a (['three', '1-3'], ['cut', '4-6'], ['capped', '1-2%1'], ['limited', '1-2%1']) {
  my ($name, $range) = @$a;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, $body, '-h', '-t', $range);
  is($rc, 0, "the array $name is submitted") or diag($out);
  $arrays{$name} = $id;
}
# The script's "#PBS -N" names the array and its members (the array option once named them
# after the server).
for my $name (sort keys %arrays) {
  is(KuvoE2E::job_field($ctx, $arrays{$name}, 'AName'), $name, "the array $name has its script's name");
  is(KuvoE2E::job_field($ctx, "$arrays{$name}\[" . ($name eq 'cut' ? 4 : 1) . "\]", 'AName'), $name,
     "a member of $name has it too");
}
my ($rc, $out) = client($user, 'kjobctl', '-m', 'arraylimit=2', $arrays{limited});
is($rc, 0, 'the owner raises the slot limit of limited') or diag($out);
# The slot limit the array's own record shows.
sub slots { my (undef, $o) = client(undef, 'kcheckjob', $_[0]); return ($o =~ /^\s*Slot Limit:\s*(\d+)/m)[0] // '-'; }
my %slots = (capped => 1, limited => 2);
is(slots($arrays{$_}), $slots{$_}, "$_ has a slot limit of $slots{$_}") for sort keys %slots;
($rc, $out) = client($user, 'kjobctl', '-c', "$arrays{cut}\[5\]");
is($rc, 0, 'the owner cancels one member of cut') or diag($out);
is(KuvoE2E::wait_state($ctx, "$arrays{cut}\[5\]", 'Removed', 'Completed'), 'Removed', 'the member leaves the queue');

# The ids kshowq lists, members' indices included, each as often as listed.
sub queued {
  my (undef, $o) = client(undef, 'kshowq');
  return sort($o =~ /^\s+(\S+\.\d+(?:\[\d+\])?)\s+\S+\s+\w+\s/mg);
}

my @members = sort(map { "$arrays{three}\[$_\]" } 1 .. 3);
push @members, sort(map { "$arrays{cut}\[$_\]" } 4, 6);
push @members, map { ("$arrays{$_}\[1\]", "$arrays{$_}\[2\]") } qw(capped limited);
@members = sort @members;
my @queued;
ok(KuvoE2E::wait_for(sub { @queued = queued(); "@queued" eq "@members" }),
   'the queue lists the members, not the arrays') or diag("@queued");

# How the array's own record counts its members: "Sub-jobs", then "Completed".
sub counts {
  my ($id) = @_;
  my (undef, $o) = client(undef, 'kcheckjob', $id);
  my ($n) = $o =~ /^\s*Sub-jobs:\s*(\d+)/m;
  my ($c) = $o =~ /^\s*Completed:\s*(\d+)/m;
  return join('/', $n // '-', $c // '-');
}
my %counts = map { $_ => counts($arrays{$_}) } keys %arrays;
# The members the array's verbose check lists, "index:state" each (a member the restarted
# server had loaded after its array was once shown as NONE until the first recount).
sub member_lines {
  my ($id) = @_;
  my (undef, $o) = client($user, 'kcheckjob', '-v', $id);
  return join(' ', map { /^\s+(\d+) : \S+ : (\S+)/ ? "$1:$2" : () } split /\n/, $o);
}
my %lines = map { $_ => member_lines($arrays{$_}) } keys %arrays;
unlike($lines{three}, qr/NONE/, 'the members of three are listed with their states') or diag($lines{three});
like($lines{three}, qr/^1:\S+ 2:\S+ 3:\S+$/, 'all three of them') or diag($lines{three});
is($counts{three}, '3/0', 'three counts its three members');

for my $how ('stop', 'kill') {
  if ($how eq 'stop') {
    ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
    $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
    KuvoE2E::wait_up($ctx, 'the server comes back after the stop');
  } else {
    $pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server comes back after the kill');
  }
  # At once: a master once listed as a job of its own until the first poll after the restart.
  my @now = queued();
  is("@now", "@members", "after the $how the queue lists the same members and no array");
  for my $name (sort keys %arrays) {
    is(counts($arrays{$name}), $counts{$name}, "after the $how $name counts its members as before");
    is(member_lines($arrays{$name}), $lines{$name}, "after the $how $name lists its members as before");
  }
  is(slots($arrays{$_}), $slots{$_}, "after the $how $_ keeps its slot limit") for sort keys %slots;
}

# A master record without the array's description (a server that could not rebuild a master
# wrote it so): the array is rebuilt from its members once they are loaded, and its record
# carries the description again from then on.
ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
my $rec = "$home/state/$arrays{three}.cp";
my $text = KuvoE2E::slurp($rec);
ok($text =~ s/ RMXString="ARRAY=[^"]*"//, 'the record of three loses its description') or diag($text);
KuvoE2E::put($rec, $text, 0600);
$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
KuvoE2E::wait_up($ctx, 'the server comes back with it');
ok(KuvoE2E::wait_for(sub { counts($arrays{three}) eq $counts{three} }),
   'after its first poll three counts its members again') or diag(counts($arrays{three}));
my @after = queued();
is("@after", "@members", 'the queue lists the members and no array');
ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
like(KuvoE2E::slurp($rec), qr/RMXString="ARRAY=[^"]*\[1,2,3\]/, 'and the record of three carries its description again');
$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
KuvoE2E::wait_up($ctx, 'the server comes back');
my @again = queued();
is("@again", "@members", 'which lists the members at once');

($rc, $out) = client($user, 'kjobctl', '-u', 'ALL');
is($rc, 0, 'the owner releases everything') or diag($out);
is(KuvoE2E::wait_state($ctx, $arrays{three}, 'Completed', 'Removed'), 'Completed', 'three ends with its members');
like(KuvoE2E::wait_state($ctx, $arrays{cut}, 'Completed', 'Removed'), qr/^(Completed|Removed)$/,
     'cut ends with its members');
is(KuvoE2E::wait_state($ctx, $arrays{$_}, 'Completed', 'Removed'), 'Completed', "$_ ends with its members")
  for qw(capped limited);
my @ran = sort map { s{.*/ran\.}{}r } glob("$udir/ran.*");
is("@ran", "@members", 'each member ran once and neither array ran as a job');
ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
done_testing();
