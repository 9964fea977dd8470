// Evernote's note markup (ENML, an XHTML document) converted to Markdown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/error.hpp"

namespace plim::exchange {

// The file name to show for an <en-media> element, given its hash and type attributes.
using MediaName = std::function<std::string(std::string_view hash, std::string_view type)>;

struct EnmlMarkdown {
  std::string body;              // Markdown, ending in one line break unless empty
  std::int64_t attachments = 0;  // <en-media> elements, each now a line "[attachment: <name>]"
  bool encrypted = false;        // whether an <en-crypt> part was left out
};

// Converts one note's content. Headings, bold, italic, strike-through, links, images with an
// address, inline code, bulleted and numbered lists (nested, also as Evernote nests them: a list
// directly inside a list), to-do boxes (<en-todo> and Evernote's "--en-todo" lists) as "- [ ]" /
// "- [x]", code blocks (<pre> and divs styled "-en-codeblock:true"), block quotes, rules, tables
// (the first row as the header; a cell's lines joined by spaces) and line breaks (each <div> or
// <br> a line, each <p> a paragraph). Text that Markdown would read as markup is escaped. An
// <en-crypt> part becomes the line "[encrypted text not imported]". HTML entities that ENML's
// document type defines (&nbsp; …) are read without loading it; no file or network is touched.
// Errors: "content is not well-formed XML: <parser message> (line L)".
store::Result<EnmlMarkdown> enml_to_markdown(std::string_view enml, const MediaName& media_name);

}  // namespace plim::exchange
