#!/usr/bin/perl
# The worked examples of docs/configuration.md: a real server is started with each example's
# kuvo.cfg lines (and its private-file lines), and must take every line, name the driver with
# its type, keep the secrets out of its log and listings, and (for the listening address)
# answer there. The remote systems of the examples do not run: their managers are down.
# Needs root (the server's home and its private file must be root's).
# Usage: config-examples-e2e.t <server> <client program dir> <contrib/native dir> <doc>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $doc) = @ARGV;
die "usage: config-examples-e2e.t <server> <bin dir> <native dir> <doc>\n" unless defined $doc;

# The examples: "<!-- example NAME FILE -->" followed by a fenced block.
my %ex;
my $text = KuvoE2E::slurp($doc);
while ($text =~ /<!-- example (\S+) (\S+) -->\s*\n```[^\n]*\n(.*?)```/gs) {
  $ex{$1}{$2} = $3;
}
# What each example must show: the object and how to list it.
my %want = (
  accounting  => [['krmctl', '-l', 'am:bank'], qr/bank/i, qr/KAM/i],
  webservices => [['krmctl', '-l', 'ws'], qr/RM\[ws\]/, qr/KWS/],
  wiki        => [['krmctl', '-l', 'slurm'], qr/RM\[slurm\]/, qr/WIKI/],
  peer        => [['krmctl', '-l', 'other'], qr/RM\[other\]/, qr/KUVO/],
  bindaddress => [['kschedctl', '-l', 'config', 'SCHEDCFG'], qr/SCHEDCFG\[kuvo\]/, qr/BINDADDRESS=127\.0\.0\.1/],
);
is_deeply([sort keys %ex], [sort keys %want], 'the document has one example per driver')
  or diag(join(' ', sort keys %ex));

for my $name (sort keys %ex) {
  subtest "example $name" => sub {
    my $cfg = $ex{$name}{'kuvo.cfg'} // '';
    my $pvt = $ex{$name}{'kuvo-private.cfg'};
    ok($cfg ne '', 'it has kuvo.cfg lines') or return;
    # At level 3 the log says what the configuration reader did with each line.
    my $home = KuvoE2E::new_home(native => $native, extra => "LOGLEVEL 3\n$cfg");
    KuvoE2E::put("$home/kuvo-private.cfg", $pvt, 0600) if defined $pvt;
    my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
    my $spid = KuvoE2E::start_server($server, $home, $ctx->{port});
    ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kschedctl', '--xml'))[0] == 0 }),
       'the server starts and answers')
      or return diag(KuvoE2E::slurp("$home/server.out") . KuvoE2E::slurp("$home/log/kuvo.log"));
    my ($args, $obj, $type) = @{ $want{$name} };
    my ($rc, $out) = KuvoE2E::client($ctx, undef, @$args);
    is($rc, 0, "@$args answers") or diag($out);
    like($out, $obj, 'it names the object') or diag($out);
    like($out, $type, 'with its type') or diag($out);
    if ($name eq 'bindaddress') {
      # The listening socket of the port is on the loopback address alone.
      my @listen = grep { /^\s*\d+: ([0-9A-F]{8}):([0-9A-F]{4}) \S+ 0A / && hex($2) == $ctx->{port} }
        split /\n/, KuvoE2E::slurp('/proc/net/tcp');
      my @addr = map { /^\s*\d+: ([0-9A-F]{8}):/ ? $1 : () } @listen;
      is("@addr", '0100007F', 'the server listens on 127.0.0.1 only') or diag("@listen");
    }
    ok(KuvoE2E::stop_server($spid), 'the server ends on TERM');
    my $log = KuvoE2E::slurp("$home/log/kuvo.log");
    my @refused = grep { /unknown attribute|invalid (?:attribute|parameter|value)|not applied|cannot process|unsupported/i }
      split /\n/, $log;
    is(scalar(@refused), 0, 'every line is taken') or diag(join("\n", @refused));
    for my $secret (($pvt // '') =~ /(?:KEY|PASSWORD)=(\S+)/g) {
      unlike($log . $out, qr/\Q$secret\E/, 'the secret is neither logged nor shown');
    }
  };
}

done_testing();
