// Formulas evaluated on a stored note image, without opening a note handle: what view
// indexes and searches use to evaluate selection and column formulas on every note.
#ifndef QX_IMAGE_SOURCE_H
#define QX_IMAGE_SOURCE_H

#include "qx_formula_internal.h"
#include "qx_store_internal.h"

namespace qx {
namespace formula {

// The items and header data of one note image, read exactly as NoteSource reads an open
// note. The image must outlive the source.
class ImageSource : public CachedSource {
 public:
  explicit ImageSource(const NoteImage& note) : note_(note) {}
  bool has_item(std::string_view name) override;
  std::size_t count_items(std::string_view name) override;
  bool unid(QXUNID* out) override;
  bool note_id(uint32_t* out) override;
  bool created(QXTIME* out) override;
  bool modified(QXTIME* out) override;
  bool accessed(QXTIME* out) override;

 protected:
  Value read_item(std::string_view name) override;

 private:
  const NoteImage& note_;
};

}  // namespace formula
}  // namespace qx

#endif  // QX_IMAGE_SOURCE_H
