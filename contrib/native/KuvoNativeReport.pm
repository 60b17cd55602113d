# Shared code of the native resource-manager programs: what the workload and cluster reports
# read besides the jobs' files (the report's kept notes, the change log). Part of the package
# KuvoNative, loaded beside KuvoNative.pm by the two reports alone.
package KuvoNative;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
# Lexical warnings off, as in KuvoNative.pm.
BEGIN { ${^WARNING_BITS} = '' }

# The workload report's notes (workload.query), kept from one report to the next in two files of
# the state directory, each a plain file of this program's user that no one else may write:
#
# ".report" holds the notes of finished and of not yet started jobs, whose lines do not change:
# "<id>\t<signature>\t<end>\t<report line>" (the job directory's signature as dir_sig makes it,
# or none; the job's end, or none for a job not started). Between rewrites it only grows: a
# report adds at its end the lines of the notes it made or changed and "<id>\t" for each note
# that went; a later line of an id stands for the earlier ones, and a line not ended by a line
# break (a write cut short) is none. It is written anew, by rename, after a scan of every job
# that changed a note, and when it holds more than its notes and 64 KiB more.
#
# ".report-head" holds what changes from one report to the next, written by rename when it
# changes: the change log's generation and the offset read up to, the time of the last full
# scan ("#log <gen> <offset> <full>"), the jobs read again at every run ("#live <id>..."), the
# notes file it goes with ("#notes <device> <inode> <size>": the head is used only with that
# file, at least that long: a report writes the notes first), optionally the length of the
# notes file as it was last written whole and the earliest end in that part ("#base <length>
# <end>": those lines are sorted by id, one per id, and stay as they are until the file is
# written anew; a lower bound of their ends, or none) and the notes of running jobs
# ("<id>\t\tw<waiter's pid>\t<report line>"). Programs that know no "#base" line pass over it.
#
# A ".report" of an older form (written by an older workload.query) begins with the head's two
# first lines and holds every note, running jobs' included: it is read as such, and written anew
# in this form by the next report that writes.

# The notes of ".report" in State as finished_notes gives them, for the cluster report: id ->
# [signature, end, report line].
sub finished_notes {
  my ($state) = @_;
  my %notes;
  my ($fh) = notes_open("$state/.report") or return \%notes;
  my $all = do { local $/; <$fh> } // '';
  close $fh;
  # Each line: id, signature, end (a number, or none) and the report line, split at the first three
  # tabs, or an id alone (its note gone); other lines are passed over. One match over the whole
  # text: a report notes every finished job, and a split per line is a large share of a report.
  while ($all =~ /^([^\t\n]*)\t(?:([^\t\n]*)\t(\d*)\t([^\n]*))?\n/mg) {
    if (defined $2) { $notes{$1} = [ $2, $3, $4 ]; } else { delete $notes{$1}; }
  }
  return \%notes;
}

# Opens a notes file (Path) for reading: the handle and its lstat fields, or () unless it is a
# plain file of this user that no one else may write (never through a link).
sub notes_open {
  my ($path) = @_;
  my @ls = lstat($path);
  return () unless @ls && -f _ && $ls[4] == $> && !($ls[2] & 022);
  open(my $fh, '<', $path) or return ();
  my @st = stat($fh);
  return () unless @st && $st[0] == $ls[0] && $st[1] == $ls[1];
  return ($fh, @ls);
}

# The head of the workload report's notes (see above) alone, for the cluster report: gen,
# offset, full and live; undef when there is none that may be used.
sub report_head {
  my ($state) = @_;
  my ($fh, @st) = notes_open("$state/.report") or return undef;
  my $log = <$fh> // '';
  my $live;
  my $notes;
  if ($log =~ /\A#log /) {
    $live = <$fh> // '';
    close $fh;
  } else {
    close $fh;
    my ($hf) = notes_open("$state/.report-head") or return undef;
    $log = <$hf> // '';
    $live = <$hf> // '';
    $notes = <$hf> // '';
    close $hf;
    return undef unless $notes =~ /\A#notes (\d+) (\d+) (\d+)\n\z/ && $1 == $st[0] && $2 == $st[1] && $3 <= $st[7];
  }
  return undef unless $log =~ /\A#log (\S+) (\d{1,15}) (\d{1,15})\n\z/;
  my %h = (gen => $1, offset => $2, full => $3);
  return undef unless $live =~ /\A#live((?: [^ \n]+)*)\n\z/;
  $h{live} = [ grep { valid_id($_) } split(' ', $1) ];
  return \%h;
}

