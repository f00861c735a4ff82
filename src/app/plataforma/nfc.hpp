// File names as macOS hands them out, turned back into the form the other systems use.
// macOS file systems give names in decomposed form ('e' and a combining acute accent for
// 'é'): HFS+ stores them so, and APFS finds a name whichever form it is asked in. Linux,
// Windows and the browser companion application keep the composed form that keyboards type.
// A name read on a Mac is composed before it is stored in a container or compared with
// another, so that the same file carries the same name wherever it was encrypted.
#pragma once

#include <string>
#include <string_view>

namespace velmora::io {

// `nombre` in Unicode canonical composition (NFC), but with the code points that macOS leaves
// undecomposed (U+2000..U+2FFF, U+F900..U+FAFF, U+2F800..U+2FAFF) left as they are, so that a
// name typed with one of them comes back exactly as typed. Text that is not well-formed UTF-8
// is returned unchanged.
std::string componer(std::string_view nombre);

}  // namespace velmora::io
