#!/usr/bin/perl
# A SLURM Wiki resource manager in the real server: the server learns the controller's version,
# port and partitions from the stand-in scontrol, talks to the stand-in Wiki server with the
# shared key and shows its nodes. A job submitted with ksub is handed to the stand-in server
# through the stand-in sbatch, started there by the scheduler and shown running, then
# completed once the server completes it. A second job is cancelled with kjobctl -c: the Wiki
# server is told and the job ends vacated. Needs root (the server's home must be root's).
# Everything started is stopped at the end, whatever happens.
# Usage: slurm-e2e.t <server> <client dir> <native dir> <stand-in Wiki server> <stand-in tools dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use File::Temp qw(tempdir);
use File::Copy qw(copy);
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $standin, $tools) = @ARGV;
die "usage: slurm-e2e.t <server> <bin> <native> <standin> <tools>\n" unless defined $tools;

# The SLURM tools and the Wiki server share one directory: the tools' fixtures and records,
# the jobs sbatch hands over (queue/), and the server's request log and job states.
my $dir = tempdir('kuvo-e2e-slurm-XXXXXX', DIR => '/tmp', CLEANUP => !$ENV{KUVO_E2E_KEEP});
chmod 0755, $dir;
for my $t (qw(scontrol sbatch srun salloc)) {
  copy("$tools/$t", "$dir/$t") or die "copy $t: $!";
  chmod 0755, "$dir/$t";
}
mkdir "$dir/$_" for qw(queue complete);
KuvoE2E::put("$dir/jobid", "100\n", 0644);
KuvoE2E::put("$dir/nodes", "wn01 STATE=Idle;CPROC=1;\nwn02 STATE=Idle;CPROC=1;\n", 0644);
# The Wiki checksum reads its key as a number (decimal, or octal/hex by prefix): a random
# decimal one, never 0. A bare hex text would read as 0 whenever it starts with a letter.
my $key = 1 + int(rand(4294967294));
KuvoE2E::put("$dir/key", "$key\n", 0600);

my $eport = KuvoE2E::free_port();
my (undef, $ready) = KuvoE2E::start_helper($standin, $dir, "--keyfile=$dir/key", "--runtime=600",
                                           "--event-port=$eport");
my ($wport) = $ready =~ /^PORT (\d+)/;
ok($wport, 'the stand-in Wiki server listens') or BAIL_OUT('no stand-in server');

# The controller as scontrol reports it: its Wiki port comes from there, not from the
# manager's line.
KuvoE2E::put("$dir/version", "slurm 2.6.5\n", 0644);
KuvoE2E::put("$dir/config", "BackupController = (null)\nSchedulerPort = $wport\nSelectType = select/linear\n", 0644);
KuvoE2E::put("$dir/partition",
  "PartitionName=batch Nodes=wn[01-02] NodeIndices=0-1 MaxTime=1:00:00 MinNodes=1 MaxNodes=UNLIMITED Default=YES Shared=NO\n", 0644);

# TIMEOUT bounds the Wiki exchanges and each scontrol run: generous, as other tests may load
# the machine while this one starts.
my $home = KuvoE2E::new_home(native => $native, procs => 1,
  extra => "RMCFG[wiki1] TYPE=WIKI:SLURM HOST=127.0.0.1 SBINDIR=$dir EPORT=$eport TIMEOUT=30 CONFIGFILE=$dir/slurm.conf\n"
         # A short purge time: a job the server stops naming would be ended within seconds.
         . "JOBPURGETIME 2\n"
         . ($ENV{KUVO_E2E_KEEP} ? "LOGLEVEL 7\n" : ""));
