// DOS path texts: joining, splitting, and the file-name wildcard match.
// The match is the one the file security list uses. Results are cut to 50
// characters. No state; nothing here allocates.
#pragma once

#include "kit/util/short_string.h"

// directory, a backslash unless it already ends in one or in / (an empty directory
// gets one too, naming a file in the root), then name in upper case. The
// directory keeps its case: it is a host directory as the sysop gave it.
ShortString<50> join_path(const ShortString<50>& directory, const ShortString<50>& name);
// a + b + c with no separator; upper case.
ShortString<50> concat_path(const ShortString<128>& a, const ShortString<128>& b, const ShortString<128>& c);
// Everything before the last backslash or drive colon, without a trailing
// backslash: C:\FILES\A.ZIP gives C:\FILES, C:A.ZIP gives C:, A.ZIP gives "".
ShortString<50> path_directory(const ShortString<128>& path);
// With slashes turned into backslashes: when the path is shorter than 3
// characters, has ":" second or "\" first, and its first character is above
// "@", the part after its directory; any other path comes back unchanged.
ShortString<50> path_file_name(const ShortString<128>& path);
// The file name without its directory and without its extension (from the
// name's last ".").
ShortString<50> path_base_name(const ShortString<128>& path);
// True when name fits pattern: "?" stands for exactly one character, "*" for
// any run of characters, none included; everything else compares exactly.
// "*.*" fits every name; "*." fits a name without "." or with its first "."
// after position 9. Only the name's first 12 characters count, upper-cased;
// the pattern is used as given (callers pass upper case), at most 13 characters.
bool wildcard_match(const ShortString<13>& pattern, const ShortString<128>& name);
