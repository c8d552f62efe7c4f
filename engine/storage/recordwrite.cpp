// Record writing (see recordwrite.h).
#include "engine/storage/recordwrite.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/exec/exprinfo.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "engine/services/values.h"
#include "engine/storage/builders.h"
#include "engine/storage/identpool.h"
#include "engine/storage/platformhelp.h"

namespace {

constexpr size_t kFormNameMax = 256;
constexpr size_t kItemNameMax = 256;
constexpr size_t kKeywordMax = 1024;
constexpr uint16_t kDefaultVarcharLen = 254;
constexpr uint16_t kTextItemFlags = 4;
constexpr int32_t kResourceTextSize = 128;
constexpr char kFormItem[] = "Form";

uint16_t Masked(QXSTATUS status) { return static_cast<uint16_t>(status & QX_STATUS_MASK); }

std::string Resource(uint16_t id) {
  char text[kResourceTextSize] = "";
  LoadResourceString(SqlcoreModule(), id, text, sizeof text);
  return text;
}

std::string Translate(uint16_t mode, const char* text, size_t length, size_t max) {
  size_t n = std::min(length, max);
  std::string out(n, '\0');
  uint16_t written = QxTranslateText(mode, text, static_cast<uint16_t>(n), &out[0],
                                     static_cast<uint16_t>(n));
  out.resize(std::min<size_t>(written, n));
  return out;
}
std::string ToPlatform(const std::string& text, size_t max) {
  return Translate(QX_TRANSLATE_HOST_TO_PLATFORM, text.data(), text.size(), max);
}
// A terminated name (none: "") in platform characters, cut to max.
std::string NameToPlatform(const char* name, size_t max) {
  if (!name) name = "";
  return Translate(QX_TRANSLATE_HOST_TO_PLATFORM, name, std::strlen(name), max);
}

bool IsText(int16_t t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool IsTime(int16_t t) { return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP; }
bool IsNumber(int16_t t) { return t >= SQL_NUMERIC && t <= SQL_DOUBLE; }
bool HasText(const char* text) { return text && text[0]; }

bool IsNullNumber(const uint8_t* v) { return v[6] == 0xFF && v[7] == 0xFF; }
bool IsNullText(const uint8_t* v) { return v[0] == kNullTextFirst && v[1] == kNullTextSecond; }

uint16_t MaxVarcharLen(DatabaseContext* context) {
  return context->connection ? context->connection->settings.maxVarcharLen : kDefaultVarcharLen;
}

ColumnSlot* NextSlot(DatabaseContext* context, const ColumnSlot* slot) {
  if (slot->nextSlot == kSlotLinkEnd || !context->planValueBlock) return nullptr;
  return reinterpret_cast<ColumnSlot*>(static_cast<uint8_t*>(context->planValueBlock) +
                                       slot->nextSlot);
}

// The item flags of a written text: 4, and those the field's flags word asks for.
uint16_t TextItemFlags(uint16_t fieldFlags) {
  uint16_t flags = kTextItemFlags;
  if (fieldFlags & 0x0001) flags |= 0x0020;
  if (fieldFlags & 0x0004) flags |= 0x0040;
  if (fieldFlags & 0x0010) flags |= 0x0400;
  if (fieldFlags & 0x0400) flags |= 0x0200;
  return flags;
}

// The input separator, of those the list flags enable, that occurs first in the text (a later
// one wins only when it occurs strictly earlier); empty for none.
std::string FirstSeparator(const std::string& text, uint16_t listFlags) {
  static const char* const kSeparators[] = {" ", ",", ";", "\r\n", "\r\n\r\n"};
  std::string found;
  size_t at = std::string::npos;
  for (int bit = 0; bit < 5; ++bit) {
    if (!(listFlags & (1u << bit))) continue;
    size_t p = text.find(kSeparators[bit]);
    if (p != std::string::npos && (at == std::string::npos || p < at)) {
      at = p;
      found = kSeparators[bit];
    }
  }
  return found;
}

struct Writer {
  DatabaseContext* context;
  QXHANDLE note;
  bool noteOpen = true;

  void Close() {
    if (noteOpen) QxNoteClose(note);
    noteOpen = false;
  }
  int16_t Fail(QXSTATUS status) {
    Close();
    SetPlatformError(context, Masked(status));
    return -1;
  }
  int16_t FailKeyword(const ColumnSlot* slot) {
    Close();
    std::string text =
        Resource(MSG_KEYWORD_VALUE_UNKNOWN) + (slot->columnName ? slot->columnName : "");
    SetErrorText(context, text.c_str());
    return -1;
  }
};

// Writes a text value (host text) of the slot's column as INSERT writes it: split into list
// entries at the separators when the field holds a list, else one text whose lines become
// NUL-separated. 0 or -1 (stored, the note closed).
int16_t WriteText(Writer* w, const ColumnSlot* slot, const std::string& name,
                  const std::string& value, uint16_t itemFlags) {
  const uint16_t limit = MaxVarcharLen(w->context);
  // Only a field that holds a list is split.
  std::string separator =
      slot->multiValue == 1 ? FirstSeparator(value, slot->listFlags & 0x0FFF) : std::string();
  if (!separator.empty()) {
    // Each cut is at the separator that occurs first from where the last one ended.
    size_t at = 0;
    while (true) {
      size_t hit = separator.empty() ? std::string::npos : value.find(separator, at);
      std::string piece = ToPlatform(
          value.substr(at, hit == std::string::npos ? std::string::npos : hit - at), limit);
      if (!IsValueInKeywordList(w->context->connection, slot, piece.c_str(), w->note))
        return w->FailKeyword(slot);
      QXSTATUS status = QxItemAppendTextList(w->note, name.c_str(), piece.data(),
                                             static_cast<uint16_t>(piece.size()), 1);
      if (status != QX_NOERROR) return w->Fail(status);
      if (hit == std::string::npos) break;
      at = hit + separator.size();
      separator = FirstSeparator(value.substr(at), slot->listFlags & 0x0FFF);
    }
    return 0;
  }
  std::string text = ToPlatform(value, value.size());
  uint16_t length = SplitFormulaLines(&text[0], static_cast<uint16_t>(text.size()));
  text.resize(length);
  if (!IsValueInKeywordList(w->context->connection, slot, text.c_str(), w->note))
    return w->FailKeyword(slot);
  QXSTATUS status = QxItemAppend(w->note, itemFlags, name.data(),
                                 static_cast<uint16_t>(name.size()), QX_TYPE_TEXT, text.data(),
                                 static_cast<uint32_t>(text.size()));
  return status == QX_NOERROR ? 0 : w->Fail(status);
}

// A formula result in a work buffer: the number or time (8 bytes) or the text entries, each
// followed by a NUL byte.
struct Result {
  std::vector<char> buffer;
  uint16_t length = 0;
  uint16_t type = 0;
};

// Evaluates a field formula on the note into a work buffer of MaxVarcharLen + 1 bytes, so that
// a result of any type fits whatever the column's type: false when it gives nothing.
bool Evaluate(DatabaseContext* context, QXHANDLE note, const char* formula, Result* r) {
  r->buffer.assign(std::max<size_t>(MaxVarcharLen(context) + 1u, 8), '\0');
  return EvaluateFormulaOnNote(context, note, formula, 0, 0, r->buffer.data(),
                               static_cast<uint16_t>(r->buffer.size()), &r->length,
                               &r->type) == 0;
}

// Writes a formula result under its own type (a number, a time, or the texts: one text, or a
// text list when there are several). 0 or -1 (stored).
int16_t WriteResult(Writer* w, const std::string& name, const Result& r, uint16_t itemFlags) {
  QXSTATUS status = QX_NOERROR;
  if (r.type == kFormulaResultNumber) {
    double v = 0;
    std::memcpy(&v, r.buffer.data(), sizeof v);
    status = QxItemSetNumber(w->note, name.c_str(), &v);
  } else if (r.type == kFormulaResultTime) {
    QXTIME t{};
    std::memcpy(&t, r.buffer.data(), std::min(sizeof t, static_cast<size_t>(QxOdsSize(QX_ODS_TIME))));
    status = QxItemSetTime(w->note, name.c_str(), &t);
  } else {
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < r.length) {
      const char* start = r.buffer.data() + at;
      size_t n = strnlen(start, r.length - at);
      entries.emplace_back(start, n);
      at += n + 1;
    }
    if (entries.size() <= 1) {
      const std::string text = entries.empty() ? std::string() : entries[0];
      status = QxItemAppend(w->note, itemFlags, name.data(), static_cast<uint16_t>(name.size()),
                            QX_TYPE_TEXT, text.data(), static_cast<uint32_t>(text.size()));
    } else {
      // One list item holding every value: readers see all of them.
      for (size_t i = 0; i < entries.size() && status == QX_NOERROR; ++i)
        status = QxItemAppendTextList(w->note, name.c_str(), entries[i].data(),
                                      static_cast<uint16_t>(entries[i].size()), 1);
    }
  }
  return status == QX_NOERROR ? 0 : w->Fail(status);
}

// ---- What stays the same for every row of a temporary table --------------------------------
//
// A statement's temporary table gets one note per source row, written one after another into the
// statement's scratch database, so what is the same for every row is worked out for the first:
// - the platform forms of the table's and the columns' names, and for each column whether its
//   item name can equal no item the row holds before it (see PutNumber);
// - the table's form, kept open. Which form a lookup finds, and what it holds, changes only with
//   a note saved or deleted in the database, and each save or delete moves one of the database's
//   two modification times (of documents, or of every other note) to a stamp later than any
//   before. So the form stays in use while both times are what they were just after the last row
//   was saved (that save, of a plain document, moves the data time but touches no form); any
//   other change in between, a document's too (a form may be saved as a document), makes the next
//   row look the form up again.
// The form is closed before its database is (ReleaseRecordWriterState, from CloseDatabase), when
// the state moves to another table, database or context, and when it is found out of date. A
// user database's form is looked up for every row, as the rows of an INSERT are few.
//
// The engine lock serialises every writer, so the state is one for the process: a statement whose
// cursor is closed on another thread than the one that wrote its rows still finds its form.

struct ColumnName {
  std::string host;       // the slot's column name as given
  std::string platform;   // the item name
  bool distinct = false;  // can equal neither Form nor any earlier column's item name
};

struct TempTableState {
  const DatabaseContext* context = nullptr;
  uint32_t database = 0;
  std::string table;  // host characters
  std::string form;   // platform characters: the Form item's value and the form looked up
  std::vector<ColumnName> columns;
  QXHANDLE formNote = 0;  // the form open (0: the lookup found none)
  bool settled = false;   // formNote is what the lookup answered (not a failure to open)
  bool current = false;   // ... and still is while the database's times are these:
  QXTIME dataTime{};
  QXTIME designTime{};
};
TempTableState g_tempTable;

void ForgetForm(TempTableState* t) {
  if (t->formNote) QxNoteClose(t->formNote);
  t->formNote = 0;
  t->settled = t->current = false;
}

// The state of the table's rows, made afresh for another table, database or context.
TempTableState* TempTableFor(DatabaseContext* context, const char* tableName) {
  TempTableState& t = g_tempTable;
  if (!tableName) tableName = "";
  if (t.context == context && t.database == context->dataDatabase && t.table == tableName)
    return &t;
  ForgetForm(&t);
  t.context = context;
  t.database = context->dataDatabase;
  t.table = tableName;
  t.form = NameToPlatform(tableName, kFormNameMax);
  t.columns.clear();
  return &t;
}

// Item names compare without regard to ASCII case. Only names of printable ASCII are compared
// here: for any other byte the platform's own comparison may fold more.
bool PlainItemName(const std::string& name) {
  if (name.empty() || name.size() > QX_ITEM_NAME_MAX) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool SameItemName(const std::string& a, const char* b, size_t bn) {
  if (a.size() != bn) return false;
  for (size_t i = 0; i < bn; ++i)
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The names of the table's column i. An entry made again (the slot's name changed) drops the
// later ones: whether their names are distinct depends on this one.
const ColumnName& ColumnNameAt(TempTableState* t, size_t i, const char* host) {
  if (!host) host = "";
  if (i < t->columns.size() && t->columns[i].host == host) return t->columns[i];
  t->columns.resize(i + 1);
  ColumnName& c = t->columns[i];
  c.host = host;
  c.platform = NameToPlatform(host, kItemNameMax);
  c.distinct = PlainItemName(c.platform) &&
               !SameItemName(c.platform, kFormItem, sizeof kFormItem - 1);
  for (size_t k = 0; k < i && c.distinct; ++k) {
    const std::string& earlier = t->columns[k].platform;
    if (!PlainItemName(earlier) || SameItemName(c.platform, earlier.data(), earlier.size()))
      c.distinct = false;
  }
  return c;
}

bool SameTime(const QXTIME& a, const QXTIME& b) { return a.day == b.day && a.ticks == b.ticks; }

// The form of the row's table opened (0 when there is none or it cannot be opened); *found
// says whether that is the lookup's answer rather than a failure to open what it found.
QXHANDLE OpenRowForm(DatabaseContext* context, const std::string& form, bool* found) {
  uint32_t formId = 0;
  QXHANDLE formNote = 0;
  const QXSTATUS status =
      QxDbFindDesignNote(context->dataDatabase, form.c_str(), QX_NOTE_CLASS_FORM, &formId);
  *found = Masked(status) == Masked(QXERR_DESIGN_NOT_FOUND);
  if (status != QX_NOERROR) return 0;
  if (QxNoteOpen(context->dataDatabase, formId, 0, &formNote) != QX_NOERROR) return 0;
  *found = true;
  return formNote;
}

// The temporary table's form for this row: the one kept while the database is unchanged since
// the last row was saved, else looked up again.
QXHANDLE TempTableForm(TempTableState* t, DatabaseContext* context) {
  if (t->current) {
    QXTIME data{}, design{};
    if (QxDbGetModifiedTimes(t->database, &data, &design) == QX_NOERROR &&
        SameTime(data, t->dataTime) && SameTime(design, t->designTime))
      return t->formNote;
  }
  ForgetForm(t);
  t->formNote = OpenRowForm(context, t->form, &t->settled);
  return t->formNote;
}

// After the row's note was saved: the times that keep the form in use for the next row. A
// saved document's time becomes the database's data time, and the design time stays, so while
// the form is in use the note's own time will do (it is the cheaper ask).
void TempRowSaved(TempTableState* t, QXHANDLE note) {
  if (!t->settled) return;
  if (t->current)
    t->current = QxNoteGetInfo(note, QX_NOTE_INFO_MODIFIED, &t->dataTime) == QX_NOERROR;
  else
    t->current = QxDbGetModifiedTimes(t->database, &t->dataTime, &t->designTime) == QX_NOERROR;
}

// A number or time of a column. The note is new and holds only the items this row wrote: Form
// and the earlier columns'. A column whose name can equal none of those gets its item appended,
// with the type, value and flags (0) a set stores; any other is set, which first looks for items
// of its name to replace.
QXSTATUS PutNumber(QXHANDLE note, const std::string& name, bool distinct, double value) {
  if (!distinct) return QxItemSetNumber(note, name.c_str(), &value);
  return QxItemAppend(note, 0, name.data(), static_cast<uint16_t>(name.size()), QX_TYPE_NUMBER,
                      &value, sizeof value);
}
QXSTATUS PutTime(QXHANDLE note, const std::string& name, bool distinct, const QXTIME& time) {
  if (!distinct) return QxItemSetTime(note, name.c_str(), &time);
  unsigned char value[sizeof(QXTIME)];
  void* at = value;
  if (QxOdsSize(QX_ODS_TIME) != sizeof value || QxOdsWrite(&at, QX_ODS_TIME, &time, 1))
    return QxItemSetTime(note, name.c_str(), &time);
  return QxItemAppend(note, 0, name.data(), static_cast<uint16_t>(name.size()), QX_TYPE_TIME,
                      value, sizeof value);
}

}  // namespace

uint16_t SplitFormulaLines(char* text, uint16_t length) {
  // Most texts are one line: nothing before the first CR moves.
  const void* cr = length ? std::memchr(text, '\r', length) : nullptr;
  if (!cr) return length;
  uint16_t out = static_cast<uint16_t>(static_cast<const char*>(cr) - text);
  for (uint16_t i = out; i < length; ++i) {
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') {
      text[out++] = '\0';
      ++i;
    } else {
      text[out++] = text[i];
    }
  }
  return out;
}

