#!/usr/bin/perl
# A queue display asked for without waiting (plain kshowq and kshowq --noblock, as programs
# built on the client library ask: the server's client threads answer it from the object cache)
# shows what the waiting display (kshowq --blocking, the scheduling thread's live display) shows
# for the same queue: the same cluster totals, notes, sections and counts, and the same job
# elements in the same order, for each display form, to an administrator and to an ordinary
# user, with held jobs of two users (some submitted within one second), completed jobs, an
# array's members held and completed, and a held job cancelled (listed as completed). A job a
# user has just submitted is in the display without waiting as soon as the submission is
# answered. A reservation filter, which needs the live reservations, is answered by the live
# display. Needs root (users are switched).
# Usage: queue-noblock-e2e.t <server> <client program dir> <contrib/native dir>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native) = @ARGV;
die "usage: queue-noblock-e2e.t <server> <bin dir> <native dir>\n" unless defined $native;

my $s = KuvoE2E::native_setup($server, $bin, native => $native, user => 'kuvoe2eqnb',
                              extra => "THREADPOOLSIZE 2\n");
my ($ctx, $ann) = @{$s}{qw(ctx user)};
my $bo = { user => KuvoE2E::test_user('kuvoe2eqnc') };
$bo->{keyfile} = KuvoE2E::user_key($s->{home}, $bo->{user});
sub client { KuvoE2E::client($ctx, @_) }
KuvoE2E::wait_up($ctx, 'the server is up with its nodes');
ok(KuvoE2E::wait_iterations($ctx, 2), 'scheduling has begun');

