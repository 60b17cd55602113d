#!/usr/bin/perl
# A restart while the native manager's first queries fail or come late: the jobs the restarted
# server learns of first from its spool records, and only later from the manager's workload
# query, keep what was saved of them (hold, working directory, script, name, wall time, credentials, flags),
# and once released each runs in its own working directory. The manager's cluster query is
# gated by a wrapper that fails, or sleeps, for its first calls after the restart. Needs root.
# Usage: restart-e2e.t <server> <client program dir> <contrib/native dir> [case]
# (case: plain, killed, fail or late; every case when none is named)
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $only) = @ARGV;
die "usage: restart-e2e.t <server> <bin dir> <native dir> [case]\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');

# The fields kcheckjob shows that the restart must keep.
my @kept = ('State', 'Holds', 'IWD', 'Executable', 'WallTime', 'AName', 'Creds', 'Flags');

# Those fields of a job, from one kcheckjob report.
sub kept_fields {
  my ($ctx, $id) = @_;
  my (undef, $o) = KuvoE2E::client($ctx, undef, 'kcheckjob', $id);
  return map { my $f = $_; $f => (($o =~ /^\Q$f\E:\s*(.*?)\s*$/m)[0] // '') } @kept;
}

# Each case (its name on the command line first): how the gate holds back the manager's first
# cluster queries after the restart. "fail N": the first N calls fail; "sleep N S": the first N
# calls take S seconds each (past the manager's time limit, so they end as time-outs); "none":
# no gate. The server stops on TERM, or is killed outright (KILL: no checkpoint is written at
# the end).
my @cases = (['plain', 'plain restart', 'none', 'TERM'],
             ['killed', 'killed outright', 'none', 'KILL'],
             ['fail', 'first queries fail', 'fail 4', 'TERM'],
             ['late', 'first queries late', 'sleep 2 12', 'TERM']);
@cases = grep { !defined $only || $_->[0] eq $only } @cases;
die "restart-e2e.t: no case named '$only'\n" unless @cases;

sub one_case {
  my ($what, $gate, $stop) = @_;
  my $home = KuvoE2E::new_home(native => $native, nodes => 2, procs => 2,
                               extra => "RMCFG[local] TIMEOUT=4\n");
  my $tools = "$home/tools";
  # The gate: a wrapper in the manager's tools directory (root's, like the programs) that
  # counts down the calls named in "gate" and then runs the real program.
  rename("$tools/cluster.query", "$tools/cluster.query.real") or die "rename: $!";
  KuvoE2E::put("$tools/cluster.query", <<"EOF", 0755);
#!/usr/bin/perl
use strict;
my \$gate = '$tools/gate';
if (open(my \$fh, '<', \$gate)) {
  my (\$mode, \$n, \$s) = split ' ', (<\$fh> // '');
  close \$fh;
  if (defined \$n && \$n > 0) {
    open(my \$o, '>', "\$gate.tmp") or die;
    print \$o "\$mode ", \$n - 1, ' ', (\$s // 0), "\\n";
    close \$o;
    rename("\$gate.tmp", \$gate) or die;
    if (\$mode eq 'fail') { print STDERR "cluster query held back\\n"; exit 1; }
    sleep(\$s // 0);
  }
}
exec('$tools/cluster.query.real', \@ARGV) or die "exec: \$!";
EOF
  my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
  my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
  my $udir = "$home/work/$u->{name}";
  my $client = sub { KuvoE2E::client($ctx, @_) };
  my $up = sub {
    return ok(KuvoE2E::wait_for(sub { ($client->(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600), $_[0])
      || diag(KuvoE2E::slurp("$home/server.out"));
  };

  my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
  $up->("$what: the server answers with its nodes") or return;

  # Held jobs whose work is to tell where they ran.
  my %id;
  for my $n (1 .. 3) {
    my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "rs$n", "pwd\necho rs$n\n", '-h');
    is($rc, 0, "$what: held job rs$n submitted") or diag($out);
    $id{"rs$n"} = $id;
  }
  # What the first server shows of them once the manager has them.
  my %before;
  for my $name (sort keys %id) {
    ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $id{$name}) eq 'UserHold' }),
       "$what: $name is held") or diag(($client->(undef, 'kcheckjob', $id{$name}))[1]);
    ok(KuvoE2E::wait_for(sub { -e "$home/spool/native/$id{$name}/record" }),
       "$what: the manager has $name");
    $before{$name} = { kept_fields($ctx, $id{$name}) };
  }
  is($before{rs1}{IWD}, $udir, "$what: the working directory is the submitter's") or diag(explain($before{rs1}));

  if ($stop eq 'KILL') {
    kill 'KILL', $pid;
    waitpid($pid, 0);
  } else {
    ok(KuvoE2E::stop_server($pid), "$what: the server stops on TERM");
  }
  KuvoE2E::put("$tools/gate", "$gate\n", 0644) if $gate ne 'none';
  $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
  $up->("$what: the restarted server answers with its nodes") or return;
  like(KuvoE2E::slurp("$tools/gate"), qr/^\w+ 0 /, "$what: the gate held back the first queries")
    if $gate ne 'none';

  # Once the manager reports again, every job is as it was.
  for my $name (sort keys %id) {
    my %now;
    KuvoE2E::wait_for(sub {
      %now = kept_fields($ctx, $id{$name});
      !grep { $now{$_} ne $before{$name}{$_} } @kept
    }, 150);
    is_deeply(\%now, $before{$name}, "$what: $name keeps its saved fields after the restart")
      or diag(($client->(undef, 'kcheckjob', $id{$name}))[1]);
  }
  # Still held a few polls later: nothing rebuilt them meanwhile.
  ok(KuvoE2E::wait_iterations($ctx, 3), "$what: three iterations pass");
  is(KuvoE2E::job_state($ctx, $id{$_}), 'UserHold', "$what: $_ is still held") for sort keys %id;

  my ($rc, $out) = $client->(undef, 'kjobctl', '-u', 'ALL');
  is($rc, 0, "$what: the held jobs are released") or diag($out);
  for my $name (sort keys %id) {
    my $file = "$udir/$name.o" . KuvoE2E::id_number($id{$name});
    # Its output is whole once the job has ended: a file only begun holds its first line.
    ok(KuvoE2E::wait_for(sub { KuvoE2E::job_state($ctx, $id{$name}) eq 'Completed' && KuvoE2E::slurp($file) ne '' }, 900),
       "$what: $name ran") or diag(($client->(undef, 'kcheckjob', $id{$name}))[1]);
    is(KuvoE2E::slurp($file), "$udir\n$name\n", "$what: $name ran once in its working directory");
  }
  ok(KuvoE2E::stop_server($pid), "$what: the server stops on TERM");
}

one_case(@$_[1 .. 3]) for @cases;
done_testing();
