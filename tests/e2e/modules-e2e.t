#!/usr/bin/perl
# The adapters of optional platforms are modules beside the server, loaded only when the
# configuration names their platform: an idle native server maps neither the modules nor their
# libraries; a server with an SQLite3 store, a web-services manager (the stand-in server), a
# message bus and a MongoDB document store (the stand-in store) loads them and works with them;
# a server program whose modules are missing still starts and answers, and says which module
# file it could not open: the manager is down with that message, the stores' and the bus's
# failures are in the log. Needs root (the server's home must be root's).
# Everything started is stopped at the end, whatever happens.
# Usage: modules-e2e.t <server> <client dir> <native dir> <stand-in web-services server>
#                      <stand-in document store>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use File::Copy qw(copy);
use File::Temp qw(tempdir);
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
plan skip_all => 'needs /usr/bin/sqlite3 to make the store' unless -x '/usr/bin/sqlite3';
my ($server, $bin, $native, $standin, $docstore) = @ARGV;
die "usage: modules-e2e.t <server> <bin> <native> <standin> <docstore>\n" unless defined $docstore;

my @platform = qw(kuvo-http.so kuvo-sqlite3.so kuvo-odbc.so kuvo-zmq.so kuvo-mongo.so
                  libcurl libsqlite3 libodbc libzmq libmongoclient libboost_thread libsasl2 libssl);
sub maps { my ($pid) = @_; return KuvoE2E::slurp("/proc/$pid/maps"); }

# An idle server of the native manager alone.
{
  my $home = KuvoE2E::new_home(native => $native, nodes => 2);
  my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
  my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
  ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }),
     'a native server comes up') or diag(KuvoE2E::slurp("$home/server.out"));
  my $m = maps($pid);
  like($m, qr{/kuvo$}m, 'its map lists the program');
  for my $lib (@platform) {
    unlike($m, qr/\Q$lib\E/, "an idle native server does not map $lib");
  }
  ok(KuvoE2E::stop_server($pid), 'it stops');
}

# The stand-in web-services server: two nodes, no jobs.
my $dir = tempdir('kuvo-e2e-mod-XXXXXX', DIR => '/tmp', CLEANUP => !$ENV{KUVO_E2E_KEEP});
my $password = join('', map { sprintf '%02x', int(rand(256)) } 1 .. 12);
KuvoE2E::put("$dir/user", "kwsadmin\n", 0600);
KuvoE2E::put("$dir/password", "$password\n", 0600);
my $node = qq({"states":{"state":"Idle","powerState":"On"},)
         . qq("resources":{"processors":{"configured":2,"available":2},"memory":{"configured":2048,"available":2048}}});
KuvoE2E::put("$dir/cluster.json", qq({"nodes":{"ws01":$node,"ws02":$node},"storage":{},"vms":{}}), 0644);
KuvoE2E::put("$dir/workload.json", "{}", 0644);
my (undef, $ready) = KuvoE2E::start_helper($standin, $dir);
my ($wport) = $ready =~ /^PORT (\d+)/;
ok($wport, 'the stand-in web-services server listens') or BAIL_OUT('no stand-in server');
# The stand-in document store, which writes each request it gets as a line of its log.
my $doclog = "$dir/docstore.log";
my (undef, $dready) = KuvoE2E::start_helper($docstore, $doclog);
my ($dport) = $dready =~ /^PORT (\d+)/;
ok($dport, 'the stand-in document store listens') or BAIL_OUT('no stand-in document store');

