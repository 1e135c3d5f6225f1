// The worker's part of a run: load the input, decide how the chosen function
// can turn it faithfully, rotate, carry the metadata and write the result,
// all through the descriptors the supervisor handed over.
#ifndef TURNPIX_ROTATION_RUN_H
#define TURNPIX_ROTATION_RUN_H

#include "rotation_request.h"
#include "supervisor.h"

constexpr const char* OUTPUT_FILE_NAME = "rotated.tif";

// A WorkerRun: `request` is the RotationRequest. Returns 0 when the result is
// written whole, 1 when the run failed and said why, or memory_refusal_status()
// when it said the image does not fit the memory available.
int rotate_in_worker(const WorkerFiles& files, void* request);

#endif
