#!/usr/bin/perl
# A web-services resource manager in the real server: the server reads the nodes of the
# stand-in web-services server's cluster reply and shows them. A job submitted with ksub is
# started there (its start request is in the stand-in's journal, for the node the scheduler
# chose), shown running once the stand-in's workload reports it running and completed once
# the workload reports it completed. Raising the running job's walltime makes its
# reservation again; a reply nested two thousand deep is a failed change with a message, and
# the server goes on. The password is only in the private configuration file
# and never in the server's output or logs. Needs root (the server's home must be root's).
# Everything started is stopped at the end, whatever happens.
# Usage: kws-e2e.t <server> <client dir> <native dir> <stand-in web-services server>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use File::Temp qw(tempdir);
use KuvoE2E;

plan skip_all => 'needs root for the server home' if $> != 0;
my ($server, $bin, $native, $standin) = @ARGV;
die "usage: kws-e2e.t <server> <bin> <native> <standin>\n" unless defined $standin;

# The stand-in's fixtures, journal and credentials share one directory.
my $dir = tempdir('kuvo-e2e-kws-XXXXXX', DIR => '/tmp', CLEANUP => !$ENV{KUVO_E2E_KEEP});
my $password = join('', map { sprintf '%02x', int(rand(256)) } 1 .. 12);
KuvoE2E::put("$dir/user", "kwsadmin\n", 0600);
KuvoE2E::put("$dir/password", "$password\n", 0600);
sub ws_node {
  my ($name) = @_;
  return qq("$name":{"states":{"state":"Idle","powerState":"On"},)
       . qq("resources":{"processors":{"configured":2,"available":2},"memory":{"configured":2048,"available":2048}}});
}
KuvoE2E::put("$dir/cluster.json", '{"nodes":{' . ws_node('ws01') . ',' . ws_node('ws02') . '},"storage":{},"vms":{}}', 0644);
KuvoE2E::put("$dir/workload.json", "{}", 0644);
# Replaces the workload the stand-in reports, in one step.
sub workload {
  my ($text) = @_;
  KuvoE2E::put("$dir/workload.new", $text, 0644);
  rename("$dir/workload.new", "$dir/workload.json") or die "rename: $!";
}

my (undef, $ready) = KuvoE2E::start_helper($standin, $dir);
my ($wport) = $ready =~ /^PORT (\d+)/;
ok($wport, 'the stand-in web-services server listens') or BAIL_OUT('no stand-in server');

my $home = KuvoE2E::new_home(native => $native, no_native => 1,
  extra => "RMCFG[ws] TYPE=KWS BASEURL=http://127.0.0.1:$wport USERNAME=kwsadmin TIMEOUT=30\n"
         . ($ENV{KUVO_E2E_KEEP} ? "LOGLEVEL 7\n" : ""));
KuvoE2E::put("$home/kuvo-private.cfg", "CLIENTCFG[RM:ws] PASSWORD=$password\n", 0600);
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $kpid = KuvoE2E::start_server($server, $home, $ctx->{port});

sub journal { return KuvoE2E::slurp("$dir/journal"); }
sub nodes { my (undef, $o) = KuvoE2E::client($ctx, undef, 'kshowstate'); return $o; }
sub diag_all { return journal() . KuvoE2E::slurp("$home/server.out"); }

ok(KuvoE2E::wait_for(sub { my $n = nodes(); $n =~ /^node ws01 /m && $n =~ /^node ws02 /m }),
   'both nodes of the cluster reply are shown')
  or diag(nodes() . diag_all());
# The stand-in writes its journal a moment after it answers, through a buffered stream: a line
# counts once its end is there (a read may catch a line half written).
ok(KuvoE2E::wait_for(sub { journal() =~ m{^GET /rest/plugins/all/rm/cluster-query\?api-version=3 }m }),
   'the server asked for the cluster') or diag(journal());
ok(KuvoE2E::wait_for(sub { journal() =~ m{^GET /rest/plugins/all/rm/workload-query\?api-version=3 }m }),
   'and for the workload') or diag(journal());

my $u = KuvoE2E::test_user('kuvoe2e');
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'onws', "echo hi\n");
is($rc, 0, 'ksub') or diag($out);

# The job reaches the stand-in as a submission naming the job; the stand-in reports it idle
# under that name.
my $put = '';
ok(KuvoE2E::wait_for(sub { ($put) = journal() =~ m{^(PUT /rest/plugins/all/rm/job-submit\S* .*)\n}m; $put }, 150),
   'the job reaches the web-services server as a submission')
  or diag(diag_all() . (KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1]);
$put //= '';
my ($wsid) = $put =~ /"name":"([^"]+)"/;
$wsid //= $id;
like($put, qr/"customName":"onws"/, 'with the job\'s name');
like($put, qr/"user":"\Q$u->{name}\E"/, 'for the job\'s user');
like($put, qr/"submissionString":"[^"]*echo hi/, 'with its script');
sub ws_job {
  my ($state, $extra) = @_;
  return qq({"$wsid":{"states":{"state":"$state"},"credentials":{"user":"$u->{name}","group":"$u->{name}"},)
       . qq("duration":120$extra}});
}
workload(ws_job('Idle', ''));

