/*
 * Checks that LineSplitter cuts a byte stream into lines identically however the stream is
 * chunked, drops one carriage return before each newline and at end of stream, and breaks overlong
 * lines into pieces of at most kMaxLine bytes. Split feeds chunks, checks the size bounds after
 * each Feed, then calls Finish to flush the last line.
 */
#include "process/internal/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf::process::internal {
namespace {

// Feeds `input` in chunks of `chunk` bytes and collects every line.
std::vector<std::string> Split(const std::string& input, size_t chunk) {
  LineSplitter splitter;
  std::vector<std::string> out;
  auto emit = [&](std::string_view line) {
    // No emitted piece may exceed kMaxLine, even when a line runs far past it.
    EXPECT_LE(line.size(), LineSplitter::kMaxLine);
    out.emplace_back(line);
  };
  for (size_t i = 0; i < input.size(); i += chunk) {
    splitter.Feed(std::string_view(input).substr(i, chunk), emit);
    // Between feeds the splitter may hold at most kMaxLine + 1 bytes.
    EXPECT_LE(splitter.pending(), LineSplitter::kMaxLine + 1);
  }
  // Finish emits an unterminated last line, such as "b" in "a\r\nb".
  splitter.Finish(emit);
  return out;
}

TEST(LineSplitterTest, SameLinesWhateverTheChunkSize) {
  constexpr size_t kMax = LineSplitter::kMaxLine;
  const std::string x(kMax, 'x');
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"crlf and unterminated last line", "a\r\nb", {"a", "b"}},
      {"empty lines", "\n\nx\n\n", {"", "", "x", ""}},
      {"only one carriage return is dropped", "a\r\r\n", {"a\r"}},
      {"inner carriage return kept", "one\rtwo\n", {"one\rtwo"}},
      {"trailing carriage return at end of stream", "a\nb\r", {"a", "b"}},
      {"nothing", "", {}},
      {"binary bytes pass", std::string("\xff\x41\x00z\n", 5), {std::string("\xff\x41\x00z", 4)}},
      {"longest line in one piece", x + "\n", {x}},
      {"longest line with crlf", x + "\r\n", {x}},
      {"one byte too long", x + "y\n", {x, "y"}},
      {"one byte too long, unterminated", x + "y", {x, "y"}},
      {"two full pieces", x + x + "\n" + "next\n", {x, x, "next"}},
      {"long line then carriage return inside", x + "\rz\n", {x, "\rz"}},
  };
  for (const Case& c : cases) {
    // Chunks of 1 and 3 bytes split CRLF pairs and long lines across feeds, while 1 MiB passes
    // each input in one feed.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(Split(c.input, chunk), c.want);
    }
  }
}

TEST(LineSplitterTest, HundredKilobyteLineArrivesWhole) {
  std::string line;
  for (int i = 0; i < 100000; ++i) line.push_back(static_cast<char>('a' + i % 26));
  for (size_t chunk : {size_t{4096}, size_t{65536}}) {
    SCOPED_TRACE(chunk);
    std::vector<std::string> got = Split(line + "\nafter\n", chunk);
    ASSERT_EQ(got.size(), 3u);
    // The 100000-byte line arrives as one full kMaxLine piece plus the rest, and the two pieces
    // join back to the whole line.
    EXPECT_EQ(got[0].size(), LineSplitter::kMaxLine);
    EXPECT_EQ(got[0] + got[1], line);
    EXPECT_EQ(got[2], "after");
  }
}

}  // namespace
}  // namespace wf::process::internal
