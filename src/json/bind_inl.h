// Template definitions for json/bind.h; include bind.h instead.
#pragma once

#include "json/bind.h"

namespace wf::json {

template <typename R>
template <typename M>
Record<R>& Record<R>::Add(std::string field_name, std::string json_key, M R::*member, Rule rule,
                          Kind kind, std::shared_ptr<const ListOps> list) {
  AddField(FieldDesc{std::move(field_name), std::move(json_key), rule, kind,
                     [member](void* record) -> void* { return &(static_cast<R*>(record)->*member); },
                     std::move(list)});
  return *this;
}

template <typename R>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key, std::string R::*member,
                            Rule rule) {
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kString);
}

template <typename R>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key, int64_t R::*member,
                            Rule rule) {
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kInt64);
}

template <typename R>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key, bool R::*member,
                            Rule rule) {
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kBool);
}

template <typename R>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key,
                            std::optional<bool> R::*member, Rule rule) {
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kOptionalBool);
}

template <typename R>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key,
                            std::optional<std::vector<std::string>> R::*member, Rule rule) {
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kStringList);
}

template <typename R>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key, Value R::*member,
                            Rule rule) {
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kValue);
}

template <typename R>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key, Encoded R::*member,
                            Rule rule) {
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kEncoded);
}

template <typename R>
template <typename N>
Record<R>& Record<R>::Field(std::string field_name, std::string json_key,
                            std::optional<std::vector<N>> R::*member, const Record<N>& nested,
                            std::string type_name, Rule rule) {
  using List = std::optional<std::vector<N>>;
  auto ops = std::make_shared<ListOps>();
  ops->nested = std::make_shared<const Record<N>>(nested);
  ops->element_type = type_name.rfind("[]", 0) == 0 ? type_name.substr(2) : type_name;
  ops->type_name = std::move(type_name);
  ops->set_null = [](void* list) { static_cast<List*>(list)->reset(); };
  ops->set_empty = [](void* list) { static_cast<List*>(list)->emplace(); };
  ops->append = [](void* list) -> void* {
    return &(*static_cast<List*>(list))->emplace_back();
  };
  ops->is_set = [](const void* list) { return static_cast<const List*>(list)->has_value(); };
  return Add(std::move(field_name), std::move(json_key), member, rule, Kind::kRecordList,
             std::move(ops));
}

}  // namespace wf::json
