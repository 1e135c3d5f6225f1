// The result as the writers write it: an open file, with every read, write
// and seek checked and the first failure kept, for the library's own file
// output ignores short writes.
#ifndef TURNPIX_OUTPUT_SINK_H
#define TURNPIX_OUTPUT_SINK_H

#include <FreeImage.h>
#include <sys/types.h>

#include <cstddef>

struct OutputSink {
  int descriptor = -1;
  const char* name = "";  // what libtiff's reports call the file
  bool failed = false;
  int error = 0;  // errno of the first failure, 0 when it left none
};

// FreeImage's I/O procedures over the sink; the handle to pass with them is
// the OutputSink itself.
FreeImageIO output_sink_io();

// Reads, writes and seeks on the sink, each recording its failure.
std::size_t read_output(OutputSink& sink, void* buffer, std::size_t size);
std::size_t write_output(OutputSink& sink, const void* buffer, std::size_t size);
off_t seek_output(OutputSink& sink, off_t offset, int whence);

#endif
