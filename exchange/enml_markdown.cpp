// Evernote's note markup to Markdown: one note's content parsed whole with libxml2, its tree then
// walked into Markdown lines.
#include "exchange/enml_markdown.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "exchange/markdown_lines.hpp"

namespace plim::exchange {

namespace {

struct FreeDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct FreeCtxt {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

std::string lower(const xmlChar* name) {
  std::string s = name ? reinterpret_cast<const char*>(name) : "";
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string attr(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return s;
}

// The style attribute in lower case without white space, for "name:value" look-ups.
std::string style_of(const xmlNode* node) {
  std::string s;
  for (char c : attr(node, "style")) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return s;
}

bool has(std::string_view style, std::string_view declaration) {
  return style.find(declaration) != std::string_view::npos;
}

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

// The text an entity reference stands for: an HTML entity by name (ENML's document type
// declares those), else the reference as written.
std::string entity_text(const xmlNode* node) {
  const std::string name = reinterpret_cast<const char*>(node->name);
  if (const htmlEntityDesc* e = htmlEntityLookup(node->name)) {
    std::string s;
    append_utf8(s, e->value);
    return s;
  }
  return "&" + name + ";";
}

// Runs of white space as one space, as a browser shows them.
std::string collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (space) out += ' ';
  return out;
}

const char* const kBlocks[] = {
    "en-note", "html",     "body",    "div",      "p",       "h1",     "h2",         "h3",
    "h4",      "h5",       "h6",      "ul",       "ol",      "li",     "pre",        "blockquote",
    "table",   "hr",       "center",  "section",  "article", "header", "footer",     "nav",
    "aside",   "address",  "dl",      "dt",       "dd",      "figure", "figcaption", "main",
    "br",      "en-media", "en-todo", "en-crypt", "tr",      "td",     "th",         "tbody",
    "thead",   "tfoot",    "caption"};
const char* const kDropped[] = {"head",   "title",  "script",   "style",   "object",
                                "embed",  "applet", "iframe",   "form",    "input",
                                "button", "select", "textarea", "noscript"};

template <std::size_t N>
bool among(const std::string& name, const char* const (&names)[N]) {
  return std::ranges::any_of(names, [&](const char* n) { return name == n; });
}

// Whether a subtree holds anything that breaks or ends a line.
bool has_block(const xmlNode* node) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (among(lower(c->name), kBlocks) || has_block(c)) return true;
  }
  return false;
}

// The longest run of backticks in text.
std::size_t backtick_run(std::string_view text) {
  std::size_t best = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Spaces, parentheses and angle brackets in an address, percent-encoded.
std::string link_address(std::string_view href) {
  std::string out;
  for (char c : href) {
    switch (c) {
      case ' ':
        out += "%20";
        break;
      case '(':
        out += "%28";
        break;
      case ')':
        out += "%29";
        break;
      case '<':
        out += "%3C";
        break;
      case '>':
        out += "%3E";
        break;
      case '\n':
      case '\r':
      case '\t':
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool is_script_address(std::string_view href) {
  std::string scheme;
  for (char c : href) {
    if (c == ':') break;
    if (!std::isspace(static_cast<unsigned char>(c))) {
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

class Converter {
 public:
  explicit Converter(const MediaName& media_name) : media_name_(media_name) {}

  EnmlMarkdown run(const xmlNode* root) {
    block(root);
    return {lines_.finish(), attachments_, encrypted_};
  }

 private:
  // The children of node as Markdown of their own (a table cell, a heading), lines kept.
  std::string fragment(const xmlNode* node) {
    MarkdownLines outer;
    std::swap(outer, lines_);
    children(node);
    std::swap(outer, lines_);
    return outer.finish();
  }

  void children(const xmlNode* node) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) block(c);
  }

  void block(const xmlNode* node) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        lines_.text(escape_markdown(collapse(reinterpret_cast<const char*>(node->content))));
        return;
      case XML_ENTITY_REF_NODE:
        lines_.text(escape_markdown(entity_text(node)));
        return;
      case XML_ELEMENT_NODE:
        break;
      default:
        return;
    }
    const std::string name = lower(node->name);
    if (among(name, kDropped)) return;
    const std::string style = style_of(node);
    if (name == "br") {
      lines_.break_line();
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      heading(node, name[1] - '0');
    } else if (name == "ul" || name == "ol") {
      list(node, name == "ol");
    } else if (name == "li") {
      item(node, "- ");
    } else if (name == "pre" || has(style, "en-codeblock:true")) {
      code_block(node);
    } else if (name == "blockquote") {
      lines_.gap();
      lines_.push("> ", "> ", false);
      children(node);
      lines_.pop();
      lines_.gap();
    } else if (name == "hr") {
      lines_.gap();
      lines_.raw_line("---");
      lines_.gap();
    } else if (name == "table") {
      table(node);
    } else if (name == "p") {
      lines_.gap();
      children(node);
      lines_.gap();
    } else if (name == "en-todo") {
      lines_.todo(lower(reinterpret_cast<const xmlChar*>(attr(node, "checked").c_str())) == "true");
    } else if (name == "en-media") {
      attachment(node);
    } else if (name == "en-crypt") {
      encrypted_ = true;
      lines_.raw_line("[encrypted text not imported]");
    } else if (among(name, kBlocks)) {
      lines_.end_line();
      children(node);
      lines_.end_line();
    } else if (!has_block(node)) {
      lines_.text(inline_markdown(node));
    } else {
      children(node);  // inline markup around lines: the lines kept, the markup dropped
    }
  }

  void heading(const xmlNode* node, int level) {
    std::string text = fragment(node);
    std::ranges::replace(text, '\n', ' ');
    lines_.gap();
    if (text.find_first_not_of(' ') != std::string::npos) {
      lines_.marker(std::string(static_cast<std::size_t>(level), '#') + " ");
      lines_.text(text);
    }
    lines_.gap();
  }

  void list(const xmlNode* node, bool ordered) {
    const bool nested = lines_.in_item();
    if (nested) {
      lines_.end_line();
    } else {
      lines_.gap();
    }
    const bool todo = has(style_of(node), "--en-todo:true");
    long number = 1;
    if (ordered) {
      const std::string start = attr(node, "start");
      if (!start.empty() && std::isdigit(static_cast<unsigned char>(start[0]))) {
        number = std::min(std::strtol(start.c_str(), nullptr, 10), 999'999'999L);
      }
    }
    std::string last_rest = ordered ? "   " : "  ";
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      const std::string name = c->type == XML_ELEMENT_NODE ? lower(c->name) : "";
      if (name == "li") {
        std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
        last_rest = std::string(marker.size(), ' ');
        if (todo) marker += has(style_of(c), "--en-checked:true") ? "[x] " : "[ ] ";
        item(c, std::move(marker));
      } else if (name == "ul" || name == "ol") {
        // A list right inside a list belongs to the item before it.
        lines_.push(last_rest, last_rest, true);
        list(c, name == "ol");
        lines_.pop();
      } else if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE ||
                 (c->type == XML_TEXT_NODE &&
                  collapse(reinterpret_cast<const char*>(c->content)) != " ")) {
        block(c);
      }
    }
    if (nested) {
      lines_.end_line();
    } else {
      lines_.gap();
    }
  }

  void item(const xmlNode* node, std::string marker) {
    // An item's further lines are indented to its text: past "- " or past "12. ".
    std::string rest(marker.starts_with("- ") ? 2 : marker.find(' ') + 1, ' ');
    lines_.push(std::move(marker), std::move(rest), true);
    children(node);
    lines_.pop();
  }

  // The text of a code block or span as written: white space kept, each line-making element a
  // line, non-breaking spaces as spaces.
  static void plain(const xmlNode* node, std::string& out) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        std::string_view t = reinterpret_cast<const char*>(c->content);
        for (std::size_t i = 0; i < t.size(); ++i) {
          if (t.substr(i).starts_with("\xC2\xA0")) {
            out += ' ';
            ++i;
          } else if (t[i] != '\r') {
            out += t[i];
          }
        }
      } else if (c->type == XML_ENTITY_REF_NODE) {
        const std::string e = entity_text(c);
        out += e == "\xC2\xA0" ? " " : e;
      } else if (c->type == XML_ELEMENT_NODE) {
        const std::string name = lower(c->name);
        if (name == "br") {
          out += '\n';
        } else if (among(name, kBlocks)) {
          if (!out.empty() && !out.ends_with('\n')) out += '\n';
          plain(c, out);
          if (!out.empty() && !out.ends_with('\n')) out += '\n';
        } else if (!among(name, kDropped)) {
          plain(c, out);
        }
      }
    }
  }

  void code_block(const xmlNode* node) {
    std::string code;
    plain(node, code);
    if (code.starts_with('\n')) code.erase(0, 1);
    while (code.ends_with('\n')) code.pop_back();
    const std::string fence(std::max<std::size_t>(3, backtick_run(code) + 1), '`');
    lines_.gap();
    lines_.raw_line(fence);
    for (std::size_t pos = 0; pos <= code.size() && !code.empty();) {
      const std::size_t nl = std::min(code.find('\n', pos), code.size());
      lines_.raw_line(std::string_view(code).substr(pos, nl - pos));
      pos = nl + 1;
    }
    lines_.raw_line(fence);
    lines_.gap();
  }

  void attachment(const xmlNode* node) {
    std::string name = media_name_(attr(node, "hash"), attr(node, "type"));
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    ++attachments_;
    lines_.raw_line("[attachment: " + name + "]");
  }

  void table(const xmlNode* node) {
    std::vector<std::vector<std::string>> rows;
    collect_rows(node, rows);
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    lines_.gap();
    if (columns == 0) return;
    const auto line = [&](const std::vector<std::string>& row) {
      std::string s = "|";
      for (std::size_t i = 0; i < columns; ++i) {
        s += ' ';
        s += i < row.size() ? row[i] : "";
        s += " |";
      }
      return s;
    };
    lines_.raw_line(line(rows[0]));
    std::string separator = "|";
    for (std::size_t i = 0; i < columns; ++i) separator += "---|";
    lines_.raw_line(separator);
    for (std::size_t r = 1; r < rows.size(); ++r) lines_.raw_line(line(rows[r]));
    lines_.gap();
  }

  void collect_rows(const xmlNode* node, std::vector<std::vector<std::string>>& rows) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string name = lower(c->name);
      if (name == "tr") {
        std::vector<std::string> row;
        for (const xmlNode* cell = c->children; cell != nullptr; cell = cell->next) {
          if (cell->type != XML_ELEMENT_NODE) continue;
          const std::string cell_name = lower(cell->name);
          if (cell_name != "td" && cell_name != "th") continue;
          row.push_back(cell_text(cell));
          const long span = std::strtol(attr(cell, "colspan").c_str(), nullptr, 10);
          for (long i = 1; i < std::min(span, 64L); ++i) row.emplace_back();
        }
        rows.push_back(std::move(row));
      } else if (name == "thead" || name == "tbody" || name == "tfoot") {
        collect_rows(c, rows);
      }
    }
  }

  // A cell's Markdown on one line, its lines joined by spaces and its bars escaped.
  std::string cell_text(const xmlNode* cell) {
    const std::string text = fragment(cell);
    std::string out;
    bool space = false;
    for (char c : text) {
      if (c == '\n') {
        space = !out.empty();
        continue;
      }
      if (space) out += ' ';
      space = false;
      if (c == '|') out += '\\';
      out += c;
    }
    return out;
  }

  // An element without line breaks inside, as inline Markdown.
  std::string inline_markdown(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      return escape_markdown(collapse(reinterpret_cast<const char*>(node->content)), in_link_);
    }
    if (node->type == XML_ENTITY_REF_NODE) return escape_markdown(entity_text(node), in_link_);
    if (node->type != XML_ELEMENT_NODE) return {};
    const std::string name = lower(node->name);
    if (among(name, kDropped)) return {};
    const std::string style = style_of(node);
    if (name == "a") return link(node);
    if (name == "img") return image(node);
    if (name == "code" || name == "tt" || name == "kbd" || name == "samp") return code_span(node);
    if ((name == "b" || name == "strong" || has(style, "font-weight:bold") ||
         has(style, "font-weight:700")) &&
        bold_ == 0) {
      ++bold_;
      std::string inner = inline_children(node);
      --bold_;
      return wrap(inner, "**");
    }
    if ((name == "i" || name == "em" || has(style, "font-style:italic")) && italic_ == 0) {
      ++italic_;
      std::string inner = inline_children(node);
      --italic_;
      return wrap(inner, "*");
    }
    if ((name == "s" || name == "strike" || name == "del" || has(style, "line-through")) &&
        strike_ == 0) {
      ++strike_;
      std::string inner = inline_children(node);
      --strike_;
      return wrap(inner, "~~");
    }
    return inline_children(node);
  }

  std::string inline_children(const xmlNode* node) {
    std::string out;
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      std::string piece = inline_markdown(c);
      // Spaces at the seams collapse into one.
      if (out.ends_with(' ') && piece.starts_with(' ')) piece.erase(0, 1);
      out += piece;
    }
    return out;
  }

  // inner between marks, its outer spaces moved outside them (Markdown needs the marks to touch
  // the text).
  static std::string wrap(const std::string& inner, std::string_view marks) {
    const std::size_t begin = inner.find_first_not_of(' ');
    if (begin == std::string::npos) return inner;
    const std::size_t end = inner.find_last_not_of(' ') + 1;
    std::string out = inner.substr(0, begin);
    out += marks;
    out += inner.substr(begin, end - begin);
    out += marks;
    out += inner.substr(end);
    return out;
  }

  std::string link(const xmlNode* node) {
    const std::string href = attr(node, "href");
    ++in_link_;
    std::string text = inline_children(node);
    --in_link_;
    if (href.empty() || is_script_address(href) || in_link_ > 0) return text;
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) {
      return text + "[" + escape_markdown(href, true) + "](" + link_address(href) + ")";
    }
    const std::size_t end = text.find_last_not_of(' ') + 1;
    return text.substr(0, begin) + "[" + text.substr(begin, end - begin) + "](" +
           link_address(href) + ")" + text.substr(end);
  }

  std::string image(const xmlNode* node) {
    const std::string src = attr(node, "src");
    const std::string alt = collapse(attr(node, "alt"));
    if (src.empty() || is_script_address(src)) return escape_markdown(alt);
    return "![" + escape_markdown(alt, true) + "](" + link_address(src) + ")";
  }

  static std::string code_span(const xmlNode* node) {
    std::string code;
    plain(node, code);
    std::ranges::replace(code, '\n', ' ');
    if (code.empty()) return {};
    const std::string fence(backtick_run(code) + 1, '`');
    const bool pad = code.starts_with('`') || code.ends_with('`');
    return fence + (pad ? " " : "") + code + (pad ? " " : "") + fence;
  }

  const MediaName& media_name_;
  MarkdownLines lines_;
  std::int64_t attachments_ = 0;
  bool encrypted_ = false;
  int bold_ = 0;
  int italic_ = 0;
  int strike_ = 0;
  int in_link_ = 0;
};

