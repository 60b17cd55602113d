#!/usr/bin/perl
# Submissions with node specifications, as a user makes them: ksub run as a test user against
# a real server with "-l" forms (counts, tasks per node, several groups, accelerators, clock,
# processor counts), a script directive the command line overrides, and a host name, which
# ksub refuses as before. Then a ksub that finds the server through a configuration file only
# (SCHEDCFG in the directory KUVOHOMEDIR names, no --port), whose job works in the directory
# it was submitted from although the line names the server's home. The server's view of each
# job (kcheckjob --xml) shows the requirement groups the form asks for.
# Usage: client-nodes-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use File::Temp qw(tempdir);
use KuvoE2E;

my ($server, $bin, $native) = @ARGV;
die "usage: client-nodes-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native);
my ($ctx, $user, $udir) = @{$s}{qw(ctx user udir)};
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');

# The requirement groups of a job as the server holds them: a list of { attribute => value }.
sub reqs {
  my ($id) = @_;
  my (undef, $xml) = KuvoE2E::client($ctx, undef, 'kcheckjob', '--xml', $id);
  my @r;
  for my $req ($xml =~ /<req\b([^>]*)\/?>/g) {
    push @r, { $req =~ /(\w+)="([^"]*)"/g };
  }
  return @r;
}

# Rows: label, ksub options, script directives, then for each requirement group the
# attributes it must have (the groups in order).
my @rows = (
  ['count and tasks per node', ['-l', 'nodes=2:ppn=3'], '',
   [{ NCReqMin => 2, TCReqMin => '6*', TPN => 3 }]],
  ['two groups', ['-l', 'nodes=1:ppn=2+2:ppn=1'], '',
   [{ NCReqMin => 1, TCReqMin => '2*', TPN => 2 }, { NCReqMin => 2, TCReqMin => '2*', TPN => 1 }]],
  ['count with a walltime', ['-l', 'nodes=3,walltime=100'], '',
   [{ NCReqMin => 3, TCReqMin => '3*' }]],
  ['accelerators', ['-l', 'nodes=1:gpus=2'], '',
   [{ NCReqMin => 1, TCReqMin => '1*' }, { GRes => 'GPUS:2' }]],
  ['clock setting', ['-l', 'nodes=2:ppn=2:cpuclock=2400'], '',
   [{ NCReqMin => 2, TCReqMin => '4*', TPN => 2, cpuclock => '2400mhz' }]],
  ['processors per task', ['-l', 'ncpus=4'], '',
   [{ ReqProcPerTask => 4, TCReqMin => 1, NCReqMin => '(none)' }]],   # one task of four, on one node
  ['processor count', ['-l', 'procs=3'], '',
   [{ TCReqMin => '3*', ReqProcPerTask => 1 }]],
  ['directive alone', [], "#PBS -l nodes=2:ppn=2\n",
   [{ NCReqMin => 2, TCReqMin => '4*', TPN => 2 }]],
  ['command line over a directive', ['-l', 'nodes=1:ppn=3'], "#PBS -l nodes=2:ppn=2\n",
   [{ NCReqMin => 1, TCReqMin => '3*', TPN => 3 }]],
);
my $n = 0;
for my $r (@rows) {
  my ($label, $opts, $directives, $want) = @$r;
  $n++;
  my $path = "$udir/nodes$n.sh";
  KuvoE2E::put($path, "#!/bin/sh\n#PBS -N nodes$n\n#PBS -l walltime=120\n$directives/bin/true\n", 0644);
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', '-h', @$opts, $path);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  is($rc, 0, "$label: ksub goes through") or diag($out);
  next unless defined $id;
  is(KuvoE2E::wait_state($ctx, $id, 'UserHold'), 'UserHold', "$label: the server holds the job");
  my @got = reqs($id);
  is(scalar(@got), scalar(@$want), "$label: the server has the requirement groups asked for")
    or diag(explain(\@got));
  for my $i (0 .. $#$want) {
    for my $a (sort keys %{ $want->[$i] }) {
      is($got[$i]{$a} // '(none)', $want->[$i]{$a}, "$label: group $i $a");
    }
  }
}

# A node list ksub refuses before anything is sent: the message names it and the reader's
# reason, and no job reaches the server.
sub refused {
  my ($label, $nodes, $path, $reason) = @_;
  my @before = KuvoE2E::listed($ctx);
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', '-h', '-l', "nodes=$nodes", $path);
  isnt($rc, 0, "$label: ksub refuses the submission");
  like($out, qr/invalid node specification '\Q$nodes\E': \Q$reason\E$/m,
       "$label: the message names the node list and why");
  my @after = KuvoE2E::listed($ctx);
  is(scalar(@after), scalar(@before), "$label: no job reaches the server");
}

# A host name in the node specification: the client programs keep no node table, so ksub
# refuses it.
my $plain = "$udir/plain.sh";
KuvoE2E::put($plain, "#!/bin/sh\n#PBS -l walltime=120\n/bin/true\n", 0644);
refused('a host name', 'kuvoe2ehost+2', $plain, "cannot take host 'kuvoe2ehost' for a host list");
refused('an accelerator count with a letter', '1:gpus=2x', $plain, 'invalid accelerator count in node specification');

# A group longer than the reader holds: it was cut, so that a cut word became a feature
# ("pvmem=1" cut to "pvme"); now ksub refuses the node list. A group of just the size the
# reader holds still goes through.
{
  refused('an over-long group', '1:' . ('c' x 56) . ':pvmem=1', $plain,
          'group longer than 63 characters in node specification');
  my $fits = '1:ppn=2:pvmem=' . ('1' x 49);
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', '-h', '-l', "nodes=$fits", $plain);
  is($rc, 0, 'a group of the largest size: ksub goes through') or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  SKIP: {
    skip 'no job id', 2 unless defined $id;
    is(KuvoE2E::wait_state($ctx, $id, 'UserHold'), 'UserHold', 'a group of the largest size: the server holds the job');
    is((reqs($id))[0]{TPN} // '(none)', 2, 'a group of the largest size: read whole');
  }
}

# The server found through a configuration file alone: KUVOHOMEDIR names a directory whose
# kuvo.cfg gives the scheduler's host and port; no --port on the command line.
{
  my $cdir = tempdir('kuvo-e2e-ccfg-XXXXXX', DIR => '/var/lib', CLEANUP => 1);
  chmod 0755, $cdir;
  # HOMEDIR names the server's home: the job still runs where it was submitted.
  KuvoE2E::put("$cdir/kuvo.cfg", "SCHEDCFG[kuvoe2ecfg] SERVER=127.0.0.1:$ctx->{port} MODE=NORMAL HOMEDIR=$cdir\n", 0644);
  my $path = "$udir/cfg.sh";
  KuvoE2E::put($path, "#!/bin/sh\n#PBS -N cfg\n#PBS -l walltime=120\n/bin/true\n", 0644);
  my $u = $user->{user};
  my $kid = open(my $fh, '-|') // die "fork: $!";
  if ($kid == 0) {
    $ENV{KUVOHOMEDIR} = $cdir;
    delete @ENV{qw(KUVOSERVER SERVERPORT SERVERHOST)};
    chdir $udir;
    open(STDERR, '>&', \*STDOUT);
    exec('timeout', '-k', '5', '120', 'setpriv', "--reuid=$u->{uid}", "--regid=$u->{gid}", '--init-groups',
         KuvoE2E::reachable($bin) . '/ksub', "--keyfile=$user->{keyfile}", '-h', '-l', 'nodes=2:ppn=2', $path)
      or POSIX::_exit(127);
  }
  my $out = do { local $/; <$fh> // '' };
  close $fh;
  is($? >> 8, 0, 'server from the configuration file: ksub goes through') or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  SKIP: {
    skip 'no job id', 5 unless defined $id;
    is(KuvoE2E::wait_state($ctx, $id, 'UserHold'), 'UserHold', 'server from the configuration file: the server holds the job');
    my (undef, $xml) = KuvoE2E::client($ctx, undef, 'kcheckjob', '--xml', $id);
    is(($xml =~ /<job\b[^>]*\bUser="([^"]*)"/)[0] // '', $u->{name}, 'server from the configuration file: the job is the user\'s');
    is(($xml =~ /<job\b[^>]*\bIWD="([^"]*)"/)[0] // '', $udir,
       'server from the configuration file: the job works in the directory it was submitted from');
    my @got = reqs($id);
    is($got[0]{NCReqMin} // '(none)', 2, 'server from the configuration file: the node count');
    is($got[0]{TCReqMin} // '(none)', '4*', 'server from the configuration file: the task count');
  }
}

done_testing();
