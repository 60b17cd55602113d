#!/usr/bin/perl
# Every job comes back from a restart as it was: an ordinary user submits jobs with the
# requests ksub and #PBS directives take (nodes and processors per node, processors, memory,
# features, generic resources, wall time, credentials, names, output paths, working
# directories, holds, dependencies, arrays, variables), some held, some completed, to a
# demo-like server (native manager with asynchronous starts and submissions, the SQL store);
# the server is stopped cleanly and started again, then killed outright and started again,
# and after each start "kcheckjob --xml -v" of every job is compared attribute by attribute
# with what it showed before; only the attributes of the table below may differ. The lines
# of the text report that the XML leaves out (a defer's count and reason, where a finished
# job's tasks ran, the nodes it asked for, the partitions) must read the same too. The next
# job id goes on from the last one after a clean stop and never repeats one after a kill.
# The manager saves its jobs in full (FULLCP): a job's record stays in the state directory,
# and a file of the spool directory named as a record is not the server's to remove. Script
# copies in memory are this server home's own: a start sweeps the copies an earlier run left
# there and never touches another home's.
# Needs root.
# Usage: restart-jobs-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Path qw(make_path remove_tree);
use File::Temp qw(tempdir);
use POSIX qw(strftime);
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: restart-jobs-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

# The attributes that legitimately differ after a restart, and for which jobs: they follow
# the clock, not the job.
my %changes = (
  StartPriority => 'a job that may start: its priority grows with the time it has waited',
  EEDuration    => 'a job that may start: the time it has been eligible',
);
# Jobs the table above applies to (all others must show the very same attributes).
my %waiting = map { $_ => 1 } qw(depend big);
# A job that cannot run anywhere (more nodes than there are) is judged again once the
# restarted server knows its nodes: deferred anew, with a new message. What that judgement
# shows follows the clock of the new start.
my %judged = (
  BlockReason => 'the time left of the defer, which runs on with the clock',
);

my $u = KuvoE2E::test_user('kuvoe2e');

# The user's home from the password table: paths under it were once kept as "$HOME/...". It
# is made for the test when the machine has none (the test user is made without one), and
# left for the other runs that share the user; this run's directory there goes at its end.
my $uhome = KuvoE2E::user_home($u);
# A copy directory of another server home, made for the test (below).
my $other_home;
END { remove_tree($other_home) if $other_home; }
my $hsub = KuvoE2E::user_home_dir($u, 'kuvo-rst');
(my $hrel = $hsub) =~ s{^\Q$uhome\E/}{};

my $extra = <<'EOF';
CHECKPOINTINTERVAL 300
JOBCPURGETIME 3600
CLASSCFG[batch]
QOSCFG[fast]
USERCFG[DEFAULT] QLIST=fast
ACCOUNTCFG[proj]
NODECFG[DEFAULT] FEATURES=fast GRES=gpu:2
EOF
my $sqlite = -x '/usr/bin/sqlite3';
$extra .= "USEDATABASE INTERNAL\n" if $sqlite;
my $home = KuvoE2E::new_home(native => $native, nodes => 2, procs => 8,
                             rmflags => 'asyncstart,asyncsubmit,fullcp', extra => $extra);
