#!/usr/bin/perl
# The report programs the server keeps running, through the real server and the native
# programs: the cluster and workload reports come from one program each that the server
# started and asks again and again (no program start per report); one that is killed is
# replaced, and jobs go on being seen to the end meanwhile; at the server's stop they end.
# The jobs of an ordinary user (with a second group) run with exactly the user's ids and
# groups, and neither they nor the kept report programs hold a descriptor of the server's:
# neither those it opened nor those it was given by whatever started it (the test gives it a
# file and a pipe, as a test runner's log and pipe). Needs root (users are switched).
# Usage: native-serve-e2e.t <server> <client program dir> <contrib/native dir> [manager flags]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $rmflags) = @ARGV;
die "usage: native-serve-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# A user of its own with a second group, so that the job's group list is the user's own.
my $u = KuvoE2E::test_user('kuvoe2ekept');
system("flock /tmp/kuvo-test-useradd.lock sh -c 'getent group kuvoe2ekeptg >/dev/null || groupadd kuvoe2ekeptg; "
       . "id -nG kuvoe2ekept | grep -qw kuvoe2ekeptg || usermod -a -G kuvoe2ekeptg kuvoe2ekept'") == 0
  or BAIL_OUT('cannot give the test user a second group');
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
# Descriptors the server is given at its start (left open across its program start).
my ($given_log, $given_r, $given_w);
{
  local $^F = 1023;
  open($given_log, '>>', "$home/given.log") or die "given.log: $!";
  pipe($given_r, $given_w) or die "pipe: $!";
}
my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };

sub client { KuvoE2E::client($ctx, @_) }
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600), 'this machine is a node')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

# The server's children that are report program Name kept running ("--serve"), not yet ended:
# their process ids.
sub kept {
  my ($name) = @_;
  my @pids;
  for my $d (glob('/proc/[0-9]*')) {
    my ($state, $ppid) = ((KuvoE2E::slurp("$d/stat") =~ /\)\s+(.*)$/s)[0] // '') =~ /^(\S+)\s+(\d+)/ or next;
    next unless $ppid == $spid && $state ne 'Z';
    my @words = split /\0/, KuvoE2E::slurp("$d/cmdline");
    # The query programs hand a kept run to the compiled helper beside them, which then stands for them.
    push @words, "$words[2]/" . ($words[1] eq '--workload' ? 'workload' : 'cluster') . '.query'
      if @words == 4 && $words[1] =~ /\A--(?:workload|cluster)\z/;
    push @pids, ($d =~ m{(\d+)$})[0] if grep({ $_ eq '--serve' } @words) && grep { m{/\Q$name\E$} } @words;
  }
  return @pids;
}

# The targets of the descriptors of process Pid (by number), as the kernel names them.
sub fds {
  my ($pid) = @_;
  my %t;
  for my $f (glob("/proc/$pid/fd/*")) {
    my $to = readlink($f) // next;
    $t{($f =~ m{(\d+)$})[0]} = $to;
  }
  return \%t;
}

# What of the server's own descriptors (past its standard three; /dev/null aside) and of
# those it was given is open in the process whose descriptors are Fds: the list of shared
# targets.
my @given = map { readlink("/proc/$$/fd/" . fileno($_)) // die "no target of a given descriptor\n" } $given_log, $given_w;
sub shared_with_server {
  my ($fds) = @_;
  my $srv = fds($spid);
  my %mine = map { $_ => 1 } @given, map { $srv->{$_} } grep { $_ > 2 && $srv->{$_} ne '/dev/null' } keys %$srv;
  return grep { $mine{$_} } values %$fds;
}

# Submits a job that ends at once and waits for the server to show it completed. The job
# writes its ids, groups and descriptors into the user's work directory.
my $udir = "$home/work/$u->{name}";
sub round_trip {
  my ($name) = @_;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name,
    "grep -E '^(Uid|Gid|Groups):' /proc/\$\$/status > $udir/$name.ids\n"
    . "for f in /proc/\$\$/fd/*; do echo \"\${f##*/} \$(readlink \$f)\"; done > $udir/$name.fds\n");
  is($rc, 0, "ksub $name") or diag($out);
  ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $id) eq 'Completed' }, 600), "$name completes")
    or diag(KuvoE2E::job_state($ctx, $id));
  return $name;
}

# The job's processes have the user's ids (real, effective, saved and file system) and the
# user's groups exactly, and hold no socket and none of the server's descriptors.
sub check_job {
  my ($name) = @_;
  my %ids = map { /^(\w+):\s*(.*?)\s*$/ ? ($1 => $2) : () } split /\n/, KuvoE2E::slurp("$udir/$name.ids");
  is($ids{Uid}, join("\t", ($u->{uid}) x 4), "$name runs with the user's uid");
  is($ids{Gid}, join("\t", ($u->{gid}) x 4), "$name runs with the user's gid");
  my @want = sort { $a <=> $b } ($u->{gid}, scalar getgrnam('kuvoe2ekeptg'));
  my %have = map { $_ => 1 } split(' ', $ids{Groups} // '');
  is(join(' ', sort { $a <=> $b } keys %have), join(' ', @want), "$name has the user's groups");
  my %fds = map { /^(\d+) (.*)$/ ? ($1 => $2) : () } split /\n/, KuvoE2E::slurp("$udir/$name.fds");
  ok(%fds, "$name listed its descriptors");
  is(join(' ', grep { /^socket:/ } values %fds), '', "$name holds no socket");
  is(join(' ', shared_with_server(\%fds)), '', "$name holds none of the server's descriptors");
}

check_job(round_trip('first'));
my %was;
for my $name (qw(workload.query cluster.query)) {
  my @p = kept($name);
  is(scalar(@p), 1, "one $name is kept running by the server") or diag("@p");
  $was{$name} = $p[0];
  my $uid = (stat("/proc/$p[0]"))[4] if @p;
  is($uid, (stat("/proc/$spid"))[4], "$name kept running has the server's user") if @p;
  my $fds = @p ? fds($p[0]) : {};
  is(join(' ', shared_with_server($fds)), '', "$name kept running holds none of the server's descriptors");
}

# Killed: the next reports come from a run of the program's own and a new one is kept; jobs
# are seen to the end all the same.
for my $name (qw(workload.query cluster.query)) {
  my $old = $was{$name} // next;
  kill('KILL', $old);
  check_job(round_trip("after.$name"));
  ok(KuvoE2E::wait_for(sub { my @p = kept($name); @p == 1 && $p[0] != $old }, 600),
     "a killed $name is replaced by a new one") or diag(join(' ', kept($name)));
  $was{$name} = (kept($name))[0];
}

# At the server's stop the programs it kept running end.
KuvoE2E::stop_server($spid);
for my $name (sort keys %was) {
  my $p = $was{$name} // next;
  ok(KuvoE2E::wait_for(sub { !-e "/proc/$p" || (KuvoE2E::slurp("/proc/$p/stat") =~ /\)\s+Z/) }, 300),
     "$name kept running ends with the server");
}

done_testing();
