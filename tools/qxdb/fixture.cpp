// qxdb's fixture builder: description parsing (plain text, JSON), the form layout, writing
// through the C interface, and the listing.
#include "tools/qxdb/fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace qxdb {
namespace {

// ---- Small helpers -------------------------------------------------------------------

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.push_back(trim(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

void put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void put32(std::string* out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void set16(std::string* rec, std::size_t at, uint16_t v) {
  (*rec)[at] = static_cast<char>(v & 0xFF);
  (*rec)[at + 1] = static_cast<char>(v >> 8);
}

std::string status_text(QXSTATUS s) {
  char text[256];
  QxGetStatusText(s, text, sizeof text);
  return text;
}

// Host text to the platform character set, and back.
std::string to_platform(const std::string& host) {
  std::string out = host;
  if (!out.empty())
    QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, out.data(),
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)), &out[0],
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)));
  return out;
}
std::string to_host(const std::string& platform) {
  std::string out = platform;
  if (!out.empty())
    QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, out.data(),
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)), &out[0],
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)));
  return out;
}

// ---- Field types ---------------------------------------------------------------------

// "text", "number", "date", "time", "timestamp", "richtext"; false for anything else.
bool set_type(FieldSpec* f, const std::string& word) {
  std::string w = lower(word);
  if (w == "text")
    f->item_type = QX_TYPE_TEXT;
  else if (w == "number")
    f->item_type = QX_TYPE_NUMBER;
  else if (w == "richtext")
    f->item_type = QX_TYPE_RICH_TEXT;
  else if (w == "date" || w == "time" || w == "timestamp") {
    f->item_type = QX_TYPE_TIME;
    f->time_kind = w == "date" ? 0 : w == "time" ? 1 : 2;
  } else {
    return false;
  }
  return true;
}

// Options after the type: list, fixed N, currency N, general, computed, readonly,
// shared, description=..., keywords=a;b|c.
bool set_option(FieldSpec* f, const std::vector<std::string>& words, std::size_t* i) {
  std::string w = lower(words[*i]);
  auto number_arg = [&](uint8_t* out) {
    if (*i + 1 < words.size() && std::isdigit(static_cast<unsigned char>(words[*i + 1][0])))
      *out = static_cast<uint8_t>(std::atoi(words[++*i].c_str()));
  };
  if (w == "list")
    f->list = true;
  else if (w == "general")
    f->number_format = 0;
  else if (w == "fixed") {
    f->number_format = 1;
    number_arg(&f->digits);
  } else if (w == "currency") {
    f->number_format = 3;
    number_arg(&f->digits);
  } else if (w == "computed")
    f->flags = static_cast<uint16_t>((f->flags & ~0x0002) | 0x0100);
  else if (w == "readonly")
    f->flags = static_cast<uint16_t>(f->flags & ~0x0002);
  else if (w == "shared") {
    f->shared = true;
    f->flags |= 0x0800;
  } else if (w.compare(0, 12, "description=") == 0)
    f->description = words[*i].substr(12);
  else if (w.compare(0, 9, "keywords=") == 0) {
    f->keywords = split(words[*i].substr(9), ';');
    f->flags |= 0x0200;
  } else {
    return false;
  }
  return true;
}

uint16_t stored_type(const FieldSpec& f) {
  if (f.list && f.item_type != QX_TYPE_RICH_TEXT) return static_cast<uint16_t>(f.item_type | 1);
  return f.item_type;
}

// ---- Plain text ----------------------------------------------------------------------
//
//   title Sales
//   ods 0x14
//   form Customer | Cust          (aliases after '|')
//     flags V                     ($Flags)
//     type response               (document, response, response-to-response)
//     field Name text description=Full_name
//     field Amount number fixed 2
//     field Tags text list keywords=red;green|g
//     subform Address
//   sharedfield Phone text
//   document Customer label=c1
//     Name = Ann Lee
//     Tags = red ; green          (list values are separated by ';')
//   document Customer parent=c1 conflict
//
// '#' starts a comment line. Words of a description= option use '_' for a blank.

bool fail(std::string* error, int line, const std::string& what) {
  *error = (line ? "line " + std::to_string(line) + ": " : std::string()) + what;
  return false;
}

