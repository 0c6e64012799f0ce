// The capture file reader against libpcap, the reader it stands in for: on
// every sample capture, and on the sample frames written back in each
// layout libpcap reads (byte orders, nanosecond pcap, pcapng time stamp
// resolutions and offsets, simple and obsolete packet blocks), both must
// give the same link type, frames, lengths and time stamps.
#include "capture/capture_file.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace wf::capture {
namespace {

// One frame as a reader reports it. usec is in microseconds, which is what pcap_open_offline gives
// even for nanosecond files, so the reader must scale its time stamps to match.
struct Rec {
  int64_t sec = 0;
  int64_t usec = 0;
  std::vector<uint8_t> data;
  uint32_t len = 0;
  bool operator==(const Rec&) const = default;
};

struct Read {
  int link_type = -1;
  std::vector<Rec> recs;
  bool error = false;
};

Read WithLibpcap(const std::string& path) {
  Read r;
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(path.c_str(), err);
  if (p == nullptr) {
    r.error = true;
    return r;
  }
  r.link_type = pcap_datalink(p);
  pcap_pkthdr* h;
  const u_char* d;
  int rc;
  // pcap_next_ex returns 1 for each record and PCAP_ERROR_BREAK at the end of the file, so only
  // PCAP_ERROR counts as a failure.
  while ((rc = pcap_next_ex(p, &h, &d)) == 1) {
    r.recs.push_back({h->ts.tv_sec, h->ts.tv_usec, std::vector<uint8_t>(d, d + h->caplen), h->len});
  }
  r.error = rc == PCAP_ERROR;
  pcap_close(p);
  return r;
}

Read WithReader(const std::string& path) {
  Read r;
  Result<std::unique_ptr<CaptureFileReader>> reader =
      CaptureFileReader::Open(std::fopen(path.c_str(), "rb"));
  if (!reader.ok()) {
    r.error = true;
    return r;
  }
  r.link_type = (*reader)->LinkType();
  CaptureRecord rec;
  CaptureFileReader::Next n;
  // The same rec is passed to every Read, so its bytes are copied out before the next call. Only
  // kError counts as a failure.
  while ((n = (*reader)->Read(&rec)) == CaptureFileReader::Next::kRecord) {
    r.recs.push_back({rec.ts_sec, rec.ts_usec, std::vector<uint8_t>(rec.data.begin(), rec.data.end()),
                      rec.original_length});
  }
  r.error = n == CaptureFileReader::Next::kError;
  return r;
}

void ExpectSame(const std::string& path) {
  Read want = WithLibpcap(path);
  Read got = WithReader(path);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.link_type, want.link_type);
  ASSERT_EQ(got.recs.size(), want.recs.size());
  for (size_t i = 0; i < want.recs.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(got.recs[i].sec, want.recs[i].sec);
    EXPECT_EQ(got.recs[i].usec, want.recs[i].usec);
    EXPECT_EQ(got.recs[i].len, want.recs[i].len);
    EXPECT_TRUE(got.recs[i].data == want.recs[i].data);
  }
}

std::vector<std::string> Samples() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(WF_CAPTURE_PCAP_DIR)) {
    std::string name = e.path().string();
    if (name.ends_with(".pcap") || name.ends_with(".pcapng")) out.push_back(name);
  }
  return out;
}

TEST(CaptureFileTest, ReadsEverySampleAsLibpcapDoes) {
  std::vector<std::string> samples = Samples();
  // At least ten samples must be found, so an empty or wrong sample directory fails instead of
  // passing with nothing compared.
  ASSERT_GE(samples.size(), 10u);
  for (const std::string& s : samples) {
    SCOPED_TRACE(s);
    ExpectSame(s);
  }
}

