/*
 * Builds error nodes: Wrap and WithDetail both produce "a: b" text with the earlier error kept as
 * the cause, and Is walks that cause chain comparing node pointers.
 */
#include "core/error.h"

namespace wf {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr})) {}

Error Error::Wrap(std::string_view context, const Error& inner) {
  // Error("") only gives e a node to replace; the real node, with its text and cause, is set
  // below.
  Error e("");
  std::string text;
  text.reserve(context.size() + 2 + inner.text().size());
  text.append(context).append(": ").append(inner.text());
  e.node_ = std::make_shared<const Node>(Node{std::move(text), std::make_shared<const Error>(inner)});
  return e;
}

Error Error::WithDetail(const Error& base, std::string_view detail) {
  Error e("");
  std::string text;
  text.reserve(base.text().size() + 2 + detail.size());
  text.append(base.text()).append(": ").append(detail);
  e.node_ = std::make_shared<const Node>(Node{std::move(text), std::make_shared<const Error>(base)});
  return e;
}

bool Error::Is(const Error& fixed) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == fixed.node_) return true;
  }
  return false;
}

}  // namespace wf
