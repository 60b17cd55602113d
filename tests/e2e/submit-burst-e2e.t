#!/usr/bin/perl
# Many clients submitting at once over the thread-safe road (ksub --noblock: the server's
# client threads answer, the main thread makes the jobs at its next poll) to a native manager
# that does not wait for its submit program (FLAGS=asyncstart,asyncsubmit): every client gets
# an id of its own, every job is made once and runs once, under that id. A burst of held jobs
# submitted right before a restart is neither lost nor doubled by the restarted server (the
# submit journal and the job files, written and read back by the real server), nor is a burst
# answered right before the server is killed outright. Needs root.
# Usage: submit-burst-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use POSIX ();
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: submit-burst-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $u = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native, nodes => 4, procs => 2,
                             rmflags => 'asyncstart,asyncsubmit', extra => "ENABLECPJOURNAL TRUE\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
my $pid = KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

sub client { KuvoE2E::client($ctx, @_) }
sub up { KuvoE2E::wait_up($ctx, $_[0]) }
# Jobs the server still holds as active, eligible or blocked.
sub left {
  my (undef, $o) = client(undef, 'kshowq', '--summary');
  my $n = 0;
  $n += $1 while $o =~ /^\s*(?:active|eligible|blocked) jobs:?\s*(\d+)/mig;
  return $n;
}

# $clients parallel clients submit $each jobs each, all at once; every job writes its own
# name into its output. Returns (name => id) of the submissions answered with status 0, and
# the number of failed ones.
sub burst {
  my ($tag, $clients, $each, @opts) = @_;
  my @kids;
  for my $c (1 .. $clients) {
    for my $n (1 .. $each) {
      my $name = "$tag$c-$n";
      KuvoE2E::put("$udir/$name.sh", "#!/bin/sh\n#PBS -N $name\n#PBS -l walltime=120\necho $name\n", 0644);
    }
    my $kid = fork() // die "fork: $!";
    if ($kid == 0) {
      my $out = '';
      for my $n (1 .. $each) {
        my $name = "$tag$c-$n";
        my ($rc, $o) = client($user, 'ksub', '--noblock', @opts, "$udir/$name.sh");
        my ($id) = $o =~ /^\s*(\S+)\s*$/s;
        $out .= "$name " . ($rc == 0 && defined $id ? $id : '-') . "\n";
      }
      KuvoE2E::put("$home/burst.$tag.$c", $out, 0600);
      POSIX::_exit(0);
    }
    push @kids, $kid;
  }
  waitpid($_, 0) for @kids;
  my (%id, $bad);
  $bad = 0;
  for my $c (1 .. $clients) {
    for (split /\n/, KuvoE2E::slurp("$home/burst.$tag.$c")) {
      my ($name, $id) = split ' ';
      if ($id eq '-') { $bad++ } else { $id{$name} = $id }
    }
  }
  return (\%id, $bad);
}

# Every job ran once, under the id its client was given: its output file names that id and
# holds its own name once. The jobs are made at the server's next poll: a bounded wait for
# their outputs first, then for the queue to empty.
sub ran_once {
  my ($ids, $what) = @_;
  my @wrong;
  KuvoE2E::wait_for(sub {
    @wrong = grep { KuvoE2E::slurp("$udir/$_.o" . KuvoE2E::id_number($ids->{$_})) ne "$_\n" } sort keys %$ids;
    !@wrong
  }, 1200);
  is(scalar(@wrong), 0, $what) or diag("wrong or missing output: @wrong[0 .. ($#wrong < 4 ? $#wrong : 4)]");
  ok(KuvoE2E::wait_for(sub { left() == 0 }, 600), 'and the queue is empty')
    or diag((client(undef, 'kshowq'))[1]);
}

sub distinct { my %seen; $seen{$_}++ for values %{ $_[0] }; return scalar(keys %seen); }

up('the server answers with its nodes');

# (1) Six clients at once, five jobs each.
my ($ids, $bad) = burst('b', 6, 5);
is($bad, 0, 'every submission of the burst is answered with an id');
is(scalar(grep { !/^kuvo\.\d+$/ } values %$ids), 0, "each id in the queue's own form, as a waiting ksub prints it")
  or diag(join ' ', values %$ids);
is(distinct($ids), 30, 'the 30 ids are all different');
ran_once($ids, 'each job of the burst ran once, under its own id');

# (2) A burst of held jobs, then a restart at once, whatever the main thread made of them by
# then: the restarted server knows each job once.
my ($held, $hbad) = burst('h', 6, 4, '-h');
is($hbad, 0, 'every held submission is answered with an id');
is(distinct($held), 24, 'the 24 ids are all different, and new');
my %old = map { $_ => 1 } values %$ids;
is(scalar(grep { $old{$_} } values %$held), 0, 'no id of the first burst was given again');
ok(KuvoE2E::stop_server($pid), 'the server stops on TERM');
$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
up('the restarted server answers');
my $listed = '';
ok(KuvoE2E::wait_for(sub {
     $listed = (client(undef, 'kshowq'))[1];
     !grep { $listed !~ /^\s*\Q$_\E\s/m } values %$held
   }), 'every held job is known after the restart') or diag($listed);
my @twice = grep { my $id = $_; my @m = $listed =~ /^\s*\Q$id\E\s/mg; @m != 1 } values %$held;
is(scalar(@twice), 0, 'each of them once') or diag("listed more than once: @twice");
my ($rc, $out) = client(undef, 'kjobctl', '-u', 'ALL');
is($rc, 0, 'the held jobs are released') or diag($out);
ran_once($held, 'each released job ran once, under its own id');

# (3) A burst of held jobs, then the server killed outright (SIGKILL) right after the last
# reply: a reply means the job is saved, so the restarted server knows every answered job
# once, and the ids it gives next are new.
my ($crash, $cbad) = burst('k', 6, 4, '-h');
is($cbad, 0, 'every submission before the crash is answered with an id');
$pid = KuvoE2E::kill_restart($server, $home, $ctx, $pid, 'the server killed outright comes back');
$listed = '';
ok(KuvoE2E::wait_for(sub {
     $listed = (client(undef, 'kshowq'))[1];
     !grep { $listed !~ /^\s*\Q$_\E\s/m } values %$crash
   }), 'every answered job is known after the crash') or diag($listed);
@twice = grep { my $id = $_; my @m = $listed =~ /^\s*\Q$id\E\s/mg; @m != 1 } values %$crash;
is(scalar(@twice), 0, 'each of them once') or diag("listed more than once: @twice");
my ($after) = burst('a', 1, 1, '-h');
my %given = map { $_ => 1 } (values %$ids, values %$held, values %$crash);
ok(!grep({ $given{$_} } values %$after), 'the next id after the crash is new') or diag(join ' ', values %$after);

KuvoE2E::stop_server($pid);
done_testing();