if ($sqlite) {
  my $schema = "$FindBin::RealBin/../../src/kuvo/db/schema/kuvo-sqlite3.sql";
  system("umask 077 && /usr/bin/sqlite3 '$home/kuvo.db' < '$schema'") == 0 or die "no store\n";
}
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $udir = "$home/work/$u->{name}";
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u), env => { HOME => $uhome } };
mkdir "$udir/sub";
chown $u->{uid}, $u->{gid}, "$udir/sub";
my $client = sub { KuvoE2E::client($ctx, @_) };
my $up = sub {
  return ok(KuvoE2E::wait_for(sub { ($client->(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600), $_[0])
    || diag(KuvoE2E::slurp("$home/server.out"));
};

my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
$up->('the server answers with its nodes') or done_testing(), exit;

# The jobs: name => [directives in the script, ksub options].
my $later = strftime('%Y%m%d%H%M', localtime(time + 86400));
my @jobs = (
  [ppn       => '', '-h', '-l', 'nodes=1:ppn=4'],
  [procs     => '', '-h', '-l', 'procs=6'],
  [mem       => '', '-h', '-l', 'mem=512mb,vmem=1gb'],
  [nodes2    => '', '-h', '-l', 'nodes=2,walltime=30:00'],
  [feature   => '', '-h', '-l', 'nodes=1:fast'],
  [gres      => '', '-h', '-l', 'gres=gpu:1'],
  [creds     => '', '-h', '-A', 'proj', '-q', 'batch', '-W', 'x=QOS:fast'],
  [paths     => '', '-h', '-N', 'renamed', '-o', "$udir/out.txt", '-e', "$udir/err.txt"],
  [homedir   => '', '-h', '-d', "\$HOME/$hrel"],
  [reldir    => '', '-h', '-d', 'sub'],
  [directive => "#PBS -l nodes=1:ppn=2\n#PBS -l mem=256mb\n#PBS -d \$HOME/$hrel\n#PBS -v PHASE=two\n", '-h'],
  [vars      => '', '-h', '-v', 'A=1,B=two'],
  [array     => '', '-h', '-t', '1-3'],
  [mail      => '', '-h', '-p', '-5', '-m', 'abe', '-M', 'x@example.invalid', '-r', 'y', '-j', 'oe'],
  [eligible  => '', '-h', '-a', $later],
  [big       => '', '-l', 'nodes=3'],
);
my (%id, @order);
for my $j (@jobs) {
  my ($name, $dirs, @opts) = @$j;
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, $name, "${dirs}pwd\n", @opts);
  is($rc, 0, "$name submitted") or diag($out);
  $id{$name} = $id;
  push @order, $name;
}
{
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'depend', "pwd\n", '-l', "depend=afterok:$id{ppn}");
  is($rc, 0, 'depend submitted') or diag($out);
  $id{depend} = $id;
  push @order, 'depend';
  ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'done', "pwd\n");
  is($rc, 0, 'done submitted') or diag($out);
  $id{done} = $id;
  push @order, 'done';
  is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'done has completed');
  # A finished job on both nodes, three tasks each. Released once a file of its record's
  # name lies in the spool directory (where users may write): its end must leave that alone.
  ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'spread', "pwd\n", '-h', '-l', 'nodes=2:ppn=3');
  is($rc, 0, 'spread submitted') or diag($out);
  $id{spread} = $id;
  push @order, 'spread';
  KuvoE2E::put("$home/spool/$id.cp", "not the server's\n", 0644);
  chown $u->{uid}, $u->{gid}, "$home/spool/$id.cp";
  ($rc, $out) = $client->($user, 'kjobctl', '-u', $id);
  is($rc, 0, 'spread is released') or diag($out);
  is(KuvoE2E::wait_state($ctx, $id, 'Completed'), 'Completed', 'spread has completed');
  ok(-e "$home/spool/$id.cp", "the end of spread leaves the spool directory's $id.cp alone");
  ok(-e "$home/state/$id.cp", 'the record of spread stays in the state directory');
  # A held job whose submission is cut short by the kill below (not compared: its record
  # is made to name a copy left in memory, as a submission under way at the kill leaves it).
  ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'cut', "pwd\n", '-h');
  is($rc, 0, 'cut submitted') or diag($out);
  $id{cut} = $id;
  ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, 'cancelled', "pwd\n", '-h');
  $id{cancelled} = $id;
  push @order, 'cancelled';
  ($rc, $out) = $client->($user, 'kjobctl', '-c', $id);
  is($rc, 0, 'cancelled is cancelled') or diag($out);
  is(KuvoE2E::wait_state($ctx, $id, 'Removed'), 'Removed', 'cancelled has left the queue');
}
my ($last) = sort { $b <=> $a } map { /(\d+)$/ } values %id;

# kcheckjob's XML of a job as flat pairs: "job:Name", "req0:Name", other children whole.
sub shown {
  my ($id) = @_;
  my (undef, $o) = $client->(undef, 'kcheckjob', '--xml', '-v', $id);
  my %a;
  my ($job) = $o =~ /<job\b([^>]*?)\/?>/s or return { error => $o };
  $a{"job:$1"} = $2 while $job =~ /(\w+)="([^"]*)"/g;
  my ($body) = $o =~ /<job\b[^>]*>(.*)<\/job>/s;
  my ($r, %n) = (0);
  while (defined $body && $body =~ /<(\w+)\b([^>]*?)(\/>|>(.*?)<\/\1>)/gs) {
    my ($tag, $attrs, $whole) = ($1, $2, $3);
    my $k = $tag . ($n{$tag}++ // 0);
    $a{"$k:$1"} = $2 while $attrs =~ /(\w+)="([^"]*)"/g;
    $a{$k} = $whole if $whole ne '/>';
  }
  return \%a;
}