// Writes files in the layouts libpcap reads, from a few sample frames.
class Writer {
 public:
  // big_ fixes the byte order of every multi-byte write, and U32 builds on U16: 0x11223344 becomes
  // 11 22 33 44 big-endian and 44 33 22 11 little-endian.
  explicit Writer(bool big_endian) : big_(big_endian) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    if (big_) {
      U8(v >> 8), U8(v & 0xff);
    } else {
      U8(v & 0xff), U8(v >> 8);
    }
  }
  void U32(uint32_t v) {
    if (big_) {
      U16(v >> 16), U16(v & 0xffff);
    } else {
      U16(v & 0xffff), U16(v >> 16);
    }
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(big_ ? (v >> (56 - 8 * i)) & 0xff : (v >> (8 * i)) & 0xff);
  }
  void Bytes(const std::vector<uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // pcapng keeps options and blocks on 32-bit boundaries, so this zero-fills up to the next
  // multiple of 4.
  void Pad() {
    while (out_.size() % 4 != 0) U8(0);
  }
  size_t size() const { return out_.size(); }
  // Overwrites four bytes at at, in this writer's byte order, to fill in a block length once the
  // block's end is known; at + 4 must not exceed size().
  void Patch32(size_t at, uint32_t v) {
    Writer w(big_);
    w.U32(v);
    std::memcpy(out_.data() + at, w.out_.data(), 4);
  }
  std::string Save(const std::string& name) const {
    std::string path = ::testing::TempDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(out_.data(), 1, out_.size(), f);
    std::fclose(f);
    return path;
  }

 private:
  bool big_;
  std::vector<uint8_t> out_;
};

std::vector<std::vector<uint8_t>> SomeFrames() {
  // Up to six real frames, read through libpcap from one sample, fill every written file.
  Read r = WithLibpcap(std::string(WF_CAPTURE_PCAP_DIR) + "/real_http.pcap");
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < r.recs.size() && i < 6; ++i) frames.push_back(r.recs[i].data);
  return frames;
}

