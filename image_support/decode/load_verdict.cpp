#include "load_verdict.h"

bool note_left_out(LoadVerdict& verdict, const char* block, const char* because) {
  constexpr std::size_t room = sizeof verdict.left_out / sizeof verdict.left_out[0];
  if (verdict.left_out_count == room) return false;
  verdict.left_out[verdict.left_out_count++] = LoadVerdict::LeftOut{block, because};
  return true;
}
