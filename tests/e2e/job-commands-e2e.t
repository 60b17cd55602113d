#!/usr/bin/perl
# What ordinary users are told by the job commands, each row as such a user with the client
# programs: a walltime added or taken away that is no duration (kjobctl -m wclimit+=abc) is
# refused and the job keeps its limit (it was once answered as a success and changed
# nothing); an execution time the calendar does not have (ksub -a 2099: minute 99) is refused
# with the field named and no job is made (it was once rolled over into the next hour); and a
# hold or release of the jobs a -w constraint selects (kjobctl -h user -w user=NAME) acts on
# the requestor's own jobs only (it was once refused as a job named "user"); a number added or
# taken away (kjobctl -m userprio-=5, nodes+=1) is added to or taken from the job's value (it
# was once set to the amount given), a result out of range is refused and changes nothing, and
# "+=" or "-=" on a name (jobname+=x) is refused.
# Needs root (users are switched).
# Usage: job-commands-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: job-commands-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2ejcmda',
                              rmflags => 'asyncstart,asyncsubmit');
my ($home, $ctx, $alice) = @$s{qw(home ctx user)};
my $bu = KuvoE2E::test_user('kuvoe2ejcmdb');
my $bob = { user => $bu, keyfile => KuvoE2E::user_key($home, $bu) };
KuvoE2E::wait_up($ctx, 'the server answers with its nodes');

sub as { my ($who, @cmd) = @_; return KuvoE2E::client($ctx, $who, @cmd); }
sub field { KuvoE2E::job_field($ctx, @_) }
sub state_of { KuvoE2E::job_state($ctx, $_[0]) }
# The number of jobs the queue lists.
sub queued { my @l = KuvoE2E::listed($ctx); return scalar @l; }

# Jobs that wait an hour for their execution time, so that they neither run nor end.
my $later = KuvoE2E::start_time_in(3600);
my %jobs;
for my $j (['a1', $alice], ['a2', $alice], ['b1', $bob], ['a3', $alice, 'nodes=2']) {
  my ($name, $who, @more) = @$j;
  my ($rc, $id, $o) = KuvoE2E::submit($ctx, $who, $name, "true\n", '-a', $later,
                                      '-l', 'walltime=300', map { ('-l', $_) } @more);
  ok($rc == 0 && $id ne '', "job $name is submitted to wait") or BAIL_OUT($o);
  $jobs{$name} = $id;
}