# The scheduler starts it there, on a node of the stand-in, for the job's user.
my $start = '';
ok(KuvoE2E::wait_for(sub { ($start) = journal() =~ m{^(PUT /rest/plugins/all/rm/job-start\S* .*)\n}m; $start }, 150),
   'the scheduler starts the job on the web-services server')
  or diag(diag_all() . (KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1]);
$start //= '';
like($start, qr/"job":"\Q$wsid\E"/, 'the start request names the job');
like($start, qr/"user":"\Q$u->{name}\E"/, 'and its user');
my ($node) = $start =~ /"nodes":\["(ws0[12])"\]/;
ok($node, 'and one node of the web-services server') or diag($start);
$node //= 'ws01';

# The stand-in reports the job running on that node, later completed.
workload(ws_job('Running', qq(,"requirements":[{"nodes":["$node"],"taskCount":1}])));
is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'kcheckjob shows it running')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1] . diag_all());
# kshowq answers from the object cache, which the cache thread fills a moment after the main
# thread changed the job: wait for it as for kcheckjob.
my $q = '';
ok(KuvoE2E::wait_for(sub { (undef, $q) = KuvoE2E::client($ctx, undef, 'kshowq'); $q =~ /^\s*\Q$id\E\b.*Running/m }),
   'kshowq lists it running') or diag($q . diag_all());

# A walltime change of the running job reaches the server naming the resource it changes.
my ($mrc, $mout) = KuvoE2E::client($ctx, undef, 'kjobctl', '-m', 'wclimit=90', $id);
is($mrc, 0, 'kjobctl -m wclimit=90 on the running job') or diag($mout);
my $mod = '';
ok(KuvoE2E::wait_for(sub { ($mod) = journal() =~ m{^(PUT /rest/plugins/all/rm/job-modify\S* .*)\n}m; $mod }, 150),
   'the change reaches the web-services server') or diag(diag_all());
$mod //= '';
like($mod, qr/"attributes":\{"Resource_List\.walltime":"90"\}/, 'as the walltime resource with its value');

# Raising the running job's walltime makes its reservation again over the nodes it holds.
($rc, $out) = KuvoE2E::client($ctx, undef, 'kjobctl', '-m', 'wclimit=1200', $id);
is($rc, 0, 'kjobctl -m wclimit=1200 on the running job') or diag($out . diag_all());
like(KuvoE2E::job_field($ctx, $id, 'WallTime'), qr/of 00:20:00/, 'kcheckjob shows the raised walltime')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1] . diag_all());
ok(KuvoE2E::wait_for(sub { journal() =~ m{^PUT /rest/plugins/all/rm/job-modify\S* .*"1200"}m }),
   'the raise reaches the web-services server') or diag(journal());

# A reply nested two thousand deep is a failed exchange with a message; the server goes on.
# The stand-in takes a changed reply file a moment later: ask until the refusal shows.
KuvoE2E::put("$dir/putreply.json", ('[' x 2000) . (']' x 2000), 0644);
my $deep = '';
ok(KuvoE2E::wait_for(sub {
     (undef, $deep) = KuvoE2E::client($ctx, undef, 'kjobctl', '-m', 'wclimit=1500', $id);
     $deep =~ /RM failure attempting to change walltime via RM/ }),
   'a deeply nested reply to a change is refused with a message') or diag($deep . diag_all());
ok((KuvoE2E::client($ctx, undef, 'kshowq'))[0] == 0, 'and the server still answers');
unlike(KuvoE2E::job_field($ctx, $id, 'WallTime'), qr/of 00:25:00/, 'the refused walltime is not taken');
KuvoE2E::put("$dir/putreply.json", '{"success":true}', 0644);

workload(ws_job('Completed', qq(,"completionCode":0,"requirements":[{"nodes":["$node"],"taskCount":1}])));
is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'kcheckjob shows it completed')
  or diag((KuvoE2E::client($ctx, undef, 'kcheckjob', '-v', $id))[1] . diag_all());
ok(KuvoE2E::wait_for(sub { (undef, $q) = KuvoE2E::client($ctx, undef, 'kshowq', '-c'); $q =~ /^\s*\Q$id\E\b/m }),
   'kshowq -c lists it among the completed jobs') or diag($q . diag_all());

# The password never reaches the server's output or logs.
my $logs = KuvoE2E::slurp("$home/server.out") . join('', map { KuvoE2E::slurp($_) } glob("$home/log/*"));
unlike($logs, qr/\Q$password\E/, 'the password is in no log');

ok(KuvoE2E::stop_server($kpid), 'the server stops on TERM');
done_testing();
