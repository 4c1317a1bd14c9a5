// The ini file's two calls where Windows has none to give: the same syntax as Windows reads
// and writes ([section] lines, key=value lines, names without case, values trimmed and their
// quotes taken off), over a file read whole. The file is the user's: any bytes in it are
// read within its length, and one larger than a settings file can be is left alone.
#include "plugin/platform.h"

#ifndef _WIN32

#include <cstdlib>

namespace {

// Far beyond any settings file; reading stops there and writing refuses.
constexpr long kLargestIniBytes = 1L << 20;

struct Text {
  char* bytes;
  size_t size;
};

// The whole file, or an empty text when it is not there. False when it cannot be held.
bool ReadWhole(const char* path, Text* text) {
  text->bytes = nullptr;
  text->size = 0;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return true;
  bool ok = false;
  if (fseek(file, 0, SEEK_END) == 0) {
    const long size = ftell(file);
    if (size >= 0 && size <= kLargestIniBytes && fseek(file, 0, SEEK_SET) == 0) {
      text->bytes = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
      if (text->bytes != nullptr) {
        text->size = fread(text->bytes, 1, static_cast<size_t>(size), file);
        ok = true;
      }
    }
  }
  fclose(file);
  return ok;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// [begin, end) of the text, compared with a NUL-terminated name without case.
bool SameName(const char* begin, const char* end, const char* name) {
  for (; begin < end; ++begin, ++name) {
    if (*name == '\0' || Lower(*begin) != Lower(*name)) return false;
  }
  return *name == '\0';
}

void Trim(const char** begin, const char** end) {
  while (*begin < *end && IsBlank(**begin))
    ++*begin;
  while (*end > *begin && IsBlank((*end)[-1]))
    --*end;
}

// Where the key's line and the section are in the text. Offsets are -1 when not found.
struct Place {
  long sectionEnd = -1; // just past the last line of the section that is not blank
  long lineBegin = -1;  // of the key's line (its first character)
  long lineEnd = -1;    // of it, before its CR LF
  const char* value = nullptr;
  const char* valueEnd = nullptr;
};

// The first section of the name and the first line of the key in it, as Windows takes them.
Place Find(const Text& text, const char* section, const char* key) {
  Place place;
  bool inSection = false;
  bool sectionSeen = false;
  const char* const start = text.bytes;
  const char* const end = text.bytes + text.size;
  for (const char* line = start; line < end;) {
    const char* lineEnd = line;
    while (lineEnd < end && *lineEnd != '\n')
      ++lineEnd;
    const char* next = lineEnd < end ? lineEnd + 1 : end;
    const char* b = line;
    const char* e = lineEnd;
    Trim(&b, &e);
    if (b < e && *b == '[') {
      const char* close = b + 1;
      while (close < e && *close != ']')
        ++close;
      if (close < e) {
        const char* nameBegin = b + 1;
        const char* nameEnd = close;
        Trim(&nameBegin, &nameEnd);
        if (sectionSeen) break; // only the first section of the name counts
        inSection = SameName(nameBegin, nameEnd, section);
        if (inSection) {
          sectionSeen = true;
          place.sectionEnd = next - start;
        }
        line = next;
        continue;
      }
    }
    if (inSection && b < e) {
      place.sectionEnd = next - start;
      const char* equals = b;
      while (equals < e && *equals != '=')
        ++equals;
      const char* keyEnd = equals;
      Trim(&b, &keyEnd);
      if (equals < e && place.lineBegin < 0 && SameName(b, keyEnd, key)) {
        const char* v = equals + 1;
        const char* ve = e;
        Trim(&v, &ve);
        if (ve - v >= 2 && (*v == '"' || *v == '\'') && ve[-1] == *v) {
          ++v;
          --ve;
        }
        place.lineBegin = line - start;
        place.lineEnd = (lineEnd > line && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd) - start;
        place.value = v;
        place.valueEnd = ve;
      }
    }
    line = next;
  }
  return place;
}

bool WriteAll(FILE* file, const char* bytes, size_t size) {
  return size == 0 || fwrite(bytes, 1, size, file) == size;
}

} // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* out, DWORD size, const char* path) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  const char* value = defaultValue != nullptr ? defaultValue : "";
  const char* valueEnd = value + strlen(value);
  Text text = {};
  if (section != nullptr && key != nullptr && path != nullptr && ReadWhole(path, &text)) {
    const Place place = Find(text, section, key);
    if (place.value != nullptr) {
      value = place.value;
      valueEnd = place.valueEnd;
    }
  }
  size_t length = static_cast<size_t>(valueEnd - value);
  // A NUL inside the file's value ends it, as it ends a C string.
  const void* nul = memchr(value, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - value);
  if (length > size - 1) length = size - 1;
  memcpy(out, value, length);
  out[length] = '\0';
  free(text.bytes);
  return static_cast<DWORD>(length);
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* path) {
  // Removing keys and sections (a null value or key) is not needed here.
  if (section == nullptr || key == nullptr || value == nullptr || path == nullptr) return FALSE;
  Text text = {};
  if (!ReadWhole(path, &text)) return FALSE;
  const Place place = Find(text, section, key);
  const char* const start = text.bytes;
  // The text is kept up to `cut`, the new lines put in, and the text from `resume` on kept.
  size_t cut = text.size;
  size_t resume = text.size;
  bool header = false;
  bool newlineFirst = false;
  if (place.lineBegin >= 0) {
    cut = static_cast<size_t>(place.lineBegin);
    resume = static_cast<size_t>(place.lineEnd);
  } else {
    if (place.sectionEnd >= 0) {
      cut = resume = static_cast<size_t>(place.sectionEnd);
    } else {
      header = true;
    }
    newlineFirst = cut > 0 && start[cut - 1] != '\n';
  }
  const bool newlineAfter = place.lineBegin < 0;
  FILE* file = fopen(path, "wb");
  if (file == nullptr) {
    free(text.bytes);
    return FALSE;
  }
  bool ok = WriteAll(file, start, cut) && (!newlineFirst || WriteAll(file, "\r\n", 2));
  if (header) {
    ok = ok && WriteAll(file, "[", 1) && WriteAll(file, section, strlen(section)) &&
         WriteAll(file, "]\r\n", 3);
  }
  ok = ok && WriteAll(file, key, strlen(key)) && WriteAll(file, "=", 1) &&
       WriteAll(file, value, strlen(value)) && (!newlineAfter || WriteAll(file, "\r\n", 2)) &&
       WriteAll(file, start + resume, text.size - resume);
  ok = fclose(file) == 0 && ok;
  free(text.bytes);
  return ok ? TRUE : FALSE;
}

#endif
