// ICU as the reference of the text targets: UTF-16 back to UTF-8.
#pragma once

#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "verificar.hpp"

inline std::string a_utf8(std::u16string_view t) {
  std::string r(t.size() * 3 + 1, '\0');
  UErrorCode e = U_ZERO_ERROR;
  int32_t largo = 0;
  u_strToUTF8(r.data(), static_cast<int32_t>(r.size()), &largo, t.data(), static_cast<int32_t>(t.size()), &e);
  VERIFICAR(U_SUCCESS(e), "ICU vuelve a UTF-8");
  r.resize(static_cast<std::size_t>(largo));
  return r;
}
