#!/usr/bin/perl
# What an ordinary user can reach on a server set up as the demo is (every user an
# administrator of the lowest level, the native manager run as root): only what her own rights
# give. The real server on a temporary home; the requests come from test users through the
# client programs, and through kuvo-e2e-send for requests the client programs never build.
# Needs root (users are switched).
# Usage: security-e2e.t <server> <client program dir> <contrib/native dir> <kuvo-e2e-send>
use strict;
use warnings;
use Test::More;
use FindBin;
use lib $FindBin::RealBin;
use KuvoE2E;
use POSIX ();

plan skip_all => 'needs root to run jobs as another user' if $> != 0;
my ($server, $bin, $native, $send) = @ARGV;
die "usage: security-e2e.t <server> <bin dir> <native dir> <kuvo-e2e-send>\n" unless defined $send;
# The test user runs it: from where that user can reach it, whoever may enter the build.
$send = KuvoE2E::reachable($send);

my $u = KuvoE2E::test_user('kuvoe2esec');
my $o = KuvoE2E::test_user('kuvoe2esec2');
# Jobs of the test user get a QoS that allows triggers.
my $home = KuvoE2E::new_home(native => $native,
                             extra => "QOSCFG[trig] QFLAGS=TRIGGER\nUSERCFG[$u->{name}] QDEF=trig QLIST=trig\n"
                                      # The job traces: what a job's environment leaves in the log.
                                      . "LOGLEVEL 7\n"
                                      # A second user is an administrator of the highest level.
                                      . "ADMINCFG[1] USERS=root,$o->{name}\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
my $udir = "$home/work/$u->{name}";

sub client { KuvoE2E::client($ctx, @_) }

# Sends Request (XML text) as the test user through kuvo-e2e-send for Service; (status, output).
sub send_as_user {
  my ($service, $request) = @_;
  return KuvoE2E::send_request($ctx, $user, $udir, $send, $service, $request);
}

ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[0] == 0 }), 'the server answers')
  or BAIL_OUT(KuvoE2E::slurp("$home/server.out"));
