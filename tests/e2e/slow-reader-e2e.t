#!/usr/bin/perl
# Clients that send a job change and then read nothing of its long reply do not hold other
# users' changes back: the replies that wait for the spool writer go out without the writer
# waiting on a client. Two such clients each change a large array, while another user's hold
# of a job of hers is answered at once; once the two start reading, each gets its whole reply.
# The test runs in a network namespace of its own whose sockets keep small buffers, so that a
# reply of a few kilobytes no longer fits in them, as over a slow link.
# Needs root (users are switched, the namespace is made).
# Usage: slow-reader-e2e.t <server> <client program dir> <contrib/native dir> <kuvo-e2e-send>
use strict;
use warnings;

# Before anything starts: the whole test, its server and its clients, in the namespace.
# The namespace the test was started in is noted, so that the sockets' settings are changed
# only in a namespace of the test's own, never in the machine's.
BEGIN {
  if ($> == 0 && !defined $ENV{KUVO_E2E_NETNS_FROM} && -x '/usr/bin/unshare' &&
      system('/usr/bin/unshare', '--net', '--', '/bin/true') == 0) {
    $ENV{KUVO_E2E_NETNS_FROM} = readlink('/proc/self/ns/net') // '';
    exec('/usr/bin/unshare', '--net', '--', $^X, $0, @ARGV);
  }
}

use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use IO::Select;
use POSIX ();
use KuvoE2E;

plan skip_all => 'needs root to switch users and make a network namespace' if $> != 0;
my ($server, $bin, $native, $send) = @ARGV;
die "usage: slow-reader-e2e.t <server> <bin dir> <native dir> <kuvo-e2e-send>\n" unless defined $send;
my $from = $ENV{KUVO_E2E_NETNS_FROM} // '';
my $here = readlink('/proc/self/ns/net') // '';
plan skip_all => 'no network namespace of its own' if $from eq '' || $here eq '' || $here eq $from;
system('ip', 'link', 'set', 'lo', 'up') == 0 or plan skip_all => 'loopback of the namespace stays down';
for my $k ('tcp_wmem', 'tcp_rmem') {
  open(my $fh, '>', "/proc/sys/net/ipv4/$k") or plan skip_all => "cannot set $k in the namespace";
  print $fh "4096 4096 4096\n";
  close $fh;
}

# A socket wait far longer than the clients wait for their replies: a reply path that waits
# on a slow client keeps every later reply behind it past the other user's patience.
my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eslowrd',
                              extra => "SOCKETWAITTIME 600000000\n");
my ($ctx, $user, $udir, $home) = @$s{qw(ctx user udir home)};
my $sender = KuvoE2E::reachable($send);
my $u2 = KuvoE2E::test_user('kuvoe2eslowrd2');
my $other = { user => $u2, keyfile => KuvoE2E::user_key($home, $u2) };
my $odir = "$home/work/$u2->{name}";
mkdir $odir;
chown $u2->{uid}, $u2->{gid}, $odir;
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

# Jobs that would start only in an hour: nothing runs, and a hold changes their records.
my $later = KuvoE2E::start_time_in(3600);
KuvoE2E::put("$udir/wait.sh", "#!/bin/sh\nsleep 600\n", 0755);
KuvoE2E::put("$odir/wait.sh", "#!/bin/sh\nsleep 600\n", 0755);
chown $u2->{uid}, $u2->{gid}, "$odir/wait.sh";
my @arrays;
for my $n (1, 2) {
  my ($rc, $o) = KuvoE2E::client($ctx, $user, 'ksub', '-a', $later, '-t', '1-300', '-l', 'walltime=700', "$udir/wait.sh");
  my ($id) = $o =~ /^\s*(\S+)\s*$/s;
  ok($rc == 0 && defined $id, "array $n of 300 is submitted") or BAIL_OUT($o);
  push @arrays, $id;
}
my ($rc, $o) = KuvoE2E::client($ctx, $other, 'ksub', '-a', $later, '-l', 'walltime=700', "$odir/wait.sh");
my ($job) = $o =~ /^\s*(\S+)\s*$/s;
ok($rc == 0 && defined $job, "the other user's job is submitted") or BAIL_OUT($o);
for my $id (@arrays) {
  ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, "${id}[300]") ne '' }), "the last member of $id is known");
}

