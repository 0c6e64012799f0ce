/*
 * Builds CheckTarget's error text: each failing check appends one validation-style line, and an
 * empty text means the target passes.
 */
#include "forward/target.h"

#include <string>

namespace wf::forward {
namespace {

void AddLine(std::string& out, std::string_view record, std::string_view field,
             std::string_view tag) {
  // The newline goes only between lines, so a single failure has no leading or trailing break.
  if (!out.empty()) out.push_back('\n');
  out.append("Key: '").append(record).append(".").append(field);
  out.append("' Error:Field validation for '").append(field);
  out.append("' failed on the '").append(tag).append("' tag");
}

}  // namespace

Status CheckTarget(std::string_view record, std::string_view remote_host, int64_t remote_port) {
  std::string lines;
  if (remote_host.find('\0') != std::string_view::npos) {
    AddLine(lines, record, "RemoteHost", "excludesrune");
  }
  // At most one of these two port lines fires; a NUL host with port 0 yields two lines.
  if (remote_port < 1) AddLine(lines, record, "RemotePort", "min");
  if (remote_port > 65535) AddLine(lines, record, "RemotePort", "max");
  if (lines.empty()) return OkStatus();
  return Error(std::move(lines));
}

}  // namespace wf::forward