uint16_t FormComputeCallback(void*, QXHANDLE, const char*, QXHANDLE text, uint16_t) {
  if (text) QxMemFree(text);
  return QX_COMPUTE_CONTINUE;
}

int16_t IsValueInKeywordList(ConnectionBlock* connection, const ColumnSlot* slot,
                             const char* value, QXHANDLE note) {
  if (!value || !value[0]) return 1;
  if (!slot) return 0;
  if (!slot->keywordList) return 1;
  const auto* block = static_cast<const uint8_t*>(LockMemHandle(slot->keywordList));
  if (!block) return 1;
  int16_t pass = 0;
  uint32_t first = 0;
  std::memcpy(&first, block, sizeof first);
  if (first != 0) {
    const size_t length = std::strlen(value);
    for (size_t i = 0;; ++i) {
      uint32_t id = 0;
      std::memcpy(&id, block + 4 * i, sizeof id);
      if (id == 0) break;
      const char* text = connection ? GetIdentifierText(connection, id) : nullptr;
      if (!text) continue;
      std::string word(text, strnlen(text, kKeywordMax));
      if (word.size() == length && std::memcmp(word.data(), value, length) == 0) {
        pass = 1;
        break;
      }
    }
  } else {
    QXHANDLE compute = 0, result = 0;
    uint32_t resultLength = 0;
    if (QxComputeStart(0, block + 4, &compute) == QX_NOERROR) {
      if (QxComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) ==
              QX_NOERROR &&
          result) {
        const auto* r = static_cast<const uint8_t*>(QxMemLock(result));
        uint16_t type = r && resultLength >= 2 ? static_cast<uint16_t>(r[0] | r[1] << 8) : 0;
        if (type != QX_TYPE_TEXT_LIST) {
          pass = 1;
        } else if (resultLength >= 4) {
          const uint16_t count = static_cast<uint16_t>(r[2] | r[3] << 8);
          const size_t length = std::strlen(value);
          size_t at = 4 + 2u * count;
          for (uint16_t i = 0; i < count && at <= resultLength; ++i) {
            const uint16_t n = static_cast<uint16_t>(r[4 + 2 * i] | r[5 + 2 * i] << 8);
            if (at + n > resultLength) break;
            if (n == length && std::memcmp(r + at, value, n) == 0) {
              pass = 1;
              break;
            }
            at += n;
          }
        }
        QxMemUnlock(result);
        QxMemFree(result);
      }
      QxComputeStop(compute);
    }
  }
  UnlockMemHandle(slot->keywordList);
  return pass;
}

