#!/usr/bin/perl
# The server killed outright (SIGKILL) in the middle of a burst of held submissions from
# eight clients at once: a reply means the job is saved, so the restarted server knows every
# job that was answered, each once; a submission cut off by the kill may or may not have
# become a job, but never two, and every record file left is whole and loads as its job. A
# clean stop afterwards leaves only job files in the spool directory, and a server of the
# same tree loads them back. One case per run, as the first argument after the three paths:
#   blocking  ksub waits for the main thread, whose reply waits for the job's record to be
#             synced (the default);
#   noblock   ksub --noblock with the submit journal on: the client threads answer once the
#             submission's journal line is synced, and the restarted server replays the
#             journal for jobs the main thread had not made or saved yet.
# Needs root.
# Usage: spool-kill-e2e.t <server> <client program dir> <contrib/native dir> [blocking|noblock]
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $case) = @ARGV;
die "usage: spool-kill-e2e.t <server> <bin dir> <native dir> [blocking|noblock]\n" unless defined $native;
# Each case: the ksub options of every submission, and the server's configuration beside it.
my %cases = (blocking => { opts => [], extra => '' },
             noblock  => { opts => ['--noblock'], extra => "ENABLECPJOURNAL TRUE\n" });
$case //= 'blocking';
my $c = $cases{$case} // die "no case '$case' (" . join(', ', sort keys %cases) . ")\n";
note("case $case: ksub @{ $c->{opts} }");

my $s = KuvoE2E::native_setup($server, $bin, native => $native, nodes => 4, procs => 2, rmflags => 'asyncstart,asyncsubmit',
                              extra => "LOGLEVEL 0\n$c->{extra}");
my ($home, $ctx, $pid, $user, $udir) = @$s{qw(home ctx pid user udir)};
my $held_sh = KuvoE2E::held_script($udir);

sub client { KuvoE2E::client($ctx, @_) }
sub up { KuvoE2E::wait_up($ctx, $_[0]) }

up('the server answers with its nodes');

# Eight clients, 250 held submissions each, every reply noted at once in the client's file
# ("<n> <id>" for an answer, "<n> -" for a failure), so the kill below comes mid-burst.
my ($clients, $each) = (8, 250);
my @kids = KuvoE2E::burst_start($ctx, $user, $held_sh, $clients, $each, 'kill', $c->{opts});
sub answered {
  my %id;
  for (KuvoE2E::burst_replies($ctx, $clients, 'kill')) {
    my ($c, $n, $id) = @$_;
    push @{ $id{$id} }, "$c-$n" if $id ne '-';
  }
  return \%id;
}
sub replies { return scalar(my @r = KuvoE2E::burst_replies($ctx, $clients, 'kill')) }

ok(KuvoE2E::wait_for(sub { replies() >= 600 }, 1200), 'the burst is under way') or diag(replies());
kill 'KILL', $pid;
waitpid($pid, 0);
waitpid($_, 0) for @kids;
my $acked = answered();
my @given_twice = grep { @{ $acked->{$_} } > 1 } keys %$acked;
is(scalar(@given_twice), 0, 'no id was answered to two submissions') or diag("@given_twice[0 .. 4]");
cmp_ok(scalar(keys %$acked), '>=', 600, 'hundreds of submissions were answered before the kill');
cmp_ok(scalar(keys %$acked), '<', $clients * $each, 'and some were cut off by it');

