// Splits a byte stream into lines: a line ends at "\n", one "\r" before it is
// dropped, an empty line is a line, and a last line without "\n" is delivered
// by Finish (also without one trailing "\r"). A line longer than kMaxLine
// bytes is delivered in pieces of kMaxLine bytes (the last piece shorter), so
// reading always goes on.
//
// Not thread-safe; one splitter per stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf::process::internal {

class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 65535;

  // Calls emit(std::string_view) for every line or piece completed by `data`.
  template <typename Emit>
  void Feed(std::string_view data, Emit&& emit) {
    while (!data.empty()) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending_.append(data);
        CutOverlong(emit);
        return;
      }
      std::string_view segment = data.substr(0, nl);
      data.remove_prefix(nl + 1);
      if (pending_.empty()) {
        EmitLine(segment, emit);
      } else {
        pending_.append(segment);
        EmitLine(pending_, emit);
        pending_.clear();
      }
    }
  }

  // Delivers the unterminated rest, if any.
  template <typename Emit>
  void Finish(Emit&& emit) {
    if (pending_.empty()) return;
    EmitLine(pending_, emit);
    pending_.clear();
  }

  // Bytes held for an unterminated line (never more than kMaxLine + 1).
  size_t pending() const { return pending_.size(); }

 private:
  template <typename Emit>
  static void EmitLine(std::string_view line, Emit& emit) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (line.size() > kMaxLine) {
      emit(line.substr(0, kMaxLine));
      line.remove_prefix(kMaxLine);
    }
    emit(line);
  }

  // Pending data beyond one full piece is delivered now. One byte more than a
  // piece is kept when it is "\r", since a "\n" may follow and end the line.
  template <typename Emit>
  void CutOverlong(Emit& emit) {
    size_t start = 0;
    while (pending_.size() - start > kMaxLine + 1 ||
           (pending_.size() - start == kMaxLine + 1 && pending_.back() != '\r')) {
      emit(std::string_view(pending_).substr(start, kMaxLine));
      start += kMaxLine;
    }
    if (start > 0) pending_.erase(0, start);
  }

  std::string pending_;
};

}  // namespace wf::process::internal
