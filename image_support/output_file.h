// The result is written to a temporary file beside its final name and renamed
// onto that name only once it is whole, so that a failed or interrupted save
// leaves an earlier file of that name exactly as it was. Every read, write,
// seek and close is checked, and the first failure is kept: the library's own
// file output ignores short writes.
#ifndef TURNPIX_OUTPUT_FILE_H
#define TURNPIX_OUTPUT_FILE_H

#include <FreeImage.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

struct OutputFile {
  int descriptor = -1;
  std::string temporary_path;
  bool failed = false;
  int error = 0;  // errno of the first failure, 0 when it left none
};

// Creates ".NAME.XXXXXX" in the directory of `final_name`, readable and
// writable by its owner only until it is renamed. False, with the reason in
// `file`, when it cannot.
bool open_output_file(const char* final_name, OutputFile& file);

// FreeImage's I/O procedures over an open output file; the handle to pass
// with them is the OutputFile itself.
FreeImageIO output_file_io();

// Reads, writes and seeks on the output file, each recording its failure.
std::size_t read_output_file(OutputFile& file, void* buffer, std::size_t size);
std::size_t write_output_file(OutputFile& file, const void* buffer, std::size_t size);
off_t seek_output_file(OutputFile& file, off_t offset, int whence);

// Gives the file the mode a new file would have under the umask, closes it
// and renames it onto `final_name`. False, with the reason in `file` and the
// temporary file removed, when any of that fails, or an earlier step did.
bool replace_with_output_file(OutputFile& file, const char* final_name);

// Closes and removes the temporary file, whatever state it is in.
void discard_output_file(OutputFile& file);

#endif
