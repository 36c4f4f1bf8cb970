// DOS file names on the host: the door composes names in DOS form
// (C:\PCB\PCBOARD.SYS) and this module finds the host file they mean.
//
// Either separator, \ or /, may be used. A drive letter maps to the host
// directory in KESDRIVE_<letter> (KESDRIVE_C=/srv/bbs), and to / when that is
// unset; "C:NAME" without a separator counts from the drive's top directory.
// A name without a drive that starts with a separator is absolute on the host;
// any other name counts from the current directory. Each component is looked
// up exactly first, then ignoring case, so /SRV/BBS/NODE1\PCBOARD.SYS finds
// /srv/bbs/node1/pcboard.sys. Of several entries that differ only in case the
// one first in byte order is taken, so the choice does not depend on directory
// order. The module keeps no state: the drive map is read from the
// environment at each call.
#pragma once

#include <cstddef>
#include <cstdint>

// Resolves dos_name to the host path of an existing file or directory. With
// for_create the last component may be missing and is then used with the case
// it was given. Fails with *error = 2 when the last component is missing, 3
// when a directory on the way is missing, is a file, or the result does not
// fit in size bytes, 5 when a directory cannot be searched; 0 on success.
bool dos_resolve_name(const char* dos_name, char* host_path, size_t size, bool for_create, uint16_t* error);

// Resolves every directory of dos_name but the last component, which is
// handed back in *last as it stands in dos_name ("" when the name ends in a
// separator). Fails like dos_resolve_name with 3 for a missing directory.
bool dos_resolve_parent(const char* dos_name, char* host_dir, size_t size, const char** last, uint16_t* error);

// Writes dos_name as the host spells it, for messages: the host path it resolves to
// (a missing last component as given), or, when a directory on the way is missing,
// the name on its drive's host directory with / for every separator. Cut to size.
void dos_host_spelling(const char* dos_name, char* out, size_t size);

// Writes to out the one host path of the existing file or directory dos_name
// names, whatever way it is spelled: drive, "." and "..", repeated or mixed
// separators, case and symbolic links all resolved, so two names of the same
// file give the same text. False (out empty) when it does not exist or the
// path does not fit in size bytes.
bool dos_real_name(const char* dos_name, char* out, size_t size);

// Whether the DOS names a and b both name one existing file (the same file on
// the same device, however each is spelled).
bool dos_same_file(const char* a, const char* b);

// The name a program run on the host knows dos_name by: its absolute host path,
// each directory as it is on disk, the last component as found there (or as
// given when there is none yet), separated by "/". False when a directory of
// the name is missing or the path does not fit in size bytes.
bool dos_host_name(const char* dos_name, char* out, size_t size);

// The last component of a DOS or host name: what follows its last separator or drive colon.
const char* dos_last_component(const char* name);

// Whether a and b are the same name ignoring the case of ASCII letters, as DOS compares names.
bool dos_same_name(const char* a, const char* b);

// Writes the current directory (as a host path) to out; false when it does not fit or cannot be read.
bool dos_get_cwd(char* out, size_t size);

// Makes dos_name the current directory; false with *error 3 when it does not
// exist or is not a directory, 5 when it may not be entered.
bool dos_set_cwd(const char* dos_name, uint16_t* error);
