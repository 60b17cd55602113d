#!/usr/bin/perl
# The checkpoint in the database (CHECKPOINTWITHDATABASE TRUE with a SQLite store): an
# administrator's reservations and pause are saved as rows of the store, not in the checkpoint
# file, and a server started on that home with no checkpoint file left gets them back from the
# store, after a stop and after a kill. A value that is no boolean is refused in the log,
# naming the parameter, and that server keeps its checkpoint in the file. Needs root and
# sqlite3.
# Usage: db-checkpoint-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
plan skip_all => 'needs /usr/bin/sqlite3 to make the store' unless -x '/usr/bin/sqlite3';
my ($server, $bin, $native) = @ARGV;
die "usage: db-checkpoint-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;
my $schema = "$FindBin::RealBin/../../src/kuvo/db/schema/kuvo-sqlite3.sql";

chomp(my $host = `hostname -s 2>/dev/null` || `hostname`);
my $node = "$host-v1";

# A home whose server keeps its checkpoint as Value says, with the store made before it starts
# (the server never makes its tables); its context.
sub home_with {
  my ($value) = @_;
  # Log level 1: refused parameters are logged as errors.
  my $home = KuvoE2E::new_home(native => $native, nodes => 2, procs => 2,
                               extra => "LOGLEVEL 1\nUSEDATABASE INTERNAL\nCHECKPOINTWITHDATABASE $value\n");
  system("umask 077 && /usr/bin/sqlite3 '$home/kuvo.db' < '$schema'") == 0 or die "no store\n";
  return { home => $home, bin => $bin, port => KuvoE2E::free_port() };
}

# The checkpoint rows of Kind in the store of Ctx's home: their object names. The running
# server holds the store's lock while it writes; the query waits for it.
sub rows {
  my ($ctx, $kind) = @_;
  open(my $q, '-|', '/usr/bin/sqlite3', '-cmd', '.timeout 30000', "$ctx->{home}/kuvo.db",
       "SELECT object_name FROM kcheckpoint WHERE object_type = '$kind'") or return ();
  chomp(my @names = <$q>);
  close $q;
  return @names;
}

# The records of the checkpoint file of Ctx's home.
sub file_records { my ($ctx) = @_; return KuvoE2E::slurp("$ctx->{home}/.kuvo.ck") }

# The reservations the server of Ctx lists.
sub listed_rsv {
  my ($ctx) = @_;
  my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowres');
  return ($o =~ /^(system\.\d+)\s/mg);
}

sub paused {
  my ($ctx) = @_;
  my (undef, $o) = KuvoE2E::client($ctx, undef, 'kdiag', '-S');
  return $o =~ /NOTE:  scheduling (?:restart )?state (?:was )?set to PAUSED/;
}

# (1) The database mode through a stop and a kill.
{
  my $ctx = home_with('TRUE');
  my $pid = KuvoE2E::start_server($server, $ctx->{home}, $ctx->{port}, args => ['-s']);
  KuvoE2E::wait_up($ctx, 'the server is up on its store');
  my @made;
  # Rows: what, how the server ends (TERM: a stop; KILL: killed outright, nothing written at
  # the end).
  for my $r (['a stop', 'TERM'], ['a kill', 'KILL']) {
    my ($what, $end) = @$r;
    my ($rc, $out) = KuvoE2E::client($ctx, undef, 'krsvctl', '-c', '-h', $node, '-s', '+' . (2 * @made + 1) . ':00:00', '-d', '1:00:00');
    my ($name) = $out =~ /reservation (\S+) created/;
    ok(defined $name, "$what: a reservation is made") or diag($out);
    push @made, $name // '?';
    if ($end eq 'KILL') {
      ($rc, $out) = KuvoE2E::client($ctx, undef, 'kschedctl', '-p');
      is($rc, 0, "$what: scheduling is paused") or diag($out);
    }
    my @rows = rows($ctx, 'RESERVATION');
    is_deeply([sort @rows], [sort @made], "$what: the store holds the reservations once answered")
      or diag(join(' ', @rows));
    unlike(file_records($ctx), qr/system\.\d+/, "$what: the checkpoint file holds none of them");
    if ($end eq 'KILL') {
      kill 'KILL', $pid;
      waitpid($pid, 0);
    } else {
      ok(KuvoE2E::stop_server($pid), "$what: the server stops");
    }
    unlink "$ctx->{home}/.kuvo.ck", "$ctx->{home}/.kuvo.ck.1";
    $pid = KuvoE2E::start_server($server, $ctx->{home}, $ctx->{port}, args => ['-s']);
    KuvoE2E::wait_up($ctx, "$what: the server is up again without a checkpoint file");
    my @back;
    ok(KuvoE2E::wait_for(sub { @back = listed_rsv($ctx); @back == @made }), "$what: the reservations are back")
      or diag("@back");
    is_deeply([sort @back], [sort @made], "$what: the same ones");
    ok(paused($ctx), "$what: the pause is back") if $end eq 'KILL';
  }
  KuvoE2E::stop_server($pid);
}

# (2) A value that is no boolean: refused, the checkpoint stays in the file.
{
  my $ctx = home_with('ture');
  my $pid = KuvoE2E::start_server($server, $ctx->{home}, $ctx->{port});
  KuvoE2E::wait_up($ctx, 'a server with a misspelt value is up');
  my ($rc, $out) = KuvoE2E::client($ctx, undef, 'krsvctl', '-c', '-h', $node, '-d', '1:00:00');
  my ($name) = $out =~ /reservation (\S+) created/;
  ok(defined $name, 'it makes a reservation') or diag($out);
  $name //= '?';
  like(KuvoE2E::slurp("$ctx->{home}/log/kuvo.log"),
       qr/parameter CHECKPOINTWITHDATABASE not applied: 'ture' is not TRUE or FALSE; the checkpoint stays in the checkpoint file/,
       'the log names the parameter and the value');
  like(file_records($ctx), qr/\Q$name\E/, 'the reservation is in the checkpoint file');
  is(scalar(rows($ctx, 'RESERVATION')), 0, 'and not in the store');
  KuvoE2E::stop_server($pid);
}

done_testing();