# The workload report's view of its notes (see above), read from the files or, in a program
# kept running ($Kept, with Time::HiRes loaded), kept from its last report while both files are
# as it left them (device, inode, size, times): note (id -> "<signature>\t<end>\t<report
# line>"), run (the running jobs' notes, id -> "\tw<pid>\t<report line>"), bad (ids whose
# lines are in no such form: read again), head (gen, offset, full, live; undef when none may be
# used) and what writing them needs (notes_save). The sorted ids and report lines of the notes
# (ids, lines) and their ends in order (ends) are made when first needed and kept up to date.
our $Kept = 0;
my %view_of;

# The identity of a notes file: device, inode, size, times, mode and owner; "" when it is no
# plain file of this user that no one else may write.
sub notes_id {
  my @st = $Kept ? Time::HiRes::lstat($_[0]) : lstat($_[0]);
  return '' unless @st && -f _ && $st[4] == $> && !($st[2] & 022);
  return join(':', @st[0, 1, 7, 9, 10, 2]);
}

# The lock of the notes (on the state directory itself): shared while a report reads them,
# exclusive while it writes them; undef when it cannot be had (the report goes on without).
sub notes_lock {
  my ($state, $how) = @_;
  open(my $lk, '<', $state) or return undef;
  flock($lk, $how) or return undef;
  return $lk;
}