bool parse_field_line(const std::vector<std::string>& words, std::size_t first, FieldSpec* f,
                      int line, std::string* error) {
  if (words.size() < first + 2) return fail(error, line, "a field needs a name and a type");
  f->name = words[first];
  if (!set_type(f, words[first + 1])) return fail(error, line, "unknown type " + words[first + 1]);
  for (std::size_t i = first + 2; i < words.size(); ++i)
    if (!set_option(f, words, &i)) return fail(error, line, "unknown field option " + words[i]);
  std::replace(f->description.begin(), f->description.end(), '_', ' ');
  return true;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

bool parse_text(const std::string& text, DatabaseSpec* spec, std::string* error) {
  *spec = DatabaseSpec();
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  FormSpec* form = nullptr;
  DocumentSpec* doc = nullptr;
  while (std::getline(in, raw)) {
    ++line;
    std::string s = trim(raw);
    if (s.empty() || s[0] == '#') continue;
    std::vector<std::string> w = words_of(s);
    std::string key = lower(w[0]);
    std::string rest = trim(s.substr(w[0].size()));
    if (key == "title") {
      spec->title = rest;
    } else if (key == "ods") {
      spec->ods_version = static_cast<uint16_t>(std::strtoul(rest.c_str(), nullptr, 0));
    } else if (key == "form" || key == "sharedfield") {
      spec->forms.emplace_back();
      form = &spec->forms.back();
      doc = nullptr;
      if (key == "sharedfield") {
        form->shared_field = true;
        FieldSpec f;
        if (!parse_field_line(w, 1, &f, line, error)) return false;
        form->name = f.name;
        form->fields.push_back(f);
        form = nullptr;
        continue;
      }
      std::vector<std::string> names = split(rest, '|');
      form->name = names[0];
      form->aliases.assign(names.begin() + 1, names.end());
      if (form->name.empty()) return fail(error, line, "a form needs a name");
    } else if (key == "document") {
      spec->documents.emplace_back();
      doc = &spec->documents.back();
      form = nullptr;
      if (w.size() < 2) return fail(error, line, "a document needs its form");
      doc->form = w[1];
      for (std::size_t i = 2; i < w.size(); ++i) {
        std::string o = lower(w[i]);
        if (o.compare(0, 6, "label=") == 0)
          doc->label = w[i].substr(6);
        else if (o.compare(0, 7, "parent=") == 0)
          doc->parent = w[i].substr(7);
        else if (o == "conflict")
          doc->conflict = true;
        else
          return fail(error, line, "unknown document option " + w[i]);
      }
    } else if (form && key == "flags") {
      form->flags = rest;
    } else if (form && key == "type") {
      std::string t = lower(rest);
      if (t == "document")
        form->form_type = 0;
      else if (t == "response")
        form->form_type = 1;
      else if (t == "response-to-response")
        form->form_type = 2;
      else
        return fail(error, line, "unknown form type " + rest);
    } else if (form && key == "field") {
      FieldSpec f;
      if (!parse_field_line(w, 1, &f, line, error)) return false;
      form->fields.push_back(f);
    } else if (form && key == "subform") {
      FieldSpec f;
      f.subform = rest;
      if (rest.empty()) return fail(error, line, "a subform needs a name");
      form->fields.push_back(f);
    } else if (doc && s.find('=') != std::string::npos) {
      std::size_t eq = s.find('=');
      ItemValue v;
      v.name = trim(s.substr(0, eq));
      v.values = split(s.substr(eq + 1), ';');
      if (v.name.empty()) return fail(error, line, "an item needs a name");
      doc->items.push_back(v);
    } else {
      return fail(error, line, "cannot read: " + s);
    }
  }
  return true;
}

// ---- JSON ----------------------------------------------------------------------------
//
// {"title": "...", "ods": 20,
//  "forms": [{"name": "Customer", "aliases": ["Cust"], "flags": "", "type": "response",
//             "fields": [{"name": "Name", "type": "text", "list": false,
//                         "format": "fixed", "digits": 2, "computed": false,
//                         "description": "...", "keywords": ["a", "b|B"], "shared": false},
//                        {"subform": "Address"}]}],
//  "sharedfields": [{"name": "Phone", "type": "text"}],
//  "documents": [{"form": "Customer", "label": "c1", "parent": "c0", "conflict": false,
//                 "items": {"Name": "Ann", "Amount": 12.5, "Tags": ["a", "b"]}}]}

namespace {

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double number = 0;
  std::string text;  // strings; numbers keep their source text
  std::vector<Json> elements;
  std::vector<std::pair<std::string, Json>> members;

  const Json* get(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  bool parse(Json* out, std::string* error) {
    if (!value(out, 0) || (skip(), pos_ != s_.size())) {
      *error = "JSON: " + (message_.empty() ? std::string("unexpected text") : message_) +
               " at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool eat(char c) {
    skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool value(Json* out, int depth) {
    if (depth > 64) return (message_ = "nested too deeply", false);
    skip();
    if (pos_ >= s_.size()) return (message_ = "unexpected end", false);
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      out->kind = Json::Object;
      if (eat('}')) return true;
      do {
        Json key;
        skip();
        if (!string(&key)) return false;
        if (!eat(':')) return (message_ = "':' expected", false);
        Json v;
        if (!value(&v, depth + 1)) return false;
        out->members.emplace_back(key.text, std::move(v));
      } while (eat(','));
      return eat('}') || (message_ = "'}' expected", false);
    }
    if (c == '[') {
      ++pos_;
      out->kind = Json::Array;
      if (eat(']')) return true;
      do {
        Json v;
        if (!value(&v, depth + 1)) return false;
        out->elements.push_back(std::move(v));
      } while (eat(','));
      return eat(']') || (message_ = "']' expected", false);
    }
    if (c == '"') return string(out);
    for (const char* word : {"true", "false", "null"}) {
      std::size_t n = std::strlen(word);
      if (s_.compare(pos_, n, word) == 0) {
        pos_ += n;
        out->kind = word[0] == 'n' ? Json::Null : Json::Bool;
        out->b = word[0] == 't';
        return true;
      }
    }
    std::size_t start = pos_;
    while (pos_ < s_.size() && std::strchr("+-0123456789.eE", s_[pos_])) ++pos_;
    if (start == pos_) return (message_ = "value expected", false);
    out->kind = Json::Number;
    out->text = s_.substr(start, pos_ - start);
    char* end = nullptr;
    out->number = std::strtod(out->text.c_str(), &end);
    return (end && *end == '\0') || (message_ = "bad number", false);
  }
  bool string(Json* out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return (message_ = "string expected", false);
    ++pos_;
    out->kind = Json::String;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out->text += c;
        continue;
      }
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n':
          out->text += '\n';
          break;
        case 't':
          out->text += '\t';
          break;
        case 'r':
          out->text += '\r';
          break;
        case 'b':
          out->text += '\b';
          break;
        case 'f':
          out->text += '\f';
          break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return (message_ = "bad escape", false);
          unsigned code =
              static_cast<unsigned>(std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16));
          pos_ += 4;
          // Texts are bytes: code points up to 0xFF stand for themselves.
          if (code > 0xFF) return (message_ = "only \\u0000-\\u00FF can be written", false);
          out->text += static_cast<char>(code);
          break;
        }
        default:
          out->text += e;
      }
    }
    if (pos_ >= s_.size()) return (message_ = "unterminated string", false);
    ++pos_;
    return true;
  }

  const std::string& s_;
  std::size_t pos_ = 0;
  std::string message_;
};

