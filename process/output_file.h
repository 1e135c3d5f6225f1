// The result is written to a temporary file beside its final name and renamed
// onto that name only once it is whole, so that a failed or interrupted save
// leaves an earlier file of that name exactly as it was.
#ifndef TURNPIX_OUTPUT_FILE_H
#define TURNPIX_OUTPUT_FILE_H

#include <string>

struct TemporaryFile {
  int descriptor = -1;
  std::string path;
};

// Creates ".NAME.XXXXXX" in the directory of `final_name`, readable and
// writable by its owner only until it is renamed, and notes it for removal
// should a signal end the run. 0, or the errno of the failure.
int create_temporary_file(const char* final_name, TemporaryFile& file);

// Gives the file the mode a new file would have under the umask, closes it
// and renames it onto `final_name`. 0, or the errno of the first failure, the
// temporary file then removed.
int replace_with_temporary_file(TemporaryFile& file, const char* final_name);

// Closes and removes the temporary file, whatever state it is in.
void discard_temporary_file(TemporaryFile& file);

#endif