# The reply's frame (job elements left as marks) and each section's job elements in order.
sub parts {
  my ($xml) = @_;
  my (%jobs, $section);
  my $frame = '';
  while ($xml =~ /\G(.*?)(<queue [^>]*>|<job [^>]*\/>|<job [^>]*[^\/]>.*?<\/job>)/gcs) {
    my ($before, $el) = ($1, $2);
    $frame .= $before;
    if ($el =~ /^<queue /) {
      ($section) = $el =~ /option="([^"]*)"/;
      $frame .= $el;
    } else {
      push @{ $jobs{$section // ''} }, $el;
      $frame .= '<job/>';
    }
  }
  $frame .= substr($xml, pos($xml) // 0);
  return ($frame, join("\n", map { "$_: " . join(' ', @{ $jobs{$_} }) } sort keys %jobs));
}

for my $n (1, 2) {
  my ($rc, $done, $out) = KuvoE2E::submit($ctx, ($n == 1) ? $ann : $bo, "done$n", "true\n");
  is($rc, 0, 'a job that ends at once is submitted') or diag($out);
  is(KuvoE2E::wait_state($ctx, $done, 'Completed'), 'Completed', 'it completes');
}
# An array whose members end at once, and one whose members are held: each member is listed.
my ($arc, $arr, $aout) = KuvoE2E::submit($ctx, $ann, 'arrdone', "true\n", '-t', '1-2');
is($arc, 0, 'an array that ends at once is submitted') or diag($aout);
ok(KuvoE2E::wait_for(sub {
     my (undef, $x) = client(undef, 'kshowq', '--blocking', '--xml', '-c');
     index($x, "JobID=\"${arr}[1]\"") >= 0 && index($x, "JobID=\"${arr}[2]\"") >= 0;
   }), "the array's members $arr\[1] and [2] complete");
my ($hrc2, $harr, $hout2) = KuvoE2E::submit($ctx, $bo, 'arrheld', "echo never\n", '-h', '-t', '1-3');
is($hrc2, 0, 'a held array is submitted') or diag($hout2);
ok(KuvoE2E::wait_for(sub {
     my (undef, $x) = client(undef, 'kshowq', '--blocking', '--xml', '-b');
     !grep { index($x, "JobID=\"${harr}[$_]\"") < 0 } 1 .. 3;
   }), 'the held array\'s members are in the live display');
my @held;
for my $who ($ann, $ann, $bo, $bo, $ann, $bo, $bo, $ann, $ann, $bo) {
  # Every third one without waiting for the job's creation (ksub --noblock).
  my @how = (@held % 3 == 2) ? ('--noblock', '-h') : ('-h');
  my ($hrc, $id, $hout) = KuvoE2E::submit($ctx, $who, 'held' . scalar(@held), "echo never\n", @how);
  is($hrc, 0, 'a held job is submitted') or diag($hout);
  push @held, $id;
  # The submitter's own display without waiting shows the job the reply just named, plain
  # kshowq as its text too.
  my ($src, $sx) = client($who, 'kshowq', '--noblock', '--xml', '-b');
  is($src, 0, 'the submitter\'s display without waiting answers');
  ok(index($sx, "JobID=\"$id\"") >= 0, "it lists $id, just submitted") or diag($sx);
  my ($prc, $px) = client($who, 'kshowq');
  is($prc, 0, 'the submitter\'s plain kshowq answers');
  ok($px =~ /^\s*\Q$id\E\s/m, "plain kshowq lists $id, just submitted") or diag($px);
}
# A held job cancelled: the live display lists it with the completed jobs, and so does the
# display without waiting, never with the blocked ones, whatever hold bits its copy kept.
my ($crc, $cancelled, $cout) = KuvoE2E::submit($ctx, $ann, 'heldcancel', "echo never\n", '-h');
is($crc, 0, 'a held job to cancel is submitted') or diag($cout);
my ($kc, $kout) = client($ann, 'kjobctl', '-c', $cancelled);
is($kc, 0, "its user cancels $cancelled") or diag($kout);
ok(KuvoE2E::wait_for(sub {
     my (undef, $x) = client(undef, 'kshowq', '--blocking', '--xml', '-c');
     index($x, "JobID=\"$cancelled\"") >= 0;
   }), 'the live display lists the cancelled held job as completed');
for my $how (['--noblock'], []) {
  ok(KuvoE2E::wait_for(sub {
       my (undef, $x) = client($ann, 'kshowq', @$how, '--xml', '-c');
       index($x, "JobID=\"$cancelled\"") >= 0;
     }), "kshowq @$how lists the cancelled held job as completed");
  my (undef, $bx) = client($ann, 'kshowq', @$how, '--xml', '-b', '-c');
  my ($blocked) = $bx =~ /(<queue [^>]*option="blocked"(?:\/>|>.*?<\/queue>))/s;
  ok(defined $blocked && index($blocked, "JobID=\"$cancelled\"") < 0,
     "kshowq @$how -b -c: not in the blocked section") or diag($bx);
}

# Each held job is listed by the cache's display too before the displays are compared.
ok(KuvoE2E::wait_for(sub {
     my (undef, $x) = client(undef, 'kshowq', '--noblock', '--xml', '-b');
     !grep { index($x, "JobID=\"$_\"") < 0 } @held;
   }), 'the display without waiting lists the held jobs');

my @forms = ([], ['-b'], ['-c'], ['-r'], ['-i'], ['-r', '-c'], ['-b', '-c'], ['--summary'], ['-v']);
for my $who ([root => undef], [user => $ann]) {
  for my $form (@forms) {
    my $name = "$who->[0]: kshowq @$form";
    my (@w, @n);
    # Two displays a scheduling iteration apart may differ in its clock: the pair is taken
    # again until both fall in one iteration.
    my (@p);
    my $same = KuvoE2E::wait_for(sub {
      my ($wrc, $wx) = client($who->[1], 'kshowq', '--blocking', '--xml', @$form);
      my ($nrc, $nx) = client($who->[1], 'kshowq', '--noblock', '--xml', @$form);
      my ($prc, $px) = client($who->[1], 'kshowq', '--xml', @$form);
      @w = ($wrc, parts($wx));
      @n = ($nrc, parts($nx));
      @p = ($prc, parts($px));
      $w[0] == 0 && $n[0] == 0 && $p[0] == 0 && $w[1] eq $n[1] && $w[2] eq $n[2] &&
        $p[1] eq $w[1] && $p[2] eq $w[2];
    }, 100);
    is($n[0], 0, "$name --noblock answers");
    is($n[1], $w[1], "$name: the same totals, notes, sections and counts");
    is($n[2], $w[2], "$name: the same job elements");
    is($p[0], 0, "$name, plain, answers");
    is($p[1], $w[1], "$name, plain: the same totals, notes, sections and counts");
    is($p[2], $w[2], "$name, plain: the same job elements");
    ok($same, "$name: in one display triple");
  }
}

# A reservation filter: the live display answers it (it knows no such reservation), with or
# without --noblock, rather than a refusal for want of the live reservations.
for my $how ([], ['--noblock']) {
  my ($rrc, $rx) = client($ann, 'kshowq', @$how, '-w', 'rsv=nosuch');
  like($rx, qr/cannot locate reservation/, "kshowq @$how -w rsv=nosuch: the live display's answer");
  unlike($rx, qr/needs the live display/, "kshowq @$how -w rsv=nosuch: not refused");
}

KuvoE2E::stop_server($s->{pid});
done_testing();
