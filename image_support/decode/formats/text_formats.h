// The text before a marker, for the formats written as C source.
#ifndef TURNPIX_FORMATS_TEXT_FORMATS_H
#define TURNPIX_FORMATS_TEXT_FORMATS_H

#include <string>

#include "image_source.h"

// The input's text from its start up to and including the first `stop`
// character, or all of it where there is none, or its first MiB or so.
std::string text_up_to(ImageSource& source, char stop);

#endif