$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
up('the server killed outright comes back');
my %count;
$count{$_}++ for KuvoE2E::listed_once_back($ctx, keys %$acked);
# Every job's record file is whole once the server is back (what a replay of its log made
# included): one record line of that job, which the server loaded as a listed job.
my @files = map { s{.*/}{}r =~ s{\.cp$}{}r } glob("$home/state/*.cp");
sub whole {
  my ($id) = @_;
  my $t = KuvoE2E::slurp("$home/state/$id.cp") // '';
  return $t =~ /\AJOB\s+\Q$id\E\s+\d+\s+<job\s[^\n]*\n\z/;
}
my @cut = grep { !whole($_) } @files;
is(scalar(@cut), 0, 'every record file left holds one whole record of its job')
  or diag(join("\n", map { "$_: " . substr(KuvoE2E::slurp("$home/state/$_.cp") // '', 0, 160) } @cut[0 .. ($#cut < 4 ? $#cut : 4)]));
# A job whose submission the kill cut off may have been taken back from the native manager
# without its hold and ended already (see below): its record says so and it is not listed.
my @unloaded = grep { !$count{$_} && ($acked->{$_} || !ended($_)) } @files;
is(scalar(@unloaded), 0, 'and each is loaded as its job') or diag("not listed: @unloaded[0 .. ($#unloaded < 9 ? $#unloaded : 9)]");
my @lost = grep { !$count{$_} } sort keys %$acked;
is(scalar(@lost), 0, 'every answered job is back after the kill') or diag("lost: @lost[0 .. ($#lost < 9 ? $#lost : 9)]");
my @twice = grep { $count{$_} > 1 } keys %count;
is(scalar(@twice), 0, 'each job is listed once') or diag("twice: @twice");
cmp_ok(scalar(keys %count), '<=', replies(), 'no job more than the submissions made');
my $more = scalar(keys %count) - scalar(keys %$acked);
cmp_ok($more, '<=', $clients, 'at most one unanswered job per client (its submission cut off)');

# The next id is new, and a clean stop leaves job files only; they load back once.
my ($rc, $o) = client($user, 'ksub', '-h', @{ $c->{opts} }, $held_sh);
my ($next) = $o =~ /^\s*(\S+)\s*$/s;
ok($rc == 0 && defined $next && !$count{$next}, 'the next id after the crash is new') or diag($o);
$count{$next} = 1 if defined $next;
# Stopping a server that holds many jobs takes a while on a busy machine.
ok(KuvoE2E::stop_server($pid, 1200), 'the server stops on TERM');
my @state = grep { !/\.cp$/ && !/^\.ksub\.cp\.journal$/ } KuvoE2E::state_names($home);
is_deeply([grep { /^\.spool-/ } @state], [], 'the clean stop leaves no writer files in the spool directory');
$pid = KuvoE2E::start_server($server, $home, $ctx->{port});
up('the restarted server answers');
my %again;
$again{$_}++ for KuvoE2E::listed_once_back($ctx, keys %$acked);
# Every job listed after the kill is back again (and the one submitted after it), but one the
# server ended meanwhile: a submission the kill cut off before its record was saved, whose job
# the native manager had already, is taken back from the manager without its hold and may run
# and end before the clean stop. Its saved record then says it completed (a completed job is
# not listed). An answered job is held and ends in no way here. None is new.
my %answered = (%$acked, (defined $next ? ($next => 1) : ()));
sub ended {
  my $f = "$home/state/$_[0].cp";
  return -e $f && KuvoE2E::slurp($f) =~ /\AJOB\s+\Q$_[0]\E\s[^<]*<job\s[^>]*(?<=\s)State="Completed"/;
}
my @gone = grep { !$again{$_} && ($answered{$_} || !ended($_)) } sort keys %count;
my @new = grep { !$count{$_} } sort keys %again;
ok(!@gone && !@new, 'every job listed after the kill is back after the clean stop, but one that ended')
  or diag("gone: @gone (answered: " . join(' ', grep { $answered{$_} } @gone) . "); new: @new; next: " . ($next // '-') . "\n"
  . join("\n", map { my $f = "$home/state/$_.cp"; "$f: " . (-e $f ? substr(KuvoE2E::slurp($f), 0, 120) : 'no file') } @gone));
my @ended = grep { !$again{$_} && !$answered{$_} && ended($_) } sort keys %count;
note("jobs whose submission the kill cut off, ended before the clean stop: @ended") if @ended;
is(scalar(grep { $again{$_} > 1 } keys %again), 0, 'each once');
KuvoE2E::stop_server($pid, 1200);
done_testing();