# Starts the sender as the user with Request, reading none of the reply until told; a handle.
sub start_stalled {
  my ($who, $dir, $request, $tag) = @_;
  my $file = "$dir/stall-$tag.xml";
  KuvoE2E::put($file, $request, 0644);
  pipe(my $in_r, my $in_w) or die "pipe: $!";
  pipe(my $out_r, my $out_w) or die "pipe: $!";
  my $kid = fork() // die "fork: $!";
  if ($kid == 0) {
    close $in_w;
    close $out_r;
    open(STDIN, '<&', $in_r) or POSIX::_exit(126);
    open(STDOUT, '>&', $out_w) or POSIX::_exit(126);
    open(STDERR, '>&', $out_w) or POSIX::_exit(126);
    $ENV{KUVOHOMEDIR} = $ctx->{home};
    $ENV{KUVO_E2E_REQUEST} = $file;
    chdir $dir;
    my $u = $who->{user};
    exec('setpriv', "--reuid=$u->{uid}", "--regid=$u->{gid}", '--init-groups', 'timeout', '-k', '5', '900',
         $sender, 'kjobctl', '--stall', "--port=$ctx->{port}", "--keyfile=$who->{keyfile}")
      or POSIX::_exit(127);
  }
  close $in_r;
  close $out_w;
  return { pid => $kid, in => $in_w, out => $out_r, said => '' };
}

# Whether the stalled sender H has said Text by now (reads what it wrote, without blocking).
sub stalled_said {
  my ($h, $text) = @_;
  my $sel = IO::Select->new($h->{out});
  while ($sel->can_read(0)) {
    my $n = sysread($h->{out}, my $buf, 65536);
    last unless $n;
    $h->{said} .= $buf;
  }
  return index($h->{said}, $text) >= 0;
}

# Lets H read its reply; everything it said.
sub finish_stalled {
  my ($h) = @_;
  close $h->{in};
  my $sel = IO::Select->new($h->{out});
  while ($sel->can_read(300)) {
    my $n = sysread($h->{out}, my $buf, 65536);
    last unless $n;
    $h->{said} .= $buf;
  }
  waitpid($h->{pid}, 0);
  return $h->{said};
}

my @stalled;
for my $i (0, 1) {
  my $id = $arrays[$i];
  my $h = start_stalled($user, $udir, "<Request action=\"modify\" job=\"$id\"><Object>job</Object><Set name=\"Hold\">User</Set></Request>", $i);
  ok(KuvoE2E::wait_for(sub { stalled_said($h, 'reply begun') }), "the reply of the hold of $id begins to arrive")
    or diag($h->{said});
  push @stalled, $h;
}

# The other user is answered while both clients still read nothing.
($rc, $o) = KuvoE2E::client($ctx, $other, 'kjobctl', '-h', 'user', $job);
is($rc, 0, "the other user's hold is answered while two clients read nothing of theirs") or diag($o);
like($o, qr/holds modified for job \Q$job\E/, 'and says what it did') or diag($o);
like(KuvoE2E::job_field($ctx, $job, 'Holds'), qr/\bUser\b/, 'the job is held');
ok(kill(0, $_->{pid}), 'a client that reads nothing is still connected') for @stalled;

# Reading at last, each gets its whole reply: the array and its last member named.
for my $i (0, 1) {
  my $id = $arrays[$i];
  my $said = finish_stalled($stalled[$i]);
  like($said, qr/holds modified for job \Q$id\E\b/, "the late reader's reply names $id") or diag($said);
  like($said, qr/holds modified for job \Q$id\E\[300\]/, 'and its last member') or diag(substr($said, -2000));
  like(KuvoE2E::job_field($ctx, "${id}[300]", 'Holds'), qr/\bUser\b/, "the last member of $id is held");
}

# A request the scheduling thread serves itself (a query of all the user's jobs) from a client
# that reads nothing of its long reply: the thread does not wait on that client, so another
# user's request, which that thread serves next, is answered at once.
my $q = start_stalled($user, $udir, "<Request action=\"query\" job=\"ALL\" args=\"diag\"><Object>job</Object></Request>", 'query');
ok(KuvoE2E::wait_for(sub { stalled_said($q, 'reply begun') }), "the reply of the query of all jobs begins to arrive")
  or diag($q->{said});
($rc, $o) = KuvoE2E::client($ctx, $other, 'kjobctl', '-u', 'user', $job);
is($rc, 0, "the other user's release is answered while a query's client reads nothing") or diag($o);
like($o, qr/holds modified for job \Q$job\E/, 'and says what it did') or diag($o);
unlike(KuvoE2E::job_field($ctx, $job, 'Holds'), qr/\bUser\b/, 'the job is released');
ok(kill(0, $q->{pid}), 'the query client that reads nothing is still connected');
my $said = finish_stalled($q);
like($said, qr/"\Q$arrays[$_]\E\[300\]"/, "the late reader's query reply names the last member of $arrays[$_]")
  or diag(substr($said, -2000)) for 0, 1;
like($said, qr/<\/Envelope>\s*$/, 'and its end') or diag(substr($said, -500));

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', $_) for @arrays, $job;
done_testing();
