/*
 * Tests Record<T>, which binds JSON text into a struct through member pointers. Each Field gives a
 * name for required-field messages, the JSON key and the member, and optionally kRequired, or a
 * nested record with the type label used in errors. Bind returns a Result holding the filled
 * struct, or an error text in the "json: cannot unmarshal …" and "Key: … Error:Field validation …"
 * forms. The tests cover every field kind, null versus absence, key matching, mismatch texts,
 * required checks, a record without fields, and the Encoded field type against Value.
 */
#include "json/bind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wf::json {
namespace {

// Element type for the nested Items list; Port and Enabled keep their defaults when a key is
// absent or the element is null.
struct Item {
  std::string Id;
  int64_t Port = 0;
  bool Enabled = false;
};

// One member of each supported kind: string, int64, bool, optional bool, optional string list,
// free Value, and optional list of nested records.
struct Request {
  std::string Name;
  int64_t Count = 0;
  bool Flag = false;
  std::optional<bool> Maybe;
  std::optional<std::vector<std::string>> Tags;
  Value Extra;
  std::optional<std::vector<Item>> Items;
};

const Record<Item>& ItemRecord() {
  // Required here only to show that records inside lists are not validated.
  static const auto kRecord = Record<Item>("Item")
                                .Field("Id", "id", &Item::Id, kRequired)
                                .Field("Port", "port", &Item::Port)
                                .Field("Enabled", "enabled", &Item::Enabled);
  return kRecord;
}

const Record<Request>& RequestRecord() {
  // The JSON key (second argument) is what mismatch errors name, as in "Request.count"; Items also
  // passes ItemRecord() for its elements and "[]Item" as the type shown in those errors.
  static const auto kRecord =
      Record<Request>("Request")
          .Field("Name", "name", &Request::Name)
          .Field("Count", "count", &Request::Count)
          .Field("Flag", "flag", &Request::Flag)
          .Field("Maybe", "maybe", &Request::Maybe)
          .Field("Tags", "tags", &Request::Tags)
          .Field("Extra", "extra", &Request::Extra)
          .Field("Items", "items", &Request::Items, ItemRecord(), "[]Item");
  return kRecord;
}

TEST(BindTest, FillsEveryFieldKind) {
  // The body has text after the closing brace and an unknown key with nested content; Bind still
  // succeeds, so it reads only the first value and skips keys it does not know.
  Result<Request> r = RequestRecord().Bind(R"({
      "name": "n\u00e9", "count": -9223372036854775808, "flag": true, "maybe": false,
      "tags": ["a", null, "c"], "extra": {"z": [1, "x"], "a": null},
      "items": [{"id": "i1", "port": 8080, "enabled": true, "other": [1]}, null, {}],
      "unknown": {"deep": [1, 2, {"x": "y"}]}
    } trailing)");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Name, "n\xc3\xa9");
  EXPECT_EQ(r->Count, INT64_MIN);
  EXPECT_TRUE(r->Flag);
  EXPECT_EQ(r->Maybe, std::optional<bool>(false));
  // A null element inside a string list becomes an empty string rather than an error.
  EXPECT_EQ(r->Tags, (std::vector<std::string>{"a", "", "c"}));
  // Encoding the free Value sorts its keys, so "a" comes before "z" even though the body had "z"
  // first.
  EXPECT_EQ(Encode(r->Extra), R"({"a":null,"z":[1,"x"]})");
  ASSERT_TRUE(r->Items.has_value());
  ASSERT_EQ(r->Items->size(), 3u);
  EXPECT_EQ((*r->Items)[0].Id, "i1");
  EXPECT_EQ((*r->Items)[0].Port, 8080);
  EXPECT_TRUE((*r->Items)[0].Enabled);
  // Both a null element and an empty object become a default Item.
  EXPECT_EQ((*r->Items)[1].Id, "");
  EXPECT_EQ((*r->Items)[2].Port, 0);
}

TEST(BindTest, AbsentNullAndEmpty) {
  // Null for a non-optional field leaves its default, while an empty array still makes the
  // optional list present but empty.
  Result<Request> r = RequestRecord().Bind(R"({"tags": [], "items": [], "maybe": null,
                                             "extra": null, "name": null, "count": null})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->Tags, std::vector<std::string>{});
  EXPECT_EQ(r->Items.has_value(), true);
  EXPECT_TRUE(r->Items->empty());
  EXPECT_FALSE(r->Maybe.has_value());
  EXPECT_TRUE(r->Extra.is_null());

  // An absent key leaves optional members unset, unlike the explicit empty arrays above.
  r = RequestRecord().Bind("{}");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->Tags.has_value());
  EXPECT_FALSE(r->Items.has_value());
  EXPECT_TRUE(r->Extra.is_null());

  // A top-level null, with surrounding spaces, is accepted and yields a default struct.
  r = RequestRecord().Bind(" null ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Name, "");
}

