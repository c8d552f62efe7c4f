// Compiled formulas as blocks of bytes: the layout (see qx_formula.h), its checks, and the
// exports that compile a text and give it back. The block keeps the text exactly as it was
// written, so design readers get back what the builders wrote, and the locale settings of
// the compile, so the program rebuilt from it means the same everywhere. A view's selection
// formula may carry a merge area after its text (the view's column formulas); readers of the
// text never see it.
#include "qx_formula_internal.h"
#include "qx_store_internal.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace formula {
namespace {

// Packs a formula's text, name and locale settings into one checksummed run of bytes, and gets a
// program back by compiling that text again. make_block writes the layout, and the loads and
// exports read it through read_block_at before they use a field. For a merged block, read_block_at
// and parse_merge_area call each other: the area goes one way, and each column's block comes back
// with merging turned off. The strings of a BlockView point into the caller's bytes, so these must
// outlive the view.
constexpr unsigned char kMagic[4] = {'Q', 'X', 'F', 1};
// Byte offsets in the header: six 16-bit fields from 4 to 14, the 32-bit checksum at 16 and the
// locale settings from 20. Moving one makes blocks already stored unreadable.
constexpr std::size_t kSizeAt = 4, kHeaderAt = 6, kFlagsAt = 8, kNameAt = 10, kTextAt = 12,
                      kMergedAt = 14, kChecksumAt = 16, kIntlAt = 20;
constexpr uint16_t kFlagMerged = 0x0001;
// The smallest merge area: an empty pending name and no column.
constexpr std::size_t kMergeAreaMin = 4;

// Stores the low byte first, whatever the host's own order. Both bytes must already exist, as the
// string is not grown.
void put16(std::string* s, std::size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string* s, std::size_t at, uint32_t v) {
  put16(s, at, static_cast<uint16_t>(v));
  put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

// FNV-1a over the block, its own four bytes taken as zero.
uint32_t checksum(const unsigned char* p, std::size_t n) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    // Skipping its own field gives the same sum before and after it is stored, so read_block_at
    // can repeat it over the finished block.
    unsigned char c = i >= kChecksumAt && i < kChecksumAt + 4 ? 0 : p[i];
    h = (h ^ c) * 16777619u;
  }
  return h;
}

}  // namespace

// The lengths go into 16-bit fields without a test, so the caller must keep the whole block within
// 65535 bytes. A name of 5 and a text of 20 bytes without a merge area give a size of the header
// plus 25.
std::string make_block(std::string_view name, std::string_view text, const QXINTL& intl,
                       std::string_view merged) {
  std::string b(QX_FORMULA_HEADER_SIZE, '\0');
  std::memcpy(&b[0], kMagic, 4);
  put16(&b, kSizeAt,
        static_cast<uint16_t>(QX_FORMULA_HEADER_SIZE + name.size() + text.size() + merged.size()));
  put16(&b, kHeaderAt, QX_FORMULA_HEADER_SIZE);
  // Flag and length have to agree: read_block_at refuses an area without the flag and a flag
  // without an area.
  put16(&b, kFlagsAt, merged.empty() ? 0 : kFlagMerged);
  put16(&b, kNameAt, static_cast<uint16_t>(name.size()));
  put16(&b, kTextAt, static_cast<uint16_t>(text.size()));
  put16(&b, kMergedAt, static_cast<uint16_t>(merged.size()));
  std::memcpy(&b[kIntlAt], &intl, sizeof intl);
  b.append(name);
  b.append(text);
  b.append(merged);
  // Comes last because the sum covers every other byte of the block.
  put32(&b, kChecksumAt, checksum(reinterpret_cast<const unsigned char*>(b.data()), b.size()));
  return b;
}