// ENML names its document type, whose entities (&nbsp; …) are read by name here; without one an
// undeclared entity is fatal, so content lacking it gets one (never loaded) before it is parsed.
std::string with_document_type(std::string_view enml) {
  if (enml.find("<!DOCTYPE") != std::string_view::npos) return std::string(enml);
  std::size_t at = 0;
  if (std::size_t start = enml.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
      start != std::string_view::npos && enml.substr(start).starts_with("<?xml")) {
    const std::size_t end = enml.find("?>", start);
    at = end == std::string_view::npos ? enml.size() : end + 2;
  }
  std::string out(enml.substr(0, at));
  out += "<!DOCTYPE en-note SYSTEM \"enml2.dtd\">";
  out += enml.substr(at);
  return out;
}

}  // namespace

store::Result<EnmlMarkdown> enml_to_markdown(std::string_view enml, const MediaName& media_name) {
  if (enml.size() > (1u << 30)) return std::unexpected(store::Error{"content is too large"});
  const std::string text = with_document_type(enml);
  std::unique_ptr<xmlParserCtxt, FreeCtxt> ctxt(xmlNewParserCtxt());
  if (!ctxt) return std::unexpected(store::Error{"out of memory"});
  // No network, no external document type or entities loaded, no entity substituted.
  std::unique_ptr<xmlDoc, FreeDoc> doc(
      xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string message = e != nullptr && e->message != nullptr ? e->message : "unreadable";
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
      message.pop_back();
    }
    return std::unexpected(store::Error{"content is not well-formed XML: " + message + " (line " +
                                        std::to_string(e != nullptr ? e->line : 0) + ")"});
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return EnmlMarkdown{};
  return Converter(media_name).run(root);
}

}  // namespace plim::exchange
