// Entity references that no document type declares, answered for libxml2's XML parser: HTML's
// named entities (&nbsp; …) as their text, any other name kept as written.
#pragma once

#include <libxml/entities.h>
#include <libxml/parser.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace plim::exchange {

// A parser's answers to the references it finds no declaration for. Each answer is an entity of
// libxml2's predefined kind, which the parser inlines as text: nothing is loaded or expanded, and
// a reference never makes the document ill-formed. Not thread-safe: one per parse.
class LenientEntities {
 public:
  // The most different names answered; later names get no answer.
  static constexpr std::size_t kMaxNames = 1024;

  // The entity for a reference to name met by ctxt: HTML's entity of that name as its UTF-8 text,
  // else the text "&name;". nullptr (the reference stays an error) inside an attribute value,
  // where libxml2 copies only an entity's first byte, and past kMaxNames names. The entity lives
  // as long as this object.
  xmlEntity* find(const xmlParserCtxt* ctxt, const xmlChar* name);

 private:
  struct Entry {
    std::string name;
    std::string text;
    xmlEntity entity{};
  };
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

// The UTF-8 bytes of code point cp appended to out.
void append_utf8(std::string& out, unsigned cp);

}  // namespace plim::exchange