namespace {

// Column formulas are plain blocks: a merge area inside a merged column is refused, so
// checking a block never recurses more than one level.
QXSTATUS read_block_at(const void* block, std::size_t available, BlockView* view,
                       bool allow_merged) {
  if (!block || available < QX_FORMULA_HEADER_SIZE) return QXERR_FORMULA_INVALID;
  const auto* p = static_cast<const unsigned char*>(block);
  if (std::memcmp(p, kMagic, 4) != 0) return QXERR_FORMULA_INVALID;
  uint16_t size = get_u16(p + kSizeAt);
  uint16_t flags = get_u16(p + kFlagsAt);
  uint16_t name = get_u16(p + kNameAt);
  uint16_t text = get_u16(p + kTextAt);
  uint16_t merged = get_u16(p + kMergedAt);
  // Where merging is not allowed, a set flag leaves this false, and the test below then refuses
  // the nonzero flags.
  bool has_merged = flags == kFlagMerged && allow_merged;
  // The size must be the exact sum of the parts and lie within available before the checksum runs
  // over that many bytes. Bytes after the block are accepted, which lets parse_merge_area read a
  // column's block from the front of what remains.
  if (get_u16(p + kHeaderAt) != QX_FORMULA_HEADER_SIZE || (flags != 0 && !has_merged) ||
      (has_merged ? merged < kMergeAreaMin : merged != 0) || name > QX_FORMULA_NAME_MAX ||
      text > QX_FORMULA_TEXT_MAX ||
      size != std::size_t{QX_FORMULA_HEADER_SIZE} + name + text + merged || size > available)
    return QXERR_FORMULA_INVALID;
  if (checksum(p, size) != get_u32(p + kChecksumAt)) return QXERR_FORMULA_INVALID;
  const char* c = static_cast<const char*>(block);
  std::string_view area(c + QX_FORMULA_HEADER_SIZE + name + text, merged);
  // Null outputs, since only the validity of the area matters here.
  if (has_merged && !parse_merge_area(area, nullptr, nullptr)) return QXERR_FORMULA_INVALID;
  // The view is written after the last test, so a refused block leaves it as it was.
  view->name = std::string_view(c + QX_FORMULA_HEADER_SIZE, name);
  view->text = std::string_view(c + QX_FORMULA_HEADER_SIZE + name, text);
  std::memcpy(&view->intl, p + kIntlAt, sizeof view->intl);
  view->size = size;
  view->merged = area;
  return QX_NOERROR;
}

}  // namespace

QXSTATUS read_block(const void* block, std::size_t available, BlockView* view) {
  return read_block_at(block, available, view, true);
}

// Merge area: u16 pending name length, the pending name, u16 column count, then per column
// u16 name length, the name and the column's whole compiled block.
bool parse_merge_area(std::string_view area, std::string_view* pending,
                      std::vector<MergedColumn>* columns) {
  ByteReader r(area.data(), area.size());
  // The offset of the next unread byte, worked out from what the reader has left.
  auto here = [&] { return area.size() - r.left(); };
  // Lets the reader judge the bounds first, so substr runs only on bytes that are there.
  auto take = [&](std::size_t n, std::string_view* out) {
    std::size_t at = here();
    r.bytes(n);
    if (r.failed()) return false;
    *out = area.substr(at, n);
    return true;
  };
  std::string_view pending_name;
  uint16_t pending_length = r.u16();
  if (pending_length > QX_FORMULA_NAME_MAX || !take(pending_length, &pending_name)) return false;
  uint16_t count = r.u16();
  if (r.failed()) return false;
  // On failure the list may hold the columns read so far, while pending is written only on
  // success; callers must not use the list after false.
  if (columns) columns->clear();
  for (uint16_t i = 0; i < count; ++i) {
    MergedColumn column;
    uint16_t name_length = r.u16();
    if (name_length == 0 || name_length > QX_FORMULA_NAME_MAX ||
        !take(name_length, &column.name))
      return false;
    std::size_t at = here();
    BlockView inner;
    // The column stores no length for its block, so the size in the block's own header tells how
    // far to step to the next column.
    if (read_block_at(area.data() + at, area.size() - at, &inner, false) != QX_NOERROR ||
        !take(inner.size, &column.formula))
      return false;
    if (columns) columns->push_back(column);
  }
  // Bytes left after the last column make the area invalid, so the count has to match the content.
  if (r.left() != 0) return false;
  if (pending) *pending = pending_name;
  return true;
}