# -- a walltime change that is no duration
# The walltime limit kcheckjob shows, in seconds.
sub limit {
  my ($h, $m, $sec) = field($_[0], 'WallTime') =~ /of (\d+):(\d\d):(\d\d)$/;
  return defined $sec ? $h * 3600 + $m * 60 + $sec : undef;
}
my $limit = limit($jobs{a1});
ok(defined $limit && $limit > 0, 'the job shows its walltime limit') or diag(field($jobs{a1}, 'WallTime'));
for my $m ('wclimit+=abc', 'wclimit-=abc', 'wclimit+=5m', 'wclimit=abc') {
  my ($rc, $o) = as($alice, 'kjobctl', '-m', $m, $jobs{a1});
  isnt($rc, 0, "kjobctl -m $m is refused") or diag($o);
  like($o, qr/invalid walltime '(abc|5m)'/, "kjobctl -m $m names the value") or diag($o);
}
is(limit($jobs{a1}), $limit, 'the job keeps its walltime limit');
my ($rc, $o) = as($alice, 'kjobctl', '-m', 'wclimit+=60', $jobs{a1});
is($rc, 0, 'a walltime added in seconds is taken') or diag($o);
ok(KuvoE2E::wait_for(sub { (limit($jobs{a1}) // 0) == $limit + 60 }), 'and shows')
  or diag(field($jobs{a1}, 'WallTime'));

# -- numbers added to or taken from, names that have no amount
# An attribute of the job (Where 'job') or of its first requirement ('req') as kcheckjob --xml
# shows it; the user priority is left out when it is 0.
sub xattr {
  my ($id, $where, $attr) = @_;
  my (undef, $xml) = KuvoE2E::client($ctx, undef, 'kcheckjob', '--xml', $id);
  my ($el) = $xml =~ /<\Q$where\E\b([^>]*)>/;
  return undef unless defined $el;
  my %a = $el =~ /(\w+)="([^"]*)"/g;
  return $a{$attr} // ($attr eq 'UserPrio' ? 0 : undef);
}
my $a3 = $jobs{a3};
my $aname0 = xattr($a3, 'job', 'JobName');
is($aname0, 'a3', 'the job shows its name');
is(xattr($a3, 'req', 'NCReqMin'), 2, 'the job asks for two nodes');
# Rows: the -m arguments, whether they are taken, what the answer says, then the field
# (where, attribute) and the value it must show afterwards.
for my $row (
    [['userprio-=5'], 1, qr/priority modified/, 'job', 'UserPrio', -5],
    [['userprio-=3'], 1, qr/priority modified/, 'job', 'UserPrio', -8],
    [['userprio+=2'], 1, qr/priority modified/, 'job', 'UserPrio', -6],
    [['userprio=-10'], 1, qr/priority modified/, 'job', 'UserPrio', -10],
    [['userprio-=2000'], 0, qr/invalid value for user priority/, 'job', 'UserPrio', -10],
    [['userprio+=11'], 0, qr/only admins can set positive job priority/, 'job', 'UserPrio', -10],
    [['userprio+=abc'], 0, qr/'abc' is not a whole number/, 'job', 'UserPrio', -10],
    # Each change of one command has its own operator: a set after a "-=" is a set.
    [['userprio-=1', 'userprio=-3'], 1, qr/priority modified/, 'job', 'UserPrio', -3],
    [['nodes+=1'], 1, qr/node count modified/, 'req', 'NCReqMin', 3],
    [['nodes-=2'], 1, qr/node count modified/, 'req', 'NCReqMin', 1],
    [['nodes-=1'], 0, qr/Nodes value must be greater than zero/, 'req', 'NCReqMin', 1],
    [['nodes-=5'], 0, qr/from 1 to -4 \(below zero\)/, 'req', 'NCReqMin', 1],
    [['nodes=2'], 1, qr/node count modified/, 'req', 'NCReqMin', 2],
    [['jobname+=x'], 0, qr/cannot use '\+=' with attribute 'jobname'.*use '='/,
     'job', 'JobName', $aname0],
    [['jobname-=x'], 0, qr/cannot use '-=' with attribute 'jobname'/, 'job', 'JobName', $aname0],
    ) {
  my ($mods, $taken, $says, $where, $attr, $want) = @$row;
  my $what = join(' ', map { "-m $_" } @$mods);
  my ($rc, $o) = as($alice, 'kjobctl', (map { ('-m', $_) } @$mods), $a3);
  if ($taken) { is($rc, 0, "kjobctl $what is taken") or diag($o); }
  else { isnt($rc, 0, "kjobctl $what is refused") or diag($o); }
  like($o, $says, "kjobctl $what says so") or diag($o);
  # The answer comes once the change is made: the field is read at once.
  is(xattr($a3, $where, $attr), $want, "and $attr shows $want");
}

# -- an execution time the calendar does not have
my $before = queued();
for my $row (['2099', 'minute 99 is not 0 to 59'], ['2400', 'hour 24 is not 0 to 23'],
             ['13011230', 'month 13 is not 1 to 12'], ['01321230', 'day 32 is not 1 to 31'],
             ['1230.60', 'second 60 is not 0 to 59']) {
  my ($when, $why) = @$row;
  my ($src, undef, $so) = KuvoE2E::submit($ctx, $alice, 'never', "true\n", '-a', $when);
  isnt($src, 0, "ksub -a $when is refused") or diag($so);
  like($so, qr/invalid time specified '\Q$when\E' \(\Q$why\E\)/, "ksub -a $when says why") or diag($so);
}
is(queued(), $before, 'no job was made of them');

# -- holds and releases of the jobs a constraint selects
my $aname = $alice->{user}{name};
my $bname = $bu->{name};
($rc, $o) = as($alice, 'kjobctl', '-h', 'user', '-w', "user=$aname");
is($rc, 0, 'the user holds her jobs selected by -w user=') or diag($o);
ok(KuvoE2E::wait_for(sub { state_of($jobs{a1}) eq 'UserHold' && state_of($jobs{a2}) eq 'UserHold' }),
   'both her jobs are held') or diag(state_of($jobs{a1}) . ' ' . state_of($jobs{a2}));
isnt(state_of($jobs{b1}), 'UserHold', "the other user's job is not");
($rc, $o) = as($alice, 'kjobctl', '-h', 'user', '-w', "user=$bname");
isnt(state_of($jobs{b1}), 'UserHold', "a hold of the other user's jobs holds none of them") or diag($o);
unlike($o, qr/holds modified/, 'and says it held nothing') or diag($o);
($rc, $o) = as($alice, 'kjobctl', '-u', 'user', '-w', "user=$aname");
is($rc, 0, 'the user releases her jobs selected so') or diag($o);
ok(KuvoE2E::wait_for(sub { state_of($jobs{a1}) ne 'UserHold' && state_of($jobs{a2}) ne 'UserHold' }),
   'neither is held any more') or diag(state_of($jobs{a1}) . ' ' . state_of($jobs{a2}));
# A word alone still names a job, as before.
($rc, $o) = as($alice, 'kjobctl', '-h', 'user');
like($o, qr/invalid job specified \(user\)/, 'a hold type alone is taken as a job name') or diag($o);

KuvoE2E::client($ctx, undef, 'kjobctl', '-c', 'ALL');
KuvoE2E::stop_server($s->{pid});
done_testing();
