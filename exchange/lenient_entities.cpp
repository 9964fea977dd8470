// Undeclared entity references answered with libxml2's predefined-entity kind.
#include "exchange/lenient_entities.hpp"

#include <libxml/HTMLparser.h>

#include <string_view>

namespace plim::exchange {

// The size of cp picks one to four bytes: the lead byte holds the top bits, each later byte six
// more. U+00A0 (&nbsp;) takes the second branch and becomes C2 A0.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

xmlEntity* LenientEntities::find(const xmlParserCtxt* ctxt, const xmlChar* name) {
  if (name == nullptr || ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE) return nullptr;
  const std::string_view key(reinterpret_cast<const char*>(name));
  // Looked up before the cap is checked, so a name already answered still gets its same entity
  // once the map is full.
  if (auto it = entries_.find(key); it != entries_.end()) return &it->second->entity;
  if (entries_.size() >= kMaxNames) return nullptr;
  // On the heap because the entity points into this Entry's own strings: the map may take over the
  // pointer, but the Entry itself must never move or have its strings changed.
  auto entry = std::make_unique<Entry>();
  entry->name = key;
  if (const htmlEntityDesc* html = htmlEntityLookup(name)) {
    append_utf8(entry->text, html->value);
  } else {
    entry->text = "&" + entry->name + ";";
  }
  xmlEntity& e = entry->entity;
  e.type = XML_ENTITY_DECL;
  e.etype = XML_INTERNAL_PREDEFINED_ENTITY;
  e.name = reinterpret_cast<const xmlChar*>(entry->name.c_str());
  e.content = reinterpret_cast<xmlChar*>(entry->text.data());
  e.length = static_cast<int>(entry->text.size());
  // The key is copied from entry->name before the pointer moves into the map.
  return &entries_.emplace(entry->name, std::move(entry)).first->second->entity;
}

}  // namespace plim::exchange
