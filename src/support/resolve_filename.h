// The resolution of a logical slot-directory name through a soft-link file:
// the client may leave, under the name the job knows, a file whose first
// line names where the real file lies.
#ifndef HC_SUPPORT_RESOLVE_FILENAME_H
#define HC_SUPPORT_RESOLVE_FILENAME_H

#include <string>

// Resolves a logical file name: `physical` (a buffer of `len` bytes) gets the
// path named by a <soft_link> element on the first line of the file, or the
// logical name itself (also for symbolic links, missing or unreadable files).
// Returns 0, or -116 for a null name.
int kavri_resolve_filename(const char* logical, char* physical, int len);
int kavri_resolve_filename_s(const char* logical, std::string& physical);

#endif
