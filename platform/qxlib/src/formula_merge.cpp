// A view's column formulas merged into its selection formula, so that the view's $Formula is
// one block that can be copied anywhere. The selection block is rebuilt whole on every change
// (its checksum covers the merge area) and only replaces the caller's block once it is
// complete, so a failed call leaves the block as it was.
#include "qx_formula_internal.h"

#include <string>
#include <vector>

namespace qx {
namespace formula {
namespace {

constexpr std::size_t kBlockMax = 0xFFFF;  // the header states the size in a u16

// Reads the selection formula in the memory block, lets change() edit its pending name and
// columns, and writes the rebuilt block back into the same handle.
template <class Change>
QXSTATUS rewrite_selection(QXHANDLE selection, Change&& change) {
  std::string bytes;
  if (QXSTATUS st = mem_read(selection, &bytes)) return st;
  BlockView view;
  if (QXSTATUS st = read_block(bytes.data(), bytes.size(), &view)) return st;
  std::string_view pending;
  std::vector<MergedColumn> columns;
  if (!view.merged.empty() && !parse_merge_area(view.merged, &pending, &columns))
    return QXERR_FORMULA_INVALID;
  std::string new_pending(pending);
  std::string keep;  // backs a column added by change()
  if (QXSTATUS st = change(&new_pending, &columns, &keep)) return st;
  std::string area = merge_area(new_pending, columns);
  if (QX_FORMULA_HEADER_SIZE + view.name.size() + view.text.size() + area.size() > kBlockMax)
    return QXERR_FORMULA_MERGE_TOO_LARGE;
  std::string block = make_block(view.name, view.text, view.intl, area);
  if (mem_size(selection) != block.size()) {
    if (QXSTATUS st = mem_realloc(selection, static_cast<uint32_t>(block.size()))) return st;
  }
  return mem_write(selection, 0, block.data(), static_cast<uint32_t>(block.size()));
}

}  // namespace

QXSTATUS read_merged_columns(const void* block, std::size_t available,
                             std::vector<MergedColumn>* out) {
  if (!out) return QXERR_INVALID_ARG;
  out->clear();
  BlockView view;
  if (QXSTATUS st = read_block(block, available, &view)) return st;
  if (view.merged.empty()) return QX_NOERROR;
  return parse_merge_area(view.merged, nullptr, out) ? QX_NOERROR : QXERR_FORMULA_INVALID;
}

}  // namespace formula
}  // namespace qx

using qx::formula::BlockView;
using qx::formula::MergedColumn;

extern "C" QXAPI QXSTATUS QxFormulaSetColumnName(QXHANDLE selection, const char* name,
                                                 uint16_t nameLength) {
  return qx::guard_status([&]() -> QXSTATUS {
    if (!name || nameLength == 0) return QXERR_INVALID_ARG;
    if (nameLength > QX_FORMULA_NAME_MAX) return QXERR_FORMULA_TOO_LONG;
    return qx::formula::rewrite_selection(
        selection, [&](std::string* pending, std::vector<MergedColumn>*, std::string*) {
          pending->assign(name, nameLength);
          return QXSTATUS{QX_NOERROR};
        });
  });
}

extern "C" QXAPI QXSTATUS QxFormulaMerge(QXHANDLE column, QXHANDLE selection) {
  return qx::guard_status([&]() -> QXSTATUS {
    std::string bytes;
    if (QXSTATUS st = qx::mem_read(column, &bytes)) return st;
    BlockView view;
    if (QXSTATUS st = qx::formula::read_block(bytes.data(), bytes.size(), &view)) return st;
    // A merged column is a plain formula; merge areas do not nest.
    if (!view.merged.empty()) return QXERR_INVALID_ARG;
    std::string own_name(view.name);
    bytes.resize(view.size);
    return qx::formula::rewrite_selection(
        selection,
        [&](std::string* pending, std::vector<MergedColumn>* columns, std::string* keep) {
          if (pending->empty() && own_name.empty()) return QXSTATUS{QXERR_INVALID_ARG};
          if (pending->empty()) *pending = own_name;
          keep->swap(*pending);  // the column takes the name; the next merge needs a new one
          keep->append(bytes);
          std::string_view both(*keep);
          std::size_t name_length = keep->size() - bytes.size();
          columns->push_back(MergedColumn{both.substr(0, name_length), both.substr(name_length)});
          return QXSTATUS{QX_NOERROR};
        });
  });
}
