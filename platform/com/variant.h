#pragma once
// VARIANT, the self-describing Automation value, with the standard VT_* type numbers (they are
// stored in records and files, so they never change), and its operations: initialise, clear,
// copy, copy through references and change type by the OLE Automation conversion rules.
//
// Layout: `vt` at offset 0, three reserved words, the value at offset 8; 24 bytes on a 64-bit
// platform (the widest member is a pair of pointers).
#include <cstddef>
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/os/time_types.h"

struct SAFEARRAY;

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using LCID = uint32_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;

// Currency: a 64-bit integer scaled by 10 000.
struct CY {
  int64_t int64;
};

// 96-bit integer with a decimal scale and a sign.
struct DECIMAL {
  uint16_t wReserved;
  uint8_t scale;
  uint8_t sign;
  uint32_t Hi32;
  uint64_t Lo64;
};
static_assert(sizeof(DECIMAL) == 16);

// A user-defined record by reference (VT_RECORD); not handled by the operations below.
struct BRECORD {
  void* pvRecord;
  IUnknown* pRecInfo;
};

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_RECORD = 36,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;           // VT_I8
    int32_t lVal;            // VT_I4
    uint8_t bVal;            // VT_UI1
    int16_t iVal;            // VT_I2
    float fltVal;            // VT_R4
    double dblVal;           // VT_R8
    VARIANT_BOOL boolVal;    // VT_BOOL
    SCODE scode;             // VT_ERROR
    CY cyVal;                // VT_CY
    DATE date;               // VT_DATE
    BSTR bstrVal;            // VT_BSTR
    IUnknown* punkVal;       // VT_UNKNOWN
    IDispatch* pdispVal;     // VT_DISPATCH
    SAFEARRAY* parray;       // VT_ARRAY | *
    int8_t cVal;             // VT_I1
    uint16_t uiVal;          // VT_UI2
    uint32_t ulVal;          // VT_UI4
    uint64_t ullVal;         // VT_UI8
    int32_t intVal;          // VT_INT
    uint32_t uintVal;        // VT_UINT
    uint8_t* pbVal;          // VT_BYREF | VT_UI1
    int16_t* piVal;          // VT_BYREF | VT_I2
    int32_t* plVal;          // VT_BYREF | VT_I4
    int64_t* pllVal;         // VT_BYREF | VT_I8
    float* pfltVal;          // VT_BYREF | VT_R4
    double* pdblVal;         // VT_BYREF | VT_R8
    VARIANT_BOOL* pboolVal;  // VT_BYREF | VT_BOOL
    SCODE* pscode;           // VT_BYREF | VT_ERROR
    CY* pcyVal;              // VT_BYREF | VT_CY
    DATE* pdate;             // VT_BYREF | VT_DATE
    BSTR* pbstrVal;          // VT_BYREF | VT_BSTR
    IUnknown** ppunkVal;     // VT_BYREF | VT_UNKNOWN
    IDispatch** ppdispVal;   // VT_BYREF | VT_DISPATCH
    SAFEARRAY** pparray;     // VT_BYREF | VT_ARRAY | *
    VARIANT* pvarVal;        // VT_BYREF | VT_VARIANT
    void* byref;             // VT_BYREF | *
    int8_t* pcVal;           // VT_BYREF | VT_I1
    uint16_t* puiVal;        // VT_BYREF | VT_UI2
    uint32_t* pulVal;        // VT_BYREF | VT_UI4
    uint64_t* pullVal;       // VT_BYREF | VT_UI8
    int32_t* pintVal;        // VT_BYREF | VT_INT
    uint32_t* puintVal;      // VT_BYREF | VT_UINT
    DECIMAL* pdecVal;        // VT_BYREF | VT_DECIMAL
    BRECORD record;          // VT_RECORD
  };
};
using VARIANTARG = VARIANT;
static_assert(offsetof(VARIANT, vt) == 0);
static_assert(offsetof(VARIANT, lVal) == 8);
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*));

// VariantChangeType(Ex) flags.
inline constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;     // never read an object's value property
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x02;       // BOOL as "True"/"False" text
inline constexpr uint16_t VARIANT_NOUSEROVERRIDE = 0x04;  // accepted; text is always C-locale