ok(KuvoE2E::wait_for(sub { (client(undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }), 'this machine is a node');

# (1) A job without a script whose executable is a file only root may read: the native submit
# program (run as root) reads it with the user's rights, so the submission is refused, saying
# why, and no copy of the file is made. A file of her own is taken as before.
{
  my $secret = "$home/secret";
  KuvoE2E::put($secret, "TOPSECRET\n", 0600);
  my $job = sub {
    my ($exe) = @_;
    return "<Request action=\"submit\"><Object>job</Object><Job><Executable>$exe</Executable>"
         . "<InitialWorkingDirectory>$udir</InitialWorkingDirectory></Job></Request>";
  };
  my ($rc, $out) = send_as_user('ksub', $job->($secret));
  isnt($rc, 0, "a job whose executable its user cannot read is refused");
  like($out, qr/cannot read script '\Q$secret\E' as user '$u->{name}': Permission denied/, 'saying which file and why');
  my @copies = grep { KuvoE2E::slurp($_) =~ /TOPSECRET/ } glob("$home/spool/native/*/script");
  is(scalar @copies, 0, 'no copy of the file is made') or diag("@copies");

  my $mine = "$udir/mine.sh";
  KuvoE2E::put($mine, "#!/bin/sh\necho mine\n", 0700);
  chown $u->{uid}, $u->{gid}, $mine;
  ($rc, $out) = send_as_user('ksub', $job->($mine));
  is($rc, 0, 'a job whose executable is her own is taken') or diag($out);
  my ($id) = $out =~ /^\s*(\S+)\s*$/s;
  is(KuvoE2E::wait_state($ctx, $id // '', 'Completed'), 'Completed', 'and runs to its end');
}

# (2) Every user holds the lowest administrator level here (ADMINCFG[4] USERS=ALL, as on the
# demo): it shows managers and credentials, and changes none of them; level 1 (root) does.
{
  my $other = $o->{name};
  my ($rc, $out) = client(undef, 'kcredctl', '-c', "user:$other");
  is($rc, 0, "root creates the credential of user $other") or diag($out);
  my @rows = (
    [ 'hold on another user',   'kcredctl', '-m', 'hold=true', "user:$other" ],
    [ 'purge of another user',  'kcredctl', '-d', "user:$other" ],
    [ 'a new user credential',  'kcredctl', '-c', 'user:kuvoe2esecnew' ],
    [ 'reset of statistics',    'kcredctl', '-r', 'stats', "user:$other" ],
    [ 'a manager disabled',     'krmctl', '-m', 'state=disabled', 'local' ],
    [ "a manager's messages cleared", 'krmctl', '-f', 'messages', 'local' ],
  );
  for my $r (@rows) {
    my ($name, $prog, @args) = @$r;
    ($rc, $out) = client($user, $prog, @args);
    isnt($rc, 0, "level 4: $name is refused") or diag($out);
    like($out, qr/not authorized/, "level 4: $name: saying so");
  }
  ($rc, $out) = client(undef, 'kcredctl', '-l', "user:$other");
  like($out, qr/\b\Q$other\E\b/, 'the other user is still there');
  ($rc, $out) = client(undef, 'kcredctl', '-l', 'user:kuvoe2esecnew');
  unlike($out, qr/kuvoe2esecnew/, 'no new user was made');
  ($rc, $out) = client(undef, 'krmctl', '-l', 'local');
  unlike($out, qr/Disabled/i, 'the manager stays enabled') or diag($out);
  ($rc, $out) = client($user, 'krmctl', '-l', 'local');
  is($rc, 0, 'level 4 still lists the manager') or diag($out);
  like($out, qr/local/, 'and sees it');
  ($rc, $out) = client($user, 'kcredctl', '-q', 'limit', "user:$other");
  is($rc, 0, "level 4 still queries another user's limits") or diag($out);
  ($rc, $out) = client(undef, 'kcredctl', '-m', 'hold=true', "user:$other");
  is($rc, 0, 'root holds the other user') or diag($out);
}

# (3) A trigger acts with its owner's rights: a user who may not reserve nodes by command may
# not have a trigger of her job reserve them, neither added to the job nor given at submission.
{
  my ($rc, $out) = client($user, 'krsvctl', '-c', '-h', 'ALL', '-d', '1:00:00');
  isnt($rc, 0, 'the user may not make a reservation by command') or diag($out);
  my $go = "$udir/go";
  my ($src, $id, $text) = KuvoE2E::submit($ctx, $user, 'holder', "while [ ! -e $go ]; do sleep 0.1; done\n");
  is($src, 0, 'ksub of a waiting job') or diag($text);
  is(KuvoE2E::wait_state($ctx, $id, 'Running'), 'Running', 'it runs');
  ($rc, $out) = client($user, 'kjobctl', '-m', 'trig=AType=reserve,Action=99999999,EType=start', $id);
  isnt($rc, 0, 'a reserve trigger added to her job is refused') or diag($out);
  like($out, qr/trigger action type reserve not allowed: its user may not create reservations/, 'saying why');
  ($rc, $out) = client($user, 'kjobctl', '-m', 'trig=AType=internal,Action=node:ALL:modify:state=drained,EType=start', $id);
  isnt($rc, 0, 'an internal action on nodes is refused') or diag($out);
  ($rc, $id, $text) = KuvoE2E::submit($ctx, $user, 'resv', "echo hi\n", '-l', 'trig=atype=reserve&etype=start&action=99999999');
  isnt($rc, 0, 'a submission with a reserve trigger is refused') or diag($text);
  like($text, qr/trigger 1 of job \S+ refused: trigger action type reserve not allowed/, 'saying which trigger and why');
  ($rc, $id, $text) = KuvoE2E::submit($ctx, $user, 'chparam', "echo hi\n", '-l', 'trig=atype=changeparam&etype=start&action=LOGLEVEL 9');
  isnt($rc, 0, 'a submission with a changeparam trigger is refused') or diag($text);
  KuvoE2E::put($go, '', 0644);
  ($rc, $out) = client(undef, 'kshowres');
  unlike($out, qr/trig\./, 'no reservation was made by a trigger') or diag($out);
}

# (4) A key file others may read stops the start, naming the file and the mode it needs; the
# shipped default key is used only when KEYFILE BUILTIN asks for it, with a warning.
{
  my $bad = KuvoE2E::new_home(native => $native);
  chmod 0644, "$bad/.kuvo.key";
  my $pid = KuvoE2E::start_server($server, $bad, KuvoE2E::free_port());
  my $ended = KuvoE2E::wait_for(sub { waitpid($pid, POSIX::WNOHANG()) == $pid });
  my $status = $?;
  ok($ended, 'a server whose key file others may read does not start')
    or KuvoE2E::stop_server($pid);
  isnt($status >> 8, 0, 'it ends with a failure status') if $ended;
  my $text = KuvoE2E::slurp("$bad/server.out");
  like($text, qr/'\Q$bad\E\/+\.kuvo\.key'.*mode 0600/, 'saying which file and the mode it needs') or diag($text);

  my $builtin = KuvoE2E::new_home(native => $native, extra => "KEYFILE BUILTIN\n");
  unlink "$builtin/.kuvo.key";
  my $bctx = { home => $builtin, bin => $bin, port => KuvoE2E::free_port() };
  my $bpid = KuvoE2E::start_server($server, $builtin, $bctx->{port});
  ok(KuvoE2E::wait_for(sub { (KuvoE2E::client($bctx, undef, 'kshowq'))[0] == 0 }), 'KEYFILE BUILTIN starts with the shipped key')
    or diag(KuvoE2E::slurp("$builtin/server.out"));
  like(KuvoE2E::slurp("$builtin/server.out"), qr/WARNING:  KEYFILE BUILTIN: the shipped default key is in use/, 'and warns');
  KuvoE2E::stop_server($bpid);
}

# (5) The log is the server's user's only, and says which variables a job's environment holds,
# never their values.
{
  my $log = "$home/log/kuvo.log";
  my $secret = 'kuvoe2e-' . join('', map { sprintf '%02x', int(rand(256)) } 1 .. 8);
  my $path = "$udir/envjob.sh";
  KuvoE2E::put($path, "#!/bin/sh\n#PBS -l walltime=60\necho env\n", 0644);
  my ($rc, $out) = client($user, 'ksub', '-v', "KUVOE2ESECRET=$secret", $path);
  is($rc, 0, 'ksub of a job whose environment holds a secret') or diag($out);
  ok(KuvoE2E::wait_for(sub { KuvoE2E::slurp($log) =~ /environment set to variables [^\n]*KUVOE2ESECRET/ }),
     "the log names the job's variables") or diag(join("\n", grep { /environment/ } split /\n/, KuvoE2E::slurp($log)));
  unlike(KuvoE2E::slurp($log), qr/\Q$secret\E/, 'but holds none of their values');
  is((stat($log))[2] & 07777, 0600, 'the log file is mode 0600');
}

# (6) Job flags only administrators may set are refused at submission as kjobctl -m refuses
# them; an administrator still gives them.
{
  for my $flag (qw(preemptor ignnodestate)) {
    my ($rc, $id, $text) = KuvoE2E::submit($ctx, $user, "flag$flag", "echo hi\n", '-W', "x=flags:$flag");
    isnt($rc, 0, "a submission with flag $flag is refused") or diag($text);
    like($text, qr/job flag '\Q\U$flag\E' may be given by administrators only/i, 'saying which flag');
  }
  my $admin = { user => $o, keyfile => KuvoE2E::user_key($home, $o) };
  my ($rc, $id, $text) = KuvoE2E::submit($ctx, $admin, 'adminflag', "echo hi\n", '-W', 'x=flags:preemptor');
  is($rc, 0, 'an administrator submits a job with flag preemptor') or diag($text);
  like(KuvoE2E::job_field($ctx, $id, 'Flags'), qr/PREEMPTOR/i, 'and the job has it');
}

done_testing();
