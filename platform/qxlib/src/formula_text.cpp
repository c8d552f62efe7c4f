// Item values as text for readers: rich text as plain text, any other item value as the text
// a reader sees, and the rendering of special text (platform text holding byte 0x7F) with the
// names list and evaluation block it is rendered under. The library never writes special
// text itself, so a rendering is a copy of the text; the handles are checked all the same,
// so that a caller's mistakes show here as they would on the platform.
#include "qx_formula_internal.h"

#include <cstring>
#include <string>
#include <vector>

namespace qx {
namespace formula {
namespace {

// Separate kinds let a lookup tell the two handles apart, so a names list passed where an
// evaluation block belongs is refused.
constexpr HandleKind kHandleNamesList = static_cast<HandleKind>(0x62);
constexpr HandleKind kHandleEvalBlock = static_cast<HandleKind>(0x63);

// Holds the name as the caller gave it first, then its display form when that differs; the list is
// never empty once built.
struct NamesList : HandleObject {
  std::vector<std::string> names;
};
// Carries no state. It exists so that a handle can be issued, looked up and released.
struct EvalBlock : HandleObject {};

constexpr char kLineBreak = '\0';  // the platform's line break inside texts
constexpr const char* kReaderLineBreak = "\r\n";
constexpr const char* kDefaultSeparator = ";";

// A null line_break drops the breaks, joining the lines directly. The reserve is only a starting
// size, since a two-byte break makes the result longer than the input.
std::string with_line_breaks(const std::string& text, const char* line_break) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == kLineBreak)
      out += line_break ? line_break : "";
    else
      out += c;
  }
  return out;
}

void join(std::string* out, const std::string& piece, const char* separator, bool first) {
  if (!first) *out += separator;
  *out += piece;
}