// Sets *v to VT_EMPTY (all bytes zero).
void VariantInit(VARIANTARG* v);
// Frees what *v owns (BSTR, interface reference, array; nothing behind VT_BYREF) and sets it
// to VT_EMPTY. E_INVALIDARG for null, DISP_E_BADVARTYPE for a type that is not a valid
// VARIANT type, DISP_E_ARRAYISLOCKED for a locked array (*v is then left as it was).
HRESULT VariantClear(VARIANTARG* v);
// Clears *dest, then makes it a copy of *src: BSTRs and arrays are duplicated, interfaces
// AddRef'ed, VT_BYREF pointers copied as they are. dest == src is a no-op.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// As VariantCopy, but a VT_BYREF source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts *src to type `vt` into *dest (which is cleared first; dest may equal src).
// On failure *dest is unchanged. E_INVALIDARG for null pointers or unknown flags. The rules:
//
// - The source is read through VT_BYREF. The same type copies the value.
// - VT_EMPTY converts to 0, 0.0, FALSE, date 0 (12/30/1899) and "". Every value type but
//   VT_NULL and VT_ERROR converts to VT_EMPTY and to VT_NULL (the value is dropped); VT_NULL
//   and VT_ERROR convert to nothing else.
// - Integers (I1, I2, I4, I8, UI1, UI2, UI4, UI8, INT, UINT) convert exactly; a value outside
//   the target's range gives DISP_E_OVERFLOW.
// - R4, R8 and DATE convert to integers rounded half to even ("2.5" -> 2, 3.5 -> 4), with
//   DISP_E_OVERFLOW outside the range (NaN included). R8 to R4 overflows beyond the float
//   range. A number becomes a DATE as the same double when it lies within the years
//   100..9999, else DISP_E_OVERFLOW.
// - BOOL: any non-zero number gives VARIANT_TRUE (-1). A BOOL converts to numbers as its
//   16-bit value, so VARIANT_TRUE is -1 in signed types and all bits set in unsigned ones
//   (0xFF as UI1), and to text as "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL.
// - Text (C locale): numbers with blanks around, a sign, a decimal point and an exponent
//   (no thousands separators, no hexadecimal, no "NaN"/"Infinity"); text to an integer rounds
//   half to even; text to BOOL takes "True"/"False" in any letter case, or a number. Junk
//   gives DISP_E_TYPEMISMATCH, a number beyond the type's range DISP_E_OVERFLOW (a number too
//   small for R4/R8 becomes 0). R4 and R8 become the shortest text that reads back as the
//   same value: plain for decimal exponents -5..6 (R4) or -5..14 (R8), else "1.6777216E+07";
//   zero of either sign is "0", infinities and NaN "Infinity", "-Infinity", "NaN".
// - DATE text is "M/D/YYYY h:mm:ss AM" (date alone at midnight, time alone on 12/30/1899);
//   text to DATE also takes "-" between date parts, two-digit years (00..29 -> 20xx,
//   30..99 -> 19xx), "h:mm" and a 24-hour clock without AM/PM. A DATE outside the years
//   100..9999 gives DISP_E_OVERFLOW as text.
// - VT_UNKNOWN and VT_DISPATCH convert into each other by QueryInterface. A VT_DISPATCH
//   converts to a value type through its value property (DISPID_VALUE), unless
//   VARIANT_NOVALUEPROP is given; a VT_UNKNOWN does not convert to a value type.
// - Arrays convert only to their own type. A target type that is not one of the types above
//   gives DISP_E_BADVARTYPE; a VT_BYREF target DISP_E_TYPEMISMATCH.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, uint16_t flags, VARTYPE vt);
// As VariantChangeType; the locale is ignored, every text is read and written in the C locale.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, uint16_t flags,
                            VARTYPE vt);

namespace qlx::com {

// True when `vt` may be the type of a VARIANT (base type, VT_ARRAY and VT_BYREF combinations).
bool is_valid_variant_type(VARTYPE vt);

}  // namespace qlx::com