KuvoE2E::put("$home/kuvo-private.cfg", "CLIENTCFG[RM:wiki1] KEY=$key\n", 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $kpid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub nodes { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowstate'); return $o; }
sub wlog { return KuvoE2E::slurp("$dir/log"); }
sub wjob { my ($id) = @_; return (KuvoE2E::slurp("$dir/jobs") =~ /^\Q$id\E (\S*)$/m)[0] // ''; }
sub server_diag {
  return join('', grep { !/^CMD=GET/ } split /^/, wlog()) . KuvoE2E::slurp("$dir/calls") . KuvoE2E::slurp("$home/server.out");
}

ok(KuvoE2E::wait_for(sub { my $n = nodes(); $n =~ /^node wn01 /m && $n =~ /^node wn02 /m }),
   'both nodes of the Wiki server are shown')
  or diag(nodes() . server_diag());
# The stand-in writes its request log a moment after it answers.
ok(KuvoE2E::wait_for(sub { wlog() =~ /^CMD=GETNODES ARG=\d+:ALL$/m }), 'the server asked the Wiki server for its nodes');
# The Wiki server answers delta queries with what changed: once nothing changes, an empty
# reply keeps the nodes as they were and the manager up.
sub deltas { my ($cmd) = @_; my @d = wlog() =~ /^CMD=\Q$cmd\E ARG=([1-9]\d*):ALL$/mg; return scalar @d; }
ok(KuvoE2E::wait_for(sub { deltas('GETNODES') >= 3 }, 300), 'the server asks for node changes only')
  or diag(wlog());
my (undef, $rmq) = KuvoE2E::client($ctx, undef, 'kshowq');
unlike($rmq // '', qr/resource manager is down/i, 'empty delta replies leave the manager up') or diag($rmq);
my (undef, $rml) = KuvoE2E::client($ctx, undef, 'krmctl', '-l', 'wiki1');
unlike($rml // '', qr/Corrupt/i, 'and never corrupt') or diag($rml);
like(nodes(), qr/^node wn01 .*Idle/m, 'the unchanged nodes stay as they were') or diag(nodes());
my $calls = KuvoE2E::slurp("$dir/calls");
like($calls, qr/^scontrol\|--version\|SLURM_CONF=\Q$dir\E\/slurm\.conf$/m,
     'scontrol was asked for the version, with the configuration file in its environment');
like($calls, qr/^scontrol\|show\|partition\|--oneliner\|/m, 'and for the partitions');
my (undef, $classes) = KuvoE2E::client($ctx, undef, 'kcredctl', '-l', 'class');
like($classes // '', qr/\bbatch\b/, 'the SLURM partition is a class') or diag($classes);

# A job of the test user for a node of the Wiki server.
my $u = KuvoE2E::test_user('kuvoe2e');
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

sub wiki_job {
  my ($name, $node) = @_;
  KuvoE2E::put("$udir/$name.sh", "#!/bin/sh\n#PBS -N $name\n#PBS -l walltime=600\n#PBS -W x=HOSTLIST:$node\necho hi\n", 0644);
  my ($rc, $out) = KuvoE2E::client($ctx, $user, 'ksub', "$udir/$name.sh");
  is($rc, 0, "ksub $name") or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  return $id // '';
}

my $id = wiki_job('onwiki', 'wn01');
my $sid = '';
ok(KuvoE2E::wait_for(sub { ($sid) = wlog() =~ /^CMD=STARTJOB ARG=(\d+) TASKLIST=wn01$/m; $sid }, 150),
   'the scheduler starts the job on the Wiki server, on the node it asked for')
  or diag(server_diag() . (KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1]);
$sid //= '';
my @args = split /\n/, KuvoE2E::slurp("$dir/sbatch.args");
ok((grep { $_ eq "--uid=$u->{uid}" } @args), 'sbatch ran for the job\'s user') or diag(join(' ', @args));
my $script = KuvoE2E::slurp("$dir/sbatch.script");
like($script, qr/^echo hi$/m, 'sbatch got the job script');
unlike($script, qr/^#PBS/m, 'without its PBS directives');
ok(!glob("$home/spool/kuvo.job.*"), 'the script file in the spool directory is gone');
is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'kcheckjob shows it running')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1]);
ok(KuvoE2E::wait_for(sub { wjob($sid) eq 'Running' }), 'the Wiki server runs it') or diag(KuvoE2E::slurp("$dir/jobs"));
# While it runs unchanged, delta replies do not name it: it must keep running, past the purge
# time, whatever those replies leave out.
my $seen = deltas('GETJOBS');
my $since = time;
ok(KuvoE2E::wait_for(sub { deltas('GETJOBS') >= $seen + 3 && time - $since > 3 }, 300),
   'several delta job queries pass while the job runs') or diag(wlog());
is((KuvoE2E::client($ctx, undef, 'kcheckjob', $id))[1] =~ /^State:\s*(\S+)/m ? $1 : '', 'Running',
   'a running job that delta replies leave out is still running')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1]);

KuvoE2E::put("$dir/complete/$sid", '', 0644) if $sid ne '';
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'kcheckjob shows it completed once the Wiki server completes it')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1] . server_diag());

# A second job, cancelled while it runs: the Wiki server is told, the job ends removed.
my $id2 = wiki_job('cancelme', 'wn02');
my $sid2 = '';
ok(KuvoE2E::wait_for(sub { ($sid2) = wlog() =~ /^CMD=STARTJOB ARG=(\d+) TASKLIST=wn02$/m; $sid2 }, 150),
   'the second job starts on the Wiki server') or diag(server_diag());
$sid2 //= '';
isnt($sid2, $sid, 'under an id of its own');
is(KuvoE2E::wait_state($ctx, $id2, 'Running'), 'Running', 'kcheckjob shows the second job running');
my ($crc, $cout) = KuvoE2E::client($ctx, $user, 'kjobctl', '-c', $id2);
is($crc, 0, 'kjobctl -c by its owner') or diag($cout);
ok(KuvoE2E::wait_for(sub { wlog() =~ /^CMD=CANCELJOB ARG=\Q$sid2\E TYPE=ADMIN$/m }), 'the Wiki server is asked to cancel it')
  or diag(server_diag());
ok(KuvoE2E::wait_for(sub { wjob($sid2) eq 'Removed' }), 'the Wiki server removed it') or diag(KuvoE2E::slurp("$dir/jobs"));
# A removed job that had started counts as vacated.
is(KuvoE2E::wait_state($ctx, $id2, 'Vacated'), 'Vacated', 'kcheckjob shows it vacated (removed after its start)')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id2))[1]);
ok(KuvoE2E::wait_for(sub { wjob($sid) eq 'Completed' }), 'the first job stays completed') or diag(KuvoE2E::slurp("$dir/jobs"));

# The server runs in this test's process group: a shutdown that signalled its group would end
# the test through the harness's TERM handler, with a failing status.
ok(KuvoE2E::stop_server($kpid), 'the server stops on TERM');
done_testing();
