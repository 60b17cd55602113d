#!/usr/bin/perl
# The check that a job's State and EState are stored only by their raw writers: over a small
# source tree it writes itself, which writes it names (file and line) and which it leaves.
# Usage: check-job-state-writes.t <scripts/check-job-state-writes>
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use File::Path qw(make_path);

my ($check) = @ARGV;
die "usage: check-job-state-writes.t <check script>\n" unless defined $check && -f $check;

# Each case is a piece of source; the line marked with @ is the write the check must name, a
# case without a mark must pass. The mark is taken out before the file is written.
my @cases = (
  { name => 'state of J', file => 'src/a/KA.cpp',
    code => "void __A(kjob_t *J)\n{\n\@  J->State = kjsIdle;\n}\n" },
  { name => 'expected state of a job under another name', file => 'src/a/KA.cpp',
    code => "static void __B(int X, kjob_t *Job)\n{\n\@  Job->EState = kjsDeferred;\n}\n" },
  { name => 'through a pointer to the job pointer', file => 'src/a/KA.cpp',
    code => "int __C(kjob_t **JP,\n        int X)\n{\n\@  (*JP)->State = kjsRunning;\n  return X;\n}\n" },
  { name => 'an owned job', file => 'src/b/KB.cpp',
    code => "void __D()\n{\n  std::unique_ptr<kjob_t> P(new kjob_t);\n\@  P->State = kjsRunning;\n}\n" },
  { name => 'a job record by value', file => 'src/b/KB.cpp',
    code => "void __E()\n{\n  kjob_t Tmp{};\n\@  Tmp.EState = kjsIdle;\n}\n" },
  { name => 'a write split over two lines', file => 'src/b/KB.cpp',
    code => "void __F(kjob_t *J)\n{\n\@  J->State =\n    kjsIdle;\n}\n" },
  { name => 'a copy-table row of the state', file => 'src/b/KB.cpp',
    code => "static const row_t Rows[] = {\n\@  __KJD_VAL(State), __KJD_VAL(SubState),\n};\n" },
  { name => 'a write in the writers\' header outside the writers', file => 'include/KJobState.h',
    code => "inline void KJobOther(kjob_t *J)\n{\n\@  J->EState = kjsIdle;\n}\n" },
  { name => 'a node\'s states', file => 'src/c/KC.cpp',
    code => "void __G(knode_t *N)\n{\n  N->State = knsIdle;\n  N->EState = N->State;\n}\n" },
  { name => 'comparisons and reads', file => 'src/c/KC.cpp',
    code => "bool __H(kjob_t *J, knode_t *N)\n{\n  N->State = (J->State == kjsIdle) ? knsIdle : knsBusy;\n"
          . "  return J->EState != kjsIdle && J->State <= kjsRunning;\n}\n" },
  { name => 'comments and text', file => 'src/c/KC.cpp',
    code => "// J->State = kjsIdle;\n/* J->EState =\n   kjsIdle; */\nconst char *__Msg = \"J->State = x\";\n" },
  { name => 'a flat copy of a job', file => 'src/c/KC.cpp',
    code => "void __I(ktransjob_t *T, const kjob_t *J)\n{\n  T->State = J->State;\n  T->ExpectedState = J->EState;\n}\n" },
  { name => 'a job name reused for a node in the next function', file => 'src/c/KC.cpp',
    code => "void __K(kjob_t *S)\n{\n  (void)S;\n}\n\nvoid __L(knode_t *S)\n{\n  S->State = knsIdle;\n}\n" },
  { name => 'the raw writers themselves', file => 'include/KJobState.h',
    code => "inline void KJobStoreState(kjob_t *J, KJobStateEnum NewState)\n{\n  J->State = NewState;\n}\n\n"
          . "inline void KJobStoreEState(kjob_t *J, KJobStateEnum NewState)\n{\n  J->EState = NewState;\n}\n" },
);

# Writes the cases into a new tree; returns it and the expected "file:line" list.
sub __tree {
  my @use = @_;
  my $root = tempdir(CLEANUP => 1);
  my (%text, @want);
  for my $c (@use) {
    my $base = defined $text{$c->{file}} ? ($text{$c->{file}} =~ tr/\n//) : 0;
    my @lines = split /\n/, $c->{code};
    for my $i (0 .. $#lines) {
      push @want, "$root/$c->{file}:" . ($base + $i + 1) if $lines[$i] =~ s/^\@//;
    }
    $text{$c->{file}} .= join("\n", @lines) . "\n";
  }
  for my $f (keys %text) {
    (my $dir = "$root/$f") =~ s{/[^/]+$}{};
    make_path($dir);
    open my $fh, '>', "$root/$f" or die "$root/$f: $!";
    print $fh $text{$f};
    close $fh;
  }
  return ($root, [sort @want]);
}

sub __run {
  my @args = @_;
  my $out = qx{"$^X" "$check" @args 2>&1};
  return ($? >> 8, $out);
}

{
  my ($root, $want) = __tree(@cases);
  my ($rc, $out) = __run("$root/include", "$root/src");
  is($rc, 1, 'a tree with direct writes fails');
  my @got = sort map { /^(.+?:\d+):/ ? $1 : () } grep { !/^check-job-state-writes:/ } split /\n/, $out;
  is_deeply(\@got, $want, 'every direct write is named by file and line, and nothing else')
    or diag($out);
  like($out, qr/KJobStoreState\/KJobStoreEState \(include\/KJobState\.h\)/,
       'the message names the writers to use');
}

for my $c (@cases) {
  next if $c->{code} =~ /^\@/m;
  my ($root) = __tree($c);
  my ($rc, $out) = __run(grep { -d } "$root/include", "$root/src");
  is($rc, 0, "passes: $c->{name}") or diag($out);
}

{
  my ($rc, $out) = __run('/nonexistent-kuvo-check-path');
  is($rc, 2, 'a missing path is a usage error');
  like($out, qr/no file or directory/, 'and says so');
}

done_testing();