std::string json_text(const Json* j) { return j && j->kind == Json::String ? j->text : ""; }
bool json_true(const Json* j) { return j && j->kind == Json::Bool && j->b; }

bool json_field(const Json& j, FieldSpec* f, std::string* error) {
  if (j.kind != Json::Object) return fail(error, 0, "a field must be an object");
  if (const Json* sub = j.get("subform")) {
    f->subform = json_text(sub);
    return !f->subform.empty() || fail(error, 0, "a subform needs a name");
  }
  f->name = json_text(j.get("name"));
  if (f->name.empty()) return fail(error, 0, "a field needs a name");
  std::string type = json_text(j.get("type"));
  if (!set_type(f, type.empty() ? "text" : type)) return fail(error, 0, "unknown type " + type);
  f->list = json_true(j.get("list"));
  std::string format = lower(json_text(j.get("format")));
  f->number_format = format == "fixed" ? 1 : format == "currency" ? 3 : 0;
  if (const Json* d = j.get("digits")) f->digits = static_cast<uint8_t>(d->number);
  if (json_true(j.get("computed"))) f->flags = static_cast<uint16_t>((f->flags & ~0x0002) | 0x0100);
  if (json_true(j.get("readonly"))) f->flags = static_cast<uint16_t>(f->flags & ~0x0002);
  if (json_true(j.get("shared"))) {
    f->shared = true;
    f->flags |= 0x0800;
  }
  f->description = json_text(j.get("description"));
  if (const Json* k = j.get("keywords")) {
    for (const Json& e : k->elements) f->keywords.push_back(json_text(&e));
    f->flags |= 0x0200;
  }
  return true;
}

bool json_values(const Json& j, ItemValue* v) {
  auto one = [&](const Json& e) {
    if (e.kind == Json::Number) v->is_number = true;
    v->values.push_back(e.kind == Json::String || e.kind == Json::Number ? e.text
                        : e.kind == Json::Bool                           ? (e.b ? "1" : "0")
                                                                         : "");
  };
  if (j.kind == Json::Array) {
    for (const Json& e : j.elements) one(e);
  } else {
    one(j);
  }
  return true;
}

}  // namespace

