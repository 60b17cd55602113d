#!/usr/bin/perl
# Administrator changes of reservations, nodes and credentials that the server answered as
# done survive the server killed outright (SIGKILL) the moment the answer arrives: the
# restarted server has each of them. One row per change: what is made and saved first
# (kschedctl -c writes the saved state at once), the change, what its answer says, and how
# the restarted server shows it. The server is killed and restarted after every row.
# Needs root.
# Usage: admin-change-kill-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to start the server on a home only root may write' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: admin-change-kill-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

chomp(my $host = `hostname -s 2>/dev/null` || `hostname`);
my ($n1, $n2) = ("$host-v1", "$host-v2");
my $home = KuvoE2E::new_home(native => $native, nodes => 2, procs => 2,
                             extra => "NODECFG[$n1] FEATURES=base\nNODECFG[$n2] FEATURES=base\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');
sub client { KuvoE2E::client($ctx, undef, @_) }

# A credential name no site uses, made by the test.
my $cred = "kuvoe2ekill$$";
my $rsv_made = sub {
  my ($comment) = @_;
  my ($rc, $o) = client('krsvctl', '-c', '-h', $n1, '-d', '4:00:00', '-D', $comment);
  my ($rid) = $o =~ /reservation (\S+) created/;
  ok($rc == 0 && defined $rid, "a reservation '$comment' is made") or diag($o);
  return $rid // 'none';
};
my $saved = sub {
  my ($rc, $o) = client('kschedctl', '-c');
  ok($rc == 0, 'the state is saved before the change') or diag($o);
};
my $rsv_query = sub { return client('krsvctl', '-q', $_[0]); };
my $node_diag = sub { return (client('knodectl', '-q', 'diag', $_[0]))[1]; };

# name; set-up (returns the object the change and the check are about); the change (a
# program and its arguments, the object appended where append is set); the answer's
# pattern; the check after the restart (TRUE when the change is there) and its output.
my @rows = (
  { name => 'reservation created', setup => sub { return undef },
    change => sub { client('krsvctl', '-c', '-h', $n1, '-d', '4:00:00', '-D', 'madebeforekill') },
    reply => qr/reservation (\S+) created/,
    check => sub {
      my ($rid) = @_;
      my ($rc, $o) = $rsv_query->($rid);
      my $there = $rc == 0 && $o =~ /comment="madebeforekill"/;
      return ($there, $o);
    } },
  { name => 'reservation modified', setup => sub { my $r = $rsv_made->('tomodify'); $saved->(); $r },
    change => sub { client('krsvctl', '-m', 'Label=changedbeforekill', $_[0]) },
    reply => qr/attribute Label changed to 'changedbeforekill'/,
    check => sub {
      my ($rc, $o) = $rsv_query->($_[0]);
      my $there = $rc == 0 && $o =~ /Label="changedbeforekill"/;
      return ($there, $o);
    } },
  { name => 'reservation released', setup => sub { my $r = $rsv_made->('torelease'); $saved->(); $r },
    change => sub { client('krsvctl', '-r', $_[0]) },
    reply => qr/successfully released/,
    check => sub {
      my ($rc, $o) = $rsv_query->($_[0]);
      my ($lrc, $l) = client('kshowres');
      my $there = $rc != 0 && $lrc == 0 && $l !~ /^\Q$_[0]\E\s/m;
      return ($there, "$o\n$l");
    } },
  { name => 'node features set', setup => sub { $saved->(); $n2 },
    change => sub { client('knodectl', '-m', 'features=base,setbeforekill', $_[0]) },
    reply => qr/attribute \w+ set on node \Q$n2\E/,
    check => sub {
      my $o = $node_diag->($_[0]);
      my $there = $o =~ /FEATURES="[^"]*\bsetbeforekill\b/;
      return ($there, $o);
    } },
  { name => 'credential created', setup => sub { $saved->(); "user:$cred" },
    change => sub { client('kcredctl', '-c', $_[0]) },
    reply => qr/successfully created user \Q$cred\E/,
    check => sub {
      my ($rc, $o) = client('kcredctl', '-l', 'user');
      my $there = $rc == 0 && $o =~ /^USER: \Q$cred\E$/m;
      return ($there, $o);
    } },
  { name => 'credential message set',
    setup => sub {
      my ($rc, $o) = client('kcredctl', '-c', "user:${cred}m");
      ok($rc == 0, "a credential ${cred}m is made") or diag($o);
      $saved->();
      "user:${cred}m";
    },
    change => sub { client('kcredctl', '-m', 'message=notedbeforekill', $_[0]) },
    reply => qr/message adjusted for user \Q${cred}m\E/,
    check => sub {
      my ($rc, $o) = client('kcredctl', '--xml', '-l', $_[0]);
      my $there = $rc == 0 && $o =~ /<user ID="\Q${cred}m\E">.*DATA="notedbeforekill"/;
      return ($there, $o);
    } },
);

for my $r (@rows) {
  my $obj = $r->{setup}->();
  my ($rc, $o) = $r->{change}->($obj);
  ok(scalar($rc == 0 && $o =~ $r->{reply}), "$r->{name}: the change is answered as done") or diag($o);
  $obj //= ($o =~ $r->{reply})[0] // 'none';
  $pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, "$r->{name}: the server killed right after the answer comes back");
  my ($there, $shown) = $r->{check}->($obj);
  ok($there, "$r->{name}: the restarted server has the change") or diag($shown);
  # A restored reservation still holds its node: the next one on it needs it free.
  client('krsvctl', '-r', $obj) if $r->{name} =~ /^reservation (?:created|modified)$/;
}

# A change the server cannot save is answered as a failure that says so, and stays made in
# memory: here the checkpoint's temporary file cannot be made (a directory holds its name).
my $tmp = "$home/.kuvo.ck.tmp";
mkdir $tmp or die "$tmp: $!";
my ($rc, $o) = client('krsvctl', '-c', '-h', $n1, '-d', '4:00:00', '-D', 'notsaved');
isnt($rc, 0, 'a reservation made while the checkpoint cannot be written is not answered as done');
like($o, qr/made in memory only, it could not be saved: cannot write checkpoint file/,
     'the answer says the change is in memory only') or diag($o);
my ($unsaved) = $o =~ /reservation (\S+) created/;
ok(defined $unsaved, 'and names the reservation it made') or diag($o);
$unsaved //= 'none';
($rc, $o) = client('kshowres');
like($o, qr/^\Q$unsaved\E\s/m, 'the reservation is in force') or diag($o);
($rc, $o) = client('kschedctl', '-c');
isnt($rc, 0, 'an asked-for checkpoint that cannot be written fails') or diag($o);
like($o, qr/cannot write checkpoint file/, 'and says so') or diag($o);
rmdir $tmp or die "$tmp: $!";
($rc, $o) = client('kschedctl', '-c');
is($rc, 0, 'once it can be written again the checkpoint is written') or diag($o);
$pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server killed after that comes back');
($rc, $o) = $rsv_query->($unsaved);
ok(scalar($rc == 0 && $o =~ /comment="notsaved"/), 'and has the reservation') or diag($o);

ok(KuvoE2E::stop_server($pid, 600), 'the server stops on TERM');
done_testing();