// Writes what parse_merge_area reads. An empty pending name and no column take 2 + 2 = 4 bytes,
// which is kMergeAreaMin; a column named "AB" with a block of 60 bytes adds 2 + 2 + 60 = 64.
// Lengths are not tested here, and a column with an empty name would be refused on reading.
std::string merge_area(std::string_view pending, const std::vector<MergedColumn>& columns) {
  std::string area;
  put_u16(&area, static_cast<uint16_t>(pending.size()));
  area.append(pending);
  put_u16(&area, static_cast<uint16_t>(columns.size()));
  for (const MergedColumn& c : columns) {
    put_u16(&area, static_cast<uint16_t>(c.name.size()));
    area.append(c.name);
    area.append(c.formula);
  }
  return area;
}

// Compiles with the settings saved in the block, not the current ones. The error position is
// dropped, and out changes only on success.
QXSTATUS load(const BlockView& view, std::shared_ptr<const Program>* out) {
  std::shared_ptr<Program> program;
  CompileError error;
  QXSTATUS st = compile(view.text, view.intl, &program, &error);
  if (st != QX_NOERROR) return st;
  *out = std::move(program);
  return QX_NOERROR;
}

QXSTATUS load(const void* block, std::size_t available, std::shared_ptr<const Program>* out) {
  BlockView view;
  QXSTATUS st = read_block(block, available, &view);
  if (st != QX_NOERROR) return st;
  return load(view, out);
}

namespace {

// A pointer-only caller promises a whole block: the header says how much to read.
QXSTATUS read_whole(const void* block, BlockView* view) {
  // A null pointer is the caller's mistake here, while read_block reports it as an invalid
  // formula.
  if (!block) return QXERR_INVALID_ARG;
  const auto* p = static_cast<const unsigned char*>(block);
  if (std::memcmp(p, kMagic, 4) != 0) return QXERR_FORMULA_INVALID;
  // The block's own size serves as available, so only a size smaller than the header can fail that
  // bound.
  return read_block(block, get_u16(p + kSizeAt), view);
}

}  // namespace

QXSTATUS load_whole(const void* block, std::shared_ptr<const Program>* out) {
  BlockView view;
  QXSTATUS st = read_whole(block, &view);
  if (st != QX_NOERROR) return st;
  return load(view, out);
}

namespace {

void locate(std::string_view text, uint32_t offset, uint16_t* line, uint16_t* column) {
  uint32_t l = 1, start = 0;
  for (uint32_t i = 0; i < offset && i < text.size(); ++i) {
    char c = text[i];
    // A pair counts as one line end, but only if its second half lies before the offset; otherwise
    // start would pass the offset and the column would come out as 0.
    if (c == '\r' && i + 1 < offset && text[i + 1] == '\n') ++i;
    if (c == '\n' || c == '\r' || c == '\0') {
      ++l;
      start = i + 1;
    }
  }
  if (line) *line = static_cast<uint16_t>(l > 0xFFFF ? 0xFFFF : l);
  uint32_t col = offset - start + 1;
  if (column) *column = static_cast<uint16_t>(col > 0xFFFF ? 0xFFFF : col);
}

}  // namespace
}  // namespace formula
}  // namespace qx

using qx::formula::BlockView;

