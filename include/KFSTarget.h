// Fairshare targets and caps of credentials as text: a number with a mode character.
#pragma once

#include <string>

#include "kuvo-fairshare.h"

// Reads Text into F: with IsTarget the target (FSTarget, FSTargetMode: no suffix target, "+"
// floor, "-" ceiling; any other suffix logs KWM_INVALID_FS_TARGET and fails), else the cap
// (FSCap, FSCapMode: "^" absolute, "%" or no suffix relative; another suffix is read as
// relative with a trace line). FAILURE, F unchanged, for a null F or Text, text that does
// not start with a number, or a value that is not finite.
int KFSTargetFromString(kfs_t *F, const char *Text, bool IsTarget);

// "%.2f" of Value followed by the mode's character ("+", "-", "%", "^"; none for a plain
// target or no mode).
std::string KFSTargetToString(double Value, KFSTargetEnum Mode);

// Clears F's usage: the decayed usage FSFactor and all 32 usage windows (targets, caps and
// the tree priority stay). Nothing for a null F.
void KFSResetFairshare(kfs_t *F);
