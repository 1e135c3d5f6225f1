// The libraries' words turnpix matches are the installed libraries' own: a
// version that words a cut or damaged file otherwise would have it pass as
// whole.
#include "library_words.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

// The file that holds `symbol`: the shared library, or the program itself
// where the library is linked into it (and its symbols not exported).
std::string file_holding(const char* symbol) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return "/proc/self/exe";
  }
  const std::string name = info.dli_fname;
  return name.find(".so") != std::string::npos ? name : "/proc/self/exe";
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The words as the library holds them: where they end in a marker's number,
// the library has its format there.
std::string as_held(const std::string& words) {
  const std::size_t hex = words.rfind("0x");
  if (hex == std::string::npos || hex + 2 == words.size()) return words;
  const bool figure = words.find_first_not_of("0123456789abcdef", hex + 2) == std::string::npos;
  return figure ? words.substr(0, hex + 2) : words;
}

TEST(LibraryWords, EachIsSaidByTheInstalledLibraryItNames) {
  const std::map<Library, const char*> symbols = {{Library::libjpeg, "jpeg_std_error"},
                                                  {Library::libtiff, "TIFFOpen"},
                                                  {Library::freeimage, "FreeImage_Load"}};
  std::map<Library, std::string> files;
  for (const auto& [library, symbol] : symbols) {
    const std::string path = file_holding(symbol);
    files[library] = bytes_of(path);
    ASSERT_FALSE(files[library].empty()) << path;
  }
  const auto expect_said = [&](const LibraryWord& word) {
    const std::string held = as_held(word.words);
    EXPECT_NE(files[word.library].find(held), std::string::npos)
        << "\"" << held << "\" is not in " << symbols.at(word.library) << "'s library";
  };
  for (const LibraryWord* const* list = every_library_word_list; *list != nullptr; ++list) {
    for (const LibraryWord* word = *list; word->words != nullptr; ++word) expect_said(*word);
  }
  for (const LibraryWord* const* word = every_single_library_word; *word != nullptr; ++word) {
    expect_said(**word);
  }
}

}  // namespace
