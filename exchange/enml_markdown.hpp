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
// <en-crypt> part becomes the line "[encrypted text not imported]".
// The content is read as XML; HTML's named entities (&nbsp; …) are read without a document type,
// other undeclared ones kept as written. Content that is not well-formed (unclosed or stray tags,
// a bare "&", tags in capitals) is read as HTML is by a browser and converted the same way. No
// file or network is touched, no declared entity expanded.
// Bounds: nesting deeper than 128 elements is read as its text; lists and quotes indent at most
// 16 levels; a table wider than 64 columns or padded to more than 65536 cells is written as
// plain rows (its cells that hold text, joined by " | "); an attachment's name keeps 255 bytes.
// Errors: "content has no readable text: <XML parser message> (line L)" when it is not
// well-formed and holds no text or attachment even read as HTML; "its markup is too large to
// convert (…)" when its tree would hold more than 524288 elements, attributes and texts, or a tag
// more than 512 attributes (libxml2 compares them pairwise); "its
// text is larger than 16 MiB" (store::kMaxNoteBytes) when its Markdown would be (it stops there).
store::Result<EnmlMarkdown> enml_to_markdown(std::string_view enml, const MediaName& media_name);

}  // namespace plim::exchange