# The lines of "kcheckjob -v" that tell what the XML leaves out, the time left of a defer
# masked (it runs on with the clock; the defer's start is an XML attribute).
my @text_lines = ('State:', 'Holds:', 'Total Requested Nodes:', 'Allocated Nodes:', '[',
                  'Task Distribution:', 'Partition List:', 'Execution Partition:');
sub text_shown {
  my ($id) = @_;
  my (undef, $o) = $client->(undef, 'kcheckjob', '-v', $id);
  my @l;
  for my $line (split /\n/, $o) {
    next unless grep { index($line, $_) == 0 } @text_lines;
    $line =~ s/DeferTime: \S+/DeferTime: (left)/;
    push @l, $line;
  }
  return join("\n", @l);
}

# Both: the XML's pairs and the text lines (under "text").
sub view {
  my ($id) = @_;
  my $a = shown($id);
  $a->{text} = text_shown($id);
  return $a;
}

# What may differ between two views of job Name.
sub differences {
  my ($name, $was, $now) = @_;
  my @d;
  for my $k (sort keys %{{ %$was, %$now }}) {
    my ($attr) = $k =~ /:(\w+)$/;
    next if $waiting{$name} && defined $attr && $changes{$attr};
    next if $name eq 'big' && ($judged{$k} || (defined $attr && $judged{$attr}));
    my ($w, $n) = ($was->{$k} // '(none)', $now->{$k} // '(none)');
    push @d, "$k: '$w' then '$n'" if $w ne $n;
  }
  return @d;
}

my %before;
for my $name (@order) {
  # (an array's manager holds its members, not the array)
  ok(KuvoE2E::wait_for(sub { -e "$home/spool/native/$id{$name}" || $name =~ /^(done|spread|cancelled|array)$/ }),
     "the manager has $name");
  $before{$name} = view($id{$name});
}
# What the jobs showed is what they asked for (so the comparison compares something).
my %want = (ppn => ['req0:TCReqMin', '4*'], procs => ['req0:TCReqMin', '6*'],
            mem => ['req0:ReqMemPerTask', '512'], nodes2 => ['req0:NCReqMin', '2'],
            feature => ['req0:ReqNodeFeature', '[fast]'], gres => ['req0:GRes', 'gpu:1'],
            creds => ['job:Account', 'proj'], paths => ['job:JobName', 'renamed'],
            homedir => ['job:IWD', $hsub], reldir => ['job:IWD', "$udir/sub"],
            directive => ['job:IWD', $hsub], depend => ['job:Depend', undef],
            done => ['job:State', 'Completed'], big => ['req0:NCReqMin', '3'],
            spread => ['req0:NCReqMin', '2']);
# The text lines show what the rows ask for.
my %want_text = (big => qr/Holds: +Defer:NoResources +\(DeferTime: \(left\) +DeferCount: [1-9]/,
                 spread => qr/^Task Distribution: (\S+,){5}\S+$/m,
                 spread_nodes => qr/^Total Requested Nodes: 2$/m,
                 ppn => qr/^Partition List: \[ALL\]$/m);
for my $k (sort keys %want_text) {
  (my $name = $k) =~ s/_.*//;
  like($before{$name}{text}, $want_text{$k}, "$name shows what it asked for in its text report");
}
for my $name (sort keys %want) {
  my ($k, $v) = @{ $want{$name} };
  if (defined $v) {
    is($before{$name}{$k}, $v, "$name shows $k $v") or diag(explain($before{$name}));
  } else {
    ok(defined $before{$name}{$k}, "$name shows $k") or diag(explain($before{$name}));
  }
}

# Script copies in memory: this home's directory is where the jobs' copies went (the
# command file of a job). Copies an earlier run left there are swept at the next start; a
# directory of another home of the same user is never touched.
my ($copies) = map { m{^(/dev/shm/.+)/kuvo\.job\.[^/]+$} ? $1 : () }
               map { $before{$_}{'job:CmdFile'} // () } @order;
is($copies, KuvoE2E::script_copy_dir($home), 'the copies are in the directory the harness removes with the home')
  if defined $copies;
sub plant {
  my ($path) = @_;
  KuvoE2E::put($path, "#!/bin/sh\npwd\n", 0500);
  utime(time - 3600, time - 3600, $path);
}

# Restarts: a clean stop (TERM), then a kill (KILL: no checkpoint, no last writes).
for my $stop ('TERM', 'KILL') {
  if ($stop eq 'KILL' && defined $copies) {
    (my $user_dir = $copies) =~ s{/[^/]+$}{};
    $other_home = "$user_dir/home-e2e$$";
    mkdir $other_home, 0711;
    plant("$copies/kuvo.job.e2eleft$$");
    plant("$other_home/kuvo.job.e2eleft$$");
  }
  if ($stop eq 'KILL') {
    kill 'KILL', $pid;
    waitpid($pid, 0);
    # The copy that cut's submission would have left: its record names it.
    if (defined $copies && open(my $fh, '+<', "$home/state/$id{cut}.cp")) {
      local $/;
      my $rec = <$fh>;
      if ($rec =~ s{CmdFile="[^"]*"}{CmdFile="$copies/kuvo.job.e2enamed$$"}) {
        seek($fh, 0, 0);
        print $fh $rec;
        truncate($fh, tell($fh));
        plant("$copies/kuvo.job.e2enamed$$");
      }
      close $fh;
    }
  } else {
    # The copies its jobs still name stay for the next start, and their directory with them.
    my @named = grep { m{^/dev/shm/} && -e $_ } map { $before{$_}{'job:CmdFile'} // () } @order;
    ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
    SKIP: {
      skip 'no job names a script copy in memory', 1 unless @named;
      my @gone = grep { !-e $_ } @named;
      is("@gone", '', 'the script copies of the jobs kept outlast a clean stop');
    }
  }
  $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
  $up->("after $stop the restarted server answers with its nodes") or last;
  for my $name (@order) {
    my @d;
    # Once the manager has reported the jobs again, each is as it was.
    KuvoE2E::wait_for(sub { @d = differences($name, $before{$name}, view($id{$name})); !@d }, 150);
    ok(!@d, "after $stop $name ($id{$name}) shows what it showed before") or diag(join("\n", @d));
  }
  # Still so a few polls later: nothing rebuilt the jobs meanwhile.
  ok(KuvoE2E::wait_iterations($ctx, 3), "after $stop three more iterations pass");
  for my $name (@order) {
    my @d = differences($name, $before{$name}, view($id{$name}));
    ok(!@d, "after $stop $name still shows what it showed before") or diag(join("\n", @d));
  }
  if ($stop eq 'KILL') {
    SKIP: {
      skip 'no script copies in memory here', 2 unless defined $copies;
      ok(KuvoE2E::wait_for(sub { !-e "$copies/kuvo.job.e2eleft$$" }, 300),
         'a copy an earlier run left in this home\'s directory is swept');
      ok(-e "$other_home/kuvo.job.e2eleft$$", 'a copy in another home\'s directory is left');
    }
    SKIP: {
      skip 'no script copy named by a record here', 3
        unless defined $copies && -e "$copies/kuvo.job.e2enamed$$";
      ok(-e "$copies/kuvo.job.e2enamed$$", 'a copy a job read back names is kept');
      my ($rc, $out) = $client->($user, 'kjobctl', '-c', $id{cut});
      is($rc, 0, 'cut is cancelled') or diag($out);
      ok(KuvoE2E::wait_for(sub { !-e "$copies/kuvo.job.e2enamed$$" }, 300),
         'the copy goes with the cancelled job');
    }
  }
  # The next id: right after the last one after a clean stop, and never one given before.
  my ($rc, $id, $out) = KuvoE2E::submit($ctx, $user, "next$stop", "pwd\n", '-h');
  is($rc, 0, "a job is submitted after $stop") or diag($out);
  my ($n) = $id =~ /(\d+)$/;
  if ($stop eq 'TERM') {
    is($n, $last + 1, 'after a clean stop the ids go on from the last one');
  } else {
    cmp_ok($n, '>', $last, 'after a kill no id is given out again');
  }
  $last = $n if defined $n && $n > $last;
}
ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
done_testing();
