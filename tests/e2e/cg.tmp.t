use strict; use warnings; use FindBin; use lib $FindBin::RealBin; use KuvoE2E;
my ($server, $bin, $native, $rmflags, $out) = @ARGV;
my $u = KuvoE2E::test_user('kuvoe2e');
my $home = KuvoE2E::new_home(native => $native, rmflags => $rmflags, extra => "LOGLEVEL 0\n");
my $ctx = { home => $home, bin => $bin, port => KuvoE2E::free_port() };
KuvoE2E::start_server($server, $home, $ctx->{port});
my $user = { user => $u, keyfile => KuvoE2E::user_key($home, $u) };
KuvoE2E::wait_for(sub { (KuvoE2E::client($ctx, undef, 'kshowq'))[1] =~ /nodes active: \d+ of [1-9]/ }, 600);
my $dir = "$home/work/$u->{name}";
KuvoE2E::put("$dir/true.sh", "#!/bin/sh\n#PBS -l walltime=60\n/bin/true\n", 0644);
KuvoE2E::client($ctx, $user, 'ksub', "$dir/true.sh");
my $kid = fork();
if ($kid == 0) {
  $ENV{KUVOHOMEDIR} = $home; chdir $dir;
  exec('setpriv', "--reuid=$u->{uid}", "--regid=$u->{gid}", '--init-groups', 'valgrind', '--tool=callgrind', "--callgrind-out-file=$out", "$bin/ksub", "--port=$ctx->{port}", "--keyfile=$user->{keyfile}", "$dir/true.sh");
}
waitpid($kid, 0);