bool parse_json(const std::string& text, DatabaseSpec* spec, std::string* error) {
  *spec = DatabaseSpec();
  Json root;
  if (!JsonParser(text).parse(&root, error)) return false;
  if (root.kind != Json::Object) return fail(error, 0, "the description must be an object");
  spec->title = json_text(root.get("title"));
  if (const Json* o = root.get("ods")) spec->ods_version = static_cast<uint16_t>(o->number);
  if (const Json* forms = root.get("forms")) {
    for (const Json& jf : forms->elements) {
      FormSpec f;
      f.name = json_text(jf.get("name"));
      if (f.name.empty()) return fail(error, 0, "a form needs a name");
      if (const Json* a = jf.get("aliases"))
        for (const Json& e : a->elements) f.aliases.push_back(json_text(&e));
      f.flags = json_text(jf.get("flags"));
      std::string t = lower(json_text(jf.get("type")));
      f.form_type = t == "response" ? 1 : t == "response-to-response" ? 2 : 0;
      if (const Json* fields = jf.get("fields")) {
        for (const Json& e : fields->elements) {
          FieldSpec fs;
          if (!json_field(e, &fs, error)) return false;
          f.fields.push_back(fs);
        }
      }
      spec->forms.push_back(f);
    }
  }
  if (const Json* shared = root.get("sharedfields")) {
    for (const Json& e : shared->elements) {
      FormSpec f;
      FieldSpec fs;
      if (!json_field(e, &fs, error)) return false;
      f.name = fs.name;
      f.shared_field = true;
      f.fields.push_back(fs);
      spec->forms.push_back(f);
    }
  }
  if (const Json* docs = root.get("documents")) {
    for (const Json& jd : docs->elements) {
      DocumentSpec d;
      d.form = json_text(jd.get("form"));
      d.label = json_text(jd.get("label"));
      d.parent = json_text(jd.get("parent"));
      d.conflict = json_true(jd.get("conflict"));
      if (const Json* items = jd.get("items")) {
        for (const auto& m : items->members) {
          ItemValue v;
          v.name = m.first;
          json_values(m.second, &v);
          d.items.push_back(v);
        }
      }
      spec->documents.push_back(d);
    }
  }
  return true;
}

bool parse_description(const std::string& text, DatabaseSpec* spec, std::string* error) {
  std::string t = trim(text);
  return !t.empty() && t[0] == '{' ? parse_json(text, spec, error) : parse_text(text, spec, error);
}

// ---- Times and UNIDs -----------------------------------------------------------------

namespace {

// Day 1 = 0001-01-01 (proleptic Gregorian), as the library counts days.
uint32_t day_number(int y, int m, int d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<uint32_t>(era * 146097 + doe - 719468 + 719163);
}

void civil(uint32_t day, int* y, unsigned* m, unsigned* d) {
  long z = static_cast<long>(day) - 719163 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

}  // namespace

bool parse_time(const std::string& text, QXTIME* t) {
  std::string s = trim(text);
  int y, mo, d, h, mi, sec, hs = 0;
  char tail = 0;
  t->day = 0;
  t->ticks = QX_TIME_NO_TICKS;
  std::string date = s, time;
  std::size_t sep = s.find_first_of(" T");
  if (s.find(':') != std::string::npos && s.find('-') == std::string::npos) {
    date.clear();
    time = s;
  } else if (sep != std::string::npos) {
    date = s.substr(0, sep);
    time = trim(s.substr(sep + 1));
  }
  if (!date.empty()) {
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3 || y < 1 || mo < 1 ||
        mo > 12 || d < 1 || d > 31)
      return false;
    t->day = day_number(y, mo, d);
  }
  if (!time.empty()) {
    int n = std::sscanf(time.c_str(), "%2d:%2d:%2d.%2d%c", &h, &mi, &sec, &hs, &tail);
    if (n < 3 || n > 4 || h > 23 || mi > 59 || sec > 59 || h < 0 || mi < 0 || sec < 0) return false;
    t->ticks = static_cast<uint32_t>(((h * 60 + mi) * 60 + sec) * 100 + hs);
  }
  return t->day != 0 || t->ticks != QX_TIME_NO_TICKS;
}

std::string format_time(const QXTIME& t) {
  char buf[64] = "";
  std::string out;
  if (t.day) {
    int y;
    unsigned m, d;
    civil(t.day, &y, &m, &d);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    out = buf;
  }
  if (t.ticks != QX_TIME_NO_TICKS) {
    unsigned v = t.ticks;
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", v / 360000, v / 6000 % 60, v / 100 % 60,
                  v % 100);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

std::string unid_text(const QXUNID& u) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(u.word[1]),
                static_cast<unsigned long>(u.word[0]), static_cast<unsigned long>(u.word[3]),
                static_cast<unsigned long>(u.word[2]));
  return buf;
}

// ---- Form layout ---------------------------------------------------------------------

namespace {

// The running length of a body: records advance to the next even offset, except field
// records, which advance by their length only.
void add_record(std::string* body, const std::string& rec, bool pad) {
  *body += rec;
  if (pad && (body->size() & 1)) body->push_back('\0');
}

std::string paragraph() {
  return std::string{'\x81', static_cast<char>(QxOdsSize(QX_ODS_PARAGRAPH))};
}

std::string paragraph_definition(uint16_t id) {
  std::string r(QxOdsSize(QX_ODS_PARAGRAPH_DEF), '\0');
  const uint16_t words[] = {
      0xFF82, QxOdsSize(QX_ODS_PARAGRAPH_DEF), id, 3, 0, 0, 0, 1440, 0, 1440, 0, 720};
  for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) set16(&r, 2 * i, words[i]);
  return r;
}

