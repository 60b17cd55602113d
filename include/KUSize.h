// Sizes as text with unit letters ("2gb", "512M", "1kw") to plain integers in a chosen unit
// and back, the text of a consumable-resource record, and per-resource factor lists (node
// overcommit factors and thresholds).
#pragma once

#include <string>

#include "kuvo-core.h"

struct kcres_t;

#define KRSPEC_BUFSIZE 32           // bytes a caller's buffer for KULToRSpec/KUDToRSpec needs
#define KGMETRIC_NOFACTOR 999999999.0 // a generic metric without a factor

// The size String in unit Modifier: a decimal number, then an optional unit letter (b, w, k,
// m, g, t in either case; anything else means DefMod) and an optional "w" after it (words
// of that unit, 8 bytes each). "H:M[:S]" is a time in seconds instead; a number followed by
// "-1" is -1. Conversion to a smaller unit cuts towards minus infinity; a result beyond the
// range of long is clipped to LONG_MAX or LONG_MIN. 0 for a null or empty String.
long KURSpecToL(const char *String, KValModEnum Modifier, KValModEnum DefMod);

// Value (in unit BaseMod) as "%ld" and a unit letter: while it is at least 10240 it is cut
// by 1024 and goes one unit up (at most six steps; byte and word go to K first): "2048M",
// "10G", "20K". No letter for byte and word, nor for values of 0 or less.
// Writes into Buf (KRSPEC_BUFSIZE bytes) or, when Buf is null, a per-thread buffer that the
// next call on the thread overwrites. Returns the text.
char *KULToRSpec(long Value, KValModEnum BaseMod, char *Buf);

// The same in decimal steps (divided by 1000 while at least 1000), two decimals below 100
// or without a letter, else one: "50.00M", "1.50G", "250.0G".
char *KUDToRSpec(double Value, KValModEnum BaseMod, char *Buf);

// The decimal number at the start of NumStr, times 1024 when the text holds an upper-case
// "K" outside quotes. 0 for null, for text without a number, and for a number whose value
// (times 1024 with the "K") lies outside the 64-bit range: never a wrapped value.
long KUExpandKNumber(const char *NumStr);

// A new heap int holding Value (free with KUFree), or null when out of memory.
int *KUIntDup(int Value);

// "PROCS: 2.00  MEM: 2048M  gpu: 2" (mode kfmAVP: "PROCS=200;MEM=2048;gres=gpu:2") for the
// non-zero resources of R, each divided by WallTime when it is above 0; a negative amount
// shows as "[ALL]"; "[NONE]" when nothing is set. Writes into Buf (KMAX_LINE bytes) or, when
// Buf is null, a per-thread 65536-byte buffer that the next call on the thread overwrites.
// Returns the text, or null for a null R.
char *KUUResToString(const kcres_t *R, long WallTime, KFormatModeEnum DisplayMode, char *Buf);

// Out becomes "NAME:f.ff,..." for the resources 0 to 11 of ResFactor (krlLAST entries) with
// a factor above 0, then "GMETRIC:name:f.ff" for every generic metric of GMetricFactor (may
// be null) that has a factor. SUCCESS; FAILURE, Out untouched, for a null ResFactor.
int KUResFactorArrayToString(const double *ResFactor, const double *GMetricFactor,
                             std::string &Out);

// Reads ","-separated items "NAME:factor" (NAME a KResLimitType name or a prefix-matching
// word, any case) and "GMETRIC:metric:factor" into ResFactor and GMetricFactor (may be null);
// unknown or malformed items are ignored, factors of 0 or less change nothing. A metric
// name is registered when new; a metric factor also sets ResFactor[krlGMetric] to 1. With
// BoundValues TRUE resource factors are limited to 0..1; with IsOvercommit TRUE the
// scheduler's KSched.ResOvercommitSpecified marks are set for each stored factor. ResString
// is cut into items in place. SUCCESS; FAILURE for a null ResString or ResFactor.
int KUResFactorArrayFromString(char *ResString, double *ResFactor, double *GMetricFactor,
                               kbool_t IsOvercommit, kbool_t BoundValues);