void ReleaseRecordWriterState(uint32_t database) {
  TempTableState& t = g_tempTable;
  if (t.database != database) return;
  ForgetForm(&t);
  t.context = nullptr;
  t.database = 0;
  t.table.clear();
  t.form.clear();
  t.columns.clear();
}

QXHANDLE RecordWriterKeptForm() { return g_tempTable.formNote; }

int16_t InsertNoteRow(DatabaseContext* context, const char* tableName, uint16_t columnCount,
                      ColumnSlot* first, uint32_t* noteId) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  const bool temporary =
      context->connection && context->dataDatabase != context->connection->databaseHandle;
  QXHANDLE note = 0;
  QXSTATUS status = QxNoteCreate(context->dataDatabase, &note);
  if (status != QX_NOERROR) {
    SetPlatformError(context, Masked(status));
    return -1;
  }
  Writer w{context, note};
  // The caller reports every -1 with the stored text, so these steps store their status too.
  QXNOTEIDENTITY identity{};
  if ((status = QxDbNewNoteIdentity(context->dataDatabase, &identity)) ||
      (status = QxNotePutInfo(note, QX_NOTE_INFO_IDENTITY, &identity)))
    return w.Fail(status);
  TempTableState* table = temporary ? TempTableFor(context, tableName) : nullptr;
  std::string ownForm;
  if (!table) ownForm = NameToPlatform(tableName, kFormNameMax);
  const std::string& form = table ? table->form : ownForm;
  // The note is new and holds no item yet, so the Form item is appended: setting it would look
  // for items of that name to replace first.
  if ((status = QxItemAppend(note, 0, kFormItem, sizeof kFormItem - 1, QX_TYPE_TEXT, form.data(),
                             static_cast<uint32_t>(form.size()))))
    return w.Fail(status);

  uint16_t written = 0;
  ColumnSlot* slot = first;
  for (uint16_t i = 0; i < columnCount && slot; ++i, slot = NextSlot(context, slot)) {
    const int16_t type = static_cast<int16_t>(slot->sqlType);
    const ColumnName* column = table ? &ColumnNameAt(table, i, slot->columnName) : nullptr;
    std::string ownName;
    if (!column) ownName = NameToPlatform(slot->columnName, kItemNameMax);
    const std::string& name = column ? column->platform : ownName;
    const bool distinct = column && column->distinct;
    const uint16_t itemFlags = TextItemFlags(slot->fieldFlags);
    const auto* value = static_cast<const uint8_t*>(slot->valueBuffer);
    if (!value) {
      if (!HasText(slot->defaultFormula) && !HasText(slot->validationFormula)) continue;
      if (HasText(slot->defaultFormula)) {
        // The default's result is written under its own type: a text default of a number
        // column stays a text rather than becoming a number made of its bytes.
        Result r;
        if (!Evaluate(context, note, slot->defaultFormula, &r)) continue;
        if (WriteResult(&w, name, r, itemFlags)) return -1;
      } else {
        // A validation alone sees the empty value of the column's type.
        Result r;
        r.buffer.assign(8, '\0');
        r.type = IsNumber(type) ? kFormulaResultNumber
                 : IsTime(type) ? kFormulaResultTime
                                : kFormulaResultText;
        if (WriteResult(&w, name, r, itemFlags)) return -1;
      }
    } else if (IsTime(type)) {
      if (IsNullText(value)) continue;
      QXTIME time{};
      // A text that is no date or time is refused, never stored as some other time.
      if ((status = ParseDateTimeText(reinterpret_cast<const char*>(value), slot->sqlType, &time)))
        return w.Fail(status);
      PutTime(note, name, distinct, time);
    } else if (IsNumber(type)) {
      if (IsNullNumber(value)) continue;
      double v = 0;
      std::memcpy(&v, value, sizeof v);
      if ((status = PutNumber(note, name, distinct, v))) return w.Fail(status);
    } else if (IsText(type)) {
      if (IsNullText(value)) continue;
      if (WriteText(&w, slot, name, reinterpret_cast<const char*>(value), itemFlags)) return -1;
    } else {
      continue;
    }
    if (!slot->computedOnRead) {
      if (HasText(slot->translationFormula)) {
        Result r;
        if (!Evaluate(context, note, slot->translationFormula, &r)) {
          w.Close();
          context->pending = 0;
          context->softStop = 1;
          return 1;
        }
        QxItemDelete(note, name.data(), static_cast<uint16_t>(name.size()));
        if (WriteResult(&w, name, r, itemFlags)) return -1;
      }
      if (HasText(slot->validationFormula)) {
        char unused[8];
        uint16_t length = 0, resultType = 0;
        if (EvaluateFormulaOnNote(context, note, slot->validationFormula, 0, 1, unused,
                                  sizeof unused, &length, &resultType) != 0) {
          w.Close();
          std::string text = Resource(MSG_VALIDATION_FAILED) +
                             (slot->columnName ? slot->columnName : "");
          SetErrorText(context, text.c_str());
          return -1;
        }
      }
    }
    ++written;
  }
  if (written == 0 && !temporary) {
    w.Close();
    SetErrorText(context, Resource(MSG_RECORD_HAS_NO_VALUES).c_str());
    context->pending = 0;
    context->softStop = 1;
    return -1;
  }
  bool found = false;
  QXHANDLE formNote = table ? TempTableForm(table, context) : OpenRowForm(context, form, &found);
  if (formNote) {
    status = QxNoteComputeWithForm(note, formNote, 0, FormComputeCallback, nullptr);
    if (!table) QxNoteClose(formNote);
    if (status != QX_NOERROR) return w.Fail(status);
  }
  if ((status = QxNoteUpdate(note, 0))) return w.Fail(status);
  if (table) TempRowSaved(table, note);
  uint32_t id = 0;
  if ((status = QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id))) return w.Fail(status);
  if (noteId) *noteId = id;
  w.Close();
  return 0;
}
