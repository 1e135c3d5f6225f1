#include "memory_refusal.h"

#include <cstdlib>
#include <cstring>

int memory_refusal_status() {
  const char* told = std::getenv(memory_status_variable);
  return told != nullptr && std::strcmp(told, "1") == 0 ? status_refused_for_memory : 1;
}