std::string paragraph_reference(uint16_t id) {
  std::string r{'\x83', static_cast<char>(QxOdsSize(QX_ODS_PARAGRAPH_REF))};
  put16(&r, id);
  return r;
}

std::string text_run(const std::string& text) {
  std::string r;
  put16(&r, 0xFF85);
  put16(&r, static_cast<uint16_t>(QxOdsSize(QX_ODS_TEXT_RUN) + text.size()));
  put32(&r, 0x0A000001);
  return r + text;
}

std::string keyword_list(const std::vector<std::string>& words) {
  std::string list;
  put16(&list, static_cast<uint16_t>(words.size()));
  for (const std::string& w : words) put16(&list, static_cast<uint16_t>(w.size()));
  for (const std::string& w : words) list += to_platform(w);
  return list;
}

std::string field_record(const FieldSpec& f) {
  std::string name = to_platform(f.name.substr(0, 256));
  std::string description =
      to_platform((f.description.empty() ? f.name : f.description).substr(0, 32));
  std::string keywords = f.keywords.empty() ? std::string() : keyword_list(f.keywords);
  std::string r(QxOdsSize(QX_ODS_FIELD), '\0');
  set16(&r, 0, 0xFF8A);
  set16(&r, 2,
        static_cast<uint16_t>(r.size() + name.size() + description.size() + keywords.size()));
  set16(&r, 4, f.flags);
  set16(&r, 6, stored_type(f));
  // ';' is the display separator; list fields also take ';' as input separator.
  set16(&r, 8, static_cast<uint16_t>(0x3000 | (f.list ? 0x0004 : 0)));
  if (f.item_type == QX_TYPE_NUMBER) {
    r[10] = static_cast<char>(f.digits);
    r[11] = static_cast<char>(f.number_format);
  }
  if (f.item_type == QX_TYPE_TIME) r[17] = static_cast<char>(f.time_kind);
  set16(&r, 18, 0x0001);
  set16(&r, 20, 0x0A00);
  set16(&r, 0x1E, static_cast<uint16_t>(name.size()));
  set16(&r, 0x20, static_cast<uint16_t>(description.size()));
  set16(&r, 0x22, static_cast<uint16_t>(keywords.size()));
  return r + name + description + keywords;
}

std::string subform_record(const std::string& name) {
  std::string n = to_platform(name);
  std::string r(QxOdsSize(QX_ODS_SUBFORM_REF), '\0');
  set16(&r, 0, 0xFF7E);
  set16(&r, 2, static_cast<uint16_t>(r.size() + n.size()));
  set16(&r, 4, 14);  // insert the subform
  set16(&r, 10, static_cast<uint16_t>(n.size()));
  return r + n;
}

constexpr std::size_t kBodyMax = 64000;

}  // namespace

std::string form_body(const FormSpec& form) {
  std::string body;
  // A record that does not fit in the room left ends the body, as in the form builder.
  auto add = [&](const std::string& rec, bool pad) {
    if (body.size() + rec.size() > kBodyMax) return false;
    add_record(&body, rec, pad);
    return true;
  };
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const FieldSpec& f = form.fields[i];
    uint16_t id = static_cast<uint16_t>(i);
    bool ok = f.subform.empty()
                  ? add(paragraph(), true) &&
                        add(paragraph_definition(static_cast<uint16_t>(id + 1)), true) &&
                        add(paragraph_reference(static_cast<uint16_t>(id + 2)), true) &&
                        add(text_run(""), true) && add(paragraph(), true) &&
                        add(paragraph_definition(static_cast<uint16_t>(id + 3)), true) &&
                        add(paragraph_reference(static_cast<uint16_t>(id + 4)), true) &&
                        add(text_run(to_platform(f.name)), true) && add(field_record(f), false)
                  : add(subform_record(f.subform), true);
    if (!ok) break;
  }
  return body;
}

std::string form_info(uint8_t form_type) {
  std::string r(QxOdsSize(QX_ODS_FORM_INFO), '\0');
  r[0] = '\x86';
  r[1] = static_cast<char>(r.size());
  set16(&r, 2, 1);
  r[4] = static_cast<char>(form_type == 2 ? 0x04 : form_type == 1 ? 0x08 : 0);
  return r;
}

// ---- Writing -------------------------------------------------------------------------

namespace {

struct Writer {
  QXHANDLE db;
  std::string* error;
  QXHANDLE note = 0;

