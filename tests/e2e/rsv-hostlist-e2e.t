#!/usr/bin/perl
# Host lists of krsvctl -c -h against the real server with twelve native nodes (HOST-v1 to
# HOST-v12, so that the name HOST-v1 is a part of HOST-v10 to HOST-v12): a list of node names
# reserves exactly those nodes, a pattern written as one (x:REGEX) takes what it matches, a
# name that is no node is refused and creates nothing; --help says how a pattern is written.
# Needs root.
# Usage: rsv-hostlist-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to act as other users' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: rsv-hostlist-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u1 = KuvoE2E::test_user('kuvoe2e');
chomp(my $host = `hostname -s 2>/dev/null` || `hostname`);
my $home = KuvoE2E::new_home(native => $native, nodes => 12, procs => 1);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user1 = { user => $u1, keyfile => KuvoE2E::user_key($home, $u1) };

sub client { KuvoE2E::client($ctx, @_) }
sub v { join(',', map { "$host-v$_" } @_) }

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of 12/ }),
   'all twelve nodes are reported')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));

my ($rc, $out) = client($user1, 'krsvctl', '--help');
like($out, qr/a pattern is\s+written x:REGEX/, '--help says how a pattern is written') or diag($out);

# The nodes a reservation holds, sorted by number.
sub held {
  my ($rid) = @_;
  my (undef, $o) = client(undef, 'krsvctl', '-q', '-i', 'resources', $rid);
  my @n = sort { $a <=> $b } map { /^\Q$host\E-v(\d+)$/ ? $1 : () } split /[,\s]+/, $o;
  return join(',', @n);
}

for my $row (
  ['a comma list of four names', v(1 .. 4), '1,2,3,4'],
  ['one name that begins three others', v(1), '1'],
  ['names separated by blanks', join(' ', "$host-v2", "$host-v11"), '2,11'],
  ['an anchored pattern', "x:^$host-v1", '1,10,11,12'],
) {
  my ($what, $exp, $want) = @$row;
  ($rc, $out) = client(undef, 'krsvctl', '-c', '-h', $exp, '-d', '1:00:00');
  is($rc, 0, "$what: created") or diag($out);
  my ($rid) = $out =~ /reservation (\S+) created/;
  $rid //= 'none';
  is(held($rid), $want, "$what: holds exactly nodes $want") or diag($out);
  ($rc, $out) = client(undef, 'krsvctl', '-r', $rid);
  is($rc, 0, "$what: released") or diag($out);
  ok(KuvoE2E::wait_for(sub { (client(undef, 'krsvctl', '-q', $rid))[0] == 1 }),
     "$what: gone before the next row");
}

# A name that no node has would be read as a pattern taking more than was named: refused.
($rc, $out) = client(undef, 'krsvctl', '-c', '-h', v(1) . ",$host-v", '-d', '1:00:00');
is($rc, 1, 'a name that is no node is refused') or diag($out);
like($out, qr/no node is named '\Q$host\E-v' \(write a pattern as x:REGEX/, 'and says why')
  or diag($out);
($rc, $out) = client(undef, 'kshowres');
unlike($out, qr/system\.\d/, 'and no reservation was made') or diag($out);

done_testing();