# A home with an SQLite3 store, a web-services manager and a message bus on the loopback.
sub platform_home {
  my ($main, $diag) = (KuvoE2E::free_port(), KuvoE2E::free_port());
  my $home = KuvoE2E::new_home(native => $native, no_native => 1,
    extra => "USEDATABASE INTERNAL\nLOGLEVEL 3\n"
           . "MESSAGEQUEUEADDRESS 127.0.0.1\nMESSAGEQUEUEPORT $main\nMESSAGEDIAGPORT $diag\n"
           . "RMCFG[ws] TYPE=KWS BASEURL=http://127.0.0.1:$wport USERNAME=kwsadmin TIMEOUT=30\n"
           . "MONGOSERVER 127.0.0.1:$dport\n");
  KuvoE2E::put("$home/kuvo-private.cfg", "CLIENTCFG[RM:ws] PASSWORD=$password\n", 0600);
  my $schema = "$FindBin::RealBin/../../src/kuvo/db/schema/kuvo-sqlite3.sql";
  system("umask 077 && /usr/bin/sqlite3 '$home/kuvo.db' < '$schema'") == 0 or die "no store\n";
  return $home;
}

{
  my $home = platform_home();
  my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
  my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
  ok(KuvoE2E::wait_for(sub { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowstate');
                             $o =~ /^node ws01 /m && $o =~ /^node ws02 /m }),
     'the web-services manager reports its nodes')
    or diag(KuvoE2E::slurp("$home/server.out") . KuvoE2E::slurp("$home/log/kuvo.log"));
  ok(KuvoE2E::wait_for(sub { -e $doclog && KuvoE2E::slurp($doclog) =~ /^CMD kuvo \{drop: "job"\}$/m }),
     'the document store is connected and prepared through the client module')
    or diag((-e $doclog ? KuvoE2E::slurp($doclog) : '') . KuvoE2E::slurp("$home/log/kuvo.log"));
  my $m = maps($pid);
  for my $lib (qw(kuvo-http.so libcurl kuvo-sqlite3.so libsqlite3 kuvo-zmq.so libzmq
                  kuvo-mongo.so libmongoclient)) {
    like($m, qr/\Q$lib\E/, "the configured server maps $lib");
  }
  unlike($m, qr/kuvo-odbc\.so|libodbc/, 'but not the ODBC driver manager');
  unlike(KuvoE2E::slurp("$home/log/kuvo.log"), qr/not available/, 'nothing is missing');
  ok(KuvoE2E::stop_server($pid), 'it stops');
}

# The same configuration for a copy of the server program without its modules.
{
  my $alone = tempdir('kuvo-e2e-alone-XXXXXX', DIR => '/tmp', CLEANUP => !$ENV{KUVO_E2E_KEEP});
  chmod 0755, $alone;
  copy($server, "$alone/kuvo") or die "copy $server: $!";
  chmod 0755, "$alone/kuvo";
  my $home = platform_home();
  my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
  my $pid = KuvoE2E::start_server("$alone/kuvo", $home, $ctx->{port});
  ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0 }),
     'a server without its modules starts and answers')
    or diag(KuvoE2E::slurp("$home/server.out"));
  my $rm = '';
  ok(KuvoE2E::wait_for(sub { (undef, $rm) = KuvoE2E::client($ctx, undef, 'kdiag', '-R', '-v');
                             $rm =~ /web-services transport not available: cannot open module '\Q$alone\E\/kuvo-http\.so'/ }),
     'its web-services manager says which module is missing') or diag($rm);
  like(KuvoE2E::slurp("$home/log/kuvo.log"),
       qr/SQLite3 library not available: cannot open module '\Q$alone\E\/kuvo-sqlite3\.so'/,
       'and the log says which store module is missing');
  like(KuvoE2E::slurp("$home/log/kuvo.log"),
       qr/Message queue and Pellune daemon not started: cannot open module '\Q$alone\E\/kuvo-zmq\.so'/,
       'and which bus module');
  ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp("$home/log/kuvo.log")
                               =~ /MongoDB client not available: cannot open module '\Q$alone\E\/kuvo-mongo\.so'/ }),
     'and which document-store module') or diag(KuvoE2E::slurp("$home/log/kuvo.log"));
  is((KuvoE2E::client($ctx, undef, 'kshowq'))[0], 0, 'the server goes on');
  ok(KuvoE2E::stop_server($pid), 'it stops');
}

done_testing();