  ~Writer() {
    if (note) QxNoteClose(note);
  }
  bool check(QXSTATUS s, const std::string& what) {
    if (s == QX_NOERROR) return true;
    *error = what + ": " + status_text(s);
    status = s;
    return false;
  }
  QXSTATUS status = QX_NOERROR;
};

bool write_form(Writer& w, const FormSpec& f) {
  std::string what = (f.shared_field ? "shared field " : "form ") + f.name;
  if (!w.check(QxNoteCreate(w.db, &w.note), what)) return false;
  std::string title = to_platform(f.name);
  bool ok;
  if (f.aliases.empty()) {
    ok = w.check(
        QxItemSetText(w.note, "$TITLE", title.c_str(), static_cast<uint16_t>(title.size())), what);
  } else {
    // A list title: the aliases, then the name last.
    std::string first = to_platform(f.aliases[0]);
    ok = w.check(
        QxItemSetTextList(w.note, "$TITLE", first.data(), static_cast<uint16_t>(first.size()), 1),
        what);
    for (std::size_t i = 1; ok && i <= f.aliases.size(); ++i) {
      std::string e = to_platform(i < f.aliases.size() ? f.aliases[i] : f.name);
      ok = w.check(
          QxItemAppendTextList(w.note, "$TITLE", e.data(), static_cast<uint16_t>(e.size()), 1),
          what);
    }
  }
  if (!ok) return false;
  uint16_t note_class = f.shared_field ? QX_NOTE_CLASS_SHARED_FIELD : QX_NOTE_CLASS_FORM;
  if (!f.shared_field) {
    std::string flags = to_platform(f.flags);
    std::string info = form_info(f.form_type);
    ok = w.check(QxItemSetText(w.note, "$Flags", flags.data(), static_cast<uint16_t>(flags.size())),
                 what) &&
         w.check(QxItemSetText(w.note, "$$ScriptName", f.name.c_str(), QX_TEXT_TO_TERMINATOR),
                 what) &&
         w.check(QxItemAppend(w.note, 0, "$Info", 5, QX_TYPE_RICH_TEXT, info.data(),
                              static_cast<uint32_t>(info.size())),
                 what);
    if (!ok) return false;
  }
  std::string body = form_body(f);
  if (!w.check(QxItemAppend(w.note, 0, "$Body", 5, QX_TYPE_RICH_TEXT, body.data(),
                            static_cast<uint32_t>(body.size())),
               what))
    return false;
  if (!f.shared_field) {
    bool first = true;
    for (const FieldSpec& fs : f.fields) {
      if (!fs.subform.empty()) continue;
      QXSTATUS s = first ? QxItemSetTextList(w.note, "$Fields", fs.name.data(),
                                             static_cast<uint16_t>(fs.name.size()), 1)
                         : QxItemAppendTextList(w.note, "$Fields", fs.name.data(),
                                                static_cast<uint16_t>(fs.name.size()), 1);
      if (!w.check(s, what)) return false;
      first = false;
    }
  }
  if (!w.check(QxNotePutInfo(w.note, QX_NOTE_INFO_CLASS, &note_class), what) ||
      !w.check(QxNoteUpdate(w.note, 0), what))
    return false;
  QxNoteClose(w.note);
  w.note = 0;
  return true;
}

const FieldSpec* find_field(const DatabaseSpec& spec, const std::string& form,
                            const std::string& item) {
  for (const FormSpec& f : spec.forms) {
    if (f.name != form && std::find(f.aliases.begin(), f.aliases.end(), form) == f.aliases.end())
      continue;
    for (const FieldSpec& fs : f.fields)
      if (lower(fs.name) == lower(item)) return &fs;
  }
  return nullptr;
}

bool write_item(Writer& w, const DatabaseSpec& spec, const DocumentSpec& d, const ItemValue& v) {
  std::string what = "item " + v.name + " of a " + d.form + " document";
  const FieldSpec* f = find_field(spec, d.form, v.name);
  uint16_t type = f ? f->item_type : v.is_number ? QX_TYPE_NUMBER : QX_TYPE_TEXT;
  bool list = f ? f->list : v.values.size() > 1;
  std::string name = to_platform(v.name);
  std::string data;
  if (type == QX_TYPE_NUMBER || type == QX_TYPE_TIME) {
    if (list) {
      put16(&data, static_cast<uint16_t>(v.values.size()));
      put16(&data, 0);
    }
    for (const std::string& text : v.values) {
      if (type == QX_TYPE_NUMBER) {
        char* end = nullptr;
        double x = std::strtod(text.c_str(), &end);
        if (text.empty() || *end) return (*w.error = what + ": not a number: " + text, false);
        data.append(reinterpret_cast<const char*>(&x), 8);
      } else {
        QXTIME t;
        if (!parse_time(text, &t)) return (*w.error = what + ": not a date/time: " + text, false);
        put32(&data, t.day);
        put32(&data, t.ticks);
      }
      if (!list) break;
    }
    return w.check(QxItemAppend(w.note, 0, name.data(), static_cast<uint16_t>(name.size()),
                                static_cast<uint16_t>(list ? type | 1 : type), data.data(),
                                static_cast<uint32_t>(data.size())),
                   what);
  }
  if (list) {
    for (std::size_t i = 0; i < v.values.size(); ++i) {
      std::string e = to_platform(v.values[i]);
      if (!w.check(QxItemAppendTextList(w.note, name.c_str(), e.data(),
                                        static_cast<uint16_t>(e.size()), 1),
                   what))
        return false;
    }
    return true;
  }
  // Line ends are stored as NUL bytes.
  std::string text = v.values.empty() ? "" : v.values[0];
  std::string stored;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    stored += text[i] == '\n' ? '\0' : text[i];
  }
  stored = to_platform(stored);
  if (type == QX_TYPE_RICH_TEXT) {
    // Rich text: one paragraph holding one text run.
    std::string rich;
    add_record(&rich, paragraph(), true);
    add_record(&rich, text_run(stored), true);
    stored = rich;
  }
  return w.check(QxItemAppend(w.note, 4, name.data(), static_cast<uint16_t>(name.size()),
                              type == QX_TYPE_RICH_TEXT ? QX_TYPE_RICH_TEXT : QX_TYPE_TEXT,
                              stored.data(), static_cast<uint32_t>(stored.size())),
                 what);
}

}  // namespace