TEST(BindTest, KeyMatching) {
  // Exact match first, else ASCII case-insensitive; duplicates: last wins;
  // null does not reset a text field that an earlier key set.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"NAME":"a"})", "a"},
      {R"({"nAmE":"a"})", "a"},
      {R"({"name":"a","Name":"b"})", "b"},
      {R"({"name":"a","name":null})", "a"},
      {R"({"naMe":"a","name":"c","NAME":"b"})", "b"},
      {R"({"name ":"a"})", ""},
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    Result<Request> r = RequestRecord().Bind(body);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Name, want);
  }

  struct Two {
    std::string Lower, Upper;
  };
  // The two JSON keys differ only in case: "KEY" matches Upper exactly, and "Key" has no exact
  // match, so case folding hands it to the first declared field, Lower.
  static const auto kTwo = Record<Two>("Two")
                               .Field("Lower", "key", &Two::Lower)
                               .Field("Upper", "KEY", &Two::Upper);
  Result<Two> t = kTwo.Bind(R"({"KEY":"u","Key":"first-fold"})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Upper, "u");
  EXPECT_EQ(t->Lower, "first-fold");
}

TEST(BindTest, TypeMismatchTexts) {
  // A number is quoted in the message only when it is a number but not a whole int64 (1.5, 1e2,
  // 1.0, -0.0, or 2^63); a wrong kind names just the kind. List elements report the element type,
  // nested fields are prefixed with the nested record's name and the list key ("Item.items.port"),
  // and a free Value rejects a number that overflows float64.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":1})", "json: cannot unmarshal number into field Request.name of type string"},
      {R"({"NAME":true})", "json: cannot unmarshal bool into field Request.name of type string"},
      {R"({"name":[1]})", "json: cannot unmarshal array into field Request.name of type string"},
      {R"({"name":{}})", "json: cannot unmarshal object into field Request.name of type string"},
      {R"({"count":"1"})", "json: cannot unmarshal string into field Request.count of type int64"},
      {R"({"count":1.5})",
       "json: cannot unmarshal number 1.5 into field Request.count of type int64"},
      {R"({"count":1e2})",
       "json: cannot unmarshal number 1e2 into field Request.count of type int64"},
      {R"({"count":1.0})",
       "json: cannot unmarshal number 1.0 into field Request.count of type int64"},
      {R"({"count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Request.count of type int64"},
      {R"({"count":-0.0})",
       "json: cannot unmarshal number -0.0 into field Request.count of type int64"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into field Request.flag of type bool"},
      {R"({"flag":0})", "json: cannot unmarshal number into field Request.flag of type bool"},
      {R"({"maybe":{}})", "json: cannot unmarshal object into field Request.maybe of type bool"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into field Request.tags of type []string"},
      {R"({"tags":{}})", "json: cannot unmarshal object into field Request.tags of type []string"},
      {R"({"tags":["a",1]})",
       "json: cannot unmarshal number into field Request.tags of type string"},
      {R"({"extra":[1,{"a":-1e999}]})",
       "json: cannot unmarshal number -1e999 into field Request.extra of type float64"},
      {R"({"items":{}})", "json: cannot unmarshal object into field Request.items of type []Item"},
      {R"({"items":[{},"x"]})",
       "json: cannot unmarshal string into field Request.items of type Item"},
      {R"({"items":[{"port":"80"}]})",
       "json: cannot unmarshal string into field Item.items.port of type int64"},
      {R"({"Items":[{"ENABLED":1}]})",
       "json: cannot unmarshal number into field Item.items.enabled of type bool"},
      // The first mismatch is reported; reading goes on past it.
      {R"({"count":"x","flag":1,"name":2})",
       "json: cannot unmarshal string into field Request.count of type int64"},
      {R"({"items":[{"port":1.5}],"name":2})",
       "json: cannot unmarshal number 1.5 into field Item.items.port of type int64"},
      // A syntax error anywhere wins over a mismatch.
      {R"({"count":"x","flag":})", "invalid character '}' looking for beginning of value"},
      {R"({"count":"x")", "unexpected EOF"},
      // A top-level value that is not an object.
      {"[1]", "json: cannot unmarshal array into value of type Request"},
      {"\"x\"", "json: cannot unmarshal string into value of type Request"},
      {"1", "json: cannot unmarshal number into value of type Request"},
      {"false", "json: cannot unmarshal bool into value of type Request"},
      {"", "EOF"},
      {"   ", "EOF"},
      {"{", "unexpected EOF"},
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    Result<Request> r = RequestRecord().Bind(body);
    // Every case here must fail; only the error text differs.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), want);
  }
}

// Every field kind again, this time each required, plus Free, which is not required and is used to
// show that a mismatch skips validation.
struct Required {
  std::string Text;
  int64_t Number = 0;
  bool Yes = false;
  std::optional<bool> Maybe;
  std::optional<std::vector<std::string>> List;
  Value Any;
  std::optional<std::vector<Item>> Items;
  std::string Free;
};

const Record<Required>& RequiredRecord() {
  static const auto kRecord = Record<Required>("SetThing")
                                .Field("Text", "text", &Required::Text, kRequired)
                                .Field("Number", "number", &Required::Number, kRequired)
                                .Field("Yes", "yes", &Required::Yes, kRequired)
                                .Field("Maybe", "maybe", &Required::Maybe, kRequired)
                                .Field("List", "list", &Required::List, kRequired)
                                .Field("Any", "any", &Required::Any, kRequired)
                                .Field("Items", "items", &Required::Items, ItemRecord(), "[]Item",
                                       kRequired)
                                .Field("Free", "free", &Required::Free);
  return kRecord;
}

// Builds the message for one missing required field; when several are missing, Bind joins their
// messages with newlines in declaration order.
std::string Line(const std::string& field) {
  return "Key: 'SetThing." + field + "' Error:Field validation for '" + field +
         "' failed on the 'required' tag";
}

TEST(BindTest, RequiredFields) {
  const std::string all = Line("Text") + "\n" + Line("Number") + "\n" + Line("Yes") + "\n" +
                          Line("Maybe") + "\n" + Line("List") + "\n" + Line("Any") + "\n" +
                          Line("Items");
  // A zero string, 0, false and null all fail "required"; for the optional bool, only null fails,
  // and false passes. An empty list passes, and the free Value passes with 0 or "" but not with
  // null. In the last case "TEXT" and "Number" match by case folding, so only List is missing.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", all},
      {"null", all},
      {R"({"text":"","number":0,"yes":false,"maybe":null,"list":null,"any":null,"items":null})",
       all},
      {R"({"text":"t","number":-1,"yes":true,"maybe":true,"list":["a"],"any":0,"items":[{}]})",
       ""},
      // Empty lists and a false optional pass; nested records are not validated.
      {R"({"text":"t","number":1,"yes":true,"maybe":false,"list":[],"any":"","items":[]})", ""},
      {R"({"text":"t","number":1,"maybe":false,"list":[],"items":[]})",
       Line("Yes") + "\n" + Line("Any")},
      {R"({"TEXT":"t","Number":2,"yes":true,"maybe":false,"any":{},"items":[]})", Line("List")},
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    Result<Required> r = RequiredRecord().Bind(body);
    if (want.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), want);
    }
  }
}