TEST(CaptureFileTest, PcapByteOrdersAndPrecisions) {
  std::vector<std::vector<uint8_t>> frames = SomeFrames();
  ASSERT_FALSE(frames.empty());
  struct Case {
    bool big;
    bool nano;
    uint32_t snaplen;
    uint32_t linktype;
  } cases[] = {{false, false, 65535, 1}, {true, false, 65535, 1}, {false, true, 65535, 1},
               {true, true, 65535, 1},   {false, false, 60, 1},    {false, false, 0, 1},
               {false, false, 65535, 101}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    Writer w(c.big);
    // The magic number picks microsecond or nanosecond time stamps. Because it is written in the
    // chosen byte order, it is also how a reader learns that order.
    w.U32(c.nano ? 0xa1b23c4d : 0xa1b2c3d4);
    // The header holds version 2.4, zero time-zone and accuracy fields, then the snaplen and the
    // link type. The rows with snaplen 60 or 0 check that both readers still agree.
    w.U16(2), w.U16(4), w.U32(0), w.U32(0), w.U32(c.snaplen), w.U32(c.linktype);
    uint32_t t = 1'700'000'000;
    for (const auto& f : frames) {
      w.U32(t++), w.U32(c.nano ? 123'456'789 : 654'321);
      // The captured length is the frame size and the original length is four more, so a reader
      // must keep the two apart.
      w.U32(f.size()), w.U32(f.size() + 4);
      w.Bytes(f);
    }
    ExpectSame(w.Save("layout" + std::to_string(n++) + ".pcap"));
  }
}

// A pcapng file: one section, one or two interfaces with the given time
// stamp resolution option (absent when 0) and offset, then each frame as
// an enhanced, simple or obsolete packet block in turn.
std::string Pcapng(const std::string& name, bool big, uint8_t tsresol, int64_t tsoffset,
                   bool mixed_blocks) {
  std::vector<std::vector<uint8_t>> frames = SomeFrames();
  Writer w(big);
  // Section header block: type, a total length of 28 (4+4+4+2+2+8+4), the byte-order magic,
  // version 1.0, an all-ones section length meaning unknown, and the length again.
  w.U32(0x0a0d0d0a), w.U32(28), w.U32(0x1a2b3c4d), w.U16(1), w.U16(0), w.U64(~0ull), w.U32(28);
  size_t start = w.size();
  // Interface description block with link type 1 and snaplen 1500. Its length is written as 0 here
  // and patched at start + 4 once the options end.
  w.U32(1), w.U32(0), w.U16(1), w.U16(0), w.U32(1500);
  // Option 9 holds the one-byte resolution, padded to four bytes; option 14 holds the eight-byte
  // offset; a zero option ends the list.
  if (tsresol != 0) w.U16(9), w.U16(1), w.U8(tsresol), w.Pad();
  if (tsoffset != 0) w.U16(14), w.U16(8), w.U64(static_cast<uint64_t>(tsoffset));
  w.U16(0), w.U16(0);
  w.U32(w.size() - start + 4);
  w.Patch32(start + 4, w.size() - start);
  // A time stamp counts the interface's units, split into high and low 32-bit halves. With
  // resolution 9, this first value is 1,700,000,000 s plus 123,456,789 ns.
  uint64_t ts = 1'700'000'000'123'456'789ull;
  int i = 0;
  for (const auto& f : frames) {
    size_t b = w.size();
    // Mixed files cycle through enhanced (type 6), simple (type 3) and obsolete (type 2) packet
    // blocks; otherwise every frame goes in an enhanced block.
    int kind = mixed_blocks ? i % 3 : 0;
    if (kind == 0) {
      w.U32(6), w.U32(0), w.U32(0), w.U32(ts >> 32), w.U32(ts & 0xffffffff);
      w.U32(f.size()), w.U32(f.size() + 2);
    } else if (kind == 1) {
      // A simple block carries only the original length, with no interface or time stamp, so the
      // two readers must agree on what they report for it.
      w.U32(3), w.U32(0), w.U32(f.size());
    } else {
      w.U32(2), w.U32(0), w.U16(0), w.U16(0), w.U32(ts >> 32), w.U32(ts & 0xffffffff);
      w.U32(f.size()), w.U32(f.size());
    }
    w.Bytes(f);
    w.Pad();
    w.U32(w.size() - b + 4);
    // The trailing length counts the whole block, itself included. For an enhanced block with a
    // 60-byte frame: 28 header bytes + 60 + no padding + 4 = 92. That value is then patched into
    // the header.
    w.Patch32(b + 4, w.size() - b);
    // The step is not a whole number of seconds, so the sub-second part changes from frame to
    // frame and carries into the seconds.
    ts += 987'654'321;
    ++i;
  }
  return w.Save(name);
}

TEST(CaptureFileTest, PcapngResolutionsOffsetsAndBlocks) {
  // Rows with the top bit set in tsresol use pcapng's power-of-two resolutions. The offsets move
  // time stamps back and forward, and the last two rows mix block kinds in both byte orders.
  struct Case {
    bool big;
    uint8_t tsresol;  // 0: option absent (microseconds)
    int64_t tsoffset;
    bool mixed;
  } cases[] = {{false, 0, 0, false},  {true, 0, 0, false},   {false, 9, 0, false},
               {true, 9, 0, false},   {false, 3, 0, false},  {false, 0x94, 0, false},
               {false, 0x83, 0, false}, {false, 9, -3600, false}, {false, 6, 0, true},
               {true, 9, 7200, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ExpectSame(Pcapng("layout" + std::to_string(n++) + ".pcapng", c.big, c.tsresol, c.tsoffset,
                      c.mixed));
  }
}

TEST(CaptureFileTest, TruncatedAndForeignFiles) {
  std::string sample = std::string(WF_CAPTURE_PCAP_DIR) + "/real_http.pcap";
  std::FILE* f = std::fopen(sample.c_str(), "rb");
  std::vector<uint8_t> bytes(1 << 20);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  // Cut inside the first record's header, inside its data, inside a later
  // record; then a file that is neither pcap nor pcapng.
  for (size_t cut : {size_t{30}, size_t{60}, bytes.size() - 7}) {
    SCOPED_TRACE(cut);
    std::string path = ::testing::TempDir() + "/cut.pcap";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, cut, out);
    std::fclose(out);
    // Both readers must agree on each cut file, and the reader must also report an error, so
    // agreeing on a clean read still fails. A cut at 30 falls 6 bytes into the first 16-byte
    // record header, after the 24-byte file header.
    ExpectSame(path);
    Read got = WithReader(path);
    EXPECT_TRUE(got.error);
  }
  std::string text = ::testing::TempDir() + "/text.pcap";
  std::FILE* out = std::fopen(text.c_str(), "wb");
  std::fputs("not a capture file at all\n", out);
  std::fclose(out);
  Result<std::unique_ptr<CaptureFileReader>> r = CaptureFileReader::Open(std::fopen(text.c_str(), "rb"));
  ASSERT_FALSE(r.ok());
  // A file with neither magic number is refused at Open, before any record is read.
  EXPECT_EQ(r.error().text(), "unknown file format");
}

}  // namespace
}  // namespace wf::capture