extern "C" QXAPI QXSTATUS QxFormulaCompile(const char* name, uint16_t nameLength,
                                           const char* text, uint16_t textLength,
                                           QXHANDLE* formula, uint16_t* formulaLength,
                                           QXSTATUS* errorCode, uint16_t* errorLine,
                                           uint16_t* errorColumn, uint16_t* errorOffset,
                                           uint16_t* errorLength) {
  using qx::formula::set;
  // Cleared before any test, so a caller finds zeros after every failure that sets nothing else.
  set<QXHANDLE>(formula, 0);
  set<uint16_t>(formulaLength, 0);
  set<uint16_t>(errorLine, 0);
  set<uint16_t>(errorColumn, 0);
  set<uint16_t>(errorOffset, 0);
  set<uint16_t>(errorLength, 0);
  QXSTATUS status = qx::guard_status([&]() -> QXSTATUS {
    if ((!text && textLength) || (!name && nameLength) || !formula) return QXERR_INVALID_ARG;
    if (nameLength > QX_FORMULA_NAME_MAX) return QXERR_FORMULA_TOO_LONG;
    std::string_view source(text ? text : "", textLength);
    QXINTL intl{};
    QxGetIntlSettings(&intl);  // filled with the defaults even before start-up
    std::shared_ptr<qx::formula::Program> program;
    qx::formula::CompileError error;
    QXSTATUS st = qx::formula::compile(source, intl, &program, &error);
    if (st != QX_NOERROR) {
      // Only a compile error has a position; a bad argument or a name that is too long leaves it
      // at zero.
      qx::formula::locate(source, error.offset, errorLine, errorColumn);
      set<uint16_t>(errorOffset, static_cast<uint16_t>(error.offset));
      set<uint16_t>(errorLength, static_cast<uint16_t>(error.length > 0xFFFF ? 0xFFFF
                                                                           : error.length));
      return st;
    }
    std::string block =
        qx::formula::make_block(std::string_view(name ? name : "", nameLength), source, intl);
    QXHANDLE h = 0;
    st = qx::mem_alloc_copy(block.data(), static_cast<uint32_t>(block.size()), 0, &h);
    if (st != QX_NOERROR) return st;
    *formula = h;
    set<uint16_t>(formulaLength, static_cast<uint16_t>(block.size()));
    return QX_NOERROR;
  });
  // Set outside the guarded call, so it matches the returned status whichever way that call ended.
  set<QXSTATUS>(errorCode, status);
  return status;
}

// Checks the bytes without compiling the text, so a block that passes here can still fail in load.
extern "C" QXAPI QXSTATUS QxFormulaValidate(const void* formula, uint32_t length) {
  return qx::guard_status([&]() -> QXSTATUS {
    if (!formula) return QXERR_INVALID_ARG;
    BlockView view;
    return qx::formula::read_block(formula, length, &view);
  });
}

// Counts the whole block, merge area included; 0 stands for null or an invalid block.
extern "C" QXAPI uint16_t QxFormulaGetSize(const void* formula) {
  return qx::guard_value<uint16_t>(0, [&]() -> uint16_t {
    BlockView view;
    return qx::formula::read_whole(formula, &view) == QX_NOERROR ? view.size : 0;
  });
}

extern "C" QXAPI QXSTATUS QxFormulaGetText(const void* formula, uint16_t, QXHANDLE* text,
                                           uint16_t* length) {
  qx::formula::set<QXHANDLE>(text, 0);
  qx::formula::set<uint16_t>(length, 0);
  return qx::guard_status([&]() -> QXSTATUS {
    if (!text) return QXERR_INVALID_ARG;
    BlockView view;
    QXSTATUS st = qx::formula::read_whole(formula, &view);
    if (st != QX_NOERROR) return st;
    if (view.text.empty()) return QXERR_FORMULA_EMPTY;
    QXHANDLE h = 0;
    st = qx::mem_alloc(static_cast<uint32_t>(view.text.size() + 1), 0, &h);
    if (st != QX_NOERROR) return st;
    st = qx::mem_write(h, 0, view.text.data(), static_cast<uint32_t>(view.text.size()));
    // The caller has not been given the handle yet, so nobody else could free it.
    if (st != QX_NOERROR) {
      qx::mem_free(h);
      return st;
    }
    *text = h;
    qx::formula::set<uint16_t>(length, static_cast<uint16_t>(view.text.size()));
    return QX_NOERROR;
  });
}

extern "C" QXAPI uint16_t QxFormulaGetName(const void* formula, char* buffer, uint16_t size) {
  return qx::guard_value<uint16_t>(0, [&]() -> uint16_t {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    BlockView view;
    if (qx::formula::read_whole(formula, &view) != QX_NOERROR) return 0;
    // A name that is too long is cut without an error: "Total" with a size of 4 gives "Tot" and
    // returns 3. A result of 0 can mean an empty name as well as an invalid block.
    std::size_t n = std::min<std::size_t>(view.name.size(), size - 1u);
    std::memcpy(buffer, view.name.data(), n);
    buffer[n] = '\0';
    return static_cast<uint16_t>(n);
  });
}
