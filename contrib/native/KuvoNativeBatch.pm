# The batch form of job.submit: the jobs' words and environments from standard input (per
# job the number of words, the words, the number of entries, the entries, each ending in a
# NUL byte) and a line per job on standard output. Kept apart so that a single job's run does
# not compile it.
package KuvoNativeBatch;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
BEGIN { ${^WARNING_BITS} = '' }

# Submits each job of the input with Submit (its words and environment; its id, or a die with
# the job's error text). The program's exit status.
sub submit_batch {
  my ($submit) = @_;
  # Each job's failure is its own (fail dies with its "ERROR: " text).
  $KuvoNative::Batch = 2;
  # Each line goes out as its job is done: a run killed later (a script copy that hangs, the
  # server's time limit) has reported the jobs it made, which would otherwise be failed.
  $| = 1;
  binmode STDIN;
  my $input = do { local $/; <STDIN> } // '';
  # Taken as it is, once: under -t every value cut from input that came from outside carries a
  # mark of its own, made and checked at each step of each job; these programs check the input
  # themselves (the marks only ever warned, and warnings are off).
  ($input) = $input =~ /\A(.*)\z/s;
  my @f = split(/\0/, $input, -1);
  pop @f if @f && $f[-1] eq ''; # after the last NUL
  # The next count and that many fields; undef when the input ends early.
  my $take = sub {
    my $n = shift(@f) // return undef;
    return undef unless $n =~ /^\d+$/ && $n <= @f;
    return [splice(@f, 0, $n)];
  };
  # Every job's words and environment first: the scripts of each user's jobs are then opened
  # with that user's rights in one change of ids (KuvoNative::open_as_user), before the first
  # job is made. A list that ends early still has the jobs before its end made and reported.
  my (@jobs, $malformed);
  while (@f) {
    my $words = $take->();
    my $env = $take->();
    if (!defined $words || !defined $env) {
      $malformed = 1;
      last;
    }
    push @jobs, [ $words, $env ];
  }
  my %scripts;
  for my $j (@jobs) {
    my ($user, $exec);
    for (@{$j->[0]}) {
      $user = $1 if /^UNAME=(.*)$/s;
      $exec = $1 if /^EXEC=(.*)$/s;
    }
    next unless defined $user && defined $exec;
    s/^"(.*)"$/$1/s for $user, $exec;
    push @{$scripts{$user}}, $exec if $exec ne '';
  }
  for my $user (sort keys %scripts) {
    my $u = eval { KuvoNative::job_user($user) } or next;
    eval { KuvoNative::open_as_user($u, @{$scripts{$user}}) };
  }
  for my $j (@jobs, ($malformed ? (undef) : ())) {
    if (!defined $j) {
      # Jobs without a line are failed by the server with this text.
      print STDERR "ERROR: malformed job list\n";
      return 1;
    }
    my ($words, $env) = @$j;
    # The environment as this program would see it as its own: the first of a name wins.
    # (An entry is a name, the first "=" and its value; cut with index, a match per entry costs
    # several times as much, and a job's environment has tens of them.)
    my %e;
    for my $entry (@$env) {
      my $eq = index($entry, '=');
      next unless $eq > 0;
      my $name = substr($entry, 0, $eq);
      $e{$name} = substr($entry, $eq + 1) unless exists $e{$name};
    }
    # The id the line names: the job's name as submit reads it (the last NAME word, quotes
    # taken off); a name that is no word gets no line.
    my ($name) = reverse map { /^NAME=(.*)$/s ? ($1) : () } @$words;
    $name =~ s/^"(.*)"$/$1/s if defined $name;
    $name = undef if defined $name && $name !~ /^\S+$/;
    my $ok = eval { $submit->($words, \%e); 1 };
    next unless defined $name;
    if ($ok) {
      print "$name submitted\n";
    } else {
      my $e = $@;
      $e =~ s/\s+$//;
      $e =~ s/[\r\n]/ /g;
      print "$name failed $e\n";
    }
  }
  return 0;
}

1;