QXSTATUS write_spec(QXHANDLE db, const DatabaseSpec& spec, std::string* error) {
  Writer w{db, error};
  if (!spec.title.empty()) {
    std::string title = to_platform(spec.title);
    if (!w.check(QxDbSetTitle(db, title.c_str()), "title")) return w.status;
  }
  if (spec.ods_version && !w.check(QxDbSetOdsVersion(db, spec.ods_version), "ODS version"))
    return w.status;
  // Shared fields first, so forms that refer to them find them when read in order.
  for (int pass = 0; pass < 2; ++pass)
    for (const FormSpec& f : spec.forms)
      if (f.shared_field == (pass == 0) && !write_form(w, f)) return w.status;
  std::map<std::string, uint32_t> labels;
  for (const DocumentSpec& d : spec.documents) {
    std::string what = "a " + d.form + " document";
    if (!w.check(QxNoteCreate(db, &w.note), what)) return w.status;
    std::string form = to_platform(d.form);
    if (!w.check(QxItemSetText(w.note, "Form", form.data(), static_cast<uint16_t>(form.size())),
                 what))
      return w.status;
    for (const ItemValue& v : d.items)
      if (!write_item(w, spec, d, v)) return w.status ? w.status : QXERR_INVALID_ARG;
    if (!d.parent.empty()) {
      auto p = labels.find(d.parent);
      if (p == labels.end()) {
        *error = what + ": unknown parent label " + d.parent;
        return QXERR_INVALID_ARG;
      }
      if (!w.check(QxNotePutInfo(w.note, QX_NOTE_INFO_PARENT, &p->second), what)) return w.status;
    }
    if (d.conflict && !w.check(QxItemSetText(w.note, "$Conflict", "", 0), what)) return w.status;
    if (!w.check(QxNoteUpdate(w.note, 0), what)) return w.status;
    uint32_t id = 0;
    QxNoteGetInfo(w.note, QX_NOTE_INFO_ID, &id);
    if (!d.label.empty()) labels[d.label] = id;
    QxNoteClose(w.note);
    w.note = 0;
  }
  return QX_NOERROR;
}

QXSTATUS build_database(const std::string& path, const DatabaseSpec& spec, std::string* error) {
  std::string p = to_platform(path);
  QXSTATUS s = QxDbCreate(p.c_str(), 0xFF01, 1);
  if (s) {
    *error = "cannot create " + path + ": " + status_text(s);
    return s;
  }
  QXHANDLE db = 0;
  if ((s = QxDbOpen(p.c_str(), &db))) {
    *error = "cannot open " + path + ": " + status_text(s);
    return s;
  }
  s = write_spec(db, spec, error);
  QxDbClose(db);
  return s;
}

// ---- Listing -------------------------------------------------------------------------

