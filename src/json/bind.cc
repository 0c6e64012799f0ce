/*
 * Binds a JSON body into a record described by RecordBase. BindInto first scans the first value
 * for syntax errors, then reads it with ReadObject, which matches keys through Find and hands each
 * field to ReadField by its kind. Lists of nested records recurse into the nested description's
 * ReadObject with the same BindState. That state carries the key path and the innermost record
 * name so Mismatch can build its texts, and it keeps only the first mismatch. Validate then checks
 * required fields on the top-level record only.
 */
#include "json/bind.h"

#include <charconv>

#include "json/reader.h"

namespace wf::json::internal {

// Where the binder stands, for the texts of type mismatches.
struct BindState {
  // First mismatch text; empty while there is none.
  std::string error;
  // JSON keys (as declared) of the fields being read, outermost first.
  std::vector<const std::string*> path;
  // Name of the innermost record whose field is being read.
  const std::string* record = nullptr;

  // Once a text is set, later mismatches are ignored. With record "NvrConfig" and path [configs,
  // localPort] the text ends "into field NvrConfig.configs.localPort of type int64".
  void Mismatch(std::string_view kind, std::string_view type) {
    if (!error.empty()) return;
    error.reserve(96);
    error.append("json: cannot unmarshal ").append(kind).append(" into field ");
    error.append(*record);
    for (const std::string* key : path) error.append(".").append(*key);
    error.append(" of type ").append(type);
  }
};

namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string NumberKind(std::string_view literal) {
  std::string kind = "number ";
  kind.append(literal);
  return kind;
}

}  // namespace

// The exact pass runs first, so with fields "id" then "ID" the key "ID" picks the second one, not
// the earlier case-folded match.
const RecordBase::FieldDesc* RecordBase::Find(std::string_view key) const {
  for (const FieldDesc& f : fields_) {
    if (f.json_key == key) return &f;
  }
  for (const FieldDesc& f : fields_) {
    if (EqualFoldAscii(f.json_key, key)) return &f;
  }
  return nullptr;
}

Status RecordBase::BindInto(std::string_view body, void* record) const {
  Result<size_t> scanned = Scan(body);
  if (!scanned.ok()) return scanned.error();
  // The reader is limited to the scanned length, so text after the first value is never read.
  Reader reader(body.substr(0, *scanned));
  const char first = reader.Peek();
  if (first == '{') {
    BindState state;
    ReadObject(reader, record, state);
    // A type mismatch is returned before validation, so only one kind of error is reported.
    if (!state.error.empty()) return Error(std::move(state.error));
  } else if (first != 'n') {
    // null leaves the record as it is: all zero.
    std::string text = "json: cannot unmarshal ";
    text.append(KindName(first)).append(" into value of type ").append(name_);
    return Error(std::move(text));
  }
  // Validation also runs after a top-level null, so every required field then fails.
  std::string invalid = Validate(record);
  if (!invalid.empty()) return Error(std::move(invalid));
  return OkStatus();
}

void RecordBase::ReadObject(Reader& reader, void* record, BindState& state) const {
  // The outer record name is saved so it can be restored after each field, because a nested
  // ReadObject sets the name to its own record.
  const std::string* outer_record = state.record;
  std::string key;
  reader.Open();
  while (reader.More()) {
    reader.ReadKey(key);
    const FieldDesc* field = Find(key);
    if (field == nullptr) {
      reader.Skip();
      continue;
    }
    state.path.push_back(&field->json_key);
    state.record = &name_;
    ReadField(*field, reader, field->member(record), state);
    state.path.pop_back();
    state.record = outer_record;
  }
}

