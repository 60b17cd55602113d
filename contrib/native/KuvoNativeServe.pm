# Shared code of the native resource-manager programs: a report program kept running by the
# server ("--serve"), which answers each request with one report, so that a report costs no
# program start and no compile of the shared code. Loaded only in that form.
#
# The server writes "run" lines on standard input; each gets the report as a run of its own
# would give it, on standard output as one reply: "KUVO-REPLY <status> <output bytes> <error
# bytes>", a line break, then the output and the error text. The program ends at the end of its
# input (the server gone, or done with it).
package KuvoNativeServe;

BEGIN { $^H |= 0x6e2 } # strict refs, vars and subs: what "use strict" sets, without loading strict.pm
BEGIN { ${^WARNING_BITS} = '' }

# Answers requests with Report (a sub printing the report to the selected handle, giving the
# exit status a run of its own would have).
sub serve {
  my ($report) = @_;
  binmode STDIN;
  binmode STDOUT;
  # Nothing the server was given stays open in a program it keeps (the socket is 0 and 1).
  KuvoNative::close_inherited();
  while (defined(my $line = <STDIN>)) {
    next unless $line eq "run\n";
    KuvoNative::run_reset();
    my ($out, $err) = ('', '');
    my $status;
    {
      open(my $ofh, '>', \$out) or last;
      # What the report writes to its error output goes into the reply too.
      local *STDERR;
      open(STDERR, '>', \$err) or last;
      my $was = select($ofh);
      # A failure ends this report, not the program: fail dies with its "ERROR: " text.
      local $KuvoNative::Batch = 2;
      $status = eval { $report->() };
      if (!defined $status) {
        print STDERR $@ ne '' ? $@ : "ERROR: the report failed\n";
        $status = 1;
      }
      select($was);
      close $ofh;
      close STDERR;
    }
    $status = 1 unless $status =~ /^\d{1,3}\z/ && $status < 256;
    my $reply = "KUVO-REPLY $status " . length($out) . ' ' . length($err) . "\n" . $out . $err;
    while ($reply ne '') {
      my $n = syswrite(STDOUT, $reply);
      return 1 unless defined $n && $n > 0;
      substr($reply, 0, $n) = '';
    }
  }
  return 0;
}

1;
