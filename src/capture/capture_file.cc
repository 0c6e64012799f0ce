/*
 * Reads pcap and pcapng capture files one record at a time. Open reads the first four bytes to
 * choose the format. For pcapng, a PcapngReader takes the file and Start reads up to the first
 * interface. For pcap, Open reads the rest of the 24-byte header and builds a PcapReader with its
 * byte order, timestamp unit, snapshot length and link type. Each Read fills a CaptureRecord whose
 * data points into buffer_, which the next Read overwrites. The FILE is owned first by a
 * FileCloser in Open, then by the reader, and it is closed on every path.
 */
#include "capture/capture_file.h"

#include <cstring>
#include <utility>

namespace wf::capture {
namespace {

// Both pcap magics as read in the host's byte order. Open also tries each one byte-swapped, and a
// match there marks a file written in the other byte order.
constexpr uint32_t kPcapMagicUs = 0xa1b2c3d4;
constexpr uint32_t kPcapMagicNs = 0xa1b23c4d;
// This type's bytes are symmetric, so it reads the same in either byte order and is compared
// unswapped. The byte-order magic inside the block then decides the order.
constexpr uint32_t kPcapngSectionHeader = 0x0a0d0d0a;
constexpr uint32_t kPcapngByteOrderMagic = 0x1a2b3c4d;
constexpr uint32_t kBlockInterface = 1;
constexpr uint32_t kBlockPacketObsolete = 2;
constexpr uint32_t kBlockSimplePacket = 3;
constexpr uint32_t kBlockEnhancedPacket = 6;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTsResol = 9;
constexpr uint16_t kOptionTsOffset = 14;
// libpcap's ceiling on a record's captured length (and on the snapshot
// length it reports when a file's header gives none or a larger one).
constexpr uint32_t kMaxSnapLen = 262144;
// Ceiling on a pcapng block, as libpcap's (16 MiB).
constexpr uint32_t kMaxBlockSize = 16 * 1024 * 1024;
// The unit that records are given in; an interface whose if_tsresol equals it needs no conversion.
constexpr uint64_t kMicro = 1'000'000;

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

// Owns a FILE and closes it on destruction unless release() hands it on. Copies are deleted, so a
// file is closed once.
class FileCloser {
 public:
  explicit FileCloser(std::FILE* f) : f_(f) {}
  ~FileCloser() {
    if (f_ != nullptr) std::fclose(f_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  std::FILE* get() const { return f_; }
  std::FILE* release() { return std::exchange(f_, nullptr); }

 private:
  std::FILE* f_;
};

// Common base: the file, the record buffer and the error text.
class ReaderBase : public CaptureFileReader {
 public:
  explicit ReaderBase(std::FILE* file) : file_(file) {}
  int LinkType() const override { return link_type_; }
  std::string LastError() const override { return error_; }

 protected:
  // After this, Read checks failed_ first and answers kEnd, so a caller sees kError once.
  Next Fail(std::string text) {
    error_ = std::move(text);
    failed_ = true;
    return Next::kError;
  }
  // Reads exactly n bytes; *got receives how many arrived.
  bool ReadExact(void* buf, size_t n, size_t* got) {
    *got = std::fread(buf, 1, n, file_.get());
    // A short count means end of file or a read error; callers tell them apart with got == 0 and
    // std::ferror.
    return *got == n;
  }

  FileCloser file_;
  int link_type_ = 0;
  // Holds the current record or block. CaptureRecord::data points into it, so it is valid only
  // until the next Read resizes it.
  std::vector<uint8_t> buffer_;
  std::string error_;
  bool failed_ = false;
};

class PcapReader : public ReaderBase {
 public:
  PcapReader(std::FILE* file, bool swapped, bool nanoseconds, uint32_t snaplen, uint32_t linktype)
      : ReaderBase(file), swapped_(swapped), nanoseconds_(nanoseconds) {
    // Missing or oversized snapshot lengths become the ceiling: 0 and 300000 both give 262144,
    // while 65535 stays 65535.
    snaplen_ = snaplen == 0 || snaplen > kMaxSnapLen ? kMaxSnapLen : snaplen;
    // Only the low 26 bits of the header's link-type word are mapped; the bits above them are
    // dropped.
    link_type_ = LinkTypeToDlt(linktype & 0x03ffffff);
  }

  Next Read(CaptureRecord* out) override {
    if (failed_) return Next::kEnd;
    // The record header: seconds, the sub-second part, the captured length and the original
    // length.
    uint32_t h[4];
    size_t got = 0;
    if (!ReadExact(h, sizeof(h), &got)) {
      // No bytes and no stream error means a clean end between records; a partial header counts as
      // truncation.
      if (got == 0 && !std::ferror(file_.get())) return Next::kEnd;
      return Fail("truncated dump file; tried to read " + std::to_string(sizeof(h)) +
                  " header bytes, only got " + std::to_string(got));
    }
    if (swapped_) {
      for (uint32_t& v : h) v = Swap32(v);
    }
    uint32_t caplen = h[2];
    if (caplen > kMaxSnapLen) {
      return Fail("invalid packet capture length " + std::to_string(caplen) +
                  ", bigger than maximum of " + std::to_string(kMaxSnapLen));
    }
    // The whole captured length is read, which keeps the file positioned at the next record, but
    // only up to the snapshot length is handed out. E.g. caplen 2000 with snaplen 1500 reads 2000
    // bytes and gives 1500.
    uint32_t keep = caplen > snaplen_ ? snaplen_ : caplen;
    buffer_.resize(caplen);
    if (!ReadExact(buffer_.data(), caplen, &got)) {
      return Fail("truncated dump file; tried to read " + std::to_string(caplen) +
                  " captured bytes, only got " + std::to_string(got));
    }
    out->ts_sec = h[0];
    // Nanosecond files are truncated to microseconds: 123456789 gives 123456.
    out->ts_usec = nanoseconds_ ? h[1] / 1000 : h[1];
    out->data = std::span<const uint8_t>(buffer_.data(), keep);
    out->original_length = h[3];
    return Next::kRecord;
  }

 private:
  const bool swapped_;
  const bool nanoseconds_;
  uint32_t snaplen_;
};

class PcapngReader : public ReaderBase {
 public:
  using ReaderBase::ReaderBase;

  // Reads the first section header (its first word already read) and the
  // blocks up to the first interface, as libpcap does when it opens a file.
  Status Start() {
    Status section = ReadSectionHeader(kPcapngSectionHeader);
    if (!section.ok()) return section;
    // Non-packet blocks are passed over until ReadBlock has taken in an interface description.
    while (interfaces_.empty()) {
      Result<uint32_t> type = ReadBlock();
      if (!type.ok()) return type.error();
      if (*type == kBlockEnhancedPacket || *type == kBlockSimplePacket ||
          *type == kBlockPacketObsolete) {
        return Error("the capture file has a packet block before any Interface Description Blocks");
      }
      // A second section header before any interface means the first section had none.
      if (*type == kPcapngSectionHeader) {
        return Error("the capture file has no Interface Description Blocks");
      }
    }
    link_type_ = LinkTypeToDlt(interfaces_.front().linktype);
    return OkStatus();
  }

  Next Read(CaptureRecord* out) override {
    if (failed_) return Next::kEnd;
    while (true) {
      Result<uint32_t> type = ReadBlock();
      if (!type.ok()) {
        // An empty error text from ReadBlock marks a clean end of file.
        if (type.error().text().empty()) return Next::kEnd;
        return Fail(type.error().text());
      }
      const uint8_t* body = buffer_.data();
      const size_t body_len = buffer_.size();
      uint32_t iface = 0;
      uint64_t ts = 0;
      uint32_t caplen = 0;
      uint32_t len = 0;
      size_t data_at = 0;
      // An Enhanced Packet holds the interface id, the timestamp's high and low words, the
      // captured length and the original length, with the data starting at 20.
      if (*type == kBlockEnhancedPacket) {
        if (body_len < 20) return Fail("block in pcapng dump file is too short");
        iface = U32(body);
        ts = (uint64_t{U32(body + 4)} << 32) | U32(body + 8);
        caplen = U32(body + 12);
        len = U32(body + 16);
        data_at = 20;
      } else if (*type == kBlockSimplePacket) {
        if (body_len < 4) return Fail("block in pcapng dump file is too short");
        if (interfaces_.empty()) return Fail("Simple Packet Block with no interface");
        len = U32(body);
        // A Simple Packet carries only the original length. The captured length is cut to
        // interface 0's snapshot length and to the bytes present, and the timestamp stays 0.
        caplen = len;
        uint32_t snap = interfaces_[0].snaplen;
        if (snap != 0 && caplen > snap) caplen = snap;
        if (caplen > body_len - 4) caplen = static_cast<uint32_t>(body_len - 4);
        data_at = 4;
      } else if (*type == kBlockPacketObsolete) {
        if (body_len < 20) return Fail("block in pcapng dump file is too short");
        // A 16-bit interface id is followed by 16 bits that are skipped, so the later fields sit
        // where the Enhanced Packet's do.
        iface = U16(body);
        ts = (uint64_t{U32(body + 4)} << 32) | U32(body + 8);
        caplen = U32(body + 12);
        len = U32(body + 16);
        data_at = 20;
      } else {
        continue;  // interfaces and sections were taken in by ReadBlock
      }
      // Ids index the current section's list, which each new section header empties.
      if (iface >= interfaces_.size()) {
        return Fail("a packet arrived on interface " + std::to_string(iface) + ", but there's " +
                    std::to_string(interfaces_.size()) + " interface(s)");
      }
      // Every branch above ensured body_len >= data_at, so the subtraction cannot wrap.
      if (caplen > body_len - data_at) return Fail("block in pcapng dump file is too short");
      // Data is cut to libpcap's ceiling, while original_length keeps the block's value.
      if (caplen > kMaxSnapLen) caplen = kMaxSnapLen;
      const Interface& in = interfaces_[iface];
      // ts counts units of 1/tsresol second. E.g. with tsresol 10^9 and ts 1500000123, sec is 1
      // and frac is 500000123, which is divided by 1000 to give 500000 µs. At 10^3, frac is
      // multiplied by 1000. At binary 2^20, frac 524288 gives 524288·10^6/1048576 = 500000.
      uint64_t sec = ts / in.tsresol;
      uint64_t frac = ts % in.tsresol;
      if (in.tsresol != kMicro) {
        // As libpcap: decimal resolutions scale by their ratio, binary ones
        // by multiplying first.
        if (!in.binary && in.tsresol > kMicro) {
          frac /= in.tsresol / kMicro;
        } else if (!in.binary) {
          frac *= kMicro / in.tsresol;
        } else {
          frac = frac * kMicro / in.tsresol;
        }
      }
      // if_tsoffset adds whole seconds to the scaled time.
      out->ts_sec = static_cast<int64_t>(sec) + in.tsoffset;
      out->ts_usec = static_cast<int64_t>(frac);
      out->data = std::span<const uint8_t>(body + data_at, caplen);
      out->original_length = len;
      return Next::kRecord;
    }
  }

 private:
  // Settings from one interface description block. The defaults are microsecond decimal resolution
  // and no offset.
  struct Interface {
    uint32_t linktype = 0;
    uint32_t snaplen = 0;
    uint64_t tsresol = kMicro;
    bool binary = false;
    int64_t tsoffset = 0;
  };

  // Reads a field in the current section's byte order. Callers check `p` against body_len or
  // buffer_.size() first.
  uint32_t U32(const uint8_t* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swapped_ ? Swap32(v) : v;
  }
  uint16_t U16(const uint8_t* p) const {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swapped_ ? Swap16(v) : v;
  }

  // A section header whose type word was read: byte order, version, the
  // rest of the block. Starts a new list of interfaces.
  Status ReadSectionHeader(uint32_t /*type*/) {
    // The type word is already consumed. The magic must be checked before the length can be
    // decoded in the right byte order.
    uint32_t words[2];  // total length, byte-order magic
    size_t got = 0;
    if (!ReadExact(words, sizeof(words), &got)) {
      return Error("truncated pcapng dump file");
    }
    if (words[1] == kPcapngByteOrderMagic) {
      // swapped_ is set per section, so a file whose sections differ in byte order reads each one
      // correctly.
      swapped_ = false;
    } else if (Swap32(words[1]) == kPcapngByteOrderMagic) {
      swapped_ = true;
    } else {
      return Error("unknown file format");
    }
    uint32_t total = swapped_ ? Swap32(words[0]) : words[0];
    // 28 is the smallest section header: type, length, magic, two 16-bit version halves, an 8-byte
    // section length and the trailing length.
    if (total < 28 || total % 4 != 0 || total > kMaxBlockSize) {
      return Error("Section Header Block in pcapng dump file has invalid length " +
                   std::to_string(total));
    }
    // The remaining bytes start with the major version and end with the trailing length.
    std::vector<uint8_t> rest(total - 12);
    if (!ReadExact(rest.data(), rest.size(), &got)) return Error("truncated pcapng dump file");
    uint16_t major = U16(rest.data());
    if (major != 1) {
      return Error("unsupported pcapng savefile version " + std::to_string(major));
    }
    // Interface ids restart in each section.
    interfaces_.clear();
    return OkStatus();
  }

  // Reads one block into buffer_ (its body, without the type, length and
  // trailing length words). Interface descriptions and section headers are
  // taken in here. An error with empty text is the end of the file.
  Result<uint32_t> ReadBlock() {
    uint32_t words[2];
    size_t got = 0;
    if (!ReadExact(words, sizeof(words), &got)) {
      // No bytes at a block boundary with no stream error is the end of the file, reported as an
      // empty error text.
      if (got == 0 && !std::ferror(file_.get())) return Error("");
      return Error("truncated pcapng dump file; tried to read 8 block header bytes, only got " +
                   std::to_string(got));
    }
    uint32_t type = swapped_ ? Swap32(words[0]) : words[0];
    // Compared before any swap, since this type reads the same either way; ReadSectionHeader then
    // sets the byte order anew.
    if (words[0] == kPcapngSectionHeader) {
      Status s = ReadSectionHeader(type);
      if (!s.ok()) return s.error();
      return kPcapngSectionHeader;
    }
    uint32_t total = swapped_ ? Swap32(words[1]) : words[1];
    // A block is at least 12 bytes (type, length and trailing length), a multiple of 4, and at
    // most 16 MiB.
    if (total < 12 || total % 4 != 0 || total > kMaxBlockSize) {
      return Error("block in pcapng dump file has a length of " + std::to_string(total) +
                   " < 12");
    }
    // Reads everything after the first 8 bytes, trailing length included, and then the body is
    // shortened to exclude it.
    buffer_.resize(total - 8);
    if (!ReadExact(buffer_.data(), buffer_.size(), &got)) {
      return Error("truncated pcapng dump file; tried to read " + std::to_string(total - 8) +
                   " bytes, only got " + std::to_string(got));
    }
    buffer_.resize(total - 12);  // drop the trailing length
    if (type == kBlockInterface) {
      Status s = TakeInterface();
      if (!s.ok()) return s.error();
    }
    return type;
  }

  Status TakeInterface() {
    // The body starts with a 16-bit link type, 2 skipped bytes and a 32-bit snapshot length;
    // options follow at offset 8.
    if (buffer_.size() < 8) return Error("block in pcapng dump file is too short");
    Interface in;
    in.linktype = U16(buffer_.data());
    in.snaplen = U32(buffer_.data() + 4);
    size_t at = 8;
    // Each option is a code, a length and a value padded to 4 bytes: length 1 advances 4, and
    // length 8 advances 8. Options of other codes or lengths are skipped.
    while (at + 4 <= buffer_.size()) {
      uint16_t code = U16(buffer_.data() + at);
      uint16_t len = U16(buffer_.data() + at + 2);
      at += 4;
      if (code == kOptionEnd) break;
      if (at + len > buffer_.size()) return Error("option in pcapng dump file is too long");
      const uint8_t* v = buffer_.data() + at;
      // With the top bit set, the rest is a power-of-two exponent: 0x94 gives 2^20. Otherwise it
      // is a power of ten: 6 gives 10^6. Exponents above 63 or 19 would not fit in 64 bits.
      if (code == kOptionTsResol && len == 1) {
        uint8_t r = v[0];
        if (r & 0x80) {
          if ((r & 0x7f) > 63) return Error("Interface Description Block if_tsresol too large");
          in.binary = true;
          in.tsresol = uint64_t{1} << (r & 0x7f);
        } else {
          if (r > 19) return Error("Interface Description Block if_tsresol too large");
          in.tsresol = 1;
          for (int i = 0; i < r; ++i) in.tsresol *= 10;
        }
      } else if (code == kOptionTsOffset && len == 8) {
        uint64_t off;
        std::memcpy(&off, v, 8);
        if (swapped_) off = __builtin_bswap64(off);
        in.tsoffset = static_cast<int64_t>(off);
      }
      at += (len + 3u) & ~3u;
    }
    interfaces_.push_back(in);
    return OkStatus();
  }

  // Byte order of the current section, set by ReadSectionHeader.
  bool swapped_ = false;
  std::vector<Interface> interfaces_;
};

}  // namespace

// E.g. 101 gives 12 and 106 gives 19, while 1 stays 1.
int LinkTypeToDlt(uint32_t linktype) {
  // The values Linux's libpcap reports; the rest are the same number.
  switch (linktype) {
    case 100:
      return 11;  // ATM_RFC1483
    case 101:
      return 12;  // RAW
    case 102:
      return 15;  // SLIP_BSDOS
    case 103:
      return 16;  // PPP_BSDOS
    case 106:
      return 19;  // ATM_CLIP
    default:
      return static_cast<int>(linktype);
  }
}

Result<std::unique_ptr<CaptureFileReader>> CaptureFileReader::Open(std::FILE* file) {
  // guard closes the file on each early return. After release(), the reader's own FileCloser owns
  // it, and it also closes the file when Start fails and the reader is dropped.
  FileCloser guard(file);
  // Room for the 24-byte pcap header: header[4] is the snapshot length and header[5] the link
  // type.
  uint32_t header[6];
  size_t got = std::fread(header, 1, 4, file);
  if (got != 4) {
    if (std::ferror(file)) return Error("error reading dump file");
    return Error("truncated dump file; tried to read 4 file header bytes, only got " +
                 std::to_string(got));
  }
  if (header[0] == kPcapngSectionHeader) {
    auto reader = std::make_unique<PcapngReader>(guard.release());
    Status started = reader->Start();
    if (!started.ok()) return started.error();
    return std::unique_ptr<CaptureFileReader>(std::move(reader));
  }
  bool swapped = false;
  bool nanoseconds = false;
  if (header[0] == kPcapMagicUs || header[0] == kPcapMagicNs) {
    nanoseconds = header[0] == kPcapMagicNs;
  } else if (Swap32(header[0]) == kPcapMagicUs || Swap32(header[0]) == kPcapMagicNs) {
    swapped = true;
    nanoseconds = Swap32(header[0]) == kPcapMagicNs;
  } else {
    return Error("unknown file format");
  }
  // The other 20 header bytes; the error counts the 4 magic bytes as well, e.g. 10 read reports
  // 14.
  got = std::fread(header + 1, 1, 20, file);
  if (got != 20) {
    return Error("truncated dump file; tried to read 24 file header bytes, only got " +
                 std::to_string(got + 4));
  }
  // The version is two 16-bit fields in the file's byte order.
  uint16_t major;
  // major is taken before header[1] is swapped as a whole word, because that swap would exchange
  // the two 16-bit halves.
  std::memcpy(&major, &header[1], 2);
  if (swapped) {
    major = Swap16(major);
    for (int i = 1; i < 6; ++i) header[i] = Swap32(header[i]);
  }
  // Versions below 2 are refused, and the minor version is not checked.
  if (major < 2) {
    return Error("archaic pcap savefile format");
  }
  return std::unique_ptr<CaptureFileReader>(
      std::make_unique<PcapReader>(guard.release(), swapped, nanoseconds, header[4], header[5]));
}

}  // namespace wf::capture