// The reader's text of an item value; empty for what has no text or not its type's layout.
std::string value_text(uint16_t type, const unsigned char* p, std::size_t n,
                       const char* separator) {
  // The separator must not be null here, as join appends it directly; QxItemValueToText puts in
  // the default before calling.
  std::string out;
  switch (type) {
    case QX_TYPE_RICH_TEXT:
    case QX_TYPE_RICH_OBJECT: {
      std::string text;
      // A value that cannot be read leaves the result empty instead of raising an error, unlike
      // QxRichTextToText, which returns the status.
      if (rich_text_plain(p, n, &text) == QX_NOERROR)
        out = with_line_breaks(text, kReaderLineBreak);
      break;
    }
    case QX_TYPE_TEXT:
      out = with_line_breaks(std::string(reinterpret_cast<const char*>(p), n), kReaderLineBreak);
      break;
    case QX_TYPE_TEXT_LIST:
    case QX_TYPE_NUMBER:
    case QX_TYPE_NUMBER_LIST:
    case QX_TYPE_TIME:
    case QX_TYPE_TIME_LIST:
    case QX_TYPE_PARENT_REF: {
      Value v = decode_item(type, p, n);
      QXINTL intl;
      QxGetIntlSettings(&intl);
      const QXTIMEFMT format = {0, 0, 0, QX_TIMEFMT_TIMESTAMP};
      // Shared by the three loops below, so a separator goes between any two pieces, whichever
      // vector they come from, and none leads or trails.
      bool first = true;
      for (const std::string& t : v.texts) {
        join(&out, with_line_breaks(t, kReaderLineBreak), separator, first);
        first = false;
      }
      for (double d : v.numbers) {
        join(&out, number_text(d), separator, first);
        first = false;
      }
      for (const QXTIME& t : v.times) {
        char text[40];
        uint16_t length = 0;
        // A time that cannot be converted becomes an empty piece but is still joined, so later
        // entries keep their position: a bad middle entry gives "a;;c".
        if (QxTimeToText(&intl, &format, &t, text, sizeof text, &length) != QX_NOERROR) length = 0;
        join(&out, std::string(text, length), separator, first);
        first = false;
      }
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace
}  // namespace formula
}  // namespace qx

using qx::formula::set;

extern "C" QXAPI QXSTATUS QxRichTextToText(const void* value, uint32_t length,
                                           const char* lineBreak, uint32_t maxLength,
                                           QXHANDLE* text, uint32_t* textLength, uint32_t) {
  set<QXHANDLE>(text, 0);
  set<uint32_t>(textLength, 0);
  return qx::guard_status([&]() -> QXSTATUS {
    if (!text || (!value && length)) return QXERR_INVALID_ARG;
    std::string plain;
    // Zero length is a valid empty rich text: parsing is skipped, and the caller still gets a
    // handle, to a block holding just the terminator.
    if (length) {
      QXSTATUS st = qx::formula::rich_text_plain(static_cast<const unsigned char*>(value),
                                                 length, &plain);
      if (st != QX_NOERROR) return st;
    }
    std::string out = qx::formula::with_line_breaks(plain, lineBreak);
    // The limit counts bytes after line breaks are expanded, and the cut may fall inside one:
    // "ab", a break and "cd" with "\r\n" and a limit of 3 gives "ab\r".
    if (out.size() > maxLength) out.resize(maxLength);
    QXHANDLE h = 0;
    // The block includes the terminating zero, while textLength leaves it out.
    QXSTATUS st = qx::mem_alloc_copy(out.c_str(), static_cast<uint32_t>(out.size() + 1), 0, &h);
    if (st != QX_NOERROR) return st;
    *text = h;
    set<uint32_t>(textLength, static_cast<uint32_t>(out.size()));
    return QX_NOERROR;
  });
}

extern "C" QXAPI uint16_t QxItemValueToText(uint16_t type, const void* value, uint32_t length,
                                            char* out, uint16_t size, const char* separator) {
  if (!out || size == 0) return 0;
  // Set before the remaining checks, so a refused call still leaves a terminated empty text.
  out[0] = '\0';
  if (!value && length) return 0;
  uint16_t written = 0;
  qx::guard_void([&] {
    std::string text =
        qx::formula::value_text(type, static_cast<const unsigned char*>(value), length,
                                separator ? separator : qx::formula::kDefaultSeparator);
    qx::copy_text(text, out, size);
    // Counts the bytes without the terminator: a 12-byte text in an 8-byte buffer reports 7.
    written = static_cast<uint16_t>(text.size() < size ? text.size() : size - 1u);
  });
  return written;
}

extern "C" QXAPI QXSTATUS QxBuildUserNamesList(QXHANDLE db, const char* name,
                                               uint16_t nameLength, uint16_t,
                                               QXHANDLE* names) {
  set<QXHANDLE>(names, 0);
  return qx::guard_status([&]() -> QXSTATUS {
    if (!names || (!name && nameLength)) return QXERR_INVALID_ARG;
    // Read only to prove that db is usable; the kind itself plays no part in the list.
    uint16_t kind = 0;
    QXSTATUS st = QxDbGetKind(db, &kind);
    if (st != QX_NOERROR) return st;
    auto list = std::make_shared<qx::formula::NamesList>();
    std::string given(name ? name : "", nameLength);
    list->names.push_back(given);
    char display[QX_USERNAME_SIZE];
    uint16_t displayLength = 0;
    // A failed conversion is not an error: the list then holds just the given name. Comparing
    // first avoids listing the same name twice.
    if (!given.empty() &&
        QxConvertNameForm(0, nullptr, given.c_str(), display, sizeof display, &displayLength) ==
            QX_NOERROR &&
        given != std::string(display, displayLength))
      list->names.emplace_back(display, displayLength);
    return qx::handle_register(qx::formula::kHandleNamesList, list, names);
  });
}

extern "C" QXAPI QXSTATUS QxCreateEvalBlock(uint32_t, QXHANDLE* eval) {
  set<QXHANDLE>(eval, 0);
  return qx::guard_status([&]() -> QXSTATUS {
    if (!eval) return QXERR_INVALID_ARG;
    return qx::handle_register(qx::formula::kHandleEvalBlock,
                               std::make_shared<qx::formula::EvalBlock>(), eval);
  });
}

extern "C" QXAPI QXSTATUS QxRenderSpecialText(const char* text, uint16_t length, char* out,
                                              uint16_t size, uint32_t, const void*,
                                              const void*, QXHANDLE names, QXHANDLE eval,
                                              const char*, QXHANDLE, uint16_t* outLength) {
  set<uint16_t>(outLength, 0);
  return qx::guard_status([&]() -> QXSTATUS {
    if (!out || !outLength || (!text && length)) return QXERR_INVALID_ARG;
    // Both handles are checked before anything is copied, so on a bad one out is untouched and
    // outLength stays 0.
    if (!qx::handle_lookup(names, qx::formula::kHandleNamesList) ||
        !qx::handle_lookup(eval, qx::formula::kHandleEvalBlock))
      return QXERR_INVALID_HANDLE;
    // A text longer than the buffer is cut without an error, and no terminator is added, so
    // callers must go by outLength. Special text is handled by length alone.
    uint16_t n = length < size ? length : size;
    if (n) std::memcpy(out, text, n);
    *outLength = n;
    return QX_NOERROR;
  });
}

extern "C" QXAPI QXSTATUS QxFreeEvalBlock(QXHANDLE handle) {
  return qx::guard_status([&]() -> QXSTATUS {
    // Frees either kind of handle made here, trying the names list first. A handle of another
    // kind, or one already released, matches neither and is reported as invalid.
    if (qx::handle_release(handle, qx::formula::kHandleNamesList) ||
        qx::handle_release(handle, qx::formula::kHandleEvalBlock))
      return QX_NOERROR;
    return QXERR_INVALID_HANDLE;
  });
}