namespace {

struct RecordCount {
  int records = 0;
  std::vector<std::string> fields;
};

QXSTATUS count_record(const void* rec, uint16_t kind, uint32_t length, void* ctx) {
  auto* c = static_cast<RecordCount*>(ctx);
  ++c->records;
  const auto* p = static_cast<const unsigned char*>(rec);
  if ((kind == 0xFF8A || kind == 0xFF84) && length >= 36) {
    std::size_t skip = 36;
    for (int off : {0x16, 0x18, 0x1C}) skip += p[off] | (p[off + 1] << 8);
    std::size_t n = p[0x1E] | (p[0x1F] << 8);
    if (skip + n <= length)
      c->fields.push_back(to_host(std::string(reinterpret_cast<const char*>(p + skip), n)));
  }
  return QX_NOERROR;
}

std::string number_text(const unsigned char* p) {
  double x;
  std::memcpy(&x, p, 8);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

QXTIME time_at(const unsigned char* p) {
  QXTIME t;
  std::memcpy(&t, p, 8);
  return t;
}

std::string quoted(const std::string& platform) {
  std::string s = to_host(platform), out = "\"";
  for (char c : s) {
    if (c == '\0')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

std::string value_text(uint16_t type, const unsigned char* v, uint32_t length) {
  std::string out;
  switch (type) {
    case QX_TYPE_TEXT:
      return quoted(std::string(reinterpret_cast<const char*>(v), length));
    case QX_TYPE_TEXT_LIST: {
      uint16_t n = QxTextListCount(v, 0);
      for (uint16_t i = 0; i < n; ++i) {
        const char* t;
        uint16_t len;
        QxTextListGetEntry(v, 0, i, &t, &len);
        out += (i ? " ; " : "") + quoted(std::string(t, len));
      }
      return "[" + out + "]";
    }
    case QX_TYPE_NUMBER:
      return number_text(v);
    case QX_TYPE_TIME:
      return format_time(time_at(v));
    case QX_TYPE_NUMBER_LIST:
    case QX_TYPE_TIME_LIST: {
      uint16_t n = static_cast<uint16_t>(v[0] | (v[1] << 8));
      for (uint16_t i = 0; i < n; ++i) {
        const unsigned char* e = v + 4 + 8 * i;
        out += (i ? " ; " : "") +
               (type == QX_TYPE_NUMBER_LIST ? number_text(e) : format_time(time_at(e)));
      }
      return "[" + out + "]";
    }
    case QX_TYPE_PARENT_REF: {
      uint16_t n = static_cast<uint16_t>(v[0] | (v[1] << 8));
      for (uint16_t i = 0; i < n; ++i) {
        QXUNID u;
        std::memcpy(&u, v + 2 + 16 * i, 16);
        out += (i ? " ; " : "") + unid_text(u);
      }
      return "[" + out + "]";
    }
    case QX_TYPE_RICH_TEXT: {
      RecordCount c;
      QXSTATUS s = QxRichTextEnum(v, length, count_record, &c);
      out = "rich text, " + std::to_string(c.records) + " records";
      if (!c.fields.empty()) {
        out += ", fields:";
        for (const std::string& f : c.fields) out += " " + f;
      }
      if (s) out += " (damaged: " + status_text(s) + ")";
      return "(" + out + ")";
    }
    default:
      return "(" + std::to_string(length) + " bytes)";
  }
}

struct Listing {
  std::vector<QXMATCHRECORD> notes;
};

QXSTATUS collect(void* ctx, const QXMATCHRECORD* m, const void*) {
  static_cast<Listing*>(ctx)->notes.push_back(*m);
  return QX_NOERROR;
}

}  // namespace

QXSTATUS list_database(QXHANDLE db, std::ostream& out) {
  char title[256] = "";
  uint16_t ods = 0, reserved = 0;
  QXTIME data{}, design{};
  QxDbGetTitle(db, title, sizeof title);
  QxDbGetOdsVersion(db, &ods, &reserved);
  QxDbGetModifiedTimes(db, &data, &design);
  out << "title: " << quoted(title) << "\nods version: 0x" << std::hex << ods << std::dec
      << "\ndata modified: " << format_time(data) << "\ndesign modified: " << format_time(design)
      << "\n";
  Listing listing;
  if (QXSTATUS s = QxDbSearch(db, nullptr, nullptr, 0, QX_NOTE_CLASS_ALL, nullptr, collect,
                              &listing, nullptr))
    return s;
  for (const QXMATCHRECORD& m : listing.notes) {
    QXHANDLE note = 0;
    if (QXSTATUS s = QxNoteOpen(db, m.noteId, 0, &note)) {
      out << "note " << m.noteId << ": " << status_text(s) << "\n";
      continue;
    }
    uint32_t parent = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_PARENT, &parent);
    const char* kind = m.noteClass == QX_NOTE_CLASS_DOCUMENT       ? "document"
                       : m.noteClass == QX_NOTE_CLASS_FORM         ? "form"
                       : m.noteClass == QX_NOTE_CLASS_VIEW         ? "view"
                       : m.noteClass == QX_NOTE_CLASS_SHARED_FIELD ? "shared field"
                                                                   : "note";
    out << "\nnote " << m.noteId << " (" << kind << ", class 0x" << std::hex << m.noteClass
        << std::dec << ") unid " << unid_text(m.unid) << " modified " << format_time(m.modified);
    if (parent) out << " parent " << parent;
    out << "\n";
    QXITEM item = 0;
    uint16_t type = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    QXSTATUS s = QxItemInfo(note, nullptr, 0, &item, &type, &block, &length);
    while (s == QX_NOERROR) {
      char name[QX_ITEM_NAME_MAX + 1];
      uint16_t name_length = 0, flags = 0;
      QxItemQuery(note, item, name, sizeof name, &name_length, &flags);
      const auto* v = static_cast<const unsigned char*>(QxMemLock(block));
      out << "  " << to_host(name) << " [0x" << std::hex << type << std::dec
          << "] = " << (v ? value_text(type, v + 2, length - 2) : "?") << "\n";
      QxMemUnlock(block);
      s = QxItemInfoNext(note, item, nullptr, 0, &item, &type, &block, &length);
    }
    QxNoteClose(note);
  }
  return QX_NOERROR;
}

}  // namespace qxdb
