/*
 * Converts between wxString text, read as UTF-32 wide characters, and strict UTF-8 bytes.
 * WriteUtf8 encodes into a buffer the caller has sized, and EncodeUtf8 measures that size first
 * and appends to a std::string. ReadUtf8 is the single decoder behind DecodeUtf8, IsStrictUtf8 and
 * TextOfUtf8, and it rejects malformed, truncated, overlong, surrogate and out-of-range sequences.
 */
#include "hub/Utf8Text.h"

#include <cstdint>

static_assert(sizeof(wchar_t) == 4, "texts are decoded into UTF-32 wide strings");

char* WriteUtf8(const wxString& text, char* out) {
  // The wide characters as stored: no wxUniChar made for each.
  for (const wchar_t w : text.ToStdWstring()) {
    const uint32_t c = static_cast<uint32_t>(w);
    // For example, U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) gives 0xC3, and
    // 0x80|(0xE9&0x3F) gives 0xA9.
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Surrogates fail here, and the bytes already written stay in the buffer for the caller to
      // discard.
      if (c >= 0xD800 && c <= 0xDFFF) return nullptr;
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      return nullptr;
    }
  }
  return out;
}

bool EncodeUtf8(const wxString& text, std::string* out) {
  // Sized exactly before it is written: a text kept as a string keeps no room it never used.
  size_t size = 0;
  for (const wchar_t w : text.ToStdWstring()) {
    const uint32_t c = static_cast<uint32_t>(w);
    // Surrogates and values above 0x10FFFF are counted as 3 and 4 bytes all the same; WriteUtf8
    // then fails on them.
    size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  const size_t at = out->size();
  out->resize(at + size);
  const bool written = WriteUtf8(text, &(*out)[at]) != nullptr;
  // On failure the appended room is dropped, leaving `out` exactly as it was.
  if (!written) out->resize(at);
  return written;
}

namespace {

// Reads `data` as strict UTF-8, handing each code point to `take`; false at the first fault.
template <typename Take>
bool ReadUtf8(const unsigned char* data, size_t size, Take take) {
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      take(lead);
      ++i;
      continue;
    }
    uint32_t c;
    size_t more;
    if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      more = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      more = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07;
      more = 3;
    } else {
      return false;
    }
    // Because i < size, the subtraction cannot wrap; a sequence cut off by the end of the data
    // fails here.
    if (size - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const unsigned char next = data[i + k];
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms are refused: C0 80 decodes to 0, below kSmallest[1] of 0x80.
    if (c < kSmallest[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    take(c);
    i += more + 1;
  }
  return true;
}

}  // namespace

bool DecodeUtf8(const unsigned char* data, size_t size, wxString* text) {
  std::wstring wide;
  // Code points never outnumber bytes, so this one reservation is enough.
  wide.reserve(size);
  if (!ReadUtf8(data, size, [&](uint32_t c) { wide.push_back(static_cast<wchar_t>(c)); })) {
    return false;
  }
  *text = wxString(wide.data(), wide.size());
  return true;
}

bool IsStrictUtf8(const unsigned char* data, size_t size) {
  return ReadUtf8(data, size, [](uint32_t) {});
}

// On invalid input DecodeUtf8 leaves `text` untouched, so the result is then the empty string.
wxString TextOfUtf8(const std::string& utf8) {
  wxString text;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), &text);
  return text;
}