TEST(BindTest, MismatchSkipsValidation) {
  // Free gets a number, so Bind returns the mismatch and reports none of the seven missing
  // required fields; validation runs only after binding succeeds.
  Result<Required> r = RequiredRecord().Bind(R"({"free":1})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "json: cannot unmarshal number into field SetThing.free of type string");
}

TEST(BindTest, RecordWithoutFieldsStillNeedsAnObject) {
  struct Empty {};
  // A record with no fields still checks syntax and rejects a non-object top level, but accepts
  // any object and null.
  static const auto kEmpty = Record<Empty>("SetAutoDnsRequest");
  const std::pair<std::string, std::string> cases[] = {
      {"{}", ""},
      {R"({"anything":[1,{"x":null}]})", ""},
      {"null", ""},
      {"[]", "json: cannot unmarshal array into value of type SetAutoDnsRequest"},
      {"", "EOF"},
      {"{\"a\":", "unexpected EOF"},
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    Result<Empty> r = kEmpty.Bind(body);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), want);
  }
}

// Holds both representations; each record below binds "v" into only one of them.
struct Both {
  Value AsValue;
  Encoded AsText;
};

// An Encoded field gives exactly the text of Encode over the Value a Value
// field gets, and the same errors, without building the tree.
TEST(BindTest, EncodedMatchesTheEncodedValue) {
  static const auto kValueRecord = Record<Both>("Both").Field("Value", "v", &Both::AsValue);
  static const auto kTextRecord = Record<Both>("Both").Field("Value", "v", &Both::AsText);
  // 5000 nested arrays; the two bindings must both succeed with equal text or fail with the same
  // error.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // The values include numbers outside the float64 range, a lone surrogate escape, invalid UTF-8,
  // repeated keys, keys differing only in case, and surrounding white space.
  const std::vector<std::string> values = {
      "5", "-0", "1.0", "1e2", "0.1", "1e21", "1e-7", "123456789012345678901", "1e400",
      "-1e400", "1e-400", "true", "false", "null", R"("a\u00e9\n<&>\ud800")", "\"\xff\x41\"",
      "[]", "{}", " [ 1 , [ 2 , { } ] , \"x\" ] ",
      R"({"b":1,"a":{"d":[1,{"z":0,"y":1}],"c":null},"b":2})", R"({"k":1,"K":2,"k":{"x":3}})",
      R"([{"b":[],"a":{}},[[[]]],{"":""}])", deep};
  for (const std::string& v : values) {
    SCOPED_TRACE(v.substr(0, 60));
    const std::string body = "{\"v\":" + v + "}";
    Result<Both> as_value = kValueRecord.Bind(body);
    Result<Both> as_text = kTextRecord.Bind(body);
    // Success must agree first; on failure, the error texts must be identical.
    ASSERT_EQ(as_value.ok(), as_text.ok());
    if (!as_value.ok()) {
      EXPECT_EQ(as_text.error().text(), as_value.error().text());
      continue;
    }
    EXPECT_EQ(as_text->AsText.str(), Encode(as_value->AsValue));
  }
  Result<Both> absent = kTextRecord.Bind("{}");
  ASSERT_TRUE(absent.ok());
  // An absent key leaves the Encoded field null.
  EXPECT_TRUE(absent->AsText.is_null());
}

