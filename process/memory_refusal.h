// A run refused for the memory available is told apart from every other
// failure by its exit status, where the caller asks: a caller that runs many
// at once (turnpix-many) tries such a run again alone, since each run weighs
// its file against all the machine has, whatever else runs. To anyone else
// it is a failure like any other, status 1.
#ifndef TURNPIX_MEMORY_REFUSAL_H
#define TURNPIX_MEMORY_REFUSAL_H

// Set to 1, the caller asks for the status below.
constexpr const char* memory_status_variable = "TURNPIX_MEMORY_STATUS";
constexpr int status_refused_for_memory = 3;

// The status a run refused for the memory available ends with: 3 where the
// caller asked, 1 otherwise.
int memory_refusal_status();

#endif
