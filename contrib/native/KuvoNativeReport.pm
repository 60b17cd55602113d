# Shared code of the native resource-manager programs: what the workload and cluster reports
# read besides the jobs' files (the report's kept notes, the change log). Part of the package
# KuvoNative, loaded beside KuvoNative.pm by the two reports alone.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

# The workload report's notes of finished and not yet started jobs, kept from one report to the
# next in ".report" of the state directory (workload.query): id -> [directory signature
# (dir_sig), end time ("" for a job not started), report line]. Read only from a plain file of
# this program's user. Each note also holds its line of the file, as the fourth item. With Head
# (a hash), the file's head as the report with the change log writes it (workload.query) goes
# there: gen, offset and full (the log's generation, the offset read up to, the time of the
# last full scan), live (the ids it read again at every run) and text (the head's lines); only
# from a file no one else may write.
sub finished_notes {
  my ($state, $head) = @_;
  my %notes;
  my $file = "$state/.report";
  my @st = lstat($file);
  return \%notes unless @st && -f _ && $st[4] == $>;
  open(my $fh, '<', $file) or return \%notes;
  my $all = do { local $/; <$fh> } // '';
  close $fh;
  # Each line: id, signature, end (a number, or none) and the report line, split at the first three
  # tabs; other lines are passed over. One match over the whole text: a report notes every
  # finished job, and a split per line is a large share of a report's run.
  $notes{$2} = [ $3, $4, $5, $1 ] while $all =~ /^(([^\t\n]*)\t([^\t\n]*)\t(\d*)\t([^\n]*))$/mg;
  if ($head && !($st[2] & 022) && $all =~ /\A(#log (\S+) (\d{1,15}) (\d{1,15})\n#live((?: [^ \n]+)*)\n)/) {
    @$head{qw(text gen offset full)} = ($1, $2, $3, $4);
    $head->{live} = [ grep { valid_id($_) } split(' ', $5) ];
  }
  return \%notes;
}

# The head of the report's kept file alone (see finished_notes), read up to its first note:
# gen, offset, full and live; undef when it has none that may be used.
sub report_head {
  my ($state) = @_;
  my $file = "$state/.report";
  my @ls = lstat($file);
  return undef unless @ls && -f _ && $ls[4] == $> && !($ls[2] & 022);
  open(my $fh, '<', $file) or return undef;
  my @st = stat($fh);
  return undef unless @st && $st[0] == $ls[0] && $st[1] == $ls[1];
  my $log = <$fh> // '';
  my $live = <$fh> // '';
  close $fh;
  return undef unless $log =~ /\A#log (\S+) (\d{1,15}) (\d{1,15})\n\z/;
  my %h = (gen => $1, offset => $2, full => $3);
  return undef unless $live =~ /\A#live((?: [^ \n]+)*)\n\z/;
  $h{live} = [ grep { valid_id($_) } split(' ', $1) ];
  return \%h;
}

# A job directory's signature as the notes hold it: its inode and modification time (every change of
# a job's files renames in its directory), to the fraction of a second where the file system
# keeps one (Time::HiRes: a whole second is too coarse for jobs that end a moment after a
# report); "" when it is no directory.
sub dir_sig {
  require Time::HiRes;
  my @ds = Time::HiRes::lstat($_[0]) or return '';
  return -d _ ? "$ds[1]:$ds[9]" : '';
}

# Opens the change log of State for reading (and, with Write, for emptying): the handle and the
# log's generation, or () when there is none that may be read (missing, not a plain file of
# this user, writable by others, no generation line). With Create, a missing log, or one in the
# way that is no such file (a link is removed, never followed), is made anew.
sub changes_open {
  my ($state, $write, $create) = @_;
  my $log = "$state/.changes";
  for my $try (0, 1) {
    my @ls = lstat($log);
    if (!@ls || !-f _ || $ls[4] != $> || ($ls[2] & 022)) {
      return () unless $create && !$try;
      # A directory in the way stays (and no log is kept); anything else goes.
      return () if @ls && -d _;
      unlink($log) if @ls;
      my $gen = changes_gen();
      my $ok = eval { local $KuvoNative::Batch = 1; write_file($log, "#gen $gen\n", 0600); 1 };
      return () unless $ok;
      next;
    }
    open(my $fh, $write ? '+<' : '<', $log) or return ();
    my @st = stat($fh);
    return () unless @st && -f _ && $st[0] == $ls[0] && $st[1] == $ls[1];
    my $first = <$fh> // '';
    return () unless $first =~ /\A#gen (\S+)\n\z/;
    return ($fh, $1, $st[7]);
  }
  return ();
}

# A word no earlier log of this directory had: the time, this process and a random part.
sub changes_gen { return join('-', time(), $$, int(rand(1 << 30))); }

# The job ids the log holds from byte Offset on, up to its last whole line: the ids (each once,
# plain ids only) and the offset after them; () when Offset lies past the log's end.
sub changes_since {
  my ($fh, $offset, $size) = @_;
  return () if $offset > $size;
  sysseek($fh, $offset, 0) or return ();
  my $text = '';
  while (1) {
    my $n = sysread($fh, $text, 65536, length($text));
    return () unless defined $n;
    last if $n == 0;
  }
  my $cut = rindex($text, "\n") + 1;
  my %seen;
  my @ids = grep { !$seen{$_}++ && valid_id($_) } split(/\n/, substr($text, 0, $cut));
  return (\@ids, $offset + $cut);
}

# Empties the log (held exclusively: no writer adds a line meanwhile) after reading what it
# holds from Offset: the ids read, the new generation and the offset after its first line;
# () when it cannot.
sub changes_reset {
  my ($fh, $offset) = @_;
  flock($fh, 2) or return ();
  my @st = stat($fh) or return ();
  my ($ids) = changes_since($fh, $offset, $st[7]) or return ();
  my $gen = changes_gen();
  my $head = "#gen $gen\n";
  my $ok = truncate($fh, 0) && sysseek($fh, 0, 0) && (syswrite($fh, $head) // -1) == length($head);
  flock($fh, 8);
  return () unless $ok;
  return ($ids, $gen, length($head));
}

1;