void RecordBase::ReadField(const FieldDesc& field, Reader& reader, void* member,
                           BindState& state) const {
  const char c = reader.Peek();
  // The mismatch is named by the value's first character, and the value is skipped so reading goes
  // on at the next key.
  auto mismatch = [&](std::string_view type) {
    state.Mismatch(KindName(c), type);
    reader.Skip();
  };
  switch (field.kind) {
    case Kind::kString:
      if (c == '"') {
        reader.ReadString(*static_cast<std::string*>(member));
      } else if (c == 'n') {
        reader.ReadNull();
      } else {
        mismatch("string");
      }
      return;
    case Kind::kInt64:
      if (c == '-' || (c >= '0' && c <= '9')) {
        // Only an integer literal in range: 1.0, 1e2 and 2^63 are refused.
        const std::string_view literal = reader.ReadNumber();
        int64_t v;
        // A fraction or exponent stops from_chars before the end, and 2^63 gives an out-of-range
        // error. For "1.5" the text is "number 1.5". ReadNumber has already consumed the literal,
        // so no Skip follows.
        const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (ec == std::errc() && end == literal.data() + literal.size()) {
          *static_cast<int64_t*>(member) = v;
        } else {
          state.Mismatch(NumberKind(literal), "int64");
        }
      } else if (c == 'n') {
        reader.ReadNull();
      } else {
        mismatch("int64");
      }
      return;
    case Kind::kBool:
      if (c == 't' || c == 'f') {
        *static_cast<bool*>(member) = reader.ReadBool();
      } else if (c == 'n') {
        reader.ReadNull();
      } else {
        mismatch("bool");
      }
      return;
    case Kind::kOptionalBool: {
      auto* target = static_cast<std::optional<bool>*>(member);
      if (c == 't' || c == 'f') {
        *target = reader.ReadBool();
      } else if (c == 'n') {
        reader.ReadNull();
        target->reset();
      } else {
        mismatch("bool");
      }
      return;
    }
    case Kind::kStringList: {
      auto* target = static_cast<std::optional<std::vector<std::string>>*>(member);
      if (c == 'n') {
        reader.ReadNull();
        target->reset();
        return;
      }
      if (c != '[') {
        mismatch("[]string");
        return;
      }
      // emplace discards any list from an earlier repeated key and starts an empty, present list,
      // so "[]" passes the required check.
      target->emplace();
      reader.Open();
      while (reader.More()) {
        // The element is appended before its value is read, so a null or mismatched element still
        // occupies an empty slot.
        std::string& element = (*target)->emplace_back();
        const char e = reader.Peek();
        if (e == '"') {
          reader.ReadString(element);
        } else {
          // null leaves the element empty; any other kind is a mismatch
          // against the element type.
          if (e != 'n') state.Mismatch(KindName(e), "string");
          reader.Skip();
        }
      }
      return;
    }
    case Kind::kValue: {
      std::string_view bad_number;
      *static_cast<Value*>(member) = reader.ReadValue(&bad_number);
      if (!bad_number.empty()) state.Mismatch(NumberKind(bad_number), "float64");
      return;
    }
    case Kind::kEncoded: {
      auto* encoded = static_cast<Encoded*>(member);
      encoded->view = reader.SkipEncoded();
      // When SkipEncoded gives a view of the body, text is cleared and the view alone holds the
      // value. Otherwise ReadEncoded fills text.
      if (encoded->view.data() != nullptr) {
        encoded->text.clear();
        return;
      }
      std::string_view bad_number;
      encoded->text = reader.ReadEncoded(&bad_number);
      if (!bad_number.empty()) state.Mismatch(NumberKind(bad_number), "float64");
      return;
    }
    case Kind::kRecordList: {
      const ListOps& ops = *field.list;
      if (c == 'n') {
        reader.ReadNull();
        ops.set_null(member);
        return;
      }
      if (c != '[') {
        mismatch(ops.type_name);
        return;
      }
      // The list is set to empty before its elements are read, so "[]" leaves a present, empty
      // list.
      ops.set_empty(member);
      reader.Open();
      while (reader.More()) {
        void* element = ops.append(member);
        const char e = reader.Peek();
        if (e == '{') {
          // The shared state keeps the outer key path, so nested mismatch texts name the full
          // path.
          ops.nested->ReadObject(reader, element, state);
        } else {
          // A non-object element leaves its appended element at zero values.
          if (e != 'n') state.Mismatch(KindName(e), ops.element_type);
          reader.Skip();
        }
      }
      return;
    }
  }
}

// Each required field's zero test depends on its kind. The lines are joined with "\n", e.g. "Key:
// 'WriteFileRequest.FilePath' Error:Field validation for 'FilePath' failed on the 'required' tag".
std::string RecordBase::Validate(void* record) const {
  std::string out;
  for (const FieldDesc& f : fields_) {
    if (f.rule != kRequired) continue;
    const void* m = f.member(record);
    bool zero = false;
    switch (f.kind) {
      case Kind::kString: zero = static_cast<const std::string*>(m)->empty(); break;
      case Kind::kInt64: zero = *static_cast<const int64_t*>(m) == 0; break;
      case Kind::kBool: zero = !*static_cast<const bool*>(m); break;
      case Kind::kOptionalBool: zero = !static_cast<const std::optional<bool>*>(m)->has_value(); break;
      case Kind::kStringList:
        // Only absence fails here: a present but empty list passes.
        zero = !static_cast<const std::optional<std::vector<std::string>>*>(m)->has_value();
        break;
      case Kind::kValue: zero = static_cast<const Value*>(m)->is_null(); break;
      case Kind::kEncoded: zero = static_cast<const Encoded*>(m)->is_null(); break;
      case Kind::kRecordList: zero = !f.list->is_set(m); break;
    }
    if (!zero) continue;
    if (!out.empty()) out.push_back('\n');
    out.append("Key: '").append(name_).append(".").append(f.field_name);
    out.append("' Error:Field validation for '").append(f.field_name);
    out.append("' failed on the 'required' tag");
  }
  return out;
}

}  // namespace wf::json::internal
