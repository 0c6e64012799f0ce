/*
 * Exercises the host-name extractors on hand-built inputs: ParseTlsClientHello on single TLS
 * records, FindSniInTlsData on byte streams that may hold several records or junk, and the HTTP
 * Host and CONNECT parsers on request text. Each test builds inputs with the frame_builder
 * helpers, then checks the returned name against a table of expected strings. In that table the
 * empty string means no name was found. Most TLS cases start from one valid ClientHello and change
 * single bytes at fixed offsets of the TLS record and handshake headers.
 */
#include "capture/host_extract.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/frame_builder.h"

namespace wf::capture {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::ClientHelloRecord;
using testing::ServerNameExtension;
using testing::Text;
using testing::TlsExtension;
using testing::TlsRecord;

// Extensions a real client sends before the server name.
Bytes OtherExtensions() {
  // Both extensions have non-zero types, so the parser has to step over them to reach the
  // server-name extension.
  return Cat({TlsExtension(0x000b, {1, 0}), TlsExtension(0x000a, {0, 2, 0, 0x1d})});
}

// Overwrites the big-endian 16-bit record length at bytes 3 and 4 of the 5-byte TLS record header.
// The body bytes are left as they are.
void SetRecordLength(Bytes& record, size_t length) {
  record[3] = static_cast<uint8_t>(length >> 8);
  record[4] = static_cast<uint8_t>(length);
}

// Every case comes from a table, and the expected "" means the parser reported no server name for
// that input.
TEST(ParseTlsClientHelloTest, Cases) {
  const Bytes with_sni =
      ClientHelloRecord(Cat({OtherExtensions(), ServerNameExtension({{0, "a.example"}})}));
  Bytes length_41 = with_sni;
  // The parser sees only 41 body bytes, which end well before the extensions, so no name can be
  // read.
  SetRecordLength(length_41, 41);
  Bytes not_hello = with_sni;
  // Byte 5 is the handshake type, the first byte after the record header.
  not_hello[5] = 2;  // ServerHello
  Bytes major_2 = with_sni;
  // Byte 1 is the record's major version.
  major_2[1] = 2;
  Bytes minor_odd = with_sni;
  minor_odd[2] = 9;  // The minor version is not examined.
  const Bytes truncated(with_sni.begin(), with_sni.end() - 1);
  // A record cut before the extensions: the declared length ends inside the
  // server-name extension, as in a ClientHello spread over two records.
  Bytes short_declared = with_sni;
  // The declared body is four bytes shorter than the real body (size minus the 5 header bytes,
  // minus 4). The resize then drops those same four bytes, so the buffer matches its header
  // exactly. For "a.example" this loses the last four characters of the name.
  SetRecordLength(short_declared, with_sni.size() - 5 - 4);
  short_declared.resize(with_sni.size() - 4);

  struct Case {
    const char* name;
    Bytes record;
    std::string want;
  };
  const Case cases[] = {
      {"server name after other extensions", with_sni, "a.example"},
      {"no session id", ClientHelloRecord(ServerNameExtension({{0, "b.example"}}), 0), "b.example"},
      {"declared length 41", length_41, ""},
      {"handshake is not a ClientHello", not_hello, ""},
      {"record major version 2", major_2, ""},
      {"record minor version ignored", minor_odd, "a.example"},
      {"fewer bytes than declared", truncated, ""},
      {"server name beyond declared length", short_declared, ""},
      {"no server name extension", ClientHelloRecord(OtherExtensions()), ""},
      {"alert record", TlsRecord(21, Bytes(60, 1)), ""},
      {"empty", {}, ""},
      {"header only", {22, 3, 1, 0, 42}, ""},
      {"entry type 1 then host name",
       ClientHelloRecord(ServerNameExtension({{1, "other"}, {0, "second.example"}})),
       "second.example"},
      {"list without a host name entry falls through to a later extension",
       ClientHelloRecord(
           Cat({ServerNameExtension({{1, "x"}}), ServerNameExtension({{0, "late.example"}})})),
       "late.example"},
      // Data length 1 ends the search even though a later extension holds a name.
      {"server name data length 1",
       ClientHelloRecord(Cat({TlsExtension(0, {0}), ServerNameExtension({{0, "late.example"}})})),
       ""},
      // An extension claiming more than the record holds ends the walk before
      // the server name is reached.
      {"extension longer than record",
       [] {
         // Only one extension precedes the server name, so the offset below lands on the first
         // extension, which has type 0x000b.
         Bytes r = ClientHelloRecord(
             Cat({TlsExtension(0x000b, {1, 0}), ServerNameExtension({{0, "a.example"}})}));
         // First extension starts at 5 (record) + 4 (handshake) + 2 + 32 + 1 + 32 + 2 + 4 + 2 + 2.
         const size_t ext = 5 + 4 + 2 + 32 + 1 + 32 + 2 + 4 + 2 + 2;
         // After the 2-byte type, byte +2 is the high byte of that extension's length. Setting it
         // to 0x7F claims more than 32000 bytes.
         r[ext + 2] = 0x7F;
         return r;
       }(),
       ""},
      {"host name entry longer than its list",
       [] {
         Bytes r = ClientHelloRecord(ServerNameExtension({{0, "a.example"}}));
         // The server-name extension is last, so the 9 name bytes end the record. The two bytes
         // before them are the entry's big-endian length: low byte at size-10, high byte at
         // size-11.
         r[r.size() - 10] = 0x40;  // Entry length 9 -> 64, past the list end.
         r[r.size() - 11] = 0;
         return r;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    // Tags any failing expectation with the case name so the table row can be identified.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseTlsClientHello(c.record), c.want);
  }
}

// The result is a string_view into the caller's buffer, not a copy, so the record must outlive the
// name.
TEST(ParseTlsClientHelloTest, ResultViewsIntoTheRecord) {
  const Bytes record = ClientHelloRecord(ServerNameExtension({{0, "a.example"}}));
  const std::string_view name = ParseTlsClientHello(record);
  ASSERT_EQ(name, "a.example");
  EXPECT_GE(reinterpret_cast<const uint8_t*>(name.data()), record.data());
  EXPECT_LE(reinterpret_cast<const uint8_t*>(name.data() + name.size()),
            record.data() + record.size());
}

// Every strict prefix, including the empty one, must yield no name rather than a partial one.
TEST(ParseTlsClientHelloTest, EveryTruncationGivesNoName) {
  const Bytes record = ClientHelloRecord(ServerNameExtension({{0, "a.example"}}));
  for (size_t n = 0; n < record.size(); ++n) {
    SCOPED_TRACE(n);
    // A heap copy of exactly n bytes so an over-read is caught by sanitizers.
    const Bytes cut(record.begin(), record.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(ParseTlsClientHello(cut), "");
  }
}

TEST(FindSniInTlsDataTest, Cases) {
  const Bytes hello = ClientHelloRecord(ServerNameExtension({{0, "a.example"}}));
  // Content type 21 is an alert record, which the scanner must pass over.
  const Bytes alert = TlsRecord(21, {2, 40});
  // A handshake record whose type byte is 2 rather than a ClientHello. The case below shows that
  // its declared length is used to skip the whole record.
  const Bytes server_hello = TlsRecord(22, {2, 0, 0, 2, 3, 3});

  struct Case {
    const char* name;
    Bytes data;
    std::string want;
  };
  const Case cases[] = {
      {"single record", hello, "a.example"},
      {"alert before the ClientHello", Cat({alert, hello}), "a.example"},
      {"garbage before the ClientHello", Cat({Text("xyz"), hello}), "a.example"},
      {"other handshake record is skipped whole", Cat({server_hello, hello}), "a.example"},
      // The first header promises 0xFFFF bytes; scanning moves on one byte at
      // a time and finds the record inside.
      {"header promising more than remains", Cat({{22, 3, 1, 0xFF, 0xFF}, hello}), "a.example"},
      {"empty record then hello", Cat({TlsRecord(22, {}), hello}), "a.example"},
      {"hello without a name then hello with one",
       Cat({ClientHelloRecord({}), ClientHelloRecord(ServerNameExtension({{0, "b.example"}}))}),
       "b.example"},
      {"truncated hello", Bytes(hello.begin(), hello.end() - 1), ""},
      {"no TLS", Text("GET / HTTP/1.1\r\n\r\n"), ""},
      {"four bytes", {22, 3, 1, 0}, ""},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindSniInTlsData(c.data), c.want);
  }
}

// The rows show how the parser behaves. The header name is matched without regard to case. Spaces
// and tabs are trimmed from both ends of the value. An empty Host falls through to a later Host
// line, and the port stays in the value. Lines end only at "\r\n", so a bare "\n" stays inside the
// value, as the last row shows.
TEST(ParseHttpHostHeaderTest, Cases) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHOST:  shop.example\r\n\r\n", "shop.example"},
      {"GET / HTTP/1.1\r\nhost: A.Example:8080\r\n", "A.Example:8080"},
      {"GET / HTTP/1.1\r\nHost:   \r\nHost: later.example\r\n", "later.example"},
      {"GET / HTTP/1.1\r\nHost:\tt.example\t\r\n", "t.example"},
      {"GET / HTTP/1.1\r\nHost: last.example", "last.example"},
      // A bare "\n" does not end a line, so the Host line is inside line one.
      {"GET / HTTP/1.1\nHost: a.example\n", ""},
      {"GET / HTTP/1.1\r\nHostname: a.example\r\n", ""},
      {"GET / HTTP/1.1\r\nX-Host: a.example\r\n", ""},
      {"Host", ""},
      {"Host:", ""},
      {"", ""},
      {"Host: a.example\nX: y\r\n", "a.example\nX: y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHttpHostHeader(c.text), c.want);
  }
}

// The rows show that the token between the first space and the next space or CR of the first line
// is returned, whatever the method. A second space right after the first gives an empty token, and
// a later line is never examined.
TEST(ParseConnectHostTest, Cases) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"CONNECT shop.example:443 HTTP/1.1\r\nHost: shop.example:443\r\n\r\n", "shop.example:443"},
      {"CONNECT shop.example:443", "shop.example:443"},
      {"GET /a HTTP/1.1\r\nHost: shop.example:8080\r\n", "/a"},
      {"HTTP/1.1 200 Connection established\r\n", "200"},
      {"NOSPACE\r\nCONNECT a b\r\n", ""},
      {"CONNECT  shop.example:443 HTTP/1.1\r\n", ""},
      {"CONNECT \r\n", ""},
      {"CONNECT x\r", "x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseConnectHost(c.text), c.want);
  }
}

}  // namespace
}  // namespace wf::capture