# A run of its own with a "#base" in the head takes the whole-written part of the notes as
# text (base: a note is looked for there by id, and the report is cut from it), and parses only
# the lines added after it (note holds those, gone the ids whose base line they or this report
# make void): a report from the log then does per finished job only what one pass over the text
# does. notes_full turns such a view into the parsed one, for a scan of every job.
sub notes_load {
  my ($state) = @_;
  my ($file, $hfile) = ("$state/.report", "$state/.report-head");
  if ($Kept && (my $v = $view_of{$state})) {
    return $v if notes_id($file) eq $v->{nid} && notes_id($hfile) eq $v->{hid};
  }
  delete $view_of{$state};
  my $lk = notes_lock($state, 1);
  my $v = { note => {}, run => {}, bad => {}, delta => '', bytes => 0, size => 0, whole => 0,
            compact => 0, htext => '', nid => notes_id($file), hid => notes_id($hfile) };
  my $all = '';
  my $legacy = 0;
  if (my ($fh, @st) = notes_open($file)) {
    $all = do { local $/; <$fh> } // '';
    close $fh;
    @$v{qw(dev ino size)} = @st[0, 1, 7];
    # Up to the last line break: a line cut short is none, and the next write makes the file anew.
    $v->{whole} = $all eq '' || substr($all, -1) eq "\n";
    if ($all =~ /\A(#log (\S+) (\d{1,15}) (\d{1,15})\n#live((?: [^ \n]+)*)\n)/) {
      $v->{head} = { gen => $2, offset => $3, full => $4, live => [ grep { valid_id($_) } split(' ', $5) ] };
      $legacy = 1;
    }
  }
  if (!$legacy && defined $v->{dev} && (my ($hf) = notes_open($hfile))) {
    my $text = do { local $/; <$hf> } // '';
    close $hf;
    if ($text =~ /\A#log (\S+) (\d{1,15}) (\d{1,15})\n#live((?: [^ \n]+)*)\n#notes (\d+) (\d+) (\d+)\n(?:#base (\d{1,15}) (\d{0,15})\n)?/
        && $5 == $v->{dev} && $6 == $v->{ino} && $7 <= $v->{size}) {
      $v->{head} = { gen => $1, offset => $2, full => $3, live => [ grep { valid_id($_) } split(' ', $4) ] };
      $v->{htext} = $text;
      # The whole-written part: within the length the head names, ending with a line.
      @$v{qw(blen bmin)} = ($8, $9) if defined $8 && $8 <= $7 && ($8 == 0 || substr($all, $8 - 1, 1) eq "\n");
      my %run = $text =~ /^([A-Za-z0-9][A-Za-z0-9._-]{0,63}(?:\[\d{1,9}\])?)\t(\tw\d+\t[^\n]*)\n/mg;
      $v->{run} = \%run;
    }
  }
  my $lazy = !$Kept && defined $v->{blen};
  if ($lazy) {
    # Held as a plain value (a match's copy): under -t, searching in a value read from a file
    # copies it first, and the base is searched at every look-up.
    ($v->{base}) = substr($all, 0, $v->{blen}) =~ /\A(.*)\z/s;
    $v->{gone} = {};
    $all = substr($all, $v->{blen});
  }
  # By plain ids only (the file is this program's own, yet its names become paths).
  my %raw = $all =~ /^([A-Za-z0-9][A-Za-z0-9._-]{0,63}(?:\[\d{1,9}\])?)\t([^\n]*)\n/mg;
  my ($note, $run, $bad, $gone) = @$v{qw(note run bad gone)};
  my $bytes = 0;
  my $min;
  for my $id (keys %raw) {
    my $n = $raw{$id};
    # A note gone, a note (its end a number or none) and, in a file of the older form, a running job's.
    if ($n eq '') {
      $gone->{$id} = 1 if $lazy;
      next;
    }
    if ($n =~ /\A[^\t]*\t(\d*)\t/) {
      $note->{$id} = $n;
      $bytes += length($id) + length($n) + 2;
      $min = $1 if $1 ne '' && (!defined $min || $1 < $min);
    } elsif ($legacy && $n =~ /\A[^\t]*\tw\d+\t/) {
      $run->{$id} = $n;
    } else {
      $bad->{$id} = 1;
    }
  }
  # A job with both kinds of note (a report that ended between writing the two files) is read again.
  $bad->{$_} = 1 for grep { defined notes_get($v, $_) } keys %$run;
  if ($lazy) {
    # A job read again has no note until it is read.
    for (keys %$bad) { delete $note->{$_}; $gone->{$_} = 1; }
    $min = $v->{bmin} if $v->{bmin} ne '' && (!defined $min || $v->{bmin} < $min);
  }
  $v->{bytes} = $bytes;
  $v->{min_end} = $min;
  $v->{compact} = 1 if $legacy || %$bad;
  $view_of{$state} = $v if $Kept;
  return $v;
}

# The note of Id in View, or undef.
sub notes_get {
  my ($v, $id) = @_;
  my $n = $v->{note}{$id};
  return $n if defined $n || !defined $v->{base} || $v->{gone}{$id};
  my ($at, $there) = base_at($v->{base}, $id, 0);
  return undef unless $there;
  my $from = $at + length($id) + 1;
  return substr($v->{base}, $from, index($v->{base}, "\n", $from) - $from);
}

# In Base (whole lines "<id>\t...", sorted by id, one per id), from the line start From on: the
# start of the first line whose id is not before Id, and whether it is Id's line.
sub base_at {
  my ($b, $id, $lo) = @_;
  my $hi = length($b);
  while ($lo < $hi) {
    my $mid = ($lo + $hi) >> 1;
    my $s = rindex($b, "\n", $mid - 1) + 1;
    $s = $lo if $s < $lo;
    if (substr($b, $s, index($b, "\t", $s) - $s) lt $id) { $lo = index($b, "\n", $s) + 1; } else { $hi = $s; }
  }
  return ($lo, $lo < length($b) && substr($b, $lo, length($id) + 1) eq "$id\t");
}

# Turns a view with a base (see notes_load) into the parsed one: every note in note.
sub notes_full {
  my ($v) = @_;
  my $b = delete $v->{base} // return;
  my $gone = delete $v->{gone};
  my $note = $v->{note};
  my %raw = $b =~ /^([A-Za-z0-9][A-Za-z0-9._-]{0,63}(?:\[\d{1,9}\])?)\t([^\t\n]*\t\d*\t[^\n]*)\n/mg;
  for my $id (keys %raw) { $note->{$id} = $raw{$id} unless exists $note->{$id} || $gone->{$id}; }
  notes_measure($v);
}

# Sets the view's notes size (the bytes of their lines) and earliest end time.
sub notes_measure {
  my ($v) = @_;
  my $note = $v->{note};
  my ($bytes, $min) = (0, undef);
  for my $id (keys %$note) {
    $bytes += length($id) + length($note->{$id}) + 2;
    my ($e) = $note->{$id} =~ /\A[^\t]*\t(\d*)\t/;
    $min = $e if $e ne '' && (!defined $min || $e < $min);
  }
  @$v{qw(bytes min_end)} = ($bytes, $min);
}

# The text of the notes of a view with a base: its lines, less those made void, and the notes
# added since, by id; with Extra (id -> line of a job with no note) and Strip, the report's lines
# alone. Also the length of the base's lines left out.
sub notes_merge {
  my ($v, $extra, $strip) = @_;
  my ($b, $note, $gone) = @$v{qw(base note gone)};
  my %put = map { $_ => 1 } keys(%$note), keys(%$gone), keys(%{$extra // {}});
  my ($out, $from, $cut) = ('', 0, 0);
  my $seg = sub {
    my $t = substr($b, $from, $_[0] - $from);
    $t =~ s/^[^\t\n]*\t[^\t\n]*\t\d*\t//mg if $strip;
    $out .= $t;
  };
  for my $id (sort keys %put) {
    my ($at, $there) = base_at($b, $id, $from);
    $seg->($at) if $at > $from;
    $from = $at;
    if ($there) {
      my $e = index($b, "\n", $at) + 1;
      $cut += $e - $at;
      $from = $e;
    }
    if (defined(my $n = $note->{$id})) {
      $out .= $strip ? substr($n, index($n, "\t", index($n, "\t") + 1) + 1) . "\n" : "$id\t$n\n";
    }
    $out .= $extra->{$id} if $strip && exists $extra->{$id};
  }
  $seg->(length($b)) if $from < length($b);
  return ($out, $cut);
}

# Sets the note of Id to N ("<signature>\t<end>\t<report line>"), or drops it (N undef), in the
# view and in what the next write adds to the file.
sub notes_set {
  my ($v, $id, $n) = @_;
  my $old = notes_get($v, $id);
  return if (defined $old ? $old : "\0") eq (defined $n ? $n : "\0");
  $v->{gone}{$id} = 1 if defined $v->{base};
  $v->{bytes} -= length($id) + length($old) + 2 if defined $old;
  my $ids = $v->{ids};
  my $at = $ids ? notes_at($ids, $id) : 0;
  my $there = $ids && $at < @$ids && $ids->[$at] eq $id;
  if (!defined $n) {
    delete $v->{note}{$id};
    $v->{delta} .= "$id\t\n";
    if ($there) { splice(@$ids, $at, 1); splice(@{$v->{lines}}, $at, 1); }
    return;
  }
  $v->{note}{$id} = $n;
  $v->{delta} .= "$id\t$n\n";
  $v->{bytes} += length($id) + length($n) + 2;
  my ($end, $text) = $n =~ /\A[^\t]*\t(\d*)\t(.*)\z/s;
  if ($ids) {
    if ($there) { $v->{lines}[$at] = "$text\n"; }
    else { splice(@$ids, $at, 0, $id); splice(@{$v->{lines}}, $at, 0, "$text\n"); }
  }
  return if $end eq '';
  if (my $e = $v->{ends}) {
    # Mostly the latest end: the search starts from the back.
    my ($lo, $hi) = (0, scalar @$e);
    if (!@$e || $e->[-1][0] <= $end) { $lo = @$e; }
    else { while ($lo < $hi) { my $mid = ($lo + $hi) >> 1; if ($e->[$mid][0] <= $end) { $lo = $mid + 1; } else { $hi = $mid; } } }
    splice(@$e, $lo, 0, [ $end, $id ]);
  }
  $v->{min_end} = $end if !defined $v->{min_end} || $end < $v->{min_end};
}

# The place of Id in the sorted list Ids: the index of the first id not before it.
sub notes_at {
  my ($ids, $id) = @_;
  my ($lo, $hi) = (0, scalar @$ids);
  while ($lo < $hi) {
    my $mid = ($lo + $hi) >> 1;
    if ($ids->[$mid] lt $id) { $lo = $mid + 1; } else { $hi = $mid; }
  }
  return $lo;
}

# The ids of the notes whose end lies before Limit, in order of their ends.
sub notes_due {
  my ($v, $limit) = @_;
  return () unless defined $v->{min_end} && $v->{min_end} < $limit;
  my $note = $v->{note};
  if (defined $v->{base}) {
    # The notes added since the base, and the base's lines (read for their ends only when its
    # earliest end is due): the base's earliest end of those left is noted for the head.
    my @due = map { my ($e) = $note->{$_} =~ /\A[^\t]*\t(\d+)\t/; defined $e && $e < $limit ? [ $e, $_ ] : () } keys %$note;
    if ($v->{bmin} ne '' && $v->{bmin} < $limit) {
      my %e = $v->{base} =~ /^([A-Za-z0-9][A-Za-z0-9._-]{0,63}(?:\[\d{1,9}\])?)\t[^\t\n]*\t(\d+)\t/mg;
      my $gone = $v->{gone};
      my $min;
      for my $id (keys %e) {
        next if exists $note->{$id} || $gone->{$id};
        if ($e{$id} < $limit) { push @due, [ $e{$id}, $id ]; }
        elsif (!defined $min || $e{$id} < $min) { $min = $e{$id}; }
      }
      $v->{bmin} = $min // '';
    }
    return map { $_->[1] } sort { $a->[0] <=> $b->[0] } @due;
  }
  $v->{ends} //= [ sort { $a->[0] <=> $b->[0] } map { my ($e) = $note->{$_} =~ /\A[^\t]*\t(\d+)\t/; $e ? [ $e, $_ ] : () } keys %$note ];
  my $e = $v->{ends};
  my @due;
  while (@$e && $e->[0][0] < $limit) {
    my ($end, $id) = @{shift @$e};
    # An entry of a note since changed or gone is passed over.
    push @due, $id if defined $note->{$id} && $note->{$id} =~ /\A[^\t]*\t\Q$end\E\t/;
  }
  $v->{min_end} = @$e ? $e->[0][0] : undef;
  return @due;
}

# The report: the lines of the notes and those of Extra (id -> line of a job with no note), by id.
sub notes_report {
  my ($v, $extra) = @_;
  return (notes_merge($v, $extra, 1))[0] if defined $v->{base};
  if (!$v->{ids}) {
    my $note = $v->{note};
    $v->{ids} = [ sort keys %$note ];
    $v->{lines} = [ map { substr($note->{$_}, index($note->{$_}, "\t", index($note->{$_}, "\t") + 1) + 1) . "\n" } @{$v->{ids}} ];
  }
  my ($ids, $lines) = @$v{qw(ids lines)};
  my $out = '';
  my $from = 0;
  for my $id (sort keys %$extra) {
    my $at = notes_at($ids, $id);
    $out .= join('', @$lines[$from .. $at - 1]) if $at > $from;
    $out .= $extra->{$id};
    $from = $at;
  }
  $out .= join('', @$lines[$from .. $#$lines]) if $from < @$lines;
  return $out;
}

# Replaces every note and running job's note (after a scan of every job); the next write
# makes the file anew when a note changed.
sub notes_replace {
  my ($v, $note, $run) = @_;
  my $old = $v->{note};
  my $same = keys(%$old) == keys(%$note);
  if ($same) { for (keys %$note) { my $o = $old->{$_}; if (!defined $o || $o ne $note->{$_}) { $same = 0; last; } } }
  $v->{compact} = 1 unless $same;
  $v->{scanned} = 1;
  $v->{note} = $note;
  $v->{run} = $run;
  $v->{bad} = {};
  delete @$v{qw(ids lines ends)};
  notes_measure($v);
}

# Writes what changed in the view: the notes (added to the file, or the file anew) and, given
# Head (gen, offset, full and live; none without the change log), the head with the notes file
# it goes with, which the view then holds. Only over the files as the view was read: when another report wrote them since, its
# notes stand and this report's go (a program kept running reads the files again at its next
# report). The head goes after the notes it names, so that a report cut short leaves a head
# older than the notes (their jobs are read again), never newer.
sub notes_save {
  my ($v, $state, $head) = @_;
  my ($file, $hfile) = ("$state/.report", "$state/.report-head");
  my $lk = notes_lock($state, 2);
  if (notes_id($file) ne $v->{nid} || notes_id($hfile) ne $v->{hid}) {
    delete $view_of{$state};
    return;
  }
  # A view with a base has the notes' text (and so their length) only from a merge.
  my $text;
  if (defined $v->{base} && ($v->{delta} ne '' || !$v->{whole})) {
    ($text) = notes_merge($v, undef, 0);
    $v->{bytes} = length($text);
  }
  # Notes without a known base (written by an older program) are written anew after a scan of
  # every job, so that the head can name their base.
  # A run of its own reads the lines added after the base at every report, one by one: it writes
  # the file anew once they name more than a few jobs.
  my $all = $v->{compact} || (!$v->{whole} && ($v->{delta} ne '' || defined $head))
    || ($v->{scanned} && defined $head && !defined $v->{blen})
    || (defined $text && keys(%{$v->{note}}) + keys(%{$v->{gone}}) > 128)
    || ($v->{delta} ne '' && $v->{size} + length($v->{delta}) > 2 * $v->{bytes} + 65536);
  if (!$all && $v->{delta} ne '' && !notes_append($file, $v)) {
    $all = 1;
  }
  if ($all) {
    my $note = $v->{note};
    my $min = $v->{min_end};
    if (defined $text) {
      # The base's earliest end left (a lower bound) and those of the notes added.
      $min = $v->{bmin} eq '' ? undef : $v->{bmin};
      for (values %$note) { my ($e) = /\A[^\t]*\t(\d+)\t/; $min = $e if defined $e && (!defined $min || $e < $min); }
    }
    $text //= join('', map { "$_\t$note->{$_}\n" } sort keys %$note);
    write_file($file, $text, 0600);
    my @st = lstat($file);
    @$v{qw(dev ino size)} = @st[0, 1, 7];
    @$v{qw(blen bmin)} = ($v->{size}, $min // '');
    $v->{whole} = 1;
    $v->{compact} = 0;
  }
  $v->{delta} = '';
  $v->{nid} = notes_id($file);
  $v->{head} = $head;
  if (defined $head) {
    my $run = $v->{run};
    my $text = "#log $head->{gen} $head->{offset} $head->{full}\n#live" . join('', map { " $_" } @{$head->{live}})
      . "\n#notes $v->{dev} $v->{ino} $v->{size}\n" . (defined $v->{blen} ? "#base $v->{blen} $v->{bmin}\n" : '')
      . join('', map { "$_\t$run->{$_}\n" } sort keys %$run);
    if ($text ne $v->{htext}) {
      write_file($hfile, $text, 0600);
      $v->{htext} = $text;
    }
  } elsif (lstat($hfile)) {
    unlink($hfile) unless -d _;
    $v->{htext} = '';
  }
  $v->{hid} = notes_id($hfile);
}

# Adds the view's new lines to the notes file in one write, only while it is the file the view
# was read from, as long as then (never through a link). TRUE when written.
sub notes_append {
  my ($file, $v) = @_;
  my @ls = lstat($file);
  return 0 unless @ls && -f _ && $ls[0] == $v->{dev} && $ls[1] == $v->{ino} && $ls[7] == $v->{size};
  sysopen(my $fh, $file, wronly_append()) or return 0;
  my @st = stat($fh);
  my $ok = @st && $st[0] == $ls[0] && $st[1] == $ls[1] && $st[7] == $v->{size}
    && (syswrite($fh, $v->{delta}) // -1) == length($v->{delta});
  close($fh);
  if (!$ok) {
    # What went in part is cut off by the next write, which makes the file anew.
    $v->{whole} = 0;
    return 0;
  }
  $v->{size} += length($v->{delta});
  return 1;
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