// A value sent in exactly the encoded form is not copied: the field views
// the body. Anything the encoder would write differently is re-encoded.
TEST(BindTest, EncodedViewsTheBodyWhenAlreadyInEncodedForm) {
  static const auto kTextRecord = Record<Both>("Both").Field("Value", "v", &Both::AsText);
  static const auto kValueRecord = Record<Both>("Both").Field("Value", "v", &Both::AsValue);
  const struct {
    std::string value;
    bool viewed;
  } cases[] = {
      {"[0,0,0]", true},
      {R"({"":0,"a":[true,false,null],"b":{"c":"x"}})", true},
      {"-1.5e-7", true},
      {"1e+21", true},
      {R"("\u003c\u0026\n\u0001é")", true},
      {"{}", true},
      {"null", true},
      {"[0, 0]", false},          // white space
      {R"({"b":1,"a":2})", false},  // keys out of order
      {R"({"a":1,"a":1})", false},  // a repeated key
      {"1.0", false},             // the writer says 1
      {"1E+21", false},
      {R"("<")", false},          // the writer escapes <
      {R"("\u00e9")", false},     // and leaves é as it is
      {"\"\xff\"", false},        // invalid UTF-8 becomes U+FFFD
      {R"([{"k":[1,2.50]}])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string body = "{\"v\": " + c.value + "}";
    Result<Both> as_text = kTextRecord.Bind(body);
    Result<Both> as_value = kValueRecord.Bind(body);
    ASSERT_TRUE(as_text.ok()) << as_text.error().text();
    ASSERT_TRUE(as_value.ok());
    const std::string_view view = as_text->AsText.view;
    // A non-null view data pointer is what marks the field as viewing the body rather than holding
    // re-encoded text.
    EXPECT_EQ(view.data() != nullptr, c.viewed);
    if (c.viewed) {
      // The value starts after the six characters of the prefix {"v": followed by a space.
      EXPECT_EQ(view.data(), body.data() + 6);
      EXPECT_EQ(view, c.value);
    }
    // Whether viewed or re-encoded, the text must equal what Encode writes for the same value
    // bound as a Value.
    EXPECT_EQ(as_text->AsText.str(), Encode(as_value->AsValue));
  }
}

}  // namespace
}  // namespace wf::json
