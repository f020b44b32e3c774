// The exported table functions: enumeration, name lookup and display.
#include "sigcond/enumeration_cursor.h"
#include "sigcond/sig_cond.h"
#include "sigcond/sig_cond_table.h"

using qlx::sigcond::copy_entry;
using qlx::sigcond::enumeration_cursor;
using qlx::sigcond::find_entry;
using qlx::sigcond::kSigCondCount;
using qlx::sigcond::kSigCondNameNotFound;
using qlx::sigcond::kSigCondNone;
using qlx::sigcond::kSigCondNoSuchEntry;
using qlx::sigcond::kSigCondOk;

extern "C" {

uint32_t GetFirstSigCond(char* name, uint32_t* nameLen, char* desc, uint32_t* descLen) {
  return copy_entry(enumeration_cursor().restart(), name, nameLen, desc, descLen);
}

// The cursor moves before anything is checked, so an entry refused for a small buffer is skipped.
uint32_t GetNextSigCond(char* name, uint32_t* nameLen, char* desc, uint32_t* descLen) {
  const uint32_t index = enumeration_cursor().advance();
  if (index >= kSigCondCount) return kSigCondNoSuchEntry;
  return copy_entry(index, name, nameLen, desc, descLen);
}

// An empty text names the "None" entry.
uint32_t ParseSigCond(const char* text, uint32_t* type) {
  if (text == nullptr || type == nullptr) return kSigCondNameNotFound;
  if (*text == '\0') {
    *type = kSigCondNone;
    return kSigCondOk;
  }
  const auto index = find_entry(text);
  if (!index) return kSigCondNameNotFound;
  *type = *index;
  return kSigCondOk;
}

uint32_t DisplaySigCond(uint32_t type, char* name, uint32_t* nameLen, char* desc,
                        uint32_t* descLen) {
  if (type >= kSigCondCount) return kSigCondNoSuchEntry;
  return copy_entry(type, name, nameLen, desc, descLen);
}

}  // extern "C"
